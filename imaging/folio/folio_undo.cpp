// FolioEdit: a page's embedded items saved before a change and put back
// when the change cannot be finished.
#include <algorithm>
#include <memory>
#include <vector>

#include "folio/folio_edit.h"
#include "folio/storage_helpers.h"
#include "osglue/boundary.h"

using namespace orvl::folio;

namespace {

// The size of one read of an item: memory grows only with what the stream
// really gives, never with the size a damaged file claims.
constexpr size_t kReadPiece = size_t(64) * 1024;

// Reads an item of the given size in pieces.
IsrDefs::ISTAT read_item(cf::Stream* s, uint64_t size, std::vector<uint8_t>* bytes) {
    // Starting empty makes an item of size 0 succeed without a read.
    bytes->clear();
    while (bytes->size() < size) {
        const size_t at = bytes->size();
        // An item of 150000 bytes is read as 65536, 65536 and 18928.
        const size_t want = size_t(std::min<uint64_t>(kReadPiece, size - at));
        // Grown before the read, which fills the new tail directly; data() is taken afresh each
        // time because growing can move the buffer.
        bytes->resize(at + want);
        size_t done = 0;
        const IsrDefs::ISTAT st = read_stream(s, bytes->data() + at, want, &done);
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (done != want)
            return IsrDefs::INTERNAL_ERROR; // short read
    }
    return IsrDefs::OK_STATUS;
}

} // namespace

// OK_STATUS does not mean that a copy was made: when the page or one of its streams cannot be
// opened, the answer is still OK_STATUS but valid stays false, and RestoreItems will refuse the
// copy. An error is returned only when an opened stream cannot be read.
IsrDefs::ISTAT FolioEdit::SaveItems(long page, std::initializer_list<FolioDefs::ITEM_TYPE> items,
                                    SavedItems* saved) {
    saved->page = page;
    // Set to true only after the last item, so each early return leaves a copy that cannot be
    // restored.
    saved->valid = false;
    saved->items.clear();
    saved->items.reserve(items.size());
    std::unique_ptr<Storage> pg;
    if (open_storage(root_.get(), page_storage_name(page), child_mode(access_), false, &pg,
                     nullptr) != IsrDefs::OK_STATUS)
        return IsrDefs::OK_STATUS;
    for (FolioDefs::ITEM_TYPE type : items) {
        SavedItems::Item item{type, false, {}};
        std::unique_ptr<cf::Stream> s;
        bool missing = false;
        if (open_stream(pg.get(), item_stream_name(type), child_mode(access_), false, &s,
                        &missing) != IsrDefs::OK_STATUS) {
            // A stream that is not there is recorded with present false, so that a restore removes
            // it again; any other failure to open gives up the copy.
            if (!missing)
                return IsrDefs::OK_STATUS;
            saved->items.push_back(std::move(item));
            continue;
        }
        uint64_t size = 0;
        IsrDefs::ISTAT st = seek_stream(s.get(), true, &size);
        // Finding the size left the position at the end, so it goes back to the start before
        // reading.
        if (st == IsrDefs::OK_STATUS)
            st = seek_stream(s.get(), false, nullptr);
        if (st == IsrDefs::OK_STATUS)
            st = read_item(s.get(), size, &item.bytes);
        if (st != IsrDefs::OK_STATUS)
            return st;
        item.present = true;
        saved->items.push_back(std::move(item));
    }
    saved->valid = true;
    return IsrDefs::OK_STATUS;
}

// True only when every item was put back and the page storage released without error. An exception
// inside becomes ERROR_STATUS and so false; the first failing item ends the loop.
bool FolioEdit::RestoreItems(const SavedItems& saved) noexcept {
    if (!saved.valid)
        return false;
    const IsrDefs::ISTAT st = orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            std::unique_ptr<Storage> pg;
            IsrDefs::ISTAT r = open_storage(root_.get(), page_storage_name(saved.page),
                                            child_mode(access_), false, &pg, nullptr);
            for (size_t i = 0; r == IsrDefs::OK_STATUS && i < saved.items.size(); ++i) {
                const SavedItems::Item& item = saved.items[i];
                const std::string name = item_stream_name(item.type);
                // The item was absent when saved, so a stream made since is removed. If it is
                // still missing, nothing needs doing.
                if (!item.present) {
                    bool missing = false;
                    std::unique_ptr<cf::Stream> s;
                    if (open_stream(pg.get(), name, child_mode(access_), false, &s, &missing) ==
                        IsrDefs::OK_STATUS) {
                        // The stream is let go before its element is destroyed.
                        s.reset();
                        r = destroy_element(pg.get(), name);
                    } else if (!missing) {
                        r = IsrDefs::DATA_WRITE_ERROR;
                    }
                    continue;
                }
                std::unique_ptr<cf::Stream> s;
                // The change may have removed the stream, so this open, unlike the others, may
                // create it.
                r = open_stream(pg.get(), name, child_mode(access_), true, &s, nullptr);
                if (r == IsrDefs::OK_STATUS)
                    r = set_stream_size(s.get(), item.bytes.size());
                size_t done = 0;
                if (r == IsrDefs::OK_STATUS && !item.bytes.empty())
                    r = write_stream(s.get(), item.bytes.data(), item.bytes.size(), &done);
                if (r == IsrDefs::OK_STATUS && done != item.bytes.size())
                    r = IsrDefs::DATA_WRITE_ERROR;
            }
            // The release can fail too, and its result decides whether the restore counts as done.
            if (r == IsrDefs::OK_STATUS)
                r = release_storage(&pg);
            return r;
        },
        [] { return IsrDefs::ERROR_STATUS; });
    return st == IsrDefs::OK_STATUS;
}
