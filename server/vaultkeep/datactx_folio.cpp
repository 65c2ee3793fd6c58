// Replacing page items of a compound document so that a commit that fails
// or never finishes leaves the previous document readable.
#include "corekit/byteorder.h"
#include "vaultkeep/datactx.h"

#include <cstdio>

namespace orvl::vaultkeep {

namespace {

// The 48-byte page header as stored, field by field.
void encode_header(const FolioPageInfo& info, uint8_t out[48]) {
    // The order here fixes the stored layout: entry i goes to bytes 4*i to 4*i+3 in little-endian
    // form, so imageType (i = 5) occupies bytes 20 to 23. Reordering the list changes the format.
    const uint32_t f[7] = {info.width,      info.height,    info.xResolution,  info.yResolution,
                           info.unitIsInch, info.imageType, info.hasAnnotation};
    for (int i = 0; i < 7; ++i)
        corekit::store_le32({out + 4 * i, 4}, 0, f[i]);
    // The seven fields end at byte 27. The rest is zeroed because the caller's buffer is
    // uninitialized and all 48 bytes are written out.
    for (int i = 28; i < 48; ++i)
        out[i] = 0;
}

} // namespace

// An empty result means either that the page lacks the item or that its link could not be read;
// callers cannot tell the two apart.
std::string StoreFolio::ItemPath(long page, FolioDefs::ITEM_TYPE item) {
    if (!PageItemExists(page, item))
        return std::string();
    std::string link;
    if (ReadLink(page, item, &link) != IsrDefs::OK_STATUS)
        return std::string();
    return scope_.resolve(link);
}

IsrDefs::ISTAT StoreFolio::Relink(long page, FolioDefs::ITEM_TYPE item, const std::string& file,
                                  std::vector<std::string>* stale,
                                  std::vector<std::string>* fresh) {
    // The old path must be read before WriteLink, which makes the item point at the new file.
    std::string old = ItemPath(page, item);
    std::string name = CounterName(page, item);
    if (name.empty())
        return IsrDefs::INTERNAL_ERROR;
    // Listed before it is moved in, so that a failure after the move (running
    // out of memory included) removes it again.
    fresh->push_back(name);
    if (std::rename(file.c_str(), name.c_str()) != 0) {
        // Nothing was moved, so the name is taken back and the caller's cleanup will not unlink a
        // file this call did not put there.
        fresh->pop_back();
        return IsrDefs::IO_ERROR;
    }
    IsrDefs::ISTAT st = WriteLink(page, item, name);
    // The old file is only listed here, not deleted: the document on disk still needs it until the
    // commit succeeds. If WriteLink fails, the new name stays in fresh for the caller to remove.
    if (st == IsrDefs::OK_STATUS && !old.empty())
        stale->push_back(old);
    return st;
}

IsrDefs::ISTAT StoreFolio::ReplacePage(long page, const FolioPageInfo& info,
                                       const std::string& data, const std::string& thumbnail,
                                       std::vector<std::string>* stale,
                                       std::vector<std::string>* fresh) {
    IsrDefs::ISTAT st = CheckWrite();
    if (st == IsrDefs::OK_STATUS)
        st = CheckPage(page);
    if (st != IsrDefs::OK_STATUS)
        return st;
    if (!info.IsValid())
        return IsrDefs::PARAMETER_ERROR;
    DropView(page);
    st = Relink(page, FolioDefs::ITEM_PAGE_DATA, data, stale, fresh);
    if (st != IsrDefs::OK_STATUS)
        return st;
    FolioPageInfo header = info;
    // The flag follows what the page holds, not what the caller passed: start_write sets it to 0,
    // which would hide an existing annotation when only the page data is replaced.
    header.hasAnnotation = PageItemExists(page, FolioDefs::ITEM_ANNOTATION) ? 1 : 0;
    uint8_t raw[48];
    encode_header(header, raw);
    st = WriteItem(page, FolioDefs::ITEM_PAGE_HEADER, raw, sizeof raw);
    // With an empty thumbnail path the page keeps the thumbnail it already has.
    if (st == IsrDefs::OK_STATUS && !thumbnail.empty())
        st = Relink(page, FolioDefs::ITEM_THUMBNAIL, thumbnail, stale, fresh);
    return st;
}

// There is no stale list because an added page displaces no earlier file.
IsrDefs::ISTAT StoreFolio::AppendPage(const FolioPageInfo& info, const std::string& data,
                                      const std::string& thumbnail,
                                      std::vector<std::string>* fresh) {
    IsrDefs::ISTAT st = InsertPageFile(info, data.c_str(), 1, nullptr,
                                       thumbnail.empty() ? nullptr : thumbnail.c_str());
    long count = PageCount();
    if (count > 0) {
        for (auto item : {FolioDefs::ITEM_PAGE_DATA, FolioDefs::ITEM_THUMBNAIL}) {
            std::string p = ItemPath(count - 1, item);
            if (!p.empty())
                fresh->push_back(p);
        }
    }
    return st;
}

IsrDefs::ISTAT StoreFolio::ReplaceAnnotation(long page, const std::string& file,
                                             std::vector<std::string>* stale,
                                             std::vector<std::string>* fresh) {
    IsrDefs::ISTAT st = CheckWrite();
    if (st == IsrDefs::OK_STATUS)
        st = CheckPage(page);
    if (st != IsrDefs::OK_STATUS)
        return st;
    st = Relink(page, FolioDefs::ITEM_ANNOTATION, file, stale, fresh);
    // The flag is set only once the annotation is linked, so a failed relink does not mark the
    // page as annotated.
    if (st == IsrDefs::OK_STATUS)
        st = SetAnnotationFlag(page, 1);
    return st;
}

} // namespace orvl::vaultkeep
