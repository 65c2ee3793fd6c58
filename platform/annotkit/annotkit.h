// annotkit: the annotation engine. A Page holds one page's annotation
// objects (text, arrows, boxed text, highlight rectangles, bitmap stamps and
// other shapes); pages are stored in a file format of our own (FORMAT.md) in
// a file or behind an open file descriptor, and their objects can be burned
// into a page image.
//
// Calls return a status: 0 success, negative on failure (the Status values).
// Colours are COLORREF values 0x00BBGGRR.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class QImage;
class QPainter;

namespace orvl::annotkit {

enum Status : int32_t {
    kOk = 0,
    kBadArgument = -1,    // null or out-of-range argument
    kBadFormat = -2,      // stored data malformed (magic, version, lengths, values)
    kIoError = -3,        // a file could not be opened, read or written
    kNoObject = -4,       // no object with this id on the page
    kNoObjects = -5,      // the page has no objects (enumeration)
    kNoMemory = -6,       // out of memory
    kEmptyHistory = -7,   // no annotation step to undo
    kNoSelection = -8,    // no object is selected
    kNotCreating = -22,   // no object is being created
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
// ---- Descriptors -----------------------------------------------------------
// The record that names a new object's type and place in view pixels:
// u32 length (22 or 34), u16 type, i32 left, top, right, bottom; the long form
// adds i32 flags (0) and i32 width and height, which, when both are positive,
// give the extent from (left, top) in place of right and bottom.
// Little-endian, read and written field by field.
inline constexpr uint32_t kShortDescriptor = 22;
inline constexpr uint32_t kLongDescriptor = 34;
struct Descriptor {
    uint32_t length = kShortDescriptor;
    uint16_t type = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t flags = 0, width = 0, height = 0;
};
// kBadArgument when the length field is neither 22 nor 34 or the bytes are
// fewer than it says.
int32_t ParseDescriptor(std::span<const uint8_t> bytes, Descriptor& out);
// The descriptor's bytes (its length field decides the form).
std::vector<uint8_t> SerializeDescriptor(const Descriptor& descriptor);

// Which attributes an object type carries; asking for another one gives
// kNotApplicable.
bool HasLineColor(uint16_t type); // all but the highlighter and the bitmap
bool HasFillColor(uint16_t type); // 5, 6, 7 and 10
bool HasLine(uint16_t type);      // style and thickness: all but 2, 10 and 12
bool HasFont(uint16_t type);      // 2 and 6
bool HasArrowHead(uint16_t type); // 3

class Page {
public:
    Page() = default;

    // Image size in pixels and resolution that the object rectangles refer
    // to; 0 when not known (then a burn draws at the target's own scale).
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t dpi = 0;

    // ---- View geometry (not stored) -----------------------------------------
    // The image is shown at shown_width x shown_height view pixels with its
    // top-left corner at (offset_x, offset_y); a shown size of 0 means the
    // image size. View pixels convert to image pixels through these.
    int32_t shown_width = 0;
    int32_t shown_height = 0;
    int32_t offset_x = 0;
    int32_t offset_y = 0;
    double ZoomX() const;
    double ZoomY() const;
    // Image point of a view point and back (rounded to the nearest pixel).
    int32_t ToImageX(double view_x) const;
    int32_t ToImageY(double view_y) const;
    double ToViewX(double image_x) const;
    double ToViewY(double image_y) const;

    // Adds an object and gives its id (positive, unique on this page).
    // kBadArgument for an object that IsValidObject refuses.
    int32_t Create(const Object& object, ObjectId* id);
    int32_t Destroy(ObjectId id);
    // Calls visit(id, type) for every object in order while it returns true.
    // kNoObjects when the page has none.
    int32_t Enumerate(const std::function<bool(ObjectId, uint16_t)>& visit) const;
    // Calls visit(id, object) for every object in order while it returns
    // true; kNoObjects when the page has none. Hidden objects are visited
    // too (see IsHidden).
    int32_t Visit(const std::function<bool(ObjectId, const Object&)>& visit) const;
    // Calls visit(id, object, selected) for every object that is not hidden,
    // in order, while it returns true.
    void VisitShown(const std::function<bool(ObjectId, const Object&, bool)>& visit) const;
    // The object, or null.
    const Object* Find(ObjectId id) const;
    // The object's text, owned by the page and valid while the object lives;
    // kNotApplicable for an object type without text, kNoObject for an
    // unknown id.
    int32_t GetText(ObjectId id, const std::string** text) const;
    size_t Count() const { return objects_.size(); }

    // ---- Objects from descriptors -------------------------------------------
    // A new object of the descriptor's type and place, with the defaults'
    // attributes. kBadArgument for a bad descriptor or type.
    int32_t Create(std::span<const uint8_t> descriptor, ObjectId* id);
    // Gives the object the descriptor's type and place and the defaults'
    // attributes, keeping its id and its place in the order.
    int32_t Recreate(ObjectId id, std::span<const uint8_t> descriptor);
    // The object's short descriptor in view pixels.
    int32_t ReadDescriptor(ObjectId id, Descriptor& out) const;

    // ---- Place and size, in view pixels -------------------------------------
    // Moves by (dx, dy): one undo step.
    int32_t Move(ObjectId id, int32_t dx, int32_t dy);
    int32_t GetPosition(ObjectId id, int32_t* x, int32_t* y) const;
    int32_t GetSize(ObjectId id, int32_t* w, int32_t* h) const;
    // Sets the width and height, keeping the top-left corner (tail of an
    // arrow); sizes below 1 are refused.
    int32_t SetSize(ObjectId id, int32_t w, int32_t h);

    // ---- Attributes (kNotApplicable where the type has none) ----------------
    int32_t GetType(ObjectId id, uint16_t* type) const;
    int32_t GetLineColor(ObjectId id, ColorRef* c) const;
    int32_t SetLineColor(ObjectId id, ColorRef c);
    int32_t GetFillColor(ObjectId id, ColorRef* c) const;
    int32_t SetFillColor(ObjectId id, ColorRef c);
    int32_t GetLineStyle(ObjectId id, uint16_t* style) const;
    int32_t SetLineStyle(ObjectId id, uint16_t style);
    int32_t GetThickness(ObjectId id, int32_t* thickness) const;
    int32_t SetThickness(ObjectId id, int32_t thickness);
    int32_t GetFont(ObjectId id, Font* font) const;
    int32_t SetFont(ObjectId id, const Font& font);
    int32_t SetText(ObjectId id, const std::string& text);
    int32_t GetArrowHead(ObjectId id, uint16_t* size, uint16_t* style) const;
    int32_t SetArrowHead(ObjectId id, uint16_t size, uint16_t style);
    // 1 for an object made by the user with a creation tool and not yet
    // handled by the host, else 0.
    int32_t GetCreationMark(ObjectId id, uint16_t* mark) const;
    int32_t SetCreationMark(ObjectId id, uint16_t mark);

    // ---- Defaults for new and re-created objects ----------------------------
    // The geometry of the defaults is ignored; kBadArgument when their
    // attributes are out of range.
    const Object& Defaults() const { return defaults_; }
    int32_t SetDefaults(const Object& defaults);

    // ---- Selection ----------------------------------------------------------
    int32_t Select(ObjectId id, bool selected);
    bool IsSelected(ObjectId id) const;
    size_t SelectedCount() const;
    // kNoSelection when nothing was selected.
    int32_t DeselectAll();
    // The topmost object whose outline or area lies within `slack` view
    // pixels of the view point, or 0.
    ObjectId HitTest(double view_x, double view_y, double slack) const;
    // Hides the selected objects from drawing, printing and burning (for a
    // burn of the others); kNoSelection without selection. ShowHidden
    // brings every hidden object back.
    int32_t HideSelected();
    void ShowHidden();
    bool IsHidden(ObjectId id) const;
    // Deletes one object or the selected ones: one undo step.
    int32_t Delete(ObjectId id);
    int32_t DeleteSelected();
    // Applies `change` to every selected object that carries the attribute:
    // one undo step; kNoSelection without selection, kNotApplicable when
    // none of them carries it.
    int32_t SetSelectedLineColor(ColorRef c);
    int32_t SetSelectedFillColor(ColorRef c);
    int32_t SetSelectedLineStyle(uint16_t style);
    // Only 0 (one pixel) is taken.
    int32_t SetSelectedThickness(int32_t thickness);
    int32_t SetSelectedFont(const Font& font);
    int32_t SetSelectedArrowHead(uint16_t size, uint16_t style);

    // ---- Mirror and rotate: one undo step each ------------------------------
    // Mirrors every object across the image's vertical (left-right) or
    // horizontal (top-bottom) middle line.
    int32_t MirrorHorizontal();
    int32_t MirrorVertical();
    // Turns every object with the image by `degrees` clockwise about the
    // image's centre; the image size becomes that of the turned image.
    int32_t Rotate(double degrees);
    // Multiplies every object's coordinates by the factors (not an undo
    // step: the host takes back its own scaling this way).
    int32_t ScaleObjects(double fx, double fy);

    // ---- Undo history of annotation steps -----------------------------------
    // The level grows by one per step (at most kMaxUndoSteps are kept; the
    // oldest is forgotten beyond that).
    uint16_t UndoLevel() const { return uint16_t(history_.size()); }
    // Takes back the latest step; kEmptyHistory when there is none.
    int32_t UndoStep();
    void ClearUndo() { history_.clear(); }
    // Remembers the objects as they are now as one step (for callers that
    // change objects in several calls, such as a drag).
    void RecordStep();

    static constexpr size_t kMaxUndoSteps = 4096;

private:
    struct Entry {
        ObjectId id;
        Object object;
        bool selected = false;
        bool hidden = false;
        uint16_t mark = 0;
    };
    Entry* entry(ObjectId id);
    const Entry* entry(ObjectId id) const;
    // Applies `change` to the object and keeps it only when still valid.
    int32_t change(ObjectId id, const std::function<void(Object&)>& change);
    int32_t change_selected(bool (*applies)(uint16_t), const std::function<void(Object&)>& f);
    void place(Object& o, const Descriptor& d) const;
    std::vector<Entry> objects_;
    ObjectId next_id_ = 1;
    Object defaults_;
    std::deque<std::vector<Entry>> history_;
};

// Draws the page as shown in its view: the target image (when given) scaled
// to the shown size at the offset, then the objects over it, with handles
// on selected objects when `handles` is set.
int32_t DrawPage(const Page& page, QPainter& painter, const QImage* target, bool handles);
// Prints the objects (without the target image) into `rect` of the painter,
// the page's image scaled to fill it; with an empty rectangle, at the
// painter's own scale from its origin. kBadArgument for an inactive painter
// or a page of unknown size.
int32_t PrintPage(const Page& page, QPainter& painter, double x, double y, double width,
                  double height);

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
// As above; with `outline_highlights` a highlighter (type 10) is drawn on a
// bilevel image as its outline, so that the text it covers stays readable.
int32_t BurnPage(const Page& page, Raster& image, bool outline_highlights);
// Burns into a QImage of format Mono or MonoLSB (its colour table decides
// which index is black), Grayscale8, RGB888 or RGB32; kBadArgument for
// other formats and a null image.
int32_t BurnImage(const Page& page, QImage& image, bool outline_highlights);

} // namespace orvl::annotkit
