// Object-protocol requests built by hand for the raw sessions of the tests:
// the header every request opens with, and the attribute write.
#pragma once

#include "corekit/byteorder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hosttest {

// A request of `size` bytes: length, tag 0x4350, sequence, client word and
// opcode filled in, the rest zero.
inline std::vector<uint8_t> obj_request(uint16_t opcode, size_t size, uint16_t sequence,
                                        uint32_t client) {
    std::vector<uint8_t> p(size, 0);
    orvl::corekit::store_le16(p, 0, uint16_t(size));
    orvl::corekit::store_le16(p, 2, 0x4350);
    orvl::corekit::store_le16(p, 8, sequence);
    orvl::corekit::store_le32(p, 10, client);
    orvl::corekit::store_le16(p, 14, opcode);
    return p;
}

// WriteAttribute (opcode 5, operation 1) of the value to the handle.
inline std::vector<uint8_t> obj_write_request(uint16_t sequence, uint32_t client, uint32_t handle,
                                              uint32_t attribute, uint32_t index, uint8_t type,
                                              const std::vector<uint8_t>& value) {
    std::vector<uint8_t> p = obj_request(5, 32, sequence, client);
    p[16] = 1;
    p[17] = type;
    orvl::corekit::store_le32(p, 18, handle);
    orvl::corekit::store_le32(p, 22, attribute);
    orvl::corekit::store_le32(p, 26, index);
    orvl::corekit::store_le16(p, 30, uint16_t(value.size()));
    p.insert(p.end(), value.begin(), value.end());
    orvl::corekit::store_le16(p, 0, uint16_t(p.size()));
    return p;
}

} // namespace hosttest
