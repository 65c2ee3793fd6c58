// Helpers of the compound file tests: building files from a table of paths,
// reading a whole tree back, and running the outside judges.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compound/compound.h"

namespace cfbtest {

namespace cf = orvl::compound;

std::u16string u(const std::string& s);

// Deterministic content of n bytes.
std::string pattern(size_t n, unsigned seed);

// Paths use "/" between storages; a path ending in "/" is an empty storage.
using Tree = std::map<std::string, std::string>;

// Creates a file holding the tree and commits it.
cf::Status write_tree(const std::string& file, const Tree& tree);

// Reads every stream below a storage into the tree ("dir/" for storages).
cf::Status read_tree(cf::Storage& st, Tree* out, const std::string& prefix = "");
cf::Status read_file_tree(const std::string& file, Tree* out);

std::string read_stream(cf::Storage& st, const std::string& name, cf::Status* status = nullptr);
cf::Status write_stream(cf::Storage& st, const std::string& name, const std::string& data);

// olefile's strict view of a file: one line per element ("f path size sha"
// or "d path"), then RB-OK or RB-BAD. Empty on failure (err gets stderr).
std::vector<std::string> ole_dump(const std::string& file, std::string* err = nullptr);

// The dump lines our own reader would have olefile print for the tree.
std::vector<std::string> expected_dump(const Tree& tree);

uint32_t get32(const std::string& b, size_t off);
void put32(std::string& b, size_t off, uint32_t v);

} // namespace cfbtest
