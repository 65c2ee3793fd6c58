// Key path splitting and name checks.
#include "keystore/keypath.h"

namespace orvl::keystore::detail {

Status split_key(std::string_view key, std::vector<std::string>* out) {
    // After BadArgument, out holds the components before the bad one.
    out->clear();
    size_t start = 0;
    // Ends because the last part sets start to key.size() + 1. An empty key passes once and adds
    // nothing, as do doubled, leading and trailing backslashes: "\A\\B\" gives A and B.
    while (start <= key.size()) {
        size_t end = key.find('\\', start);
        if (end == std::string_view::npos)
            end = key.size();
        std::string_view part = key.substr(start, end - start);
        if (!part.empty()) {
            if (part.size() > kMaxKeyName || part.find('\0') != std::string_view::npos)
                return Status::BadArgument;
            out->emplace_back(part);
        }
        start = end + 1;
    }
    return Status::Ok;
}

Status check_value_name(std::string_view name) {
    if (name.size() > kMaxValueName || name.find('\0') != std::string_view::npos)
        return Status::BadArgument;
    return Status::Ok;
}

} // namespace orvl::keystore::detail
