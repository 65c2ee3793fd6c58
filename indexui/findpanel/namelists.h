// Name items and sorted name lists of the three index tables (0 keywords,
// 1 creators, 2 owners), and their comma-separated text form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IsrClientApi;

namespace orvl::findpanel {

// Requests of a table's names at a time.
constexpr int32_t kNamesPerRequest = 100;
// Longest name a user may type (bytes).
constexpr int kMaxNameLength = 255;

struct IndexNameItem {
    int32_t id = 0; // 0: a new name not yet stored; negative: unknown
    std::string name;
    int32_t documents = 0; // filled by the list editing dialog only
    bool operator==(const IndexNameItem& o) const { return id == o.id && name == o.name; }
};

// Compares as the index database does: ASCII letters folded, every other
// byte as it is (so "Äpfel" and "äpfel" differ).
int CompareNames(const std::string& a, const std::string& b);

// Kept in name order; a new item goes before the first item whose name is
// not less than its own.
class NameList {
public:
    void Insert(IndexNameItem item);
    void Clear() { items_.clear(); }
    void Erase(size_t index) { items_.erase(items_.begin() + long(index)); }
    const std::vector<IndexNameItem>& Items() const { return items_; }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const IndexNameItem& operator[](size_t i) const { return items_[i]; }
    // Index of an equal item (same id and name), or -1.
    int Find(const IndexNameItem& item) const;

private:
    std::vector<IndexNameItem> items_;
};

// Empties the list and fills it with the whole table, 100 names a request;
// a failed request returns its status (what was read stays).
int LoadNameList(IsrClientApi* api, int table, NameList& list);
// Adds the names of a comma text; each piece's id comes from the server
// (an unknown piece: id 0 and no name).
void ParseNameList(IsrClientApi* api, int table, NameList& list, const std::string& text);
// Adds one item by id; its name is empty when it can't be read.
void InsertNameById(IsrClientApi* api, int table, NameList& list, int32_t id);
std::string JoinNames(const NameList& list);

// The keyword links a submission changes: initial names missing from the
// current list (removed) and current names missing from the initial one
// (added), names compared as CompareNames does; each in name order.
struct NameChanges {
    std::vector<IndexNameItem> removed, added;
};
NameChanges DiffNames(const NameList& initial, const NameList& current);

// Whether a typed name can be stored so that it reads back whole: not
// empty, no ",", at most 255 bytes.
bool NameCanBeStored(const std::string& name);

} // namespace orvl::findpanel
