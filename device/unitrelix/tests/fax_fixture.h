// Test fixture of the fax jobs: a device opened through deviceshim with the
// module registered, against the in-process emulator, and helpers for fax
// pages (rows, the device raster coding, TIFF files) and the command history.
#pragma once

#include "fixtures.h"
#include "sysdata_support.h"

#include "corekit/zcbuffer.h"
#include "pagecodec/imgdecode.h"
#include "pagecodec/imgencode.h"
#include "pagecodec/imgline.h"
#include "unitrelix/faxjob.h"

#include <tiffio.h>

#include <sstream>
#include <thread>

namespace unitrelix_test {

// A bilevel page: rows of packed pixels, most significant bit first, 1 black.
struct TestPage {
    uint32_t width = 1728;
    std::vector<std::vector<uint8_t>> rows;
};

// A page with a pattern that differs from page to page (and detail enough
// for `busy` pages to code to many kilobytes).
inline TestPage make_page(uint32_t width, uint32_t height, int seed, bool busy = false) {
    TestPage p;
    p.width = width;
    uint32_t x = 2463534242u + uint32_t(seed);
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row((width + 7) / 8, 0);
        if (busy) {
            for (auto& b : row) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                b = uint8_t(x);
            }
        } else {
            for (uint32_t c = (y * 7 + uint32_t(seed) * 31) % 50; c < width; c += 50 + seed)
                for (uint32_t k = 0; k < 8 + (y % 5) && c + k < width; ++k)
                    row[(c + k) / 8] |= uint8_t(0x80u >> ((c + k) % 8));
        }
        if (width % 8)
            row.back() &= uint8_t(0xFF00u >> (width % 8));
        p.rows.push_back(std::move(row));
    }
    return p;
}

// The device raster coding of a page (least significant bit first), as the
// server hands it to the job executor.
inline std::vector<uint8_t> encode_raster(const TestPage& p) {
    ImgLine line;
    ImgEncode coder;
    int error = 0;
    std::vector<uint8_t> out;
    EXPECT_TRUE(line.InitializeClass(p.width));
    EXPECT_TRUE(coder.InitializePage(p.width, IMG_ENC_RASTER, IMG_BO_LSB_FIRST, 4096, error));
    std::vector<uint8_t> block(4096);
    IMG_PROCESS_STS st = 0;
    auto drain = [&] {
        for (;;) {
            coder.Process(st);
            if (st != IMG_STS_OUTPUT_WAITING)
                return;
            uint32_t got = 0;
            coder.GetEncodedData(block.data(), 4096, got);
            out.insert(out.end(), block.begin(), block.begin() + got);
        }
    };
    for (const auto& row : p.rows) {
        line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, row.data());
        coder.ProcessLine(line);
        drain();
        line.UpdateReferenceLine();
    }
    coder.EndPage();
    drain();
    coder.Terminate();
    return out;
}

// Rows back from the device raster coding.
inline TestPage decode_raster(const std::vector<uint8_t>& data, uint32_t width) {
    TestPage p;
    p.width = width;
    ImgLine line;
    ImgDecode dec;
    if (!line.InitializeClass(width) ||
        !dec.InitializePage(IMG_ENC_RASTER, width, IMG_BO_LSB_FIRST, line))
        return p;
    bool fed = false, ended = false;
    for (size_t calls = 0; calls < data.size() * 16 + 1000; ++calls) {
        IMG_PROCESS_STS st = 0;
        dec.Process(st);
        if (st == IMG_STS_NEED_INPUT) {
            if (ended)
                break;
            if (!fed)
                dec.ProcessInputBuffer(data.data(), uint32_t(data.size()));
            else
                dec.ProcessInputBuffer(nullptr, 0);
            ended = fed;
            fed = true;
        } else if (st == IMG_STS_LINE_READY) {
            std::vector<uint8_t> row((width + 7) / 8, 0);
            line.PrepareReadLine();
            uint32_t from = 0;
            bool black = false;
            for (uint32_t i = 0; i <= width + 1; ++i) {
                const uint32_t e = std::min(line.GetNextEdge(), width);
                if (black)
                    for (uint32_t xx = from; xx < e; ++xx)
                        row[xx / 8] |= uint8_t(0x80u >> (xx % 8));
                from = e;
                black = !black;
                if (e >= width)
                    break;
            }
            p.rows.push_back(std::move(row));
            line.UpdateReferenceLine();
        } else {
            break;
        }
    }
    int error = 0;
    dec.EndPage(error);
    return p;
}

// Writes pages as a TIFF with the given coding (COMPRESSION_CCITTFAX3/4).
inline void write_tiff(const std::string& path, const std::vector<TestPage>& pages,
                       uint16_t compression, float xdpi = 204, float ydpi = 196) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    for (size_t n = 0; n < pages.size(); ++n) {
        const TestPage& p = pages[n];
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(p.rows.size()));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(p.rows.size()));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, xdpi);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, ydpi);
        for (uint32_t y = 0; y < p.rows.size(); ++y) {
            std::vector<uint8_t> row = p.rows[y];
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
        ASSERT_EQ(TIFFWriteDirectory(t), 1);
    }
    TIFFClose(t);
}

// Every page of an uncompressed bilevel TIFF (as tiffcp -c none writes it).
inline std::vector<TestPage> read_plain_tiff(const std::string& path) {
    std::vector<TestPage> pages;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return pages;
    do {
        TestPage p;
        uint32_t h = 0;
        uint16_t photo = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
        std::vector<uint8_t> buf(size_t(TIFFScanlineSize(t)));
        for (uint32_t y = 0; y < h; ++y) {
            TIFFReadScanline(t, buf.data(), y, 0);
            std::vector<uint8_t> row(buf.begin(), buf.begin() + (p.width + 7) / 8);
            if (photo == PHOTOMETRIC_MINISBLACK)
                for (auto& b : row)
                    b = uint8_t(~b);
            p.rows.push_back(std::move(row));
        }
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

// A device opened through deviceshim (poll thread running) on the emulator.
class FaxDevice : public ::testing::Test {
protected:
    explicit FaxDevice(std::string model = "XD-SV1", std::string letter = "L")
        : model_(std::move(model)), letter_(std::move(letter)) {}
    void SetUp() override {
        ResetPollMemory();
        ShutdownRequest() = 0;
        ASSERT_EQ(ASInitialize(), AS_OK);
        ASSERT_EQ(ASOpenObject("Device", &attr), AS_OK);
        MfdInitialize();
        ASSERT_EQ(MfdRegisterDevice(MfdRelixDeviceOpen, 0), MFD_OK);
        // Received faxes go to memory while the PC is on.
        const uint32_t memory = 0;
        ASWriteAttribute(attr, OVAID_DEV_RCV_MODE_PC_ON, 0, 3, 4, &memory);
        port = std::make_unique<EmulatorPort>(model_, state.path());
        install_profile(model_, letter_);
        ASSERT_EQ(MfdOpenDev(0, &dev), MFD_OK);
        control("fax pacing off");
        control("history clear");
    }
    void TearDown() override {
        if (dev)
            MfdCloseDev(dev);
        port.reset();
        ShutdownRequest() = 0;
        ASCloseObject(attr);
        ASShutdown();
    }
    std::string control(const std::string& line) {
        std::string a = port->control(line);
        EXPECT_EQ(a.rfind("OK", 0), 0u) << line << " -> " << a;
        return a;
    }
    // Commands with this opcode (two hex digits) received since the last
    // "history clear".
    int commands(const std::string& opcode_hex) {
        std::istringstream in(control("history"));
        std::string word;
        int n = 0;
        while (in >> word)
            if (word.size() >= 20 && word.compare(0, 2, opcode_hex) == 0)
                ++n;
        return n;
    }
    std::string outbox() const { return state.path() + "/outbox"; }
    std::string inbox() const { return state.path() + "/inbox"; }

    orvltest::ScopedInstance instance;
    orvltest::TempDir state;
    orvl::osglue::clock::ScopedScale fast{50};
    std::unique_ptr<EmulatorPort> port;
    ASHandle attr = nullptr;
    MfdDeviceRecord* dev = nullptr;
    std::string model_, letter_;
};

// Feeds a page's coded bytes into a ring from a thread of its own (as the
// job executor's pump does), in pieces of `piece` bytes.
class RingFeeder {
public:
    RingFeeder(const std::vector<uint8_t>& data, uint32_t piece = 3000) {
        EXPECT_EQ(ZCCreate(&ring, 0x8000, nullptr), ZC_OK);
        thread = std::thread([this, data, piece] {
            size_t at = 0;
            while (at < data.size()) {
                const uint32_t n = uint32_t(std::min<size_t>(piece, data.size() - at));
                if (ZCPut(ring, data.data() + at, n, at + n == data.size() ? 1 : 0) != ZC_OK)
                    return;
                at += n;
            }
            if (data.empty()) {
                void* where = nullptr;
                uint32_t room = 0;
                if (ZCPutExtent(ring, &where, &room, 1, -1) == ZC_OK)
                    ZCPutCommit(ring, 0, 1);
            }
        });
    }
    ~RingFeeder() {
        ZCAbort(ring);
        thread.join();
        ZCDestroy(ring);
    }
    ZCBuffer* ring = nullptr;
    std::thread thread;
};

} // namespace unitrelix_test
