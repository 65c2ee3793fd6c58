// The stored form of a page (FORMAT.md): encoding, length-checked decoding,
// and files and descriptors as its carriers.
#include "annotkit/annotkit.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boundary/boundary.h"

namespace orvl::annotkit {

using boundary::guarded;

namespace {

constexpr auto no_memory = [] { return kNoMemory; };

constexpr uint8_t kMagic[4] = {'O', 'R', 'V', 'A'};
constexpr uint16_t kVersion = 1;
// The sum of the fields EncodePage writes ahead of the records: 4 + 2 + 2 + 4 + 4 + 2 + 2 + 4 = 24
// bytes.
constexpr uint16_t kHeaderSize = 24;

// Appends fields low byte first whatever the machine's own byte order, with no padding. It holds
// only a reference, so the vector must outlive it.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    void u8(uint8_t v) { out_.push_back(v); }
    // For 0x1234 this appends 0x34, then 0x12; u32 builds on it in the same low-half-first order.
    void u16(uint16_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void i32(int32_t v) { u32(uint32_t(v)); }
    void bytes(const std::string& s) { out_.insert(out_.end(), s.begin(), s.end()); }
    size_t size() const { return out_.size(); }
    // Overwrites four bytes that are already there and does not grow the vector, so the caller
    // must have reserved them, as EncodePage does with w.u32(0).
    void patch_u32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out_[at + i] = uint8_t(v >> (8 * i));
    }

private:
    std::vector<uint8_t>& out_;
};

// Reads fields from a span; any read past the end sets the failure flag and
// yields zeros, so callers check ok() once per record.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> in) : in_(in) {}
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    // Cannot wrap below zero: pos_ advances only after a check that enough bytes remain.
    size_t left() const { return in_.size() - pos_; }
    uint8_t u8() {
        // Once ok_ is false it stays false, so a wider field cut in the middle cannot be taken for
        // a good one later.
        if (!ok_ || left() < 1) {
            ok_ = false;
            return 0;
        }
        return in_[pos_++];
    }
    uint16_t u16() {
        // The low byte is read in a statement of its own because the language does not fix which
        // operand of | is evaluated first.
        uint16_t lo = u8();
        return uint16_t(lo | uint16_t(u8()) << 8);
    }
    uint32_t u32() {
        uint32_t lo = u16();
        return lo | uint32_t(u16()) << 16;
    }
    int32_t i32() { return int32_t(u32()); }
    bool text(size_t n, std::string& out) {
        // The length is compared with what remains before any copying, so a false length costs no
        // allocation and leaves out untouched.
        if (!ok_ || left() < n) {
            ok_ = false;
            return false;
        }
        out.assign(reinterpret_cast<const char*>(in_.data() + pos_), n);
        pos_ += n;
        return true;
    }
    void fail() { ok_ = false; }

private:
    std::span<const uint8_t> in_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// One object record after its length field; false when malformed.
bool read_object(Reader& r, Object& o) {
    // The reads must keep the exact order and widths of the writes in EncodePage. The fields up to
    // the reserved byte take 48 bytes; with the two lengths and the bitmap sides, the smallest
    // record is 62 bytes.
    o.type = r.u16();
    o.left = r.i32();
    o.top = r.i32();
    o.right = r.i32();
    o.bottom = r.i32();
    o.line_color = r.u32();
    o.fill_color = r.u32();
    o.thickness = r.i32();
    o.line_style = r.u16();
    o.arrow_style = r.u16();
    o.arrow_size = r.u16();
    o.font.height = r.i32();
    o.font.weight = r.i32();
    o.font.italic = r.u8();
    o.font.underline = r.u8();
    o.font.strikeout = r.u8();
    r.u8(); // reserved
    uint16_t face = r.u16();
    if (!r.ok() || !r.text(face, o.font.face))
        return false;
    // The text limit is tested before the copy, while the face limit is left to IsValidObject, as
    // a 16-bit length is small anyway.
    uint32_t text = r.u32();
    if (!r.ok() || text > kMaxText || !r.text(text, o.text))
        return false;
    uint32_t bw = r.u32(), bh = r.u32();
    if (!r.ok() || bw > kMaxBitmapSide || bh > kMaxBitmapSide)
        return false;
    uint64_t pixels = uint64_t(bw) * bh;
    // Tested before the resize, so a short input cannot demand a large allocation: sides of 8192
    // would claim 268,435,456 bytes. The bound is the end of the whole input; DecodePage compares
    // the record's own end afterwards.
    if (pixels * 4 > r.left())
        return false;
    o.bitmap.width = bw;
    o.bitmap.height = bh;
    o.bitmap.pixels.resize(size_t(pixels));
    for (auto& p : o.bitmap.pixels)
        p = r.u32();
    // Every value is checked as the page checks a new object.
    return r.ok() && IsValidObject(o);
}

} // namespace

// On failure out is left empty, because it is cleared first and filled only by the final move.
int32_t EncodePage(const Page& page, std::vector<uint8_t>& out) {
    return guarded(
        [&]() -> int32_t {
            out.clear();
            std::vector<uint8_t> bytes; // handed over whole
            Writer w(bytes);
            for (uint8_t c : kMagic)
                w.u8(c);
            w.u16(kVersion);
            w.u16(kHeaderSize);
            w.u32(page.width);
            w.u32(page.height);
            w.u16(page.dpi);
            w.u16(0);
            // The count stands ahead of the records, so the visitor below must return true for
            // each object; stopping early would leave fewer records than announced.
            w.u32(uint32_t(page.Count()));
            int32_t st = page.Visit([&](ObjectId, const Object& o) {
                // The record's length is unknown until its face, text and pixels are written, so a
                // zero holds its place and at remembers where to patch it.
                size_t at = w.size();
                w.u32(0);
                w.u16(o.type);
                w.i32(o.left);
                w.i32(o.top);
                w.i32(o.right);
                w.i32(o.bottom);
                w.u32(o.line_color);
                w.u32(o.fill_color);
                w.i32(o.thickness);
                w.u16(o.line_style);
                w.u16(o.arrow_style);
                w.u16(o.arrow_size);
                w.i32(o.font.height);
                w.i32(o.font.weight);
                w.u8(o.font.italic);
                w.u8(o.font.underline);
                w.u8(o.font.strikeout);
                w.u8(0);
                w.u16(uint16_t(o.font.face.size()));
                w.bytes(o.font.face);
                w.u32(uint32_t(o.text.size()));
                w.bytes(o.text);
                w.u32(o.bitmap.width);
                w.u32(o.bitmap.height);
                for (ColorRef p : o.bitmap.pixels)
                    w.u32(p);
                // The 4 leaves out the length field itself: a record with no face, text or bitmap
                // stores 62.
                w.patch_u32(at, uint32_t(w.size() - at - 4));
                return true;
            });
            // An empty page is not an error here; it is stored as the 24-byte header alone.
            if (st != kOk && st != kNoObjects)
                return st;
            out = std::move(bytes);
            return kOk;
        },
        no_memory);
}

int32_t DecodePage(std::span<const uint8_t> bytes, Page& page) {
    return guarded(
        [&]() -> int32_t {
            // Both pages are made first: from here on a failure leaves `page`
            // empty (out of memory before that leaves it as it was).
            Page empty;
            Page loaded;
            page = std::move(empty);
            Reader r(bytes);
            // Empty input needs no test of its own: the first read yields 0, which is not 'O'.
            for (uint8_t c : kMagic)
                if (r.u8() != c)
                    return kBadFormat;
            uint16_t version = r.u16();
            uint16_t header = r.u16();
            uint32_t width = r.u32(), height = r.u32();
            uint16_t dpi = r.u16();
            // Read only to step over the reserved field; its value is not checked.
            r.u16();
            uint32_t count = r.u32();
            // One ok() covers all the header reads above, since a short read makes the later ones
            // fail too. The sides are unsigned, so an upper limit is enough.
            if (!r.ok() || version != kVersion || header != kHeaderSize || count > kMaxObjects ||
                width > uint32_t(kMaxCoordinate) || height > uint32_t(kMaxCoordinate))
                return kBadFormat;
            loaded.width = width;
            loaded.height = height;
            loaded.dpi = dpi;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t length = r.u32();
                // Must come before end is computed, so that end always lies within the input.
                if (!r.ok() || length > r.left())
                    return kBadFormat;
                size_t end = r.pos() + length;
                Object o;
                // The fields must fill the record exactly; a length that is too large or too small
                // is refused.
                if (!read_object(r, o) || r.pos() != end)
                    return kBadFormat;
                ObjectId id = 0;
                // Ids are not part of the stored form. Loaded objects get new ones in stored
                // order, so ids from the saved page must not be used on the loaded one.
                const int32_t rc = loaded.Create(o, &id);
                // Running out of memory is reported as such; any other refusal by Create means the
                // input was bad.
                if (rc != kOk)
                    return rc == kNoMemory ? rc : kBadFormat;
            }
            if (r.left() != 0)
                return kBadFormat; // trailing bytes
            page = std::move(loaded);
            return kOk;
        },
        no_memory);
}

// Reads from the descriptor's current position to its end and leaves it open for the caller.
int32_t LoadPage(int fd, Page& page) {
    return guarded(
        [&]() -> int32_t {
            // Emptied before the argument check, so a bad descriptor leaves no old objects behind
            // either.
            page = Page();
            if (fd < 0)
                return kBadArgument;
            std::vector<uint8_t> bytes;
            uint8_t block[65536];
            for (;;) {
                // A read may return fewer bytes than asked for, so only 0 counts as the end.
                ssize_t n = ::read(fd, block, sizeof block);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return kIoError;
                if (n == 0)
                    break;
                // Tested before the block is added, so the buffer never grows past kMaxStoredSize;
                // exactly that size is accepted.
                if (bytes.size() + size_t(n) > kMaxStoredSize)
                    return kBadFormat;
                bytes.insert(bytes.end(), block, block + n);
            }
            return DecodePage(bytes, page);
        },
        no_memory);
}

int32_t LoadPage(const char* path, Page& page) {
    page = Page();
    if (!path || !*path)
        return kBadArgument;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kIoError;
    struct stat st;
    // By path only a regular file is read, so a folder or pipe gives kIoError. The result is kept
    // in rc so that the descriptor is closed on both outcomes.
    int32_t rc = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? LoadPage(fd, page) : kIoError;
    ::close(fd);
    return rc;
}

namespace {

// Writes the bytes at the descriptor's position and cuts a regular file there.
int32_t write_page(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes; the next round carries on from done.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop could repeat without moving on.
        if (n <= 0)
            return kIoError;
        done += size_t(n);
    }
    struct stat st;
    // A pipe or socket has no length to cut, so this step is for regular files only. Without it
    // the tail of a longer old file would follow the page, and DecodePage refuses trailing bytes.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end < 0 || ::ftruncate(fd, end) != 0)
            return kIoError;
    }
    return kOk;
}

} // namespace

int32_t SavePage(const Page& page, int fd) {
    if (fd < 0)
        return kBadArgument;
    std::vector<uint8_t> bytes;
    // Any nonzero code is taken as failure, so this depends on kOk being 0. Nothing has been
    // written at this point.
    if (int32_t rc = EncodePage(page, bytes))
        return rc;
    return write_page(fd, bytes);
}

int32_t SavePage(const Page& page, const char* path) {
    if (!path || !*path)
        return kBadArgument;
    // Encoded before the file is opened: a page that cannot be encoded
    // leaves the file as it was.
    std::vector<uint8_t> bytes;
    if (int32_t rc = EncodePage(page, bytes))
        return rc;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return kIoError;
    int32_t rc = write_page(fd, bytes);
    // Some write errors are reported only at close, so its result counts, but it does not replace
    // an earlier error.
    if (::close(fd) != 0 && rc == kOk)
        rc = kIoError;
    return rc;
}

} // namespace orvl::annotkit
