// The device side of the fax benchmark, kept apart from the object API's
// headers: the emulator as the port, the device module, one fax sent and
// one received through the Mfd calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace faxbench {

// A bilevel page: rows packed most significant bit first, 1 = black.
struct Page {
    uint32_t width = 1728;
    std::vector<std::vector<uint8_t>> rows;
};

// The device raster coding of a page, and back.
std::vector<uint8_t> encode(const Page& p);
Page decode(const std::vector<uint8_t>& data, uint32_t width);

// Opens the module's device on the in-process emulator (state folder given),
// line pacing off. False on failure.
bool open_device(const std::string& state_dir);
void close_device();

// Sends the pages as one fax job; true when the device reports it sent.
bool send_fax(const std::vector<std::vector<uint8_t>>& coded, const std::vector<Page>& pages);
// The fax of the outbox (decoded by libtiff), then the outbox emptied.
std::vector<Page> take_outbox();

// Writes the pages as a G4 TIFF into the inbox and takes the fax with a
// receive job; the coded pages it delivered.
bool receive_fax(const std::string& g4_tiff, std::vector<std::vector<uint8_t>>* coded);
bool write_g4(const std::string& path, const std::vector<Page>& pages);

} // namespace faxbench
