// The document's records: defaults and their little-endian stream layouts.
#include "folio/records.h"

#include <cstring>

namespace {
const char kUntitled[] = "Untitled";
}

FolioInfo::FolioInfo() {
    Reset();
}
FolioInfo::~FolioInfo() = default;

void FolioInfo::Reset() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    version = 1;
    std::memcpy(title, kUntitled, sizeof kUntitled);
    creationTime = orvl::folio::now_cutime();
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

unsigned char FolioPageInfo::IsValid() const {
    return width != 0 && height != 0 && xResolution != 0 && yResolution != 0 && unitIsInch <= 1 &&
           imageType < 7;
}

namespace orvl::folio {

void encode(const FolioInfo& in, uint8_t out[kHeaderSize]) {
    std::memset(out, 0, kHeaderSize);
    out[0] = in.version;
    std::memcpy(out + 1, in.reserved1, 3);
    std::memcpy(out + 4, in.title, 100);
    put_u32(out + 104, in.creationTime);
    put_u32(out + 108, in.modificationTime);
    put_u32(out + 112, in.alwaysFour);
    put_u32(out + 116, uint32_t(in.pageCount));
    std::memcpy(out + 120, in.reserved2, 128);
}

void decode(const uint8_t in[kHeaderSize], FolioInfo* out) {
    out->version = in[0];
    std::memcpy(out->reserved1, in + 1, 3);
    std::memcpy(out->title, in + 4, 100);
    out->title[99] = '\0'; // a stored title always ends inside its field
    out->creationTime = get_u32(in + 104);
    out->modificationTime = get_u32(in + 108);
    out->alwaysFour = get_u32(in + 112);
    out->pageCount = int32_t(get_u32(in + 116));
    std::memcpy(out->reserved2, in + 120, 128);
}

void encode(const FolioInternalInfo& in, uint8_t out[kInternalSize]) {
    put_u32(out, in.nameCounter);
    put_u32(out + 4, uint32_t(in.lastPage));
    put_u32(out + 8, in.lastPageStatus);
}

void decode(const uint8_t in[kInternalSize], FolioInternalInfo* out) {
    out->nameCounter = get_u32(in);
    out->lastPage = int32_t(get_u32(in + 4));
    out->lastPageStatus = get_u32(in + 8);
}

void encode(const FolioPageInfo& in, uint8_t out[kPageInfoSize]) {
    put_u32(out, in.width);
    put_u32(out + 4, in.height);
    put_u32(out + 8, in.xResolution);
    put_u32(out + 12, in.yResolution);
    put_u32(out + 16, in.unitIsInch);
    put_u32(out + 20, in.imageType);
    put_u32(out + 24, in.hasAnnotation);
    std::memcpy(out + 28, in.reserved, 20);
}

void decode(const uint8_t in[kPageInfoSize], FolioPageInfo* out) {
    out->width = get_u32(in);
    out->height = get_u32(in + 4);
    out->xResolution = get_u32(in + 8);
    out->yResolution = get_u32(in + 12);
    out->unitIsInch = get_u32(in + 16);
    out->imageType = get_u32(in + 20);
    out->hasAnnotation = get_u32(in + 24);
    std::memcpy(out->reserved, in + 28, 20);
}

void encode(const PageTimes& in, uint8_t out[kTimesSize]) {
    for (int i = 0; i < kItemCount; ++i)
        put_u32(out + 4 * i, in.t[i]);
}

void decode(const uint8_t in[kTimesSize], PageTimes* out) {
    for (int i = 0; i < kItemCount; ++i)
        out->t[i] = get_u32(in + 4 * i);
}

} // namespace orvl::folio
