// annotkit: the annotation engine. A Page holds one page's annotation
// objects (text, arrows, boxed text, highlight rectangles, bitmap stamps and
// other shapes); pages are stored in a file format of our own (FORMAT.md) in
// a file or behind an open file descriptor, and their objects can be burned
// into a page image.
//
// Calls return a status: 0 success, negative on failure (the Status values).
// Colours are COLORREF values 0x00BBGGRR.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvl::annotkit {

enum Status : int32_t {
    kOk = 0,
    kBadArgument = -1,    // null or out-of-range argument
    kBadFormat = -2,      // stored data malformed (magic, version, lengths, values)
    kIoError = -3,        // a file could not be opened, read or written
    kNoObject = -4,       // no object with this id on the page
    kNoObjects = -5,      // the page has no objects (enumeration)
    kNoMemory = -6,       // out of memory
    kNotApplicable = -35, // the object has no such attribute (text of a shape)
};

using ColorRef = uint32_t;
using ObjectId = int32_t;

// Object types.
enum ObjectType : uint16_t {
    kShape1 = 1,
    kText = 2,
    kArrow = 3,
    kShape4 = 4,
    kShape5 = 5,
    kBoxedText = 6,
    kShape7 = 7,
    kShape9 = 9,
    kFilledRect = 10,
    kBitmap = 12,
};
// True for the types a page may hold (1 to 7, 9, 10 and 12).
bool IsKnownType(uint16_t type);
// True for the types that carry a text (2 and 6).
bool HasText(uint16_t type);

struct Font {
    int32_t height = -16; // as a LOGFONT: negative is the character height in pixels
    int32_t weight = 400;
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeout = 0;
    std::string face = "Arial";
};

// A bitmap stamp: pixels as COLORREF values, row by row from the top.
struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<ColorRef> pixels;
};

// One object. The rectangle is in image pixels of the page, right and bottom
// exclusive; for an arrow (type 3) it runs from its tail (left, top) to its
// head (right, bottom).
struct Object {
    uint16_t type = kShape1;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    ColorRef line_color = 0x0000FF; // red
    ColorRef fill_color = 0x00FFFF; // yellow
    int32_t thickness = 1;
    uint16_t line_style = 0; // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot
    uint16_t arrow_style = 1;
    uint16_t arrow_size = 20;
    Font font;
    std::string text; // UTF-8; types 2 and 6 only
    Bitmap bitmap;    // type 12 only
};

// Limits of an object that a page takes and the stored form keeps.
inline constexpr int32_t kMaxCoordinate = 1 << 24;
inline constexpr int32_t kMaxThickness = 1000;
inline constexpr size_t kMaxFace = 63;
inline constexpr size_t kMaxText = 1u << 20;
inline constexpr uint32_t kMaxBitmapSide = 8192;
inline constexpr size_t kMaxObjects = 100000; // per page
// True when the object has a known type, values within the limits, a text
// only on a text type and a bitmap (of matching pixel count) only on type 12.
bool IsValidObject(const Object& object);

// One page of objects, kept in creation order, which is the enumeration
// order and the drawing order (later objects over earlier ones).
class Page {
public:
    Page() = default;

    // Image size in pixels and resolution that the object rectangles refer
    // to; 0 when not known (then a burn draws at the target's own scale).
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t dpi = 0;

    // Adds an object and gives its id (positive, unique on this page).
    // kBadArgument for an object that IsValidObject refuses.
    int32_t Create(const Object& object, ObjectId* id);
    int32_t Destroy(ObjectId id);
    // Calls visit(id, type) for every object in order while it returns true.
    // kNoObjects when the page has none.
    int32_t Enumerate(const std::function<bool(ObjectId, uint16_t)>& visit) const;
    // The object, or null.
    const Object* Find(ObjectId id) const;
    // The object's text, owned by the page and valid while the object lives;
    // kNotApplicable for an object type without text, kNoObject for an
    // unknown id.
    int32_t GetText(ObjectId id, const std::string** text) const;
    size_t Count() const { return objects_.size(); }

private:
    struct Entry {
        ObjectId id;
        Object object;
    };
    std::vector<Entry> objects_;
    ObjectId next_id_ = 1;
};

// ---- Stored form (FORMAT.md) ----------------------------------------------
// Encodes the page; kNoMemory when it cannot.
int32_t EncodePage(const Page& page, std::vector<uint8_t>& out);
// Replaces `page` with the stored page; on failure `page` is left empty and
// the status says why (kBadFormat for anything malformed).
int32_t DecodePage(std::span<const uint8_t> bytes, Page& page);

// The largest stored page accepted (bytes).
inline constexpr size_t kMaxStoredSize = 64u << 20;

int32_t LoadPage(const char* path, Page& page);
// Reads from the descriptor's current position to its end; the descriptor
// stays open and owned by the caller.
int32_t LoadPage(int fd, Page& page);
int32_t SavePage(const Page& page, const char* path);
// Writes at the descriptor's current position and cuts a regular file
// there; the descriptor stays open and owned by the caller.
int32_t SavePage(const Page& page, int fd);

// ---- Burn-in ---------------------------------------------------------------
// A page image held in memory. Bilevel rows are packed most significant bit
// first with 1 black; grey rows one byte per pixel; RGB rows three bytes
// (red, green, blue). Rows follow each other without padding beyond the
// whole byte.
struct Raster {
    enum Kind : uint8_t { kBilevel = 1, kGrey = 2, kRgb = 3 };
    Kind kind = kBilevel;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> data;

    size_t Stride() const;
    // Sizes `data` for the kind and dimensions, all white.
    int32_t Allocate(Kind kind, uint32_t width, uint32_t height);
};

// Draws the page's objects into the image. Object rectangles are scaled by
// image size / page size when the page's size is known. On a bilevel image
// every object is drawn in black. kBadArgument for an empty or inconsistent
// image. Texts are drawn with Qt's fonts: a process without a Qt
// application gets an offscreen QGuiApplication at its first text, kept for
// the life of the process (a program that wants its own makes it first).
int32_t BurnPage(const Page& page, Raster& image);

} // namespace orvl::annotkit
