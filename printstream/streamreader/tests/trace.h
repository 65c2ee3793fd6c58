// Test helper: records the parser's callbacks as text, feeding a stream in
// pieces of a chosen size.
#pragma once

#include "streamreader/streamreader.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace psftest {

struct Trace {
    std::vector<std::string> events;
    std::vector<uint8_t> data; // print data concatenated
    uint32_t takeLimit = 0;    // 0 = take everything offered
    uint32_t error = 0;
    bool ok = true;
    size_t consumedTotal = 0;
};

inline std::string Block(const char* name, const QRNSetting* b) {
    std::string s = name;
    char buf[16];
    std::snprintf(buf, sizeof buf, " v%u", b->version);
    s += buf;
    for (uint32_t v : b->value) {
        std::snprintf(buf, sizeof buf, " %x", v);
        s += buf;
    }
    return s;
}

inline void OnStartJob(void* u, const QRNSetting* b) {
    static_cast<Trace*>(u)->events.push_back(Block("SJ", b));
}
inline void OnEndJob(void* u, const QRNSetting* b) {
    static_cast<Trace*>(u)->events.push_back(Block("EJ", b));
}
inline void OnStartPage(void* u, const QRNSetting* b) {
    static_cast<Trace*>(u)->events.push_back(Block("SP", b));
}
inline void OnEndPage(void* u, const QRNSetting* b) {
    static_cast<Trace*>(u)->events.push_back(Block("EP", b));
}
inline void OnData(void* u, const uint8_t* bytes, uint32_t n, uint32_t* consumed) {
    auto* t = static_cast<Trace*>(u);
    const uint32_t take = t->takeLimit ? std::min(n, t->takeLimit) : n;
    t->data.insert(t->data.end(), bytes, bytes + take);
    *consumed = take;
}

// Feeds `s` in pieces of at most `piece` bytes, re-offering what was not
// taken, and records one "D" event per run of data deliveries, so that traces
// of different piece sizes compare equal.
inline Trace Parse(const std::vector<uint8_t>& s, size_t piece, uint32_t takeLimit = 0) {
    Trace t;
    t.takeLimit = takeLimit;
    PSFParser* p = nullptr;
    if (!PSFParseInit(&p, &t, OnStartJob, OnEndJob, OnStartPage, OnEndPage, OnData)) {
        t.ok = false;
        return t;
    }
    size_t at = 0;
    while (at < s.size()) {
        const size_t n = std::min(piece, s.size() - at);
        uint32_t consumed = 0, error = 0;
        const size_t before = t.data.size();
        const bool ok =
            PSFParseStream(p, s.data() + at, static_cast<uint32_t>(n), &consumed, &error);
        if (t.data.size() != before && (t.events.empty() || t.events.back() != "D"))
            t.events.push_back("D");
        at += consumed;
        t.consumedTotal += consumed;
        if (!ok) {
            t.ok = false;
            t.error = error;
            break;
        }
        if (consumed == 0)
            break; // the data callback took nothing
    }
    PSFParseShutdown(&p);
    return t;
}

} // namespace psftest
