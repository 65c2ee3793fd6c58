// Splitting and checking key paths and value names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keystore/keystore.h"

namespace orvl::keystore::detail {

// Splits "A\B\C" into its components, skipping empty ones. BadArgument when a
// component is longer than kMaxKeyName or contains a NUL character.
Status split_key(std::string_view key, std::vector<std::string>* out);

// BadArgument when the value name is too long or contains a NUL character.
Status check_value_name(std::string_view name);

} // namespace orvl::keystore::detail
