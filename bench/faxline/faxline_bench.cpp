// A 10-page fine fax (1728 x 2200 at 200 dpi) sent through the device module
// to the in-process emulator (line pacing off, the outbox TIFF written) and
// one received from the emulator's inbox, next to the same pages moved
// between a client and the document server as page data alone (data type
// 16, the device raster coding: written to a document and read back). Both
// sides' pages are decoded and compared with the document before the timed
// runs; the printed ratio is ours / anchor over the medians of the
// repetitions.
#include "faxline_device.h"

#include "attrstash/attrstash.h"
#include "bench_instance.h"
#include "bench_main.h"
#include "childproc.h"
#include "corekit/byteorder.h"
#include "osglue/profile.h"
#include "remoteobj/remoteobj.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The width is a multiple of 8, so a row is exactly 216 bytes with no padding bits that could
// upset same_pages().
constexpr uint32_t kWidth = 1728, kHeight = 2200;
constexpr int kPages = 10;

std::unique_ptr<benchsupport::Instance> g_instance;
std::string g_home;
// The reference pixels. set_up() makes g_coded and the TIFF at g_g4 from these pages in the same
// order, so an index means the same page in each.
std::vector<faxbench::Page> g_pages;
std::vector<std::vector<uint8_t>> g_coded;
std::string g_g4;
std::unique_ptr<orvltest::Child> g_server;
OBJ_CONN_HANDLE g_conn = nullptr;

// A page of text-like lines, a rule and some specks, different per page.
faxbench::Page make_page(int n) {
    faxbench::Page p;
    p.width = kWidth;
    // A fixed seed per page (12345 for page 0, 20264 for page 1) makes the specks the same in
    // every run. The generator below relies on unsigned wrap-around.
    uint32_t s = 12345u + uint32_t(n) * 7919u;
    for (uint32_t y = 0; y < kHeight; ++y) {
        std::vector<uint8_t> row(kWidth / 8, 0);
        for (uint32_t x = 0; x < kWidth; ++x) {
            s = s * 1664525u + 1013904223u;
            // Text fills the first 14 rows of every 40 with cells 9 pixels wide, one in four
            // black, and leaves a gap of 40 pixels in every 300. At y = 7, page 0 has its cell at
            // x 135 to 143 and page 1 at 126 to 134. A rule 3 rows thick crosses the full width
            // every 400 rows, and specks fall on every fifth row.
            const bool black = (y % 40 < 14 && (x / 9 + y / 7 + uint32_t(n)) % 4 == 0 &&
                                x % 300 < 260 && x > 100 && x < 1600) ||
                               (y % 400 < 3) || ((s >> 24) == 0 && y % 5 == 0);
            if (black)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
        p.rows.push_back(std::move(row));
    }
    return p;
}

// The anchor: the pages written to a document as type 16 data and read
// back; the pages read.
bool move_page_data(std::vector<std::vector<uint8_t>>* back) {
    ObjectHandle h = 0;
    if (NW_OVObjOpenObject(g_conn, &h, 1, OBJ_CLASS_DOCUMENT, 0, 0, 15, 0) != 0)
        return false;
    // The connection's limit for one write or read; longer pages travel in pieces.
    const uint16_t max = NW_OVObjGetMaxDataLen(g_conn);
    bool ok = true;
    for (uint32_t i = 0; ok && i < g_coded.size(); ++i) {
        std::vector<uint8_t> rec(24);
        size_t at = 0;
        // Six little-endian fields of 4 bytes fill the 24-byte record exactly.
        for (uint32_t f : {2u, 2u, kWidth, kHeight, 1u, 1u}) {
            orvl::corekit::store_le32(rec, at, f);
            at += 4;
        }
        // Pages are numbered from 1 on the server, hence i + 1. The page's record is written
        // before its data context is opened.
        ok = NW_OVObjWriteAttribute(g_conn, h, 1, OV_TYPE_STRUCT, 1012, i + 1, 24, rec.data()) ==
                 0 &&
             NW_OVObjSetDataContext(g_conn, h, 16, i + 1, OBJ_DATA_WRITE) == 0;
        const auto& d = g_coded[i];
        // With a limit of 16384, a page of 40000 bytes goes out as 16384, 16384 and 7232. The
        // limit is 16 bits wide, so the cast below loses nothing.
        for (size_t at = 0; ok && at < d.size(); at += max)
            ok = NW_OVObjWriteData(g_conn, h, uint16_t(std::min<size_t>(max, d.size() - at)),
                                   d.data() + at) == 0;
        // The call stands before ok so that it runs after a failed write too; the other way round,
        // && would skip it.
        ok = NW_OVObjEndDataContext(g_conn, h) == 0 && ok;
    }
    std::vector<uint8_t> buf(max);
    for (uint32_t i = 0; ok && i < g_coded.size(); ++i) {
        ok = NW_OVObjSetDataContext(g_conn, h, 16, i + 1, OBJ_DATA_READ) == 0;
        std::vector<uint8_t> page;
        // Reads until bit 0 of the flags marks the end of the page. The bound stops the loop if
        // that mark does not come.
        for (int guard = 0; ok && guard < 1000000; ++guard) {
            uint16_t got = 0, flags = 0;
            ok = NW_OVObjReadData(g_conn, h, max, buf.data(), &got, &flags) == 0;
            page.insert(page.end(), buf.begin(), buf.begin() + got);
            if (flags & 1)
                break;
        }
        ok = NW_OVObjEndDataContext(g_conn, h) == 0 && ok;
        back->push_back(std::move(page));
    }
    // Failures above clear ok instead of returning, so the document is deleted and closed on those
    // paths as well and does not pile up over the iterations.
    NW_OVObjDeleteObject(g_conn, h);
    NW_OVObjCloseObject(g_conn, h);
    return ok;
}

// The count is compared first, which keeps the index into g_pages in range. Rows must match byte
// for byte.
bool same_pages(const std::vector<faxbench::Page>& got) {
    if (got.size() != g_pages.size())
        return false;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].width != g_pages[i].width || got[i].rows != g_pages[i].rows)
            return false;
    return true;
}

std::vector<faxbench::Page> decoded(const std::vector<std::vector<uint8_t>>& coded) {
    std::vector<faxbench::Page> pages;
    for (const auto& c : coded)
        pages.push_back(faxbench::decode(c, kWidth));
    return pages;
}

void BM_Ours_FaxSendAndReceive(benchmark::State& state) {
    for (auto _ : state) {
        if (!faxbench::send_fax(g_coded, g_pages)) {
            state.SkipWithError("the fax was not sent");
            return;
        }
        // Emptying the outbox is not part of the fax, so it is not timed. The pages are dropped
        // here because outputs_agree() has already compared the pixels.
        state.PauseTiming();
        faxbench::take_outbox();
        state.ResumeTiming();
        std::vector<std::vector<uint8_t>> got;
        if (!faxbench::receive_fax(g_g4, &got) || got.size() != g_coded.size()) {
            state.SkipWithError("the fax was not received");
            return;
        }
    }
}

void BM_Anchor_PageDataToServerAndBack(benchmark::State& state) {
    for (auto _ : state) {
        // Must be new in each iteration, since move_page_data() appends to it.
        std::vector<std::vector<uint8_t>> back;
        if (!move_page_data(&back)) {
            state.SkipWithError("the page data did not move");
            return;
        }
    }
}

// Wall-clock time is needed because much of the work happens in other threads and in the server
// process, which the main thread's CPU time leaves out.
BENCHMARK(BM_Ours_FaxSendAndReceive)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Anchor_PageDataToServerAndBack)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

bool set_up() {
    g_instance = std::make_unique<benchsupport::Instance>("faxbench");
    g_home = g_instance->path;
    if (g_home.empty())
        return false;
    for (int n = 0; n < kPages; ++n) {
        g_pages.push_back(make_page(n));
        g_coded.push_back(faxbench::encode(g_pages.back()));
    }
    g_g4 = g_home + "/fax.tif";
    if (!faxbench::write_g4(g_g4, g_pages))
        return false;
    g_server = std::make_unique<orvltest::Child>(std::vector<std::string>{ORVL_SERVER_HOST});
    // The server's first line announces its port: "PORT 40123" gives 40123 after the 5-character
    // prefix. It goes into the profile before the client library is initialised below.
    const std::string line = g_server->line();
    if (line.rfind("PORT ", 0) != 0)
        return false;
    WrtProfileInt("Orvella Network Services", "Port", uint16_t(std::stoi(line.substr(5))));
    WrtProfileInt("Object API", "Timeout", 20);
    if (!faxbench::open_device(g_home + "/device"))
        return false;
    if (NW_OVObjInitialize(2) != 0 || NW_OVObjConnectServer(&g_conn) != 0)
        return false;
    ObjectHandle session = 0;
    return NW_OVObjOpenObject(g_conn, &session, 1, OBJ_CLASS_CLIENT, 0, 0, 3, 0) == 0;
}

// Both sides give the document's pixels back.
bool outputs_agree() {
    // take_outbox() must follow the send directly. It also empties the outbox, so the timed runs
    // do not start with this fax in it.
    if (!faxbench::send_fax(g_coded, g_pages) || !same_pages(faxbench::take_outbox())) {
        std::fprintf(stderr, "the outbox fax differs from the document\n");
        return false;
    }
    std::vector<std::vector<uint8_t>> rx;
    // Pixels are compared, not coded bytes, so another coding of the same rows passes.
    if (!faxbench::receive_fax(g_g4, &rx) || !same_pages(decoded(rx))) {
        std::fprintf(stderr, "the received fax differs from the document\n");
        return false;
    }
    std::vector<std::vector<uint8_t>> back;
    if (!move_page_data(&back) || !same_pages(decoded(back))) {
        std::fprintf(stderr, "the server's page data differs from the document\n");
        return false;
    }
    return true;
}

// The client disconnects before the server goes, and the device closes before the instance whose
// directory holds its state.
void tear_down() {
    if (g_conn)
        NW_OVObjDisconnectServer(g_conn);
    NW_OVObjShutdown();
    faxbench::close_device();
    g_server.reset();
    g_instance.reset();
}

} // namespace

int main(int argc, char** argv) {
    // A pixel mismatch counts as a failed set-up. The two names must follow the registrations,
    // including the repeats and real_time suffixes.
    return benchsupport::main_with_set_up(
        argc, argv, [] { return set_up() && outputs_agree(); }, tear_down,
        "setting up the device, the server or the pages failed",
        {{"BM_Ours_FaxSendAndReceive/repeats:5/real_time",
          "BM_Anchor_PageDataToServerAndBack/repeats:5/real_time"}});
}
