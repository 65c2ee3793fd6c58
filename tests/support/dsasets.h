// The members of a client API set as a list: a folder's documents (class 3),
// its sub-folders (class 6) and the like.
// Includers link dsa.
#pragma once

#include "dsa/dsa.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orvltest {

// Empty when the set cannot be made; members that cannot be read are left
// out.
inline std::vector<uint32_t> set_members(uint32_t object_class, uint32_t parent) {
    std::vector<uint32_t> ids;
    DsaSet* set = nullptr;
    uint16_t n = 0;
    if (DsaEstablishSet(object_class, parent, 0, &set, &n) != 0)
        return ids;
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t id = 0;
        if (DsaGetMember(set, i, &id) == 0)
            ids.push_back(id);
    }
    DsaReleaseSet(set);
    return ids;
}

// The same for a judge: a set that cannot be made gives {0xDEAD}, which
// matches no listing, and every member read is expected to work.
inline std::vector<uint32_t> checked_set_members(uint32_t object_class, uint32_t parent) {
    std::vector<uint32_t> ids;
    DsaSet* set = nullptr;
    uint16_t n = 0;
    if (DsaEstablishSet(object_class, parent, 0, &set, &n) != 0)
        return {0xDEAD};
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t id = 0;
        EXPECT_EQ(DsaGetMember(set, i, &id), 0);
        ids.push_back(id);
    }
    DsaReleaseSet(set);
    return ids;
}

} // namespace orvltest
