// Helpers of the compound document tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "folio/folio.h"

namespace foliotest {

// What olefile sees in a document (tests/folio_dump.py), one fact per line.
std::vector<std::string> dump(const std::string& qcd, std::string* err = nullptr);
// The line of the dump that starts with prefix followed by a blank; "" if none.
std::string fact(const std::vector<std::string>& lines, const std::string& prefix);
// The value of key=... in a dump line.
std::string field(const std::string& line, const std::string& key);

FolioPageInfo page(uint32_t width = 1728, uint32_t height = 2200, uint32_t type = 5);

// Writes raw bytes into a stream of a document ("Page0/PageData"), replacing it.
bool poke_stream(const std::string& qcd, const std::string& path, const std::string& bytes);

// The bytes of a record held in a string, for the byte-order stores.
inline std::span<uint8_t> as_bytes_of(std::string& s) {
    return {reinterpret_cast<uint8_t*>(s.data()), s.size()};
}
// Reads a stream of a document; "" when missing.
std::string peek_stream(const std::string& qcd, const std::string& path);

// A document of n pages made by InsertPageData, page i holding data(i).
std::string data(int i);
bool make_document(const std::string& qcd, int pages, bool annotations = false,
                   bool thumbnails = false);

} // namespace foliotest
