// The document's records: defaults and their little-endian stream layouts.
#include "folio/records.h"

#include "corekit/byteorder.h"

#include <cstring>
#include <span>

namespace {
// Gives the document's records their defaults and converts them to and from fixed-size byte
// arrays. Each encode and its decode use the same offsets, so a layout change has to be made in
// both and in the size constant. Apart from ending the title, decode takes the values as stored;
// checking a page record is a separate call to IsValid.
const char kUntitled[] = "Untitled";
}

FolioInfo::FolioInfo() {
    Reset();
}
FolioInfo::~FolioInfo() = default;

void FolioInfo::Reset() {
    // Clears the reserved bytes and any padding as well. This works only while the record holds
    // plain data: a member with its own constructor, or a virtual function, would be overwritten.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    version = 1;
    std::memcpy(title, kUntitled, sizeof kUntitled);
    creationTime = orvl::folio::now_cutime();
    // Copied rather than read from the clock again, so a new record has two equal times.
    modificationTime = creationTime;
    alwaysFour = 4;
    pageCount = 0;
}

FolioPageInfo::FolioPageInfo() {
    Reset();
}
FolioPageInfo::~FolioPageInfo() = default;

void FolioPageInfo::Reset() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    unitIsInch = 1;
    imageType = IsrDefs::IMAGE_FAX;
}

// A record fresh from Reset is not valid yet, because its size and resolutions are still zero.
unsigned char FolioPageInfo::IsValid() const {
    return width != 0 && height != 0 && xResolution != 0 && yResolution != 0 && unitIsInch <= 1 &&
           imageType < 7;
}

namespace orvl::folio {

using corekit::load_le32;
using corekit::store_le32;

void encode(const FolioInfo& in, uint8_t out[kHeaderSize]) {
    const std::span<uint8_t> b(out, kHeaderSize);
    std::memset(out, 0, kHeaderSize);
    out[0] = in.version;
    std::memcpy(out + 1, in.reserved1, 3);
    // The field is copied at its full width, including whatever follows the title's zero. The
    // parts add up to 4 + 100 + 16 + 128 = 248 bytes.
    std::memcpy(out + 4, in.title, 100);
    store_le32(b, 104, in.creationTime);
    store_le32(b, 108, in.modificationTime);
    store_le32(b, 112, in.alwaysFour);
    // The sign survives the trip: -1 is stored as FF FF FF FF and decode casts it back to -1.
    store_le32(b, 116, uint32_t(in.pageCount));
    std::memcpy(out + 120, in.reserved2, 128);
}

void decode(const uint8_t in[kHeaderSize], FolioInfo* out) {
    const std::span<const uint8_t> b(in, kHeaderSize);
    out->version = in[0];
    std::memcpy(out->reserved1, in + 1, 3);
    std::memcpy(out->title, in + 4, 100);
    out->title[99] = '\0'; // a stored title always ends inside its field
    out->creationTime = load_le32(b, 104);
    out->modificationTime = load_le32(b, 108);
    out->alwaysFour = load_le32(b, 112);
    out->pageCount = int32_t(load_le32(b, 116));
    std::memcpy(out->reserved2, in + 120, 128);
}

void encode(const FolioInternalInfo& in, uint8_t out[kInternalSize]) {
    const std::span<uint8_t> b(out, kInternalSize);
    store_le32(b, 0, in.nameCounter);
    store_le32(b, 4, uint32_t(in.lastPage));
    store_le32(b, 8, in.lastPageStatus);
}

void decode(const uint8_t in[kInternalSize], FolioInternalInfo* out) {
    const std::span<const uint8_t> b(in, kInternalSize);
    out->nameCounter = load_le32(b, 0);
    out->lastPage = int32_t(load_le32(b, 4));
    out->lastPageStatus = load_le32(b, 8);
}

// Seven 4-byte values fill bytes 0 to 27 and the 20 reserved bytes bring the record to 48.
void encode(const FolioPageInfo& in, uint8_t out[kPageInfoSize]) {
    const std::span<uint8_t> b(out, kPageInfoSize);
    store_le32(b, 0, in.width);
    store_le32(b, 4, in.height);
    store_le32(b, 8, in.xResolution);
    store_le32(b, 12, in.yResolution);
    store_le32(b, 16, in.unitIsInch);
    store_le32(b, 20, in.imageType);
    store_le32(b, 24, in.hasAnnotation);
    // Reserved bytes are carried along, so their content is kept when a record is read and written
    // back.
    std::memcpy(out + 28, in.reserved, 20);
}

void decode(const uint8_t in[kPageInfoSize], FolioPageInfo* out) {
    const std::span<const uint8_t> b(in, kPageInfoSize);
    out->width = load_le32(b, 0);
    out->height = load_le32(b, 4);
    out->xResolution = load_le32(b, 8);
    out->yResolution = load_le32(b, 12);
    out->unitIsInch = load_le32(b, 16);
    out->imageType = load_le32(b, 20);
    out->hasAnnotation = load_le32(b, 24);
    std::memcpy(out->reserved, in + 28, 20);
}

void encode(const PageTimes& in, uint8_t out[kTimesSize]) {
    const std::span<uint8_t> b(out, kTimesSize);
    // Slot i lies at byte 4 * i, so slot 3 starts at 12 and the last one ends at 28.
    for (int i = 0; i < kItemCount; ++i)
        store_le32(b, 4 * i, in.t[i]);
}

void decode(const uint8_t in[kTimesSize], PageTimes* out) {
    const std::span<const uint8_t> b(in, kTimesSize);
    for (int i = 0; i < kItemCount; ++i)
        out->t[i] = load_le32(b, 4 * i);
}

} // namespace orvl::folio
