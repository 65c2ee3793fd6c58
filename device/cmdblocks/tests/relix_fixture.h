// A Relix connection over a scripted device, and byte builders for the
// expected command bytes.
#pragma once

#include "cmdblocks/cmdblocks.h"

#include "portapi/portapi.h"
#include "scripted_device.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <utility>

namespace orvltest {

// "E3 A0 00" -> bytes.
inline Bytes hex(const char* text) {
    Bytes b;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        b.push_back(uint8_t(std::strtoul(word.c_str(), nullptr, 16)));
    return b;
}

// n zero bytes with some set.
inline Bytes zeros(size_t n, std::initializer_list<std::pair<size_t, uint8_t>> set = {}) {
    Bytes b(n, 0);
    for (auto [at, v] : set)
        b.at(at) = v;
    return b;
}

inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sets the last byte so that all bytes sum to 0 modulo 256.
inline Bytes with_sum(Bytes b) {
    uint8_t s = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i)
        s = uint8_t(s + b[i]);
    b.back() = uint8_t(-s);
    return b;
}

class RelixTest : public ::testing::Test {
protected:
    void SetUp() override {
        script = install_scripted_device();
        ASSERT_EQ(RelixOpen(0, &h), RELIXERR_SUCCESS);
    }
    void TearDown() override {
        RelixClose(h);
        ParDynamicUnload();
    }
    void reply(uint16_t status, const Bytes& data = {}) {
        script->replies.push_back(response(status, data));
    }
    ScopedInstance instance;
    std::shared_ptr<ScriptState> script;
    RelixHandle* h = nullptr;
};

} // namespace orvltest
