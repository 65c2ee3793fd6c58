// FolioEdit: deleting pages, copying pages in from another document and
// moving a page within the document.
#include <stdlib.h>
#include <unistd.h>

#include "folio/file_helpers.h"
#include "folio/folio_call.h"
#include "folio/folio_edit.h"
#include "folio/storage_helpers.h"
#include "osglue/boundary.h"

using namespace orvl::folio;

namespace {

// A new empty file in folder named prefix and six random characters.
std::string temp_file(const std::string& folder, const char* prefix) {
    std::string pattern = folder + "/" + prefix + "XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return {};
    ::close(fd);
    return pattern;
}

} // namespace

IsrDefs::ISTAT FolioEdit::DeleteOnePage(long page) {
    EraseViewSlot(page);
    static const FolioDefs::ITEM_TYPE kItems[] = {
        FolioDefs::ITEM_PAGE_DATA, FolioDefs::ITEM_ANNOTATION, FolioDefs::ITEM_THUMBNAIL};
    IsrDefs::ISTAT result = IsrDefs::OK_STATUS;
    for (FolioDefs::ITEM_TYPE item : kItems) {
        std::string link;
        IsrDefs::ISTAT st = ReadLink(page, item, &link);
        if (st == IsrDefs::INFO_NOT_AVAILABLE)
            continue;
        std::string file = st == IsrDefs::OK_STATUS ? scope_.resolve(link) : std::string();
        if (file.empty() || !delete_file(file)) {
            result = IsrDefs::INTERNAL_ERROR;
            break;
        }
    }
    // The storage goes whatever happened to the files.
    Keep(destroy_element(root_.get(), page_storage_name(page)));
    const long count = PageCount();
    for (long i = page + 1; i < count; ++i)
        Keep(rename_element(root_.get(), page_storage_name(i), page_storage_name(i - 1)));
    header_->pageCount--;
    return result;
}

IsrDefs::ISTAT FolioEdit::DeletePages(long first, long count) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        IsrDefs::ISTAT st = CheckWrite();
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (first < 0 || first >= PageCount())
            return IsrDefs::PARAMETER_ERROR;
        if (count <= 0)
            return IsrDefs::OK_STATUS;
        long last = first + count - 1;
        if (last >= PageCount() || last < first)
            last = PageCount() - 1;
        for (long page = last; page >= first; --page)
            DeleteOnePage(page);
        return IsrDefs::OK_STATUS;
    });
}

IsrDefs::ISTAT FolioEdit::MovePage(long from, long to) {
    if (from == to)
        return IsrDefs::OK_STATUS;
    const std::string parked = page_storage_name(PageCount() + 3);
    IsrDefs::ISTAT st = Keep(rename_element(root_.get(), page_storage_name(from), parked));
    if (st != IsrDefs::OK_STATUS)
        return st;
    if (to < from) {
        for (long i = from - 1; i >= to && st == IsrDefs::OK_STATUS; --i)
            st = Keep(rename_element(root_.get(), page_storage_name(i), page_storage_name(i + 1)));
    } else {
        for (long i = from + 1; i <= to && st == IsrDefs::OK_STATUS; ++i)
            st = Keep(rename_element(root_.get(), page_storage_name(i), page_storage_name(i - 1)));
    }
    if (st == IsrDefs::OK_STATUS)
        st = Keep(rename_element(root_.get(), parked, page_storage_name(to)));
    if (st == IsrDefs::OK_STATUS)
        MoveViewSlot(from, to);
    return st;
}

IsrDefs::ISTAT FolioEdit::CopyPages(long position, const char* source, long first, long count,
                                    int withAnnotations, int withThumbnails) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        IsrDefs::ISTAT st = CheckWrite();
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (position < 0 || position > PageCount() || !source || !*source || first < 0 || count < 0)
            return IsrDefs::PARAMETER_ERROR;
        FolioAccess src;
        st = src.Open(source, FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_WRITE);
        if (st != IsrDefs::OK_STATUS)
            return st;
        long available = 0;
        if (src.GetPages(available, nullptr, FolioDefs::SHARE_DENY_WRITE) != IsrDefs::OK_STATUS) {
            src.Close();
            return IsrDefs::CALL_ERROR;
        }
        if (available < first + count) {
            src.Close();
            return IsrDefs::PARAMETER_ERROR;
        }
        IsrDefs::ISTAT result = IsrDefs::OK_STATUS;
        for (long i = 0; i < count && result == IsrDefs::OK_STATUS; ++i) {
            const long from = first + i;
            FolioPageInfo info;
            result = src.GetPageInfo(from, info);
            if (result != IsrDefs::OK_STATUS)
                break;
            std::string data = temp_file(scope_.folder(), "img");
            if (data.empty()) {
                result = IsrDefs::INTERNAL_ERROR;
                break;
            }
            result = src.GetPageItemFile(from, FolioDefs::ITEM_PAGE_DATA, data.c_str());
            if (result != IsrDefs::OK_STATUS) {
                delete_file(data);
                break;
            }
            auto optional = [&](bool wanted, const char* prefix, FolioDefs::ITEM_TYPE item) {
                if (!wanted)
                    return std::string();
                std::string tmp = temp_file(scope_.folder(), prefix);
                if (!tmp.empty() &&
                    src.GetPageItemFile(from, item, tmp.c_str()) != IsrDefs::OK_STATUS) {
                    delete_file(tmp);
                    tmp.clear();
                }
                return tmp;
            };
            std::string annotation = optional(withAnnotations, "ano", FolioDefs::ITEM_ANNOTATION);
            std::string thumbnail = optional(withThumbnails, "lri", FolioDefs::ITEM_THUMBNAIL);
            result = InsertPageFile(info, data.c_str(), 1, annotation.c_str(), thumbnail.c_str());
            if (result != IsrDefs::OK_STATUS) {
                for (const std::string& f : {data, annotation, thumbnail})
                    if (!f.empty() && file_exists(f))
                        delete_file(f);
                break;
            }
            result = MovePage(PageCount() - 1, position + i);
        }
        IsrDefs::ISTAT closed = src.Close();
        if (result == IsrDefs::OK_STATUS)
            result = closed;
        return result;
    });
}
