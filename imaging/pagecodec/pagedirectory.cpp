// Page directories: the 15-entry layout the writer lays down, and the tag
// lookup that reads a directory of any layout back.
#include "pagecodec/pagedirectory.h"

#include "pagecodec/facadecommon.h"
#include "pagecodec/fileio.h"

#include <cstring>
#include <vector>

namespace orvl::pagecodec {

namespace {

// Tag numbers of the TIFF standard. Those of the low-resolution image are private and come from
// elsewhere as IMG_TAG_LRI_OFFSET and IMG_TAG_LRI_SIZE.
enum : uint16_t {
    kTagWidth = 256,
    kTagLength = 257,
    kTagBits = 258,
    kTagCompression = 259,
    kTagPhotometric = 262,
    kTagFillOrder = 266,
    kTagStripOffsets = 273,
    kTagSamples = 277,
    kTagRowsPerStrip = 278,
    kTagStripBytes = 279,
    kTagXRes = 282,
    kTagYRes = 283,
    kTagT4Options = 292,
    kTagT6Options = 293,
    kTagResUnit = 296,
};

// TIFF field type codes; the two signed ones are accepted when reading but not written.
enum : uint16_t { kShort = 3, kLong = 4, kRational = 5, kSShort = 8, kSLong = 9 };

// Compression and twelfth entry by encoding.
struct Layout {
    uint16_t compression;
    uint16_t tag12;
    uint16_t type12;
    uint32_t value12;
};

// The reverse mapping is the compression switch in ReadDirectory, so a change here needs its
// counterpart there.
Layout LayoutOf(uint32_t base) {
    switch (base) {
    case 257:
        // Bit 0 of the T4 options marks two-dimensional coding. It is clear in 4 and set in 5, and
        // it is all that separates 257 from 258 on reading, as both use compression 3.
        return {3, kTagT4Options, kLong, 4};
    case 258:
        return {3, kTagT4Options, kLong, 5};
    case 259:
        return {4, kTagT6Options, kLong, 0};
    case 260:
        // This encoding and the next have compression numbers of their own, so the reader
        // recognises them without looking at the options.
        return {34822, kTagT4Options, kLong, 5};
    case 261:
        return {34823, kTagT4Options, kLong, 5};
    case 262:
    case 263:
    case 265:
        // Uncompressed data: these three share one layout, and the reader tells them apart by bits
        // per sample and photometric value.
        return {1, kTagSamples, kShort, 1};
    case 266:
        return {1, kTagSamples, kShort, 3};
    default: // 2053
        return {34821, kTagT6Options, kLong, 0};
    }
}

// Writes one 12-byte entry: tag, type, count, and a field holding either the value itself or the
// file offset of data too large for four bytes. Returns the place of the next entry.
uint8_t* PutEntry(uint8_t* p, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    PutLE16(p, tag);
    PutLE16(p + 2, type);
    PutLE32(p + 4, count);
    // TIFF puts a single SHORT in the first two bytes of the value field. Three SHORTs take six
    // bytes, so there the value is an offset and is written in full.
    if (type == kShort && count == 1) {
        PutLE16(p + 8, static_cast<uint16_t>(value));
        PutLE16(p + 10, 0);
    } else {
        PutLE32(p + 8, value);
    }
    return p + 12;
}

// The entries of one directory, with a zeroed entry behind the last.
struct Entries {
    const uint8_t* base;
    uint32_t count;
    uint32_t dir;

    // Relies on the zeroed entry behind the last one to stop, not on count, so base must have it.
    // An entry with tag 0 within the directory ends the search too, and of duplicate tags the
    // first is taken.
    const uint8_t* Find(uint16_t tag, uint32_t* index = nullptr) const {
        for (uint32_t i = 0;; ++i) {
            const uint8_t* e = base + 12 * i;
            const uint16_t t = GetLE16(e);
            if (t == 0)
                return nullptr;
            if (t == tag) {
                if (index)
                    *index = i;
                return e;
            }
        }
    }
};

// A scalar entry: SHORT/SSHORT take the low 16 bits, LONG/SLONG the 32-bit
// value; the count must be 1. Returns 1 found, 0 absent, -1 bad (error 7).
int Scalar(const uint8_t* e, uint32_t& value) {
    // A null pointer stands for an absent tag, so the result of Find can be passed in directly.
    if (!e)
        return 0;
    const uint16_t type = GetLE16(e + 2);
    if (GetLE32(e + 4) != 1)
        return -1;
    if (type == kShort || type == kSShort) {
        // Signed types are not sign-extended: an SSHORT of -1 reads as 65535.
        value = GetLE16(e + 8);
        return 1;
    }
    if (type == kLong || type == kSLong) {
        value = GetLE32(e + 8);
        return 1;
    }
    return -1;
}

// Reads a required scalar tag: absent 8, malformed 7.
int Required(const Entries& ent, uint16_t tag, uint32_t& value, int& error) {
    const int r = Scalar(ent.Find(tag), value);
    if (r == 0)
        return FacadeFail(error, IMG_ERR_READ);
    if (r < 0)
        return FacadeFail(error, IMG_ERR_FORMAT);
    return 1;
}

int ReadResolution(int fd, uint32_t fileLength, const Entries& ent, uint16_t tag,
                   IMG_RES_UNITS unit, uint32_t& value, int& error) {
    const uint8_t* e = ent.Find(tag);
    if (!e)
        return FacadeFail(error, IMG_ERR_READ);
    if (GetLE16(e + 2) != kRational || GetLE32(e + 4) != 1)
        return FacadeFail(error, IMG_ERR_FORMAT);
    // A RATIONAL takes eight bytes and does not fit the entry, so the value field holds its file
    // offset.
    const uint32_t at = GetLE32(e + 8);
    uint8_t r[8];
    // The sum is 64-bit so that an offset close to 4 GiB does not wrap round and pass the test.
    if (uint64_t(at) + 8 > fileLength || !ReadAt(fd, r, 8, at))
        return FacadeFail(error, IMG_ERR_READ);
    const uint32_t num = GetLE32(r);
    const uint32_t den = GetLE32(r + 4);
    // Without a unit the numerator is the plain value, matching what ResolutionToRational writes;
    // the denominator is not looked at, so 0 is accepted here.
    if (unit == IMG_RES_NONE) {
        value = num;
        return 1;
    }
    if (den == 0)
        return FacadeFail(error, IMG_ERR_FORMAT);
    // 64-bit so that large numerators do not wrap.
    const uint64_t v = uint64_t(num) * 1000 / den;
    // Results are thousandths of dots per unit: 300/1 gives 300000 and 11811/100 gives 118110.
    // Anything too large is held at the 32-bit maximum.
    value = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    return 1;
}

int ReadBitsPerSample(int fd, uint32_t fileLength, const Entries& ent, uint32_t& bits, int& error) {
    const uint8_t* e = ent.Find(kTagBits);
    // TIFF's default when the tag is absent.
    bits = 1;
    if (!e)
        return 1;
    const uint16_t type = GetLE16(e + 2);
    const uint32_t count = GetLE32(e + 4);
    // The limit of 3 also protects the buffer below: three LONGs fill its 12 bytes exactly.
    if ((type != kShort && type != kLong) || count == 0 || count > 3)
        return FacadeFail(error, IMG_ERR_FORMAT);
    const uint32_t size = count * (type == kShort ? 2 : 4);
    uint8_t v[12];
    // Values of up to four bytes sit in the entry itself, such as two SHORTs; three SHORTs need
    // six and are fetched through the offset.
    if (size <= 4) {
        std::memcpy(v, e + 8, 4);
    } else {
        const uint32_t at = GetLE32(e + 8);
        if (uint64_t(at) + size > fileLength || !ReadAt(fd, v, size, at))
            return FacadeFail(error, IMG_ERR_READ);
    }
    // The result is bits per pixel, the sum over the samples: 8 + 8 + 8 gives the 24 by which
    // ReadDirectory recognises encoding 266.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        sum += type == kShort ? GetLE16(v + 2 * i) : GetLE32(v + 4 * i);
    bits = sum;
    return 1;
}

} // namespace

// Accepts exactly the values LayoutOf provides for; there anything else would silently get the
// layout of 2053. The two lists have to be changed together.
bool WritableEncoding(uint32_t base) {
    return (base >= 257 && base <= 263) || base == 265 || base == 266 || base == 2053;
}

// The photometric values are TIFF's: 0 white is zero, 1 black is zero, 2 RGB. ReadDirectory needs
// these pairs to tell the uncompressed encodings apart, so 262 and 265, both of one bit, must keep
// different values.
void EncodingSamples(uint32_t base, uint32_t& bits, uint32_t& photometric) {
    switch (base) {
    case 263:
        bits = 8;
        photometric = 1;
        break;
    case 265:
        bits = 1;
        photometric = 1;
        break;
    case 266:
        bits = 24;
        photometric = 2;
        break;
    case 2053:
        bits = 0;
        photometric = 0;
        break;
    default:
        bits = 1;
        photometric = 0;
        break;
    }
}

void ResolutionToRational(IMG_RES_UNITS unit, uint32_t value, uint32_t& num, uint32_t& den) {
    switch (unit) {
    case IMG_RES_NONE:
        // Here the value is not in thousandths and is stored unchanged; ReadResolution returns the
        // numerator alone.
        num = value;
        den = 1;
        break;
    case IMG_RES_CENTIMETER:
        // Keeps two decimals and cuts off the third: 118110 becomes 11811/100, or 118.11, and
        // 118119 gives the same.
        num = value / 10;
        den = 100;
        break;
    default: // inch, and any other unit the same way
        // Keeps whole dots only: 300500 is stored as 300/1 and reads back as 300000.
        num = value / 1000;
        den = 1;
        break;
    }
}

void BuildDirectory(const ImgFileRaw::PageAttributes& page, uint32_t dir, uint32_t next,
                    uint8_t out[kDirectorySize]) {
    // Builds the directory and the values it points to as one block. The offsets in it are
    // computed from dir, so the block is valid only when written at that file position.
    const uint32_t base = page.encoding & IMG_ENC_BASE_MASK;
    const Layout l = LayoutOf(base);
    // Also clears the bits-per-sample block, which is filled only for 24-bit pages.
    std::memset(out, 0, kDirectorySize);
    PutLE16(out, kEntryCount);
    uint8_t* p = out + 2;
    p = PutEntry(p, kTagWidth, kLong, 1, page.width);
    p = PutEntry(p, kTagLength, kLong, 1, page.lines);
    if (page.bitsPerSample == 24)
        p = PutEntry(p, kTagBits, kShort, 3, dir + kBitsBlockAt);
    else
        p = PutEntry(p, kTagBits, kShort, 1, page.bitsPerSample);
    p = PutEntry(p, kTagCompression, kShort, 1, l.compression);
    p = PutEntry(p, kTagPhotometric, kShort, 1, page.photometric);
    // TIFF fill order: 1 puts the first pixel in the high bit of a byte, 2 in the low bit.
    p = PutEntry(p, kTagFillOrder, kShort, 1, page.bitOrder == IMG_BO_LSB_FIRST ? 2 : 1);
    // The pixel data follows directly behind this block. ReadDirectory checks the same relation to
    // set ownLayout, so both have to move together.
    p = PutEntry(p, kTagStripOffsets, kLong, 1, dir + kDirectorySize);
    // Equal to the image length, which makes the whole page a single strip.
    p = PutEntry(p, kTagRowsPerStrip, kLong, 1, page.lines);
    p = PutEntry(p, kTagStripBytes, kLong, 1, page.dataSize);
    p = PutEntry(p, kTagXRes, kRational, 1, dir + kXResAt);
    p = PutEntry(p, kTagYRes, kRational, 1, dir + kYResAt);
    p = PutEntry(p, l.tag12, l.type12, 1, l.value12);
    p = PutEntry(p, kTagResUnit, kShort, 1, page.unit);
    // Both private entries are written even when the page has no low-resolution image.
    // ReadDirectory reports where their value fields lie and takes zeros as no image.
    p = PutEntry(p, IMG_TAG_LRI_OFFSET, kLong, 1, page.lriOffset);
    PutEntry(p, IMG_TAG_LRI_SIZE, kLong, 1, page.lriSize);
    PutLE32(out + kNextFieldAt, next);
    uint32_t num;
    uint32_t den;
    ResolutionToRational(page.unit, page.xRes, num, den);
    PutLE32(out + kXResAt, num);
    PutLE32(out + kXResAt + 4, den);
    ResolutionToRational(page.unit, page.yRes, num, den);
    PutLE32(out + kYResAt, num);
    PutLE32(out + kYResAt + 4, den);
    if (page.bitsPerSample == 24) {
        PutLE16(out + kBitsBlockAt, 8);
        PutLE16(out + kBitsBlockAt + 2, 8);
        PutLE16(out + kBitsBlockAt + 4, 8);
    }
}

int ReadDirectory(int fd, uint32_t fileLength, uint32_t dir, DirectoryInfo& info, int& error) {
    error = IMG_ERR_NONE;
    return orvl::boundary::guarded(
        [&]() -> int {
            // Everything is collected in a local DirectoryInfo and copied to info at the very end,
            // so a failure leaves the caller's structure as it was.
            uint8_t head[2];
            // The TIFF header takes the first eight bytes of a file, so no directory can begin
            // before offset 8.
            if (dir < 8 || uint64_t(dir) + 2 > fileLength)
                return FacadeFail(error, IMG_ERR_FORMAT);
            if (!ReadAt(fd, head, 2, dir))
                return FacadeFail(error, IMG_ERR_READ);
            const uint32_t count = GetLE16(head);
            // With dir 8 and 15 entries this is 8 + 2 + 180 = 190, so the file must be at least
            // 194 bytes long. The sum is 64-bit so that it can not wrap.
            const uint64_t nextField = uint64_t(dir) + 2 + 12 * uint64_t(count);
            if (nextField + 4 > fileLength)
                return FacadeFail(error, IMG_ERR_FORMAT);
            // One zeroed entry behind the last.
            std::vector<uint8_t> entries(12 * (size_t(count) + 1), 0);
            uint8_t* buf = entries.data();
            uint8_t nextBytes[4];
            if ((count > 0 && !ReadAt(fd, buf, 12 * size_t(count), uint64_t(dir) + 2)) ||
                !ReadAt(fd, nextBytes, 4, nextField))
                return FacadeFail(error, IMG_ERR_READ);

            const Entries ent{buf, count, dir};
            DirectoryInfo d;
            ImgFileRaw::PageAttributes& pg = d.page;
            d.next = GetLE32(nextBytes);
            // Fits in 32 bits, because the test above has placed it below fileLength.
            d.nextField = static_cast<uint32_t>(nextField);

            // 1. Dimensions, 2. bits per sample, 3. unit, 4. resolutions.
            if (!Required(ent, kTagWidth, pg.width, error) ||
                !Required(ent, kTagLength, pg.lines, error) ||
                !ReadBitsPerSample(fd, fileLength, ent, pg.bitsPerSample, error))
                return 0;
            uint32_t unit;
            if (!Required(ent, kTagResUnit, unit, error))
                return 0;
            pg.unit = unit;
            if (!ReadResolution(fd, fileLength, ent, kTagXRes, pg.unit, pg.xRes, error) ||
                !ReadResolution(fd, fileLength, ent, kTagYRes, pg.unit, pg.yRes, error))
                return 0;
            // 5. The strip.
            if (!Required(ent, kTagStripBytes, pg.dataSize, error) ||
                !Required(ent, kTagStripOffsets, d.dataOffset, error))
                return 0;
            // 6. Photometric interpretation.
            uint32_t photometric = 0;
            // An absent tag is accepted and counts as 0; a malformed one is an error.
            const int ph = Scalar(ent.Find(kTagPhotometric), photometric);
            if (ph < 0 || photometric > 2)
                return FacadeFail(error, IMG_ERR_FORMAT);
            pg.photometric = photometric;
            // 7. Compression gives the encoding.
            uint32_t compression;
            if (!Required(ent, kTagCompression, compression, error))
                return 0;
            const uint32_t bits = pg.bitsPerSample;
            switch (compression) {
            // The combination has to match one of the uncompressed encodings. With both tags
            // absent, the defaults of 1 bit and photometric 0 lead to 262.
            case 1:
                if (bits == 8 && photometric == 1)
                    pg.encoding = 263;
                else if (bits == 1 && photometric == 0)
                    pg.encoding = 262;
                else if (bits == 1 && (photometric == 1 || photometric == 2))
                    pg.encoding = 265;
                else if (bits == 24 && photometric == 2)
                    pg.encoding = 266;
                else
                    return FacadeFail(error, IMG_ERR_FORMAT);
                break;
            case 3: {
                uint32_t options = 0;
                const int r = Scalar(ent.Find(kTagT4Options), options);
                if (r < 0)
                    return FacadeFail(error, IMG_ERR_FORMAT);
                // Missing options mean one-dimensional coding. The values LayoutOf writes lead
                // back as intended: 5 has bit 0 set and gives 258, 4 gives 257.
                pg.encoding = (r > 0 && (options & 1)) ? 258 : 257;
                break;
            }
            case 4:
                pg.encoding = 259;
                break;
            case 34821:
                pg.encoding = 2053;
                break;
            case 34822:
                pg.encoding = 260;
                break;
            case 34823:
                pg.encoding = 261;
                break;
            default:
                return FacadeFail(error, IMG_ERR_FORMAT);
            }
            // 8. Fill order.
            uint32_t fill = 1;
            const int fo = Scalar(ent.Find(kTagFillOrder), fill);
            if (fo < 0)
                return FacadeFail(error, IMG_ERR_FORMAT);
            // TIFF's default is the high bit first; a present value other than 1 is read as low
            // bit first.
            pg.bitOrder = (fo > 0 && fill != 1) ? IMG_BO_LSB_FIRST : IMG_BO_MSB_FIRST;
            // 9. The private tags of the low-resolution block.
            uint32_t i1 = 0;
            uint32_t i2 = 0;
            const uint8_t* e1 = ent.Find(IMG_TAG_LRI_OFFSET, &i1);
            const uint8_t* e2 = ent.Find(IMG_TAG_LRI_SIZE, &i2);
            // One tag without the other is treated as if neither were there.
            pg.hasPrivateTags = e1 && e2;
            if (pg.hasPrivateTags) {
                uint32_t off = 0;
                uint32_t size = 0;
                if (Scalar(e1, off) < 0 || Scalar(e2, size) < 0)
                    return FacadeFail(error, IMG_ERR_FORMAT);
                // File positions of the two value fields, which start eight bytes into an entry.
                // For dir 8 and index 13 this is 8 + 2 + 156 + 8 = 174.
                d.lriEntry[0] = dir + 2 + 12 * i1 + 8;
                d.lriEntry[1] = dir + 2 + 12 * i2 + 8;
                // If either value is zero there is no low-resolution image; the page is still
                // valid and the tags still count as present.
                if (off != 0 && size != 0) {
                    // The block must lie in the file and hold at least its header.
                    if (size < 8 || uint64_t(off) + size > fileLength)
                        return FacadeFail(error, IMG_ERR_FORMAT);
                    uint8_t h[8];
                    if (!ReadAt(fd, h, 8, off))
                        return FacadeFail(error, IMG_ERR_READ);
                    pg.lriOffset = off;
                    pg.lriSize = size;
                    pg.lriHeader.width = GetLE16(h);
                    pg.lriHeader.height = GetLE16(h + 2);
                    pg.lriHeader.reserved = GetLE16(h + 4);
                    pg.lriHeader.bitsPerPixel = GetLE16(h + 6);
                }
            }
            // The strip must lie in the file.
            if (uint64_t(d.dataOffset) + pg.dataSize > fileLength)
                return FacadeFail(error, IMG_ERR_FORMAT);
            // Only the number of entries and the place of the strip are compared; the tags
            // themselves are not checked against the writer's.
            d.ownLayout = count == kEntryCount && d.dataOffset == dir + kDirectorySize;
            info = d;
            return 1;
        },
        [&] { return FacadeFail(error, IMG_ERR_MEMORY); });
}

} // namespace orvl::pagecodec
