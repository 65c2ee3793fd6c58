// LDAP search filters in their string form (RFC 4515) turned into
// restrictions over the provider's contents-table columns.
#pragma once

#include "mapilayer/mapilayer.h"

#include <deque>
#include <string>
#include <vector>

namespace orvl::abdirectory {

using namespace orvl::mapilayer;

// Longest filter text accepted.
inline constexpr size_t kMaxFilterLength = 4096;

// A restriction with the storage it points into.
class Filter {
public:
    // Parses text; false for a malformed, too long or too deep filter.
    bool parse(const std::string& text);
    const SRestriction& restriction() const { return nodes_.front(); }

private:
    bool node(const std::string& s, size_t& at, SRestriction& out, int depth);
    bool item(const std::string& attr, const std::string& op, const std::string& value,
              SRestriction& out);
    SRestriction& make() { return nodes_.emplace_back(); }

    std::deque<SRestriction> nodes_;
    std::deque<std::vector<SRestriction>> lists_;
    std::deque<SPropValue> values_;
    std::deque<std::string> texts_;
};

// The property an LDAP attribute is read from (0 when none).
ULONG attribute_tag(const std::string& attr);
// RFC 4515 unescaping of a filter value (\XX); false on a bad escape.
bool unescape_value(const std::string& in, std::string* out);

} // namespace orvl::abdirectory
