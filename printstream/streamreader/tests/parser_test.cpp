// The print-stream parser: callbacks fed whole and byte by byte, partial
// consumption by the data callback, the order checks and malformed packets.
#include "streamwriter/streamwriter.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <vector>

using psftest::Parse;

namespace {

void Put(std::vector<uint8_t>& s, uint16_t type, const std::vector<uint8_t>& body) {
    uint8_t h[8];
    PSFPut16(h, PSF_MAGIC);
    PSFPut16(h + 2, type);
    PSFPut32(h + 4, static_cast<uint32_t>(body.size()));
    s.insert(s.end(), h, h + 8);
    s.insert(s.end(), body.begin(), body.end());
}

std::vector<uint8_t> Items(std::initializer_list<std::pair<uint16_t, uint32_t>> items) {
    std::vector<uint8_t> b;
    for (auto [id, v] : items) {
        uint8_t x[6];
        PSFPut16(x, id);
        PSFPut32(x + 2, v);
        b.insert(b.end(), x, x + 6);
    }
    return b;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return d;
}

// Two jobs, two pages in the first, items the parser must ignore, data
// packets of several sizes (one empty).
std::vector<uint8_t> Stream() {
    std::vector<uint8_t> s;
    Put(s, PSF_START_JOB,
        Items({{2, 0x202}, {3, 600}, {4, 600}, {5, 5104}, {6, 6600}, {7, 0x4104}}));
    Put(s, PSF_START_PAGE, Items({{6, 6000}, {12, 99}}));
    Put(s, PSF_PRINT_DATA, Bytes(1000, 1));
    Put(s, PSF_PRINT_DATA, {});
    Put(s, PSF_PRINT_DATA, Bytes(37, 2));
    Put(s, PSF_END_PAGE, {});
    Put(s, PSF_START_PAGE, Items({{9, 2}}));
    Put(s, PSF_PRINT_DATA, Bytes(10000, 3));
    Put(s, PSF_END_PAGE, {});
    Put(s, PSF_END_JOB, {});
    Put(s, PSF_START_JOB, {});
    Put(s, PSF_END_JOB, {});
    return s;
}

} // namespace

TEST(Parser, SameCallbacksWholeAndByteByByte) {
    const std::vector<uint8_t> s = Stream();
    const psftest::Trace whole = Parse(s, s.size());
    ASSERT_TRUE(whole.ok) << whole.error;
    const std::vector<std::string> want = {
        "SJ v3 0 202 258 258 13f0 19c8 4104 0 0", "SP v3 0 202 258 258 13f0 1770 4104 0 0", "D",
        "EP v3 0 202 258 258 13f0 1770 4104 0 0", "SP v3 0 202 258 258 13f0 1770 4104 0 2", "D",
        "EP v3 0 202 258 258 13f0 1770 4104 0 2", "EJ v3 0 202 258 258 13f0 1770 4104 0 2",
        // A new job starts from a reset block.
        "SJ v3 0 0 0 0 0 0 0 0 0", "EJ v3 0 0 0 0 0 0 0 0 0"};
    EXPECT_EQ(whole.events, want);
    std::vector<uint8_t> data = Bytes(1000, 1);
    for (auto& d : {Bytes(37, 2), Bytes(10000, 3)})
        data.insert(data.end(), d.begin(), d.end());
    EXPECT_EQ(whole.data, data);
    EXPECT_EQ(whole.consumedTotal, s.size());
    for (size_t piece : {1, 2, 5, 7, 8, 9, 1000, 4097}) {
        const psftest::Trace t = Parse(s, piece);
        EXPECT_TRUE(t.ok) << piece;
        EXPECT_EQ(t.events, whole.events) << piece;
        EXPECT_EQ(t.data, whole.data) << piece;
    }
}

// A data callback that takes 4096 bytes per call: each call returns after
// one delivery, the first one with the header bytes counted too.
TEST(Parser, PartialConsumption) {
    std::vector<uint8_t> s;
    Put(s, PSF_START_JOB, {});
    Put(s, PSF_START_PAGE, {});
    const size_t dataAt = s.size();
    Put(s, PSF_PRINT_DATA, Bytes(10000, 9));
    Put(s, PSF_END_PAGE, {});
    psftest::Trace t;
    t.takeLimit = 4096;
    PSFParser* p = nullptr;
    ASSERT_TRUE(PSFParseInit(&p, &t, psftest::OnStartJob, nullptr, psftest::OnStartPage, nullptr,
                             psftest::OnData));
    uint32_t consumed = 0, error = 0;
    ASSERT_TRUE(PSFParseStream(p, s.data(), static_cast<uint32_t>(s.size()), &consumed, &error));
    EXPECT_EQ(consumed, dataAt + 8 + 4096);
    size_t at = consumed;
    ASSERT_TRUE(PSFParseStream(p, s.data() + at, uint32_t(s.size() - at), &consumed, &error));
    EXPECT_EQ(consumed, 4096u);
    at += consumed;
    ASSERT_TRUE(PSFParseStream(p, s.data() + at, uint32_t(s.size() - at), &consumed, &error));
    EXPECT_EQ(consumed, 10000u - 8192u);
    at += consumed;
    // The end page comes with the next call.
    ASSERT_TRUE(PSFParseStream(p, s.data() + at, uint32_t(s.size() - at), &consumed, &error));
    EXPECT_EQ(at + consumed, s.size());
    EXPECT_EQ(t.data, Bytes(10000, 9));
    EXPECT_EQ(t.events.size(), 2u); // end callbacks were null
    // Length 0 answers at once.
    EXPECT_TRUE(PSFParseStream(p, s.data(), 0, &consumed, &error));
    EXPECT_EQ(consumed, 0u);
    ASSERT_TRUE(PSFParseShutdown(&p));
    EXPECT_EQ(p, nullptr);
}

// Every order error and malformed header, fed whole and byte by byte: the
// error, the callbacks before it, and no callback for the failing packet.
TEST(Parser, BadStreams) {
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        uint32_t error;
        size_t events;
        size_t tail = 0; // body bytes after the failing header, never taken
    };
    auto job = [] {
        std::vector<uint8_t> s;
        Put(s, PSF_START_JOB, {});
        return s;
    };
    auto page = [&] {
        std::vector<uint8_t> s = job();
        Put(s, PSF_START_PAGE, {});
        return s;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> s;
        Put(s, PSF_PRINT_DATA, {1});
        cases.push_back({"data outside job", s, PSF_PARSE_NO_JOB, 0, 1});
    }
    for (uint16_t type : {PSF_END_JOB, PSF_START_PAGE, PSF_END_PAGE}) {
        std::vector<uint8_t> s;
        Put(s, type, {});
        cases.push_back({"control outside job", s, PSF_PARSE_NO_JOB, 0});
    }
    {
        auto s = job();
        Put(s, PSF_PRINT_DATA, {1});
        cases.push_back({"data outside page", s, PSF_PARSE_NO_PAGE, 1, 1});
        s = job();
        Put(s, PSF_END_PAGE, {});
        cases.push_back({"end page without page", s, PSF_PARSE_NO_PAGE, 1});
        s = job();
        Put(s, PSF_START_JOB, {});
        cases.push_back({"job in job", s, PSF_PARSE_JOB_IN_JOB, 1});
        s = page();
        Put(s, PSF_START_JOB, {});
        cases.push_back({"job in page", s, PSF_PARSE_JOB_IN_JOB, 2});
        s = page();
        Put(s, PSF_END_JOB, {});
        cases.push_back({"end job in page", s, PSF_PARSE_PAGE_OPEN, 2});
        s = page();
        Put(s, PSF_START_PAGE, {});
        cases.push_back({"page in page", s, PSF_PARSE_PAGE_OPEN, 2});
    }
    for (uint16_t type : {0, 6, 0xFFFF}) {
        auto s = job();
        Put(s, type, {});
        cases.push_back({"bad type", s, PSF_PARSE_BAD_TYPE, 1});
    }
    {
        auto s = job();
        s.insert(s.end(), {0x43, 0x45, 4, 0, 0, 0, 0, 0}); // magic bytes swapped
        cases.push_back({"bad magic", s, PSF_PARSE_BAD_MAGIC, 1});
        // Control bodies that are not whole items.
        s = job();
        Put(s, PSF_START_PAGE, {6, 0, 1, 0, 0, 0, 9});
        cases.push_back({"7-byte control body", s, PSF_PARSE_BAD_CONTROL, 1, 7});
        s = job();
        s.insert(s.end(), {0x45, 0x43, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF});
        cases.push_back({"control body 0xFFFFFFFF", s, PSF_PARSE_BAD_CONTROL, 1});
    }
    for (const Case& c : cases) {
        for (size_t piece : {c.stream.size(), size_t{1}}) {
            const psftest::Trace t = Parse(c.stream, piece);
            EXPECT_FALSE(t.ok) << c.name;
            EXPECT_EQ(t.error, c.error) << c.name << " piece " << piece;
            EXPECT_EQ(t.events.size(), c.events) << c.name << " piece " << piece;
            EXPECT_EQ(t.consumedTotal, c.stream.size() - c.tail) << c.name;
        }
    }
}

// After an error the parser stays in error: nothing more is taken and the
// same error is answered, even for a valid stream.
TEST(Parser, ErrorIsSticky) {
    std::vector<uint8_t> bad;
    Put(bad, PSF_END_JOB, {});
    std::vector<uint8_t> good;
    Put(good, PSF_START_JOB, {});
    psftest::Trace t;
    PSFParser* p = nullptr;
    ASSERT_TRUE(PSFParseInit(&p, &t, psftest::OnStartJob, nullptr, nullptr, nullptr, nullptr));
    uint32_t consumed = 0, error = 0;
    EXPECT_FALSE(PSFParseStream(p, bad.data(), 8, &consumed, &error));
    EXPECT_EQ(error, PSF_PARSE_NO_JOB);
    EXPECT_EQ(consumed, 8u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(PSFParseStream(p, good.data(), 8, &consumed, &error));
        EXPECT_EQ(error, PSF_PARSE_NO_JOB);
        EXPECT_EQ(consumed, 0u);
    }
    EXPECT_TRUE(t.events.empty());
    PSFParseShutdown(&p);
    // A null parser is refused, not touched.
    EXPECT_FALSE(PSFParseStream(nullptr, good.data(), 8, &consumed, &error));
    EXPECT_EQ(error, PSF_PARSE_BAD_STATE);
    EXPECT_FALSE(PSFParseInit(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(PSFParseShutdown(nullptr));
}

// A print data body of 0xFFFFFFFF bytes is passed on as it arrives, without
// waiting for it or allocating for it; a stream cut inside a packet is just
// incomplete.
TEST(Parser, HugeDataBodyAndCutStream) {
    std::vector<uint8_t> s;
    Put(s, PSF_START_JOB, {});
    Put(s, PSF_START_PAGE, {});
    s.insert(s.end(), {0x45, 0x43, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    const std::vector<uint8_t> data = Bytes(5000, 4);
    s.insert(s.end(), data.begin(), data.end());
    const psftest::Trace t = Parse(s, 333);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.data, data);
    EXPECT_EQ(t.consumedTotal, s.size());

    // Items with unknown ids are skipped; the known ones still land.
    std::vector<uint8_t> u;
    Put(u, PSF_START_JOB, Items({{12, 5}, {0, 7}, {3, 300}}));
    const psftest::Trace v = Parse(u, 1);
    ASSERT_EQ(v.events.size(), 1u);
    EXPECT_EQ(v.events[0], "SJ v3 0 0 12c 0 0 0 0 0 0");
}
