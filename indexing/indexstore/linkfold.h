// Word-list paths inside the database folder are stored relative to it
// ("C::" and the rest of the path), so they follow a move of the root
// directory; other paths are stored as they are.
#pragma once

#include <string>

namespace orvl::indexstore {

std::string fold_link(const std::string& path);
std::string unfold_link(const std::string& stored);

} // namespace orvl::indexstore
