// Carrying out one port request block on a backend.
#pragma once

#include "portapi/backend.h"
#include "portapi/prb.h"

#include <map>
#include <mutex>

namespace orvl::portapi {

class RequestEngine {
public:
    explicit RequestEngine(std::unique_ptr<PortBackend> backend) : backend_(std::move(backend)) {}

    // Runs the block to its end: sets its state, result and per-segment
    // counts, edges and current segment; returns the result.
    uint16_t execute(PRB& block);

    PortBackend& backend() { return *backend_; }

private:
    uint16_t transfer(PRB& b, uint16_t port, uint16_t segments);
    uint16_t flush(PRB& b, uint16_t port, std::vector<uint8_t>& gathered, uint16_t last_write);
    // Reads segment INDEX in pieces; bytes still gathered go out with the
    // request for the first piece.
    uint16_t read_segment(PRB& b, uint16_t port, uint16_t index, std::vector<uint8_t>& gathered,
                          uint16_t last_write);
    uint16_t device_id_segment(PRB& b, uint16_t port, uint16_t index);
    uint16_t get_attribute(PRB& b, uint16_t port);

    std::unique_ptr<PortBackend> backend_;
    std::mutex io_;                           // one request on the backend at a time
    std::map<uint32_t, uint32_t> attributes_; // (port << 16 | id) -> value written
};

// Bytes asked of the device per read call; reading goes on while whole
// pieces come.
inline constexpr uint32_t kReadPiece = 4096;

} // namespace orvl::portapi
