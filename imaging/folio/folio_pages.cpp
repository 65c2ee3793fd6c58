// FolioEdit: deleting pages and copying pages in from another document,
// each all or nothing.
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// Renames of page storages done in order and, when one fails, the done ones
// undone in reverse, so the storages end all renamed or as they were. The
// names are made when the renames are listed, before anything changes.
class StorageRenames {
public:
    explicit StorageRenames(cf::Storage* root) : root_(root) {}
    void add(long from, long to) {
        steps_.push_back({page_storage_name(from), page_storage_name(to)});
    }
    // 0, or the failing rename's answer (3 for out of memory) after the
    // undo; *undone is false when a rename could not be taken back.
    IsrDefs::ISTAT apply(bool* undone) noexcept {
        *undone = true;
        for (size_t i = 0; i < steps_.size(); ++i) {
            const IsrDefs::ISTAT st = rename(steps_[i].from, steps_[i].to);
            if (st == IsrDefs::OK_STATUS)
                continue;
            while (i-- > 0)
                if (rename(steps_[i].to, steps_[i].from) != IsrDefs::OK_STATUS)
                    *undone = false;
            return st;
        }
        return IsrDefs::OK_STATUS;
    }

private:
    struct Step {
        std::string from, to;
    };
    IsrDefs::ISTAT rename(const std::string& from, const std::string& to) noexcept {
        return orvl::osglue::guarded([&] { return rename_element(root_, from, to); },
                                     [] { return IsrDefs::ERROR_STATUS; });
    }
    cf::Storage* root_;
    std::vector<Step> steps_;
};

// The storage names of pages first ... first + count - 1, made beforehand.
std::vector<std::u16string> wide_page_names(long first, long count) {
    std::vector<std::u16string> names;
    names.reserve(size_t(count));
    for (long i = 0; i < count; ++i)
        names.push_back(cf::widen_bytes(page_storage_name(first + i)));
    return names;
}

} // namespace

bool FolioEdit::PageFiles(long page, std::vector<std::string>* files) {
    static const FolioDefs::ITEM_TYPE kItems[] = {
        FolioDefs::ITEM_PAGE_DATA, FolioDefs::ITEM_ANNOTATION, FolioDefs::ITEM_THUMBNAIL};
    for (FolioDefs::ITEM_TYPE item : kItems) {
        std::string link;
        IsrDefs::ISTAT st = ReadLink(page, item, &link);
        if (st == IsrDefs::INFO_NOT_AVAILABLE)
            continue;
        std::string file = st == IsrDefs::OK_STATUS ? scope_.resolve(link) : std::string();
        if (file.empty())
            return false;
        files->push_back(std::move(file));
    }
    return true;
}

// Out of memory or a failed rename leaves every page where it was: the
// doomed pages are first renamed aside with the later pages moved down, all
// undone when one rename fails; only then, with nothing left that can run
// out, are the doomed storages destroyed, their views dropped and their
// files deleted. A failed rename is answered and kept in the status. A page
// whose files could not all be found or deleted still leaves the document;
// the files left behind are not reported.
IsrDefs::ISTAT FolioEdit::DeletePages(long first, long count) {
    return orvl::folio::folio_call([&]() -> IsrDefs::ISTAT {
        IsrDefs::ISTAT st = CheckWrite();
        if (st != IsrDefs::OK_STATUS)
            return st;
        const long pages = PageCount();
        if (first < 0 || first >= pages)
            return IsrDefs::PARAMETER_ERROR;
        if (count <= 0)
            return IsrDefs::OK_STATUS;
        long last = first + count - 1;
        if (last >= pages || last < first)
            last = pages - 1;
        const long doomed = last - first + 1;
        std::vector<std::vector<std::string>> files(static_cast<size_t>(doomed));
        for (long page = last; page >= first; --page)
            PageFiles(page, &files[size_t(last - page)]);
        // Aside under names no page uses, past the parking name of a move.
        const long aside = pages + 4;
        StorageRenames renames(root_.get());
        for (long page = first; page <= last; ++page)
            renames.add(page, aside + page - first);
        for (long page = last + 1; page < pages; ++page)
            renames.add(page, page - doomed);
        const std::vector<std::u16string> parked = wide_page_names(aside, doomed);
        bool undone = true;
        st = renames.apply(&undone);
        if (st != IsrDefs::OK_STATUS) {
            // A document that could not be put back is never committed.
            if (!undone)
                Keep(IsrDefs::ERROR_STATUS);
            return st == IsrDefs::ERROR_STATUS ? st : Keep(st);
        }
        for (const std::u16string& name : parked)
            Keep(destroy_element(root_.get(), name));
        RenumberViews([&](long k) { return k < first ? k : k <= last ? -1 : k - doomed; });
        header_->pageCount -= int32_t(doomed);
        // A page's files go in order up to the first that will not.
        for (const std::vector<std::string>& page_files : files)
            for (const std::string& file : page_files)
                if (!delete_file(file))
                    break;
        return IsrDefs::OK_STATUS;
    });
}

void FolioEdit::DropAppendedPages(long from, const std::vector<std::u16string>& names,
                                  const std::vector<std::string>& files) noexcept {
    for (const std::u16string& name : names)
        destroy_element(root_.get(), name); // a page not made yet is not there
    RenumberViews([from](long k) { return k < from ? k : -1; });
    header_->pageCount = int32_t(from);
    for (const std::string& file : files)
        delete_file(file);
}

// The pages are appended first and then moved into place by one set of
// renames; out of memory or a failure anywhere takes the appended pages and
// their files back, so the document is as it was.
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
        const long before = PageCount();
        // Everything the way back needs is made before the first change.
        const std::vector<std::u16string> appended = wide_page_names(before, count);
        std::vector<std::string> placed;
        // Per page: three temporary files, three predicted and three linked
        // names; held without growing, so that a name once made is kept.
        placed.reserve(size_t(count) * 9);
        StorageRenames renames(root_.get());
        const long aside = before + count + 4;
        for (long i = 0; i < count; ++i)
            renames.add(before + i, aside + i);
        for (long page = before - 1; count > 0 && page >= position; --page)
            renames.add(page, page + count);
        for (long i = 0; i < count; ++i)
            renames.add(aside + i, position + i);
        struct Rollback {
            FolioEdit* doc;
            long from;
            const std::vector<std::u16string>& names;
            const std::vector<std::string>& files;
            bool armed = true;
            ~Rollback() {
                if (armed)
                    doc->DropAppendedPages(from, names, files);
            }
        } rollback{this, before, appended, placed};

        IsrDefs::ISTAT result = IsrDefs::OK_STATUS;
        for (long i = 0; i < count && result == IsrDefs::OK_STATUS; ++i) {
            const long from = first + i;
            FolioPageInfo info;
            result = src.GetPageInfo(from, info);
            if (result != IsrDefs::OK_STATUS)
                break;
            placed.push_back(temp_file(scope_.folder(), "img"));
            const std::string& data = placed.back();
            if (data.empty()) {
                result = IsrDefs::INTERNAL_ERROR;
                break;
            }
            result = src.GetPageItemFile(from, FolioDefs::ITEM_PAGE_DATA, data.c_str());
            if (result != IsrDefs::OK_STATUS)
                break;
            auto optional = [&](bool wanted, const char* prefix, FolioDefs::ITEM_TYPE item) {
                if (!wanted)
                    return std::string();
                placed.push_back(temp_file(scope_.folder(), prefix));
                if (placed.back().empty() ||
                    src.GetPageItemFile(from, item, placed.back().c_str()) != IsrDefs::OK_STATUS) {
                    delete_file(placed.back());
                    return std::string();
                }
                return placed.back();
            };
            std::string annotation = optional(withAnnotations, "ano", FolioDefs::ITEM_ANNOTATION);
            std::string thumbnail = optional(withThumbnails, "lri", FolioDefs::ITEM_THUMBNAIL);
            // Where the files will be moved to, should the insert stop part way.
            placed.push_back(AutoName(before + i, FolioDefs::ITEM_PAGE_DATA));
            const std::string& target = placed.back();
            for (FolioDefs::ITEM_TYPE item :
                 {FolioDefs::ITEM_ANNOTATION, FolioDefs::ITEM_THUMBNAIL}) {
                std::string beside = sibling_name(target, item_extension(item));
                placed.push_back(file_exists(beside) ? CounterName(before + i, item)
                                                     : std::move(beside));
            }
            result = InsertPageFile(info, data.c_str(), 1, annotation.c_str(), thumbnail.c_str());
            if (PageCount() > before + i) {
                // Counted: its linked files are known by their links.
                std::vector<std::string> linked;
                PageFiles(before + i, &linked);
                for (std::string& f : linked)
                    placed.push_back(std::move(f));
            }
        }
        if (result == IsrDefs::OK_STATUS) {
            bool undone = true;
            result = renames.apply(&undone);
            if (result != IsrDefs::OK_STATUS && !undone) {
                // The appended pages are no longer where they were; the
                // document is never committed, only the files go.
                rollback.armed = false;
                Keep(IsrDefs::ERROR_STATUS);
                for (const std::string& f : placed)
                    delete_file(f);
            } else if (result != IsrDefs::OK_STATUS && result != IsrDefs::ERROR_STATUS) {
                Keep(result);
            }
        }
        if (result == IsrDefs::OK_STATUS) {
            rollback.armed = false;
            RenumberViews([&](long k) {
                return k >= before ? position + (k - before) : k >= position ? k + count : k;
            });
        }
        IsrDefs::ISTAT closed = src.Close();
        if (result == IsrDefs::OK_STATUS)
            result = closed;
        return result;
    });
}
