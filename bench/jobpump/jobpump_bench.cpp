// The executor's page pump: the pages of a job move from the server through
// the job's 32 KB ring to the consumer on the other side (the device module
// in a job; here a loop that copies them out), in chunks of the connection's
// data length. The anchor reads the same pages over the same connection with
// a plain loop of NW_OVObjReadData of the same chunk size. Both outputs are
// compared with the pages written.
#include <benchmark/benchmark.h>

#include "../common/ratio_reporter.h"
#include "childproc.h"
#include "jobrunner/handlers.h"
#include "osglue/profile.h"
#include "remoteobj/remoteobj.h"
#include "testsupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kPages = 8;
constexpr size_t kPageBytes = 512 * 1024;
constexpr uint32_t kRing = 32 * 1024;
constexpr uint32_t kDataType = 64;

OBJ_CONN_HANDLE g_conn = nullptr;
ObjectHandle g_job = 0;
std::vector<std::vector<uint8_t>> g_pages;

uint32_t chunk() {
    return std::min<uint32_t>(NW_OVObjGetMaxDataLen(g_conn), kRing);
}

// One page through the ring: the consumer copies what arrives into out.
bool ring_page(int page, std::vector<uint8_t>& out) {
    out.clear();
    if (NW_OVObjSetDataContext(g_conn, g_job, kDataType, uint32_t(page), OBJ_DATA_READ) != 0)
        return false;
    const uint16_t rc =
        orvl::jobrunner::PumpPageThroughRing(g_conn, g_job, kRing, [&](ZCBuffer* ring) -> uint16_t {
            for (;;) {
                void* where = nullptr;
                uint32_t n = 0;
                uint16_t last = 0;
                if (ZCGetExtent(ring, &where, &n, kRing, -1, &last) != ZC_OK)
                    return 26;
                const uint8_t* p = static_cast<const uint8_t*>(where);
                out.insert(out.end(), p, p + n);
                ZCGetCommit(ring, n);
                if (last)
                    return 0;
            }
        });
    NW_OVObjEndDataContext(g_conn, g_job);
    return rc == 0;
}

// The same page with plain reads.
bool plain_page(int page, std::vector<uint8_t>& out) {
    out.clear();
    if (NW_OVObjSetDataContext(g_conn, g_job, kDataType, uint32_t(page), OBJ_DATA_READ) != 0)
        return false;
    std::vector<uint8_t> buf(chunk());
    bool ok = true;
    for (;;) {
        uint16_t got = 0, flags = 0;
        if (NW_OVObjReadData(g_conn, g_job, uint16_t(buf.size()), buf.data(), &got, &flags) != 0) {
            ok = false;
            break;
        }
        out.insert(out.end(), buf.begin(), buf.begin() + got);
        if (flags & 1)
            break;
    }
    NW_OVObjEndDataContext(g_conn, g_job);
    return ok;
}

void run(benchmark::State& state, bool (*read_page)(int, std::vector<uint8_t>&)) {
    std::vector<uint8_t> out;
    out.reserve(kPageBytes);
    for (auto _ : state) {
        for (int p = 1; p <= kPages; ++p) {
            if (!read_page(p, out) || out != g_pages[size_t(p - 1)]) {
                state.SkipWithError("a page read differs from the page written");
                return;
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPages * int64_t(kPageBytes));
}

void BM_RingPump(benchmark::State& state) {
    run(state, ring_page);
}
void BM_PlainReads(benchmark::State& state) {
    run(state, plain_page);
}

bool make_job() {
    ObjectHandle session = 0;
    if (uint16_t rc = NW_OVObjOpenObject(g_conn, &session, 1, OBJ_CLASS_CLIENT, 0, 0, 3, 0)) {
        std::fprintf(stderr, "client session: %u\n", rc);
        return false;
    }
    const uint8_t two[4] = {2, 0, 0, 0};
    NW_OVObjWriteAttribute(g_conn, session, 1, OV_TYPE_DWORD, 100, 0, 4, two);
    if (uint16_t rc = NW_OVObjOpenObject(g_conn, &g_job, 1, OBJ_CLASS_DOCUMENT, 0, 0, 15, 0)) {
        std::fprintf(stderr, "document: %u\n", rc);
        return false;
    }
    // Filed as a print job is: in the Out Box, each page with its record
    // (one-bit pages 128 pixels wide).
    NW_OVObjSetParent(g_conn, g_job, OBJID_OUT_BOX);
    const uint16_t max = NW_OVObjGetMaxDataLen(g_conn);
    for (int p = 1; p <= kPages; ++p) {
        uint8_t rec[24];
        const uint32_t fields[6] = {2, 2, 128, uint32_t(kPageBytes / 16), 1, 1};
        for (int k = 0; k < 6; ++k)
            for (int b = 0; b < 4; ++b)
                rec[4 * k + b] = uint8_t(fields[k] >> (8 * b));
        NW_OVObjWriteAttribute(g_conn, g_job, 1, OV_TYPE_STRUCT, 1012, uint32_t(p), 24, rec);
        std::vector<uint8_t> page(kPageBytes);
        for (size_t i = 0; i < page.size(); ++i)
            page[i] = uint8_t(i * 7 + p * 13 + (i >> 10));
        if (uint16_t rc =
                NW_OVObjSetDataContext(g_conn, g_job, kDataType, uint32_t(p), OBJ_DATA_WRITE)) {
            std::fprintf(stderr, "page %d: %u\n", p, rc);
            return false;
        }
        for (size_t at = 0; at < page.size(); at += max) {
            const size_t n = std::min<size_t>(max, page.size() - at);
            if (uint16_t rc = NW_OVObjWriteData(g_conn, g_job, uint16_t(n), page.data() + at)) {
                std::fprintf(stderr, "page %d data: %u\n", p, rc);
                return false;
            }
        }
        NW_OVObjEndDataContext(g_conn, g_job);
        g_pages.push_back(std::move(page));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    orvltest::ScopedInstance instance;
    orvltest::Child server({orvltest::binary_dir() + "/bin/dsa_server_host"});
    const std::string line = server.line();
    if (line.rfind("PORT ", 0) != 0) {
        std::fprintf(stderr, "the test server did not start: %s\n", line.c_str());
        return 1;
    }
    WrtProfileInt("Orvella Network Services", "Port", std::stoi(line.substr(5)));
    // The server answers once it has finished starting.
    bool connected = NW_OVObjInitialize(2) == 0;
    for (int i = 0; connected && i < 300 && NW_OVObjConnectServer(&g_conn) != 0; ++i)
        usleep(100000);
    if (!connected || !g_conn || !make_job()) {
        std::fprintf(stderr, "no job on the test server\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_RingPump", BM_RingPump)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PlainReads", BM_PlainReads)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    std::vector<char*> args = with_interleaving(argc, argv);
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_RingPump/real_time", "BM_PlainReads/real_time");
    NW_OVObjCloseObject(g_conn, g_job);
    NW_OVObjDisconnectServer(g_conn);
    NW_OVObjShutdown();
    return 0;
}
