// Table data and its views.
#include "mapilayer/tabledata.h"

#include "mapilayer/guarded.h"
#include "mapilayer/restriction.h"

#include <algorithm>
#include <utility>

namespace orvl::mapilayer {

// Keeps rows in memory, indexed by one property, and serves them through table views with their
// own columns, sorting, restriction and cursor. TableData owns the rows and the index from key to
// position, both under its lock. A TableView stores no rows: its ordered method copies the current
// rows, filters and sorts them, and the calls that count, seek, find or query work on that result.
// Changes to the data therefore show up in existing views at their next call. Work that may throw
// runs inside guarded, which lets these methods answer with result codes.
std::vector<ULONG> tags_of(const SPropTagArray* tags) {
    std::vector<ULONG> r;
    if (tags)
        r.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    return r;
}

// The tags lie in the same block as the count, so the receiver frees the array with a single
// release.
SCODE make_tag_array(const MemoryRoutines& m, const std::vector<ULONG>& tags, SPropTagArray** out) {
    auto* a = static_cast<SPropTagArray*>(m.alloc(tag_array_size(static_cast<ULONG>(tags.size()))));
    if (!a)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    a->cValues = static_cast<ULONG>(tags.size());
    std::copy(tags.begin(), tags.end(), a->aulPropTag);
    *out = a;
    return S_OK;
}

// ---- the view ----------------------------------------------------------------

class TableView : public Counted<MAPITable> {
public:
    // The view holds a reference to the data, so the rows outlive the caller's own reference. The
    // columns are copied, which means SetColumns on one view leaves the others alone.
    explicit TableView(TableData* data)
        : data_(Ref<TableData>::share(data)), cols_(data->columns_) {}

    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<MAPITable*>(this), iid, {IID_IMAPITable}, out);
    }

    SCODE SetColumns(const SPropTagArray* columns, ULONG) override {
        if (!columns)
            return MAPI_E_INVALID_PARAMETER;
        return guarded([&] {
            // The copy is made before locking, so running out of memory leaves the old columns in
            // place. After the swap the old list is freed when next goes, which happens after the
            // lock is released.
            std::vector<ULONG> next = tags_of(columns);
            std::lock_guard g(lock_);
            cols_.swap(next);
            return S_OK;
        });
    }
    SCODE QueryColumns(ULONG, SPropTagArray** columns) override {
        std::lock_guard g(lock_);
        return make_tag_array(mem(), cols_, columns);
    }
    SCODE GetRowCount(ULONG, ULONG* count) override {
        return guarded([&] {
            std::vector<size_t> order;
            // Counts the rows that pass the restriction, not those in the table data.
            if (SCODE s = ordered(order); s != S_OK)
                return s;
            *count = static_cast<ULONG>(order.size());
            return S_OK;
        });
    }
    SCODE SeekRow(ULONG bookmark, LONG rows, LONG* sought) override {
        return guarded([&] {
            std::vector<size_t> order;
            // ordered takes lock_ itself, and a std::mutex can't be locked twice by one thread, so
            // it must run before the guard below. FindRow and QueryRows follow the same order.
            if (SCODE s = ordered(order); s != S_OK)
                return s;
            std::lock_guard g(lock_);
            const long start = start_of(bookmark, order.size());
            if (start < 0)
                return MAPI_E_INVALID_PARAMETER;
            // With 10 rows, the cursor at 8 and a request of 5, the target is cut from 13 to 10
            // and sought becomes 2. Position 10 is the end, after the last row.
            const long target = std::clamp<long>(start + rows, 0, static_cast<long>(order.size()));
            if (sought)
                *sought = static_cast<LONG>(target - start);
            cursor_ = static_cast<size_t>(target);
            return S_OK;
        });
    }
    SCODE SortTable(const SSortOrderSet* order, ULONG) override {
        return guarded([&] {
            std::vector<SSortOrder> next;
            // A null order leaves next empty, which removes the sorting and returns the view to
            // table order.
            if (order)
                next.assign(order->aSort, order->aSort + order->cSorts);
            std::lock_guard g(lock_);
            sort_.swap(next);
            cursor_ = 0;
            return S_OK;
        });
    }
    // The new restriction is copied before the old one goes, so a copy that
    // runs out of memory leaves the view as it was.
    SCODE Restrict(const SRestriction* restriction, ULONG) override {
        SRestriction* r = nullptr;
        if (restriction) {
            r = static_cast<SRestriction*>(mem().alloc(sizeof(SRestriction)));
            if (!r)
                return MAPI_E_NOT_ENOUGH_MEMORY;
            // Nested parts are linked to r, so releasing r also frees whatever was copied before
            // the failure.
            if (SCODE s = mem().copy_restriction(*restriction, *r, r); s != S_OK) {
                mem().release(r);
                return s;
            }
        }
        std::lock_guard g(lock_);
        mem().release(std::exchange(restriction_, r));
        // The old position belonged to another selection of rows, so the view starts again from
        // the top.
        cursor_ = 0;
        return S_OK;
    }
    SCODE FindRow(const SRestriction* restriction, ULONG bookmark, ULONG) override {
        if (!restriction)
            return MAPI_E_INVALID_PARAMETER;
        return guarded([&] {
            std::vector<size_t> order;
            std::vector<Row> rows;
            // The rows come from the same snapshot as the order. Fetching them separately could
            // pair the positions with rows that have changed since.
            if (SCODE s = ordered(order, &rows); s != S_OK)
                return s;
            std::lock_guard g(lock_);
            const long start = start_of(bookmark, order.size());
            if (start < 0)
                return MAPI_E_INVALID_PARAMETER;
            // The row at the bookmark is tested too, so to find the next match after a hit the
            // caller must first move on by one row.
            for (size_t i = static_cast<size_t>(start); i < order.size(); ++i) {
                bool m = false;
                if (SCODE s = evaluate(*restriction, rows[order[i]], &m); s != S_OK)
                    return s;
                if (m) {
                    // The cursor moves just on a match; after MAPI_E_NOT_FOUND or a failing
                    // restriction it stays where it was.
                    cursor_ = i;
                    return S_OK;
                }
            }
            return MAPI_E_NOT_FOUND;
        });
    }
    // The shown rows are built first; the row set then takes only MAPI
    // blocks, which are freed together when one runs out.
    SCODE QueryRows(LONG count, ULONG, SRowSet** out) override {
        *out = nullptr;
        return guarded([&] {
            std::vector<size_t> order;
            std::vector<Row> rows;
            if (SCODE s = ordered(order, &rows); s != S_OK)
                return s;
            std::lock_guard g(lock_);
            if (count < 0)
                return MAPI_E_INVALID_PARAMETER;
            // Rows may have been deleted since the cursor was set. With the cursor at 8 and 6 rows
            // left, from becomes 6 and n becomes 0; without the limit the subtraction below would
            // wrap around.
            const size_t from = std::min(cursor_, order.size());
            const size_t n = std::min(order.size() - from, static_cast<size_t>(count));
            std::vector<Row> shown(n);
            for (size_t i = 0; i < n; ++i) {
                const Row& full = rows[order[from + i]];
                shown[i].reserve(cols_.size());
                for (ULONG tag : cols_) {
                    const Prop* p = find_prop(full, tag);
                    // A missing column is filled with an error value rather than left out, so
                    // value j of a row belongs to column j in each returned row.
                    shown[i].push_back(p ? *p : Prop::error(tag, MAPI_E_NOT_FOUND));
                }
            }
            auto* set = static_cast<SRowSet*>(mem().alloc(row_set_size(static_cast<ULONG>(n))));
            if (!set)
                return MAPI_E_NOT_ENOUGH_MEMORY;
            for (size_t i = 0; i < n; ++i) {
                if (row_to_srow(mem(), shown[i], set->aRow[i]) != S_OK) {
                    mem().free_rows(set);
                    return MAPI_E_NOT_ENOUGH_MEMORY;
                }
                set->cRows = static_cast<ULONG>(i + 1);
            }
            // Needed for an empty result, where the loop above never ran.
            set->cRows = static_cast<ULONG>(n);
            // The next call continues after these rows. The failures above return before this
            // line, so a repeated call starts from the same row.
            cursor_ = from + n;
            *out = set;
            return S_OK;
        });
    }

private:
    // Private, so outside code can't delete a view or place one on the stack; it ends through
    // Release.
    ~TableView() override { mem().release(restriction_); }
    const MemoryRoutines& mem() const { return data_->mem_; }

    // The caller must hold lock_, since cursor_ is read. For an unknown bookmark -1 comes back,
    // which the callers turn into MAPI_E_INVALID_PARAMETER.
    long start_of(ULONG bookmark, size_t size) const {
        if (bookmark == BOOKMARK_BEGINNING)
            return 0;
        if (bookmark == BOOKMARK_CURRENT)
            return static_cast<long>(std::min(cursor_, size));
        if (bookmark == BOOKMARK_END)
            return static_cast<long>(size);
        return -1;
    }

    // The positions of the rows this view shows, in its order.
    SCODE ordered(std::vector<size_t>& order, std::vector<Row>* copy = nullptr) {
        // The data's lock is taken and released inside rows() before this view's lock is acquired,
        // so the two are not held together and can't deadlock here. The price is a copy of the
        // whole table.
        std::vector<Row> rows = data_->rows();
        std::lock_guard g(lock_);
        for (size_t i = 0; i < rows.size(); ++i) {
            bool m = true;
            if (restriction_)
                if (SCODE s = evaluate(*restriction_, rows[i], &m); s != S_OK)
                    return s;
            if (m)
                order.push_back(i);
        }
        // Earlier sort keys take precedence, and a later one is consulted just on a tie. Being
        // stable, the sort leaves rows that tie on all keys in table order.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            for (const SSortOrder& s : sort_) {
                const Prop* x = find_prop(rows[a], s.ulPropTag);
                const Prop* y = find_prop(rows[b], s.ulPropTag);
                // A missing property ranks below a present one: if only y exists, c is 0 - 1 = -1,
                // so a comes first when ascending and last when descending. If both are missing, c
                // is 0 and the next key decides.
                int c = (x ? 1 : 0) - (y ? 1 : 0);
                if (x && y)
                    c = compare_values(*x, *y);
                if (c != 0)
                    return s.ulOrder == TABLE_SORT_DESCEND ? c > 0 : c < 0;
            }
            // Equal rows must answer false, as the sort requires a strict ordering.
            return false;
        });
        if (copy)
            *copy = std::move(rows);
        return S_OK;
    }

    Ref<TableData> data_;
    // Guards the columns, sort order, restriction and cursor below; the rows have the data's own
    // lock.
    std::mutex lock_;
    std::vector<ULONG> cols_;
    std::vector<SSortOrder> sort_;
    SRestriction* restriction_ = nullptr; // one MAPI block
    // A position in the filtered and sorted order, not an index into the data's rows, and possibly
    // beyond the end after deletions.
    size_t cursor_ = 0;
};

// ---- the table data ------------------------------------------------------------

SCODE TableData::QueryInterface(const GUID& iid, void** out) {
    return answer_interface(this, this, iid, {IID_IMAPITableData}, out);
}

ULONG TableData::AddRef() {
    return refs_.add();
}

ULONG TableData::Release() {
    const ULONG n = refs_.drop();
    if (n == 0)
        delete this;
    return n;
}

// Joins the bytes and the number, so one form serves all types: the text "ab" gives "ab0" and the
// number 12 gives "12". Rows lacking the index property share the empty key. Case matters here,
// unlike in compare_values.
std::string TableData::key_of(const Row& row) const {
    const Prop* p = find_prop(row, index_tag_);
    return p ? p->bytes + std::to_string(p->num) : std::string();
}

void TableData::modify_row(Row row) {
    std::string key = key_of(row);
    std::lock_guard g(lock_);
    auto it = index_.find(key);
    if (it != index_.end()) {
        // The key is unchanged, so the row keeps its position and the index needs no update.
        rows_[it->second] = std::move(row);
        return;
    }
    rows_.push_back(std::move(row));
    try {
        index_.emplace(std::move(key), rows_.size() - 1);
    } catch (...) {
        rows_.pop_back(); // the row is not half added
        throw;
    }
}

// The index after the deletion is built before anything changes, so running
// out of memory leaves rows and index as they were.
bool TableData::delete_row(const Prop& key_value) {
    // The value is wrapped in a row of one so that its key is formed exactly like those of stored
    // rows. Its tag has to fit the index tag, or the key comes out empty.
    const std::string key = key_of(Row{key_value});
    std::lock_guard g(lock_);
    auto it = index_.find(key);
    if (it == index_.end())
        return false;
    const size_t gone = it->second;
    std::unordered_map<std::string, size_t> next;
    next.reserve(index_.size());
    // Rows behind the deleted one move up by one. Deleting position 1 of four keeps 0 and turns 2
    // and 3 into 1 and 2.
    for (const auto& [k, i] : index_)
        if (i != gone)
            next.emplace(k, i > gone ? i - 1 : i);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(gone));
    index_.swap(next);
    return true;
}

// Returns a copy made under the lock, so the caller can work on it while other threads change the
// table.
std::vector<Row> TableData::rows() const {
    std::lock_guard g(lock_);
    return rows_;
}

size_t TableData::row_count() const {
    std::lock_guard g(lock_);
    return rows_.size();
}

SCODE TableData::HrModifyRow(const SRow* row) {
    // Without the index property the row would get the empty key and could replace another such
    // row, so it is refused here.
    if (!row || !PpropFindProp(row->lpProps, row->cValues, index_tag_))
        return MAPI_E_INVALID_PARAMETER;
    return guarded([&] {
        modify_row(row_from_values(row->lpProps, row->cValues));
        return S_OK;
    });
}

SCODE TableData::HrDeleteRow(const SPropValue* key) {
    // The whole tag must agree, including its type, because the key is built from the typed value.
    if (!key || key->ulPropTag != index_tag_)
        return MAPI_E_INVALID_PARAMETER;
    return guarded([&] { return delete_row(Prop::from(*key)) ? S_OK : MAPI_E_NOT_FOUND; });
}

SCODE TableData::HrQueryRow(const SPropValue* key, SRow** out, ULONG* index) {
    *out = nullptr;
    if (!key || key->ulPropTag != index_tag_)
        return MAPI_E_INVALID_PARAMETER;
    return guarded([&] {
        const std::string k = key_of(Row{Prop::from(*key)});
        std::lock_guard g(lock_);
        auto found = index_.find(k);
        if (found == index_.end())
            return MAPI_E_NOT_FOUND;
        const size_t i = found->second;
        const Row& row = rows_[i];
        auto* r = static_cast<SRow*>(mem_.alloc(sizeof(SRow)));
        if (!r)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        // The values are linked to the row block: one free releases both.
        r->cValues = static_cast<ULONG>(row.size());
        // Room for one value is requested even for an empty row, so a null pointer here can be
        // taken as a failed allocation.
        r->lpProps = static_cast<SPropValue*>(
            mem_.more(sizeof(SPropValue) * (row.empty() ? 1 : row.size()), r));
        bool ok = r->lpProps != nullptr;
        for (size_t j = 0; ok && j < row.size(); ++j)
            ok = row[j].to(mem_, r->lpProps[j], r) == S_OK;
        if (!ok) {
            mem_.release(r);
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        // The position holds until the next deletion, which may shift the rows behind it.
        if (index)
            *index = static_cast<ULONG>(i);
        *out = r;
        return S_OK;
    });
}

SCODE TableData::HrGetView(const SSortOrderSet* order, MAPITable** view) {
    *view = nullptr;
    return guarded([&] {
        // The Ref adopts the new view's first reference, so a failing SortTable releases the view
        // on return, and detach passes that reference to the caller.
        Ref<TableView> v(new TableView(this)); // the column list is copied too
        if (order)
            if (SCODE s = v->SortTable(order, 0); s != S_OK)
                return s;
        *view = v.detach();
        return S_OK;
    });
}

SCODE CreateTable(const GUID& iid, const MemoryRoutines& m, ULONG type, ULONG index_tag,
                  const SPropTagArray* columns, TableData** out) {
    *out = nullptr;
    // Only dynamic tables with this one interface exist here, and the columns are required because
    // new views take them as their starting set.
    if (!(iid == IID_IMAPITableData) || type != TBLTYPE_DYNAMIC || !columns || !m.valid())
        return MAPI_E_INVALID_PARAMETER;
    return guarded([&] {
        *out = new TableData(m, index_tag, tags_of(columns));
        return S_OK;
    });
}

// Works on the caller's table itself: columns, restriction, order and cursor stay changed
// afterwards, including when a later step fails. Null arguments leave the corresponding setting as
// it was.
SCODE HrQueryAllRows(MAPITable* table, const SPropTagArray* columns,
                     const SRestriction* restriction, const SSortOrderSet* order, LONG max,
                     SRowSet** rows) {
    *rows = nullptr;
    if (columns)
        if (SCODE s = table->SetColumns(columns, TBL_BATCH); s != S_OK)
            return s;
    if (restriction)
        if (SCODE s = table->Restrict(restriction, TBL_BATCH); s != S_OK)
            return s;
    if (order)
        if (SCODE s = table->SortTable(order, TBL_BATCH); s != S_OK)
            return s;
    // Setting columns does not move the cursor in a TableView, so without this the query would
    // start wherever the table was last read.
    if (SCODE s = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr); s != S_OK)
        return s;
    // Zero or a negative max means no limit, expressed as the largest positive 32-bit value
    // because QueryRows of TableView refuses negative counts.
    return table->QueryRows(max > 0 ? max : 0x7FFFFFFF, 0, rows);
}

} // namespace orvl::mapilayer
