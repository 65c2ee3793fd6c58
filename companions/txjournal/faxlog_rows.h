// The rows of the fax log: one per log entry, read lazily from the server,
// their cell texts, sort keys and the stable sort.
#pragma once

#include "dsa/dsa.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvl::txjournal {

enum : int {
    COL_TYPE = 0,
    COL_STATUS,
    COL_TEL,
    COL_CONNECTION_ID,
    COL_NAME,
    COL_PAGES,
    COL_SIZE,
    COL_DATE,
    COL_ORIGIN,
    COL_COUNT,
};

inline constexpr std::uint32_t kStateMask = 0x8000FFFF;
inline constexpr std::uint32_t kStateRetry = 0x80000006;
inline constexpr std::uint32_t kJobTypeSent = 4;

// Texts of the string table that the cells use, by id.
using StringSource = std::function<std::string(int id)>;

// One log entry; its record stays zero until a read succeeded.
struct LogRow {
    std::uint32_t id = 0;
    bool loaded = false;
    DsaLogEntryRecord record{};
};

// The text of a fixed-size field: up to its first zero or its end.
std::string field_text(const char* field, std::size_t size);

class LogRows {
public:
    explicit LogRows(StringSource strings);

    // Empties the rows and reads the event-log folder's children again; the
    // list stays empty when the folder or its set can not be read.
    void reload();
    // Takes these ids as the rows (not loaded yet).
    void set_ids(const std::vector<std::uint32_t>& ids);

    std::size_t size() const { return rows_.size(); }
    LogRow& row(std::size_t i) { return *rows_[i]; }
    // Reads the row's record when it has not been read yet.
    LogRow& loaded(std::size_t i);
    // Index of the row of this entry, or -1.
    int index_of(std::uint32_t id) const;
    void erase(std::size_t i);

    std::string cell(std::size_t i, int column);
    bool sent(std::size_t i) { return loaded(i).record.job_type == kJobTypeSent; }
    std::string details(std::size_t i);
    std::string log_note(std::size_t i);

    // Header click: the same column negates the direction, another becomes
    // the sort column with the direction kept. Then sorts.
    void click_column(int column);
    // Stable sort by the current column and direction.
    void sort();
    int sort_column() const { return column_; }
    int direction() const { return direction_; }

private:
    int compare_rows(LogRow& a, LogRow& b);
    void ensure(LogRow& r);

    StringSource strings_;
    std::vector<std::unique_ptr<LogRow>> rows_;
    int column_ = COL_DATE;
    int direction_ = 1;
};

} // namespace orvl::txjournal
