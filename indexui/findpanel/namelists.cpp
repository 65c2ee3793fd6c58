// Name items and sorted name lists.
#include "findpanel/namelists.h"

#include <algorithm>
#include <cstring>

#include "indexwire/isrclientapi.h"

namespace orvl::findpanel {
namespace {

// Upper-case ASCII letters to lower case, as SQLite's NOCASE does: the
// characters between 'Z' and 'a' ("[", "_" ...) then sort before letters.
unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

} // namespace

int CompareNames(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = fold(static_cast<unsigned char>(a[i]));
        const unsigned char y = fold(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void NameList::Insert(IndexNameItem item) {
    auto at = std::find_if(items_.begin(), items_.end(), [&](const IndexNameItem& i) {
        return CompareNames(i.name, item.name) >= 0;
    });
    items_.insert(at, std::move(item));
}

int NameList::Find(const IndexNameItem& item) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == item)
            return int(i);
    return -1;
}

int LoadNameList(IsrClientApi* api, int table, NameList& list) {
    list.Clear();
    const auto t = static_cast<IsrDefs::STRING_TABLE_TYPE>(table);
    for (int32_t start = 0;; start += kNamesPerRequest) {
        const char* text = nullptr;
        int32_t count = 0;
        const int st = api->GetDBTableNameList(t, IsrDefs::ORDER_BY_NAME, &text, &count, start,
                                               kNamesPerRequest);
        if (st != 0) {
            IsrClientApi::Release(&text);
            return st;
        }
        if (!text)
            return 0;
        const std::string names = text;
        IsrClientApi::Release(&text);
        ParseNameList(api, table, list, names);
        if (count < kNamesPerRequest)
            return 0;
    }
}

void ParseNameList(IsrClientApi* api, int table, NameList& list, const std::string& text) {
    if (text.empty())
        return;
    const auto t = static_cast<IsrDefs::STRING_TABLE_TYPE>(table);
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        const std::string piece =
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        IndexNameItem item;
        item.id = api->GetDBTableId(t, piece.c_str());
        if (item.id > 0)
            item.name = piece;
        list.Insert(std::move(item));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
}

void InsertNameById(IsrClientApi* api, int table, NameList& list, int32_t id) {
    char buffer[256] = {};
    IndexNameItem item;
    item.id = id;
    if (api->GetDBTableName(static_cast<IsrDefs::STRING_TABLE_TYPE>(table), id, sizeof buffer,
                            buffer) == 0)
        item.name.assign(buffer, strnlen(buffer, sizeof buffer));
    list.Insert(std::move(item));
}

std::string JoinNames(const NameList& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i)
            out += ',';
        out += list[i].name;
    }
    return out;
}

NameChanges DiffNames(const NameList& initial, const NameList& current) {
    auto holds = [](const NameList& list, const std::string& name) {
        return std::any_of(list.Items().begin(), list.Items().end(),
                           [&](const IndexNameItem& i) { return CompareNames(i.name, name) == 0; });
    };
    NameChanges c;
    for (const IndexNameItem& k : initial.Items())
        if (!holds(current, k.name))
            c.removed.push_back(k);
    for (const IndexNameItem& k : current.Items())
        if (!holds(initial, k.name))
            c.added.push_back(k);
    return c;
}

bool NameCanBeStored(const std::string& name) {
    return !name.empty() && name.size() <= size_t(kMaxNameLength) &&
           name.find(',') == std::string::npos;
}

} // namespace orvl::findpanel
