// The device side of the fax benchmark: the module's send and receive jobs
// through the Mfd calls against the in-process emulator.
#include "faxline_device.h"

#include "corekit/zcbuffer.h"
#include "emulator/emulator.h"
#include "osglue/profile.h"
#include "portapi/backend.h"
#include "portapi/portapi.h"
#include "rastercode.h"
#include "unitrelix/module.h"

#include <tiffio.h>

#include <filesystem>
#include <thread>

namespace faxbench {

namespace {

// Not owned: the installed backend holds the device, so this pointer is good only until the
// backend is unloaded.
orvl::emulator::Device* g_emulator = nullptr;
MfdDeviceRecord* g_dev = nullptr;
// Parent of the outbox and inbox folders. open_device() sets it, so it must run before a fax is
// sent or received.
std::string g_state;
ASHandle g_attr = nullptr; // held while the device is open: its attributes stay

// Without an emulator the answer is "ERR", so a caller testing for "OK" fails instead of using a
// null pointer.
std::string control(const std::string& line) {
    return g_emulator ? g_emulator->control(line) : std::string("ERR");
}

} // namespace

std::vector<uint8_t> encode(const Page& p) {
    std::vector<uint8_t> out;
    orvltest::encode_raster_rows(p.width, p.rows, out);
    return out;
}

// The coded data yields only rows; the width has to come from the caller, and must be the one used
// in encode().
Page decode(const std::vector<uint8_t>& data, uint32_t width) {
    Page p;
    p.width = width;
    p.rows = orvltest::decode_raster_rows(data, width);
    return p;
}

bool open_device(const std::string& state_dir) {
    g_state = state_dir;
    orvl::emulator::Config cfg;
    cfg.state_dir = state_dir;
    cfg.device_id = "XD-SV1";
    auto dev = orvl::emulator::create(cfg);
    if (!dev)
        return false;
    // Taken before the move below, which leaves dev empty.
    g_emulator = dev.get();
    if (orvl::portapi::install_backend(orvl::portapi::make_emulator_backend(std::move(dev))) !=
        PRB_SUCCESS)
        return false;
    WrtProfileString("setup", "Device ID", "MFG:Vantor;MDL:XD-SV1;");
    WrtProfileString("Common", "Model ID", "L");
    if (ASInitialize() != AS_OK)
        return false;
    // Received faxes go to memory while the PC is on.
    const uint32_t memory = 0;
    if (ASOpenObject("Device", &g_attr) != AS_OK ||
        ASWriteAttribute(g_attr, OVAID_DEV_RCV_MODE_PC_ON, 0, 3, 4, &memory) != AS_OK ||
        ASWriteAttribute(g_attr, OVAID_DEV_RCV_MODE_PC_OFF, 0, 3, 4, &memory) != AS_OK)
        return false;
    if (MfdInitialize() != MFD_OK || MfdRegisterDevice(MfdRelixDeviceOpen, 0) != MFD_OK ||
        MfdOpenDev(0, &g_dev) != MFD_OK)
        return false;
    // Comes last, once the device is open. With pacing on, the timings would include the speed of
    // the emulated line.
    return control("fax pacing off") == "OK";
}

// Undoes open_device(): the device is closed while its backend is still loaded, and the attribute
// object before its library shuts down. The null tests allow a call after an open that failed
// half-way.
void close_device() {
    if (g_dev)
        MfdCloseDev(g_dev);
    g_dev = nullptr;
    ParDynamicUnload();
    g_emulator = nullptr;
    MfdShutdown();
    if (g_attr)
        ASCloseObject(g_attr);
    g_attr = nullptr;
    ASShutdown();
}

bool send_fax(const std::vector<std::vector<uint8_t>>& coded, const std::vector<Page>& pages) {
    MfdJobRecord* j = nullptr;
    if (MfdOpenJob(g_dev, DEV_FUNC_SEND_FAX, &j) != MFD_OK)
        return false;
    // The number is passed as an address in an integer parameter. A string literal outlives the
    // job, so the address stays valid.
    bool ok = MfdSetParam(j, 105, reinterpret_cast<uintptr_t>("555 0100"), 0) == MFD_OK;
    for (size_t i = 0; ok && i < coded.size(); ++i) {
        MfdSetParam(j, 100, 0x2, 0x2);
        MfdSetParam(j, 101, pages[i].width, uint32_t(pages[i].rows.size()));
        MfdSetParam(j, 102, 1, 1);
        // Marks the last page: with 10 pages it is 0 for i = 0 to 8 and 1 for i = 9.
        MfdSetParam(j, 40, i + 1 == coded.size() ? 1 : 0, 0);
        ok = MfdStartPage(j) == MFD_OK;
        ZCBuffer* ring = nullptr;
        // The ring holds 32768 bytes and a page can be longer, so a second thread fills it while
        // MfdTransferData empties it.
        ZCCreate(&ring, 0x8000, nullptr);
        std::thread feed([&] {
            const auto& d = coded[i];
            for (size_t at = 0; at < d.size();) {
                // Pieces are at most half the ring, and only the final one carries the end mark:
                // 40000 bytes go as 16384, 16384 and 7232, the last with 1.
                const uint32_t n = uint32_t(std::min<size_t>(0x4000, d.size() - at));
                if (ZCPut(ring, d.data() + at, n, at + n == d.size() ? 1 : 0) != ZC_OK)
                    return;
                at += n;
            }
        });
        ok = ok && MfdTransferData(j, ring) == MFD_OK;
        // If the transfer stopped early, the feeder may still be waiting for room; the abort
        // releases it so that join returns. The ring may be destroyed only after the join, as the
        // thread uses it until then.
        ZCAbort(ring);
        feed.join();
        ZCDestroy(ring);
        ok = ok && MfdEndPage(j) == MFD_OK;
    }
    uint8_t rec[8] = {};
    // Polls until the first status byte is no longer 0; only the value 1 counts as sent. After a
    // failed page the loop is skipped and the byte stays 0.
    while (ok) {
        ok = MfdQueryJobStatus(j, 1, rec, 8, nullptr) == MFD_OK;
        if (rec[0] != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    MfdCloseJob(j);
    return ok && rec[0] == 1;
}

std::vector<Page> take_outbox() {
    std::vector<Page> pages;
    const std::string dir = g_state + "/outbox";
    std::error_code ec;
    // With the error code, a missing outbox gives an empty result instead of an exception, and
    // same_pages() then fails on the count.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.path().extension() != ".tif")
            continue;
        TIFF* t = TIFFOpen(e.path().c_str(), "r");
        if (!t)
            continue;
        // Each TIFF directory is one page. TIFFOpen has already read the first, so the loop moves
        // on only after handling it.
        do {
            Page p;
            uint32_t h = 0;
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
            TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
            std::vector<uint8_t> buf(size_t(TIFFScanlineSize(t)));
            for (uint32_t y = 0; y < h; ++y) {
                TIFFReadScanline(t, buf.data(), y, 0);
                // Keeps just the bytes the width needs, rounded up: (1728 + 7) / 8 = 216.
                p.rows.emplace_back(buf.begin(), buf.begin() + (p.width + 7) / 8);
            }
            pages.push_back(std::move(p));
        } while (TIFFReadDirectory(t));
        TIFFClose(t);
    }
    std::filesystem::remove_all(dir, ec);
    return pages;
}

bool write_g4(const std::string& path, const std::vector<Page>& pages) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    for (const Page& p : pages) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(p.rows.size()));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        // Set bits are black, as make_page() draws them.
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(p.rows.size()));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 196.0f);
        for (uint32_t y = 0; y < p.rows.size(); ++y) {
            // A copy, because TIFFWriteScanline takes a buffer that is not const and the pages
            // must stay unchanged for later comparisons.
            std::vector<uint8_t> row = p.rows[y];
            TIFFWriteScanline(t, row.data(), y, 0);
        }
        // Finishes this page and starts an empty directory, which is why all the tags are set
        // again for each page.
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return true;
}

bool receive_fax(const std::string& g4_tiff, std::vector<std::vector<uint8_t>>* coded) {
    const std::string inbox = g_state + "/inbox";
    std::error_code ec;
    std::filesystem::create_directories(inbox, ec);
    // Whole files only: copied beside the inbox, then renamed into it.
    std::filesystem::copy_file(g4_tiff, g_state + "/bench.tif",
                               std::filesystem::copy_options::overwrite_existing, ec);
    std::filesystem::rename(g_state + "/bench.tif", inbox + "/bench.tif", ec);
    if (ec)
        return false;
    control("fax inbox"); // now, unless the device took it already
    // The device moves a file it accepts out of the inbox, so one still here was not taken.
    if (std::filesystem::exists(inbox + "/bench.tif"))
        return false;
    std::filesystem::remove_all(inbox + "/taken", ec);
    orvl::unitrelix::RelixModuleData* md = orvl::unitrelix::Module(g_dev);
    uint16_t activity = 0, file = 0, r6 = 0;
    uint8_t mode = 0, status = 0;
    if (RelixGetReceiveInfo(md->relix, &activity, &mode, &file, &status, &r6) || status == 0)
        return false;
    // The receive job is not told which fax to fetch when it is opened, so the activity and file
    // are stored in the module's data first.
    md->last_rx_activity = activity;
    md->last_rx_file = file;
    MfdJobRecord* j = nullptr;
    if (MfdOpenJob(g_dev, DEV_FUNC_RECV_FAX, &j) != MFD_OK)
        return false;
    bool ok = true;
    for (int n = 0; ok && n < 100; ++n) {
        ok = MfdStartPage(j) == MFD_OK;
        // On receiving, parameter 40 marks a closing start that carries no data, so a 10-page fax
        // takes 11 starts and the last one adds nothing to coded. That start still needs its
        // MfdEndPage.
        uint32_t last = 0;
        MfdGetParam(j, 40, &last, 0);
        if (!ok || last) {
            ok = ok && MfdEndPage(j) == MFD_OK;
            break;
        }
        ZCBuffer* ring = nullptr;
        ZCCreate(&ring, 0x8000, nullptr);
        std::vector<uint8_t> data;
        std::thread reader([&] {
            std::vector<uint8_t> buf(0x4000);
            for (;;) {
                uint32_t got = 0;
                uint16_t end = 0;
                if (ZCGet(ring, buf.data(), uint32_t(buf.size()), &got, &end) != ZC_OK)
                    return;
                // Stored before the end mark is tested, since the final piece can bring both data
                // and the mark.
                data.insert(data.end(), buf.begin(), buf.begin() + got);
                if (end)
                    return;
            }
        });
        ok = MfdTransferData(j, ring) == MFD_OK;
        // Unlike in send_fax(), the ring is aborted only on failure: after a good transfer the
        // reader may still have data to fetch and stops at the end mark by itself.
        if (!ok)
            ZCAbort(ring);
        reader.join();
        ZCDestroy(ring);
        // Moved only after the join, because the reader writes into data until it ends.
        coded->push_back(std::move(data));
        ok = ok && MfdEndPage(j) == MFD_OK;
    }
    MfdCloseJob(j);
    return ok;
}

} // namespace faxbench
