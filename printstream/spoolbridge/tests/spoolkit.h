// Test helpers for the spooling interface: a scripted driver, a recording
// write callback, page patterns and a decoder of the coded data.
#pragma once

#include "spoolbridge/spoolbridge.h"
#include "streamreader/streamreader.h"

#include "pagecodec/imgconvert.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace spooltest {

// Plays the driver and the receiver of a spooled job, then reads the result back. Model fills the
// answers that Query gives, and Sink::Write records what comes out. ParseStream splits those bytes
// into control blocks and page data, and Decode turns the data of one page into rows. Page and
// Decode use opposite polarity, so tests compare the decoded rows with Inverted.
struct Driver {
    std::map<uint32_t, uint32_t> answers;
    static int32_t Query(void* ctx, uint32_t one, uint32_t code, uint32_t* value) {
        auto* d = static_cast<Driver*>(ctx);
        if (one != 1)
            return 1;
        // A code without an entry answers 1 and leaves *value untouched.
        auto it = d->answers.find(code);
        if (it == d->answers.end())
            return 1;
        *value = it->second;
        return 0;
    }
};

inline Driver Model(uint32_t model, uint32_t width, uint32_t height, uint32_t dpi = 600) {
    Driver d;
    d.answers = {{1, 1},     {2, dpi},    {3, dpi}, {5, model},
                 {6, width}, {7, height}, {10, 14}, {11, 0}};
    return d;
}

// The write callback's side: every call recorded; `script` may answer a
// call differently (a short count, an error).
struct Sink {
    std::vector<uint8_t> bytes;
    // The length offered by each call, also when the call fails or takes only part of it.
    std::vector<uint16_t> calls;
    std::function<int32_t(uint16_t length, size_t call)> script;
    static int32_t Write(uintptr_t user, const uint8_t* b, uint16_t n) {
        auto* s = reinterpret_cast<Sink*>(user);
        // Read before the push, so the first call has number 0.
        const size_t call = s->calls.size();
        s->calls.push_back(n);
        int32_t r = s->script ? s->script(n, call) : n;
        // Keeps only what the answer accepts: 5 for a 14-byte write stores 5 bytes, and the sender
        // has to offer the other 9 again. Zero or a negative answer stores nothing.
        if (r > 0)
            s->bytes.insert(s->bytes.end(), b, b + std::min<int32_t>(r, n));
        return r;
    }
};

// Rows of 0 = white, 1 = black, most significant bit first.
inline std::vector<uint8_t> Page(uint32_t widthBytes, uint32_t height, uint32_t seed) {
    std::vector<uint8_t> p(size_t(widthBytes) * height);
    // Unsigned arithmetic wraps in a defined way, so a seed gives the same page on each run.
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t i = 0; i < widthBytes; ++i) {
            uint8_t& b = p[size_t(y) * widthBytes + i];
            // Blocks are 20 bytes wide and 40 rows high. At y = 40, i = 40 the sum is 1 + 2 = 3,
            // so the block is noisy; at y = 0, i = 20 it is 1 and the plain patterns below apply.
            if ((y / 40 + i / 20) % 3 == 0) {
                x = x * 1103515245u + 12345u;
                b = static_cast<uint8_t>(x >> 16); // noisy block
            } else if (i % 50 < 3) {
                b = 0xFF; // vertical bars
            } else {
                // Rows 0, 97, 194 and so on get four black and four white pixels per byte.
                b = y % 97 == 0 ? 0xF0 : 0;
            }
        }
    return p;
}

// Parsed stream: control events and the print data of each page.
struct Parsed {
    std::vector<std::pair<int, QRNSetting>> controls; // type, block
    std::vector<std::vector<uint8_t>> pages;
    bool ok = false;
    uint32_t error = 0;
};

inline Parsed ParseStream(const std::vector<uint8_t>& s) {
    Parsed r;
    PSFParser* p = nullptr;
    PSFParseInit(
        &p, &r,
        [](void* u, const QRNSetting* b) {
            // The parser goes on changing its block with later packets, so a copy is kept.
            static_cast<Parsed*>(u)->controls.push_back({2, *b});
        },
        [](void* u, const QRNSetting* b) {
            static_cast<Parsed*>(u)->controls.push_back({3, *b});
        },
        [](void* u, const QRNSetting* b) {
            static_cast<Parsed*>(u)->controls.push_back({4, *b});
            static_cast<Parsed*>(u)->pages.emplace_back();
        },
        [](void* u, const QRNSetting* b) {
            static_cast<Parsed*>(u)->controls.push_back({5, *b});
        },
        [](void* u, const uint8_t* d, uint32_t n, uint32_t* c) {
            // A page is there to append to, because the parser refuses print data before a start
            // page.
            static_cast<Parsed*>(u)->pages.back().insert(
                static_cast<Parsed*>(u)->pages.back().end(), d, d + n);
            *c = n;
        });
    size_t at = 0;
    r.ok = true;
    // A call returns after each print data hand-over, so the rest is offered again from the new
    // position. The data callback takes all it is offered, which keeps the loop moving.
    while (at < s.size()) {
        uint32_t consumed = 0, error = 0;
        if (!PSFParseStream(p, s.data() + at, uint32_t(s.size() - at), &consumed, &error)) {
            r.ok = false;
            r.error = error;
            break;
        }
        at += consumed;
    }
    PSFParseShutdown(&p);
    return r;
}

// Decodes device raster data into rows with 1 = white.
inline std::vector<uint8_t> Decode(const std::vector<uint8_t>& coded, uint32_t format,
                                   uint32_t width) {
    ImgConvert c;
    int error = 0;
    std::vector<uint8_t> out;
    if (!c.Initialize(format, width, IMG_BO_LSB_FIRST, IMG_ENC_BILEVEL_W1, IMG_BO_MSB_FIRST, 65536,
                      error))
        return out;
    bool given = false, ended = false;
    std::vector<uint8_t> block(65536);
    // The count bounds the loop should the engine never reach an end state.
    for (int guard = 0; guard < 10000000; ++guard) {
        IMG_PROCESS_STS st = 0;
        if (!c.RunEngine(st))
            break;
        if (st == IMG_STS_NEED_INPUT) {
            // All data goes in at once; the next request gets a null block to mark the end, and
            // one more request stops the loop.
            if (!given) {
                c.ProvideInput(coded.data(), uint32_t(coded.size()));
                given = true;
            } else if (!ended) {
                c.ProvideInput(nullptr, 0);
                ended = true;
            } else {
                break;
            }
        } else if (st == IMG_STS_OUTPUT_WAITING) {
            uint32_t got = 0;
            c.GetOutput(block.data(), uint32_t(block.size()), got);
            out.insert(out.end(), block.begin(), block.begin() + got);
        } else {
            // Rows decoded before a bad status are dropped, so a partial page is not returned.
            if (st != IMG_STS_PAGE_DONE)
                out.clear();
            break;
        }
    }
    c.Terminate(error);
    return out;
}

inline std::vector<uint8_t> Inverted(std::vector<uint8_t> v) {
    // The parameter is a copy, so the caller's page stays as it was. The cast keeps the low 8 bits
    // of the promoted value: 0xF0 becomes 0x0F.
    for (auto& b : v)
        b = static_cast<uint8_t>(~b);
    return v;
}

} // namespace spooltest
