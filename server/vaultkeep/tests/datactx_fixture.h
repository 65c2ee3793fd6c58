// Helpers of the data-context tests: bilevel test pages, pages coded by the
// page-image container, documents written and read through data contexts,
// and libtiff and PIL as judges of what comes back.
#pragma once

#include "store_fixture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vktest {

// A bilevel page: rows packed most significant bit first, 1 = black.
struct Page {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bits;
    uint32_t stride() const { return (width + 7) / 8; }
};
Page make_page(uint32_t width, uint32_t height, uint32_t seed);
// The page coded as `encoding` (257 MH, 259 MMR) in `bit_order`, by the
// page-image container.
std::vector<uint8_t> code_page(const Page& p, uint32_t encoding, uint32_t bit_order);

// The 24-byte page record of attribute 1012 (200 x 200 dpi, bilevel).
void put_record(StoreHandle h, uint32_t page, uint32_t width, uint32_t height, uint32_t x_code = 2,
                uint32_t y_code = 2);

// Writes `data` through a context (blocks of 4096) and ends it; the first
// failing code, 0 on success.
uint16_t write_through(StoreHandle h, uint32_t type, uint32_t page, uint32_t mode,
                       const std::vector<uint8_t>& data);
// Reads a whole context; `code` gets the first failing code.
std::vector<uint8_t> read_through(StoreHandle h, uint32_t type, uint32_t page, uint16_t* code);
// Reads the rest of an open context.
std::vector<uint8_t> drain(StoreHandle h, uint16_t* code);
// Attribute 6506 of the handle: the working file of its context.
std::string working_file(StoreHandle h);

// A one-page TIFF around coded data (compression 3 with T4Options 4, or 4),
// fill order 2 (least significant bit first) or 1.
void wrap_tiff(const std::string& path, const std::vector<uint8_t>& data, uint32_t width,
               uint32_t height, uint16_t compression, uint16_t fill_order);
// libtiff decompresses the TIFF and PIL compares its pixels with the page:
// "" when they are equal, else what differs.
std::string libtiff_differs(const std::string& tif, const Page& page, const std::string& dir);
// Runs Debian's python on a script with arguments; its standard output.
orvltest::RunResult python(const std::string& script, const std::vector<std::string>& args);

// The files in a folder whose names contain `part`.
std::vector<std::string> files_with(const std::string& dir, const std::string& part);

class DataTest : public StoreTest {
protected:
    // A new document (class 3) with the page record of page 1; kept open
    // with rights read and write.
    StoreHandle new_document(uint32_t width, uint32_t height, ObjectId* id);
    std::string doc_dir() const { return server_dir() + "/Root/_u00000f/_f00000f"; }
    static void require_judges();
};

} // namespace vktest
