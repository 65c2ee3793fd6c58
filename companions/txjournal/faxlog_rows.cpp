// Fax log rows: lazy reads, cell texts, the stable bottom-up merge sort.
#include "txjournal/faxlog_rows.h"

#include "widgetkit/widgetkit.h"

#include <cstdio>
#include <cstring>

namespace orvl::txjournal {

namespace {

// The object class asked for when listing the log folder's members.
constexpr std::uint32_t kClassLogEntry = 13;

std::string ltrim(std::string s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
        ++i;
    return s.substr(i);
}

// Compares as unsigned 32-bit values, so 0x80000006 comes after every state below 0x80000000.
// Comparing instead of subtracting also avoids wrap-around.
template <class T> int cmp_u32(T a, T b) {
    const auto x = std::uint32_t(a), y = std::uint32_t(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// strcoll follows the collation of the current C locale and may return any magnitude. Reducing it
// to -1, 0 or 1 lets compare_rows() simply multiply by the direction.
int cmp_text(const std::string& a, const std::string& b) {
    const int r = strcoll(a.c_str(), b.c_str());
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

} // namespace

std::string field_text(const char* field, std::size_t size) {
    // A field filled to its last byte has no terminator, so the length is bounded by the field
    // size.
    return std::string(field, strnlen(field, size));
}

LogRows::LogRows(StringSource strings) : strings_(std::move(strings)) {}

void LogRows::set_ids(const std::vector<std::uint32_t>& ids) {
    rows_.clear();
    for (std::uint32_t id : ids) {
        auto r = std::make_unique<LogRow>();
        r->id = id;
        rows_.push_back(std::move(r));
    }
}

void LogRows::reload() {
    rows_.clear();
    std::uint32_t folder = 0;
    if (DsaGetLogParent(&folder) != 0)
        return;
    DsaSet* set = nullptr;
    std::uint16_t count = 0;
    if (DsaEstablishSet(kClassLogEntry, folder, 0, &set, &count) != 0)
        return;
    std::vector<std::uint32_t> ids;
    ids.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint32_t id = 0;
        // A member that can not be fetched is skipped, so there may be fewer rows than the set's
        // count.
        if (DsaGetMember(set, i, &id) == 0)
            ids.push_back(id);
    }
    DsaReleaseSet(set);
    set_ids(ids);
}

void LogRows::ensure(LogRow& r) {
    if (r.loaded)
        return;
    // The read goes into a local record, so a failed one leaves the row's record zeroed. The row
    // then stays unloaded and the next access tries again.
    DsaLogEntryRecord rec{};
    if (DsaReadLogEntry(r.id, &rec) == 0) {
        r.record = rec;
        r.loaded = true;
    }
}

// The index is not checked; callers must pass one below size().
LogRow& LogRows::loaded(std::size_t i) {
    ensure(*rows_[i]);
    return *rows_[i];
}

int LogRows::index_of(std::uint32_t id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->id == id)
            return int(i);
    return -1;
}

void LogRows::erase(std::size_t i) {
    rows_.erase(rows_.begin() + std::ptrdiff_t(i));
}

std::string LogRows::cell(std::size_t i, int column) {
    const DsaLogEntryRecord& r = loaded(i).record;
    char buf[64];
    switch (column) {
    case COL_TYPE:
        return {};
    case COL_STATUS:
        // The mask drops bits 16 to 30 and keeps the top bit: 0x7FFF0002 becomes 2, "Failed",
        // while 0x80000006 stays whole and matches kStateRetry.
        switch (r.sch_job_state & kStateMask) {
        case 1:
            return strings_(22817);
        case 2:
            return strings_(10307);
        case 3:
            return strings_(10306);
        case kStateRetry:
            return strings_(10302);
        default:
            return strings_(10308);
        }
    case COL_TEL:
        return ltrim(field_text(r.recip_fax_no, sizeof r.recip_fax_no));
    case COL_CONNECTION_ID: {
        std::string s = ltrim(field_text(r.connection_id, sizeof r.connection_id));
        return s.empty() ? strings_(10001) : s;
    }
    case COL_NAME:
        return ltrim(field_text(r.name, sizeof r.name));
    case COL_PAGES:
        std::snprintf(buf, sizeof buf, "%ld pgs", long(r.page_count));
        return buf;
    case COL_SIZE:
        // Rounds to whole kilobytes, padded to six places: 3000 bytes are 2.93 and show as 3.
        // details() shifts instead and shows 2 for the same entry.
        std::snprintf(buf, sizeof buf, "%6.0f KB", double(r.total_size) / 1024.0);
        return buf;
    case COL_DATE: {
        const CUTime t = ConvertToCUTime(&r.created);
        // A creation time that does not convert to a positive value leaves the cell empty.
        if (t <= 0)
            return {};
        char out[UI_FORMAT_TIME_SIZE] = {};
        UIFormatTime(out, t);
        return out;
    }
    case COL_ORIGIN:
        return ltrim(field_text(r.title, sizeof r.title));
    default:
        return {};
    }
}

std::string LogRows::details(std::size_t i) {
    const DsaLogEntryRecord& r = loaded(i).record;
    const std::string size = strings_(61243), kb = strings_(61240);
    char buf[256];
    // The duration is left out when it is zero. 3000 bytes and 75 seconds give "Size: 2 KB
    // Duration: 75 seconds"; the colon after the size comes from the format, the one after the
    // duration from the string table.
    if (r.usage_time == 0)
        std::snprintf(buf, sizeof buf, "%s: %ld %s", size.c_str(), long(r.total_size >> 10),
                      kb.c_str());
    else
        std::snprintf(buf, sizeof buf, "%s: %ld %s  %s %ld %s", size.c_str(),
                      long(r.total_size >> 10), kb.c_str(), strings_(61242).c_str(),
                      long(r.usage_time), strings_(22818).c_str());
    return buf;
}

std::string LogRows::log_note(std::size_t i) {
    const DsaLogEntryRecord& r = loaded(i).record;
    // Only sent entries have a note to show; for others the comments field is ignored.
    if (r.job_type != kJobTypeSent)
        return {};
    return field_text(r.comments, sizeof r.comments);
}

// Needs both records, so the first sort of two or more rows reads the whole log from the server.
// Rows whose read fails compare with zeroed fields.
int LogRows::compare_rows(LogRow& a, LogRow& b) {
    ensure(a);
    ensure(b);
    const DsaLogEntryRecord &x = a.record, &y = b.record;
    auto text = [&](const char* fx, const char* fy, std::size_t n) {
        return cmp_text(field_text(fx, n), field_text(fy, n));
    };
    int c = 0;
    switch (column_) {
    case COL_TYPE:
        c = cmp_u32(x.job_type, y.job_type);
        break;
    case COL_STATUS:
        c = cmp_u32(x.sch_job_state & kStateMask, y.sch_job_state & kStateMask);
        break;
    case COL_TEL:
        c = text(x.recip_fax_no, y.recip_fax_no, sizeof x.recip_fax_no);
        break;
    case COL_CONNECTION_ID:
        c = text(x.connection_id, y.connection_id, sizeof x.connection_id);
        break;
    case COL_NAME:
        c = text(x.name, y.name, sizeof x.name);
        break;
    case COL_PAGES:
        c = cmp_u32(x.page_count, y.page_count);
        break;
    case COL_SIZE:
        c = cmp_u32(x.total_size, y.total_size);
        break;
    case COL_DATE:
        c = cmp_u32(ConvertToCUTime(&x.created), ConvertToCUTime(&y.created));
        break;
    case COL_ORIGIN:
        c = text(x.title, y.title, sizeof x.title);
        break;
    default:
        break;
    }
    // Negating the result, not reversing the list, keeps a tie at 0 in both directions, and so
    // keeps the sort stable when descending.
    return direction_ * c;
}

void LogRows::click_column(int column) {
    // Starting from Date ascending, a click on Date gives Date descending, a click on Status then
    // gives Status descending, and a second one Status ascending.
    if (column == column_)
        direction_ = -direction_;
    else
        column_ = column;
    sort();
}

void LogRows::sort() {
    const std::size_t n = rows_.size();
    if (n < 2)
        return;
    // Only the row pointers move, not the records. Each pass moves all n pointers from one vector
    // into the other and leaves the source slots null.
    std::vector<std::unique_ptr<LogRow>> scratch(n);
    auto* from = &rows_;
    auto* to = &scratch;
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            // Clipping to n handles a short last run: with n 5, width 2 and lo 4, mid and hi are
            // both 5, so the single row is carried over unmerged.
            const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                // Ties take the left run first: the sort is stable.
                if (compare_rows(*(*from)[j], *(*from)[i]) < 0)
                    (*to)[k++] = std::move((*from)[j++]);
                else
                    (*to)[k++] = std::move((*from)[i++]);
            }
            while (i < mid)
                (*to)[k++] = std::move((*from)[i++]);
            while (j < hi)
                (*to)[k++] = std::move((*from)[j++]);
        }
        std::swap(from, to);
    }
    // After an odd number of passes the result lies in the scratch vector: 5 rows take widths 1, 2
    // and 4, three passes, and must be moved back. 4 rows take two and end in rows_.
    if (from != &rows_)
        rows_ = std::move(*from);
}

} // namespace orvl::txjournal
