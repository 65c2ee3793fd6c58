// Helpers of the relay-channel tests: the Python peer and held packets.
#pragma once

#include "relaychannel/relaychannel.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace relaytest {

// Polls `pred` until it holds or `real_ms` of real time have passed.
inline bool eventually(const std::function<bool()>& pred, int real_ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

inline std::string peer_path() {
    return std::string(ORVL_SOURCE_DIR) + "/tests/peers/relaypeer/relay_peer.py";
}

// Runs the peer's send job (JSON) and answers its output.
inline orvltest::RunResult peer_send(const std::string& job) {
    return orvltest::run({orvltest::kPython, peer_path(), "send"}, job);
}

inline std::string json_text(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Reads every message waiting on `ch`, up to `max`, each as its payload.
inline std::vector<std::string> read_all(IPC_OBJ* ch, int max = 1000) {
    std::vector<std::string> out;
    for (int i = 0; i < max; ++i) {
        EXPECT_EQ(FxDsRead(ch), 1);
        uint32_t n = 0;
        const uint8_t* p = orvl::relaychannel::held_payload(ch, &n);
        if (!p)
            break;
        out.emplace_back(reinterpret_cast<const char*>(p), n);
    }
    return out;
}

} // namespace relaytest
