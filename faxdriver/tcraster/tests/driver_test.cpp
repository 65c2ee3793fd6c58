// The fax graphics driver on the engine double: entry table, device
// context, surface and the job it writes.
#include "engine_double.h"
#include "tcraster/pageheader.h"
#include "tcraster/tcraster.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace orvl::tcraster;
using namespace orvl::faxdevmode;

namespace {

// Starts from the Letter defaults and changes only the paper number, so the form name still reads
// "Letter" for A4 or Legal. The geometry cases depend on the number deciding.
std::vector<uint8_t> app_devmode(uint16_t paper, uint16_t yres, uint16_t orientation) {
    std::vector<uint8_t> dm(kDevModeSize);
    SetDefaultDevMode(dm, "Orvella_Fax", nullptr, false);
    set32(dm, kFields, get32(dm, kFields) | DM_PAPERSIZE | DM_YRESOLUTION | DM_ORIENTATION);
    set16(dm, kPaperSize, paper);
    set16(dm, kYResolution, yres);
    set16(dm, kOrientation, orientation);
    return dm;
}

// Owns one device context from enabling to disabling, in the engine's call order: enable,
// complete, then surface. `engine` is declared first and so is destroyed last, after the
// destructor body has torn down the context that was given its address. If enabling fails, both
// pointers stay null and tests have to check them.
struct Pdev {
    orvltest::EngineDouble engine;
    GDIINFO gdi{};
    DEVINFO info{};
    FaxDevice* dev = nullptr;
    FaxSurface* surface = nullptr;
    explicit Pdev(std::vector<uint8_t> dm) {
        dev = DrvEnablePDEV(dm, "orvlfax:/", 0, nullptr, sizeof gdi, &gdi, sizeof info, &info,
                            nullptr, "Orvella_Fax", &engine);
        if (dev) {
            DrvCompletePDEV(dev, nullptr);
            surface = DrvEnableSurface(dev);
        }
    }
    ~Pdev() {
        if (dev) {
            // A test may have corrupted a signature word, so it is put back before the context is
            // taken down.
            restore_signature(dev);
            DrvDisableSurface(dev);
            DrvDisablePDEV(dev);
        }
    }
};

// White is 1, so drawing black clears a bit. For x = 5 the mask is 0x80 >> 5 = 0x04, and a white
// byte 0xFF becomes 0xFB. There is no range check: x and y must lie on the surface.
void set_pixel_black(FaxSurface* s, uint32_t x, uint32_t y) {
    s->bits[y * s->stride + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
}
bool pixel_black(const std::vector<uint8_t>& line, uint32_t k) {
    return !(line[k / 8] & (0x80 >> (k % 8)));
}

} // namespace

// The engine version has to be at least 0x20000 and the buffer at least 12 bytes; each refusal has
// its own error code. The 12 is kDrvEnableDataSize, not the size of the C++ struct, which is
// larger where pointers take 8 bytes.
TEST(FaxDriver, EnableDriverChecksEngineAndBuffer) {
    DRVENABLEDATA d{};
    set_last_error(0);
    EXPECT_FALSE(DrvEnableDriver(0x1FFFF, 12, &d));
    EXPECT_EQ(last_error(), 87u);
    EXPECT_FALSE(DrvEnableDriver(0x20000, 11, &d));
    EXPECT_EQ(last_error(), 122u);
    ASSERT_TRUE(DrvEnableDriver(0x20000, 12, &d));
    EXPECT_EQ(d.iDriverVersion, 0x20000u);
    ASSERT_EQ(d.c, 14u);
    const uint32_t order[] = {0, 7, 1, 2, 3, 4, 35, 34, 33, 32, 13, 20, 57, 58};
    const void* routines[] = {
        reinterpret_cast<void*>(&DrvEnablePDEV),    reinterpret_cast<void*>(&DrvResetPDEV),
        reinterpret_cast<void*>(&DrvCompletePDEV),  reinterpret_cast<void*>(&DrvDisablePDEV),
        reinterpret_cast<void*>(&DrvEnableSurface), reinterpret_cast<void*>(&DrvDisableSurface),
        reinterpret_cast<void*>(&DrvStartDoc),      reinterpret_cast<void*>(&DrvEndDoc),
        reinterpret_cast<void*>(&DrvStartPage),     reinterpret_cast<void*>(&DrvSendPage),
        reinterpret_cast<void*>(&DrvDitherColor),   reinterpret_cast<void*>(&DrvStretchBlt),
        reinterpret_cast<void*>(&DrvStartBanding),  reinterpret_cast<void*>(&DrvNextBand)};
    // Index and routine are checked as pairs. The table holds untyped pointers, so the compiler
    // would not notice a routine filed under another entry's index.
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(d.pdrvfn[i].iFunc, order[i]) << i;
        EXPECT_EQ(d.pdrvfn[i].pfn, routines[i]) << i;
    }
}

// Lengths are cut, not rounded: A4 is 2970 tenths of a millimetre, so at 200 dpi 2970 × 200 × 10 /
// 254 gives 23385, and a tenth of that is 2338 pixels. The width is 1728 / 200 inches, 219 mm. The
// diagonal aspect is the whole root of 200² + 100² = 50000, which is 223. Landscape at 100 is
// drawn at 200 both ways, and line mode 1 marks it.
TEST(FaxDriver, DeviceContextGeometry) {
    struct Case {
        const char* what;
        uint16_t paper, yres, orientation;
        uint32_t horz, vert, mm_x, mm_y, log_y, aspect_y, aspect_xy, line_mode, ydpi;
    } cases[] = {
        {"Letter 200x100", 1, 100, 1, 1728, 1100, 219, 279, 100, 100, 223, 0, 100},
        {"Letter 200x200", 1, 200, 1, 1728, 2200, 219, 279, 200, 200, 282, 0, 200},
        {"Legal 200x200", 5, 200, 1, 1728, 2800, 219, 355, 200, 200, 282, 0, 200},
        {"A4 200x100", 9, 100, 1, 1728, 1169, 219, 296, 100, 100, 223, 0, 100},
        {"landscape A4 200x100", 9, 100, 2, 2338, 1728, 296, 219, 200, 200, 282, 1, 200},
        {"landscape Letter 200x200", 1, 200, 2, 2200, 1728, 279, 219, 200, 200, 282, 0, 200},
    };
    for (const Case& c : cases) {
        Pdev p(app_devmode(c.paper, c.yres, c.orientation));
        ASSERT_NE(p.dev, nullptr) << c.what;
        ASSERT_NE(p.surface, nullptr) << c.what;
        EXPECT_EQ(p.gdi.ulHorzRes, c.horz) << c.what;
        EXPECT_EQ(p.gdi.ulVertRes, c.vert) << c.what;
        EXPECT_EQ(p.gdi.ulHorzSize, c.mm_x) << c.what;
        EXPECT_EQ(p.gdi.ulVertSize, c.mm_y) << c.what;
        EXPECT_EQ(p.gdi.ulLogPixelsX, 200u) << c.what;
        EXPECT_EQ(p.gdi.ulLogPixelsY, c.log_y) << c.what;
        EXPECT_EQ(p.gdi.ulAspectX, 200u) << c.what;
        EXPECT_EQ(p.gdi.ulAspectY, c.aspect_y) << c.what;
        EXPECT_EQ(p.gdi.ulAspectXY, c.aspect_xy) << c.what;
        EXPECT_EQ(p.gdi.denStyleStep, 8) << c.what;
        EXPECT_EQ(p.gdi.cBitsPixel, 1u);
        EXPECT_EQ(p.gdi.ulNumColors, 2u);
        EXPECT_EQ(device_line_mode(p.dev), c.line_mode) << c.what;
        EXPECT_EQ(get16(device_devmode(p.dev), kYResolution), c.ydpi) << c.what;
        EXPECT_EQ(p.surface->width, c.horz) << c.what;
        EXPECT_EQ(p.surface->height, c.vert) << c.what;
        // Rows are padded to 32 bits: 1728 pixels take 216 bytes, 2200 take 276 and 2338 take 296.
        EXPECT_EQ(p.surface->stride, (c.horz + 31) / 32 * 4) << c.what;
        EXPECT_EQ(p.info.flGraphicsCaps, 0x20u);
        EXPECT_EQ(p.info.palette[1], 0xFFFFFFu);
    }
}

TEST(FaxDriver, ApplicationAskingTooMuchGetsAFaxPage) {
    auto dm = app_devmode(1, 300, 3);
    set16(dm, kPrintQuality, 300);
    set16(dm, kColor, 2);
    set16(dm, kCopies, 5);
    // The mask bits are set so that the odd values really are requested; without them the merge
    // could pass over the values and the test would prove nothing.
    set32(dm, kFields, get32(dm, kFields) | 0x100 | DM_COLOR | DM_PRINTQUALITY);
    Pdev p(dm);
    ASSERT_NE(p.dev, nullptr);
    const auto d = device_devmode(p.dev);
    EXPECT_EQ(get16(d, kColor), 1);
    EXPECT_EQ(get16(d, kPrintQuality), 200);
    EXPECT_EQ(get16(d, kYResolution), 200);
    EXPECT_EQ(get16(d, kOrientation), 1);
    EXPECT_EQ(get16(d, kCopies), 1);
}

TEST(FaxDriver, EnableFailures) {
    {
        Pdev p(app_devmode(9, 200, 1));
        (void)p;
    }
    orvltest::EngineDouble few;
    // With only these two forms the printer cannot supply A4, paper 9, so enabling has to fail.
    few.forms = {{"Letter", 215900, 279400}, {"Legal", 215900, 355600}};
    auto dm = app_devmode(9, 200, 1);
    GDIINFO g{};
    DEVINFO i{};
    EXPECT_EQ(DrvEnablePDEV(dm, "", 0, nullptr, sizeof g, &g, sizeof i, &i, nullptr, "Fax", &few),
              nullptr);
    orvltest::EngineDouble no_printer;
    no_printer.no_printer = true;
    EXPECT_EQ(
        DrvEnablePDEV(dm, "", 0, nullptr, sizeof g, &g, sizeof i, &i, nullptr, "Fax", &no_printer),
        nullptr);
    // The sizes promise 220 + 1000 bytes in a 200-byte buffer. Such a device mode is refused,
    // while an empty one is accepted.
    std::vector<uint8_t> broken(200);
    set16(broken, kSize, 220);
    set16(broken, kDriverExtra, 1000);
    orvltest::EngineDouble e;
    EXPECT_EQ(DrvEnablePDEV(broken, "", 0, nullptr, sizeof g, &g, sizeof i, &i, nullptr, "Fax", &e),
              nullptr);
    // A device mode missing altogether is the defaults.
    FaxDevice* dev =
        DrvEnablePDEV({}, "", 0, nullptr, sizeof g, &g, sizeof i, &i, nullptr, "Fax", &e);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(g.ulHorzRes, 1728u);
    DrvDisablePDEV(dev);
    orvltest::EngineDouble no_memory;
    // Running out of memory shows only when the surface is created: the context comes up,
    // DrvEnableSurface returns null and leaves error 8. The context must still be disabled by
    // hand, as no Pdev owns it.
    no_memory.bitmap_error = 8;
    Pdev p(app_devmode(1, 200, 1));
    (void)p;
    dev = DrvEnablePDEV(dm, "", 0, nullptr, sizeof g, &g, sizeof i, &i, nullptr, "Fax", &no_memory);
    ASSERT_NE(dev, nullptr);
    set_last_error(0);
    EXPECT_EQ(DrvEnableSurface(dev), nullptr);
    EXPECT_EQ(last_error(), 8u);
    DrvDisablePDEV(dev);
}

TEST(FaxDriver, BrokenSignatureIsRefusedByEveryEntry) {
    // Either signature word alone is enough for a refusal, so both are tried in turn.
    for (bool last : {false, true}) {
        Pdev p(app_devmode(1, 100, 1));
        ASSERT_NE(p.surface, nullptr);
        // An intact second context lets DrvResetPDEV meet the broken one in each argument
        // position.
        Pdev other(app_devmode(1, 100, 1));
        corrupt_signature(p.dev, last);
        int32_t x = 0, y = 0;
        struct Entry {
            const char* name;
            std::function<int()> call;
        } entries[] = {
            {"StartDoc", [&] { return DrvStartDoc(p.surface, "x", 1); }},
            {"StartPage", [&] { return DrvStartPage(p.surface); }},
            {"SendPage", [&] { return DrvSendPage(p.surface); }},
            {"EndDoc", [&] { return DrvEndDoc(p.surface, 0); }},
            {"StartBanding", [&] { return DrvStartBanding(p.surface, &x, &y); }},
            {"NextBand", [&] { return DrvNextBand(p.surface, &x, &y); }},
            {"DitherColor", [&] { return static_cast<int>(DrvDitherColor(p.dev, 0, 0, nullptr)); }},
            {"ResetPDEV old", [&] { return DrvResetPDEV(p.dev, other.dev); }},
            {"ResetPDEV new", [&] { return DrvResetPDEV(other.dev, p.dev); }},
            {"EnableSurface", [&] { return DrvEnableSurface(p.dev) ? 1 : 0; }},
        };
        for (const Entry& e : entries) {
            // Cleared before each call, so that 87 must come from this entry and not from the one
            // before.
            set_last_error(0);
            EXPECT_EQ(e.call(), 0) << e.name;
            EXPECT_EQ(last_error(), 87u) << e.name;
        }
        EXPECT_TRUE(p.engine.writes.empty());
        // The intact context still answers after taking part in two refused resets.
        EXPECT_EQ(DrvDitherColor(other.dev, 0, 0x123456, nullptr), 2u);
    }
}

// The document gives three writes: one 280-byte header, then one block per page of 1100 lines ×
// 216 bytes = 237600. The surface is wiped after each page, so the pixel has to be drawn again for
// the second.
TEST(FaxDriver, TwoPortraitLetterPagesAt200x100) {
    Pdev p(app_devmode(1, 100, 1));
    ASSERT_NE(p.surface, nullptr);
    ASSERT_TRUE(DrvStartDoc(p.surface, "Quarterly report", 7));
    for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(DrvStartPage(p.surface));
        EXPECT_TRUE(DrvStartPage(p.surface)); // a second start writes nothing
        set_pixel_black(p.surface, 5, 7);
        ASSERT_TRUE(DrvSendPage(p.surface));
        for (uint8_t b : p.surface->bits)
            ASSERT_EQ(b, 0xFF); // white again after the page
    }
    ASSERT_TRUE(DrvEndDoc(p.surface, 0));
    ASSERT_EQ(p.engine.writes.size(), 3u);
    ASSERT_EQ(p.engine.writes[0].size(), 280u);
    const FaxPageHeader h = UnpackPageHeader(p.engine.writes[0]);
    EXPECT_EQ(h.width, 1728u);
    EXPECT_EQ(h.height, 1100u);
    EXPECT_EQ(h.bytesPerLine, 216);
    EXPECT_EQ(h.xResolution, 200);
    EXPECT_EQ(h.yResolution, 100);
    EXPECT_EQ(h.portrait, 1);
    EXPECT_EQ(h.colorFormat, 1u);
    EXPECT_EQ(h.docName, "Quarterly report");
    for (int i = 1; i <= 2; ++i) {
        ASSERT_EQ(p.engine.writes[i].size(), 237600u);
        EXPECT_EQ(p.engine.writes[i][7 * 216], 0xFB); // pixel 5 of line 7
    }
    EXPECT_EQ(device_pages(p.dev), 2u);
}

// A null document name is allowed and becomes "Untitled" in the header.
TEST(FaxDriver, DocumentWithoutNameIsUntitled) {
    Pdev p(app_devmode(1, 100, 1));
    ASSERT_TRUE(DrvStartDoc(p.surface, nullptr, 1));
    ASSERT_TRUE(DrvStartPage(p.surface));
    ASSERT_TRUE(DrvSendPage(p.surface));
    ASSERT_FALSE(p.engine.writes.empty());
    EXPECT_EQ(UnpackPageHeader(p.engine.writes[0]).docName, "Untitled");
    for (uint8_t b : p.engine.writes[1])
        ASSERT_EQ(b, 0xFF); // a page that draws nothing is white
}

// The landscape surface is turned clockwise: its left edge becomes the top
// line, its bottom-left corner the first pixel.
TEST(FaxDriver, LandscapeLetterIsTurnedIntoLines) {
    struct Case {
        uint16_t yres;
        uint32_t header_width, header_y, writes;
    } cases[] = {{100, 1100, 100, 1100}, {200, 2200, 200, 2200}};
    // Column x of the surface becomes line x, and row y becomes pixel 1727 - y. The surface is
    // 2200 wide in both cases; at 100 only the even columns are written, which leaves 1100 lines.
    for (const Case& c : cases) {
        Pdev p(app_devmode(1, c.yres, 2));
        ASSERT_NE(p.surface, nullptr);
        ASSERT_EQ(p.surface->width, 2200u);
        ASSERT_EQ(p.surface->height, 1728u);
        ASSERT_TRUE(DrvStartDoc(p.surface, "wide", 1));
        ASSERT_TRUE(DrvStartPage(p.surface));
        set_pixel_black(p.surface, 0, 1727); // bottom-left corner
        set_pixel_black(p.surface, 2, 0);    // top edge, column 2
        set_pixel_black(p.surface, 1, 100);  // an odd column
        ASSERT_TRUE(DrvSendPage(p.surface));
        ASSERT_EQ(p.engine.writes.size(), 1 + c.writes);
        const FaxPageHeader h = UnpackPageHeader(p.engine.writes[0]);
        EXPECT_EQ(h.width, c.header_width);
        EXPECT_EQ(h.bytesPerLine, 216);
        EXPECT_EQ(h.yResolution, c.header_y);
        EXPECT_EQ(h.portrait, 0);
        // Each line is written with the surface's stride of 276 bytes, although the header gives
        // 216 bytes per line. The loop below checks that the 60 bytes left over are white.
        for (size_t i = 1; i < p.engine.writes.size(); ++i)
            ASSERT_EQ(p.engine.writes[i].size(), 276u);
        const auto& first = p.engine.writes[1];
        EXPECT_TRUE(pixel_black(first, 0));
        for (uint32_t k = 1728; k < 276 * 8; ++k)
            ASSERT_FALSE(pixel_black(first, k)); // the rest of the write is white
        const auto& col2 = p.engine.writes[c.yres == 100 ? 2 : 3];
        EXPECT_TRUE(pixel_black(col2, 1727));
        EXPECT_FALSE(pixel_black(col2, 0));
        if (c.yres == 200) {
            EXPECT_TRUE(pixel_black(p.engine.writes[2], 1727 - 100));
        } else {
            // Odd columns are left out.
            for (const auto& w : p.engine.writes) {
                // The size tells lines from the 280-byte header, whose bits are not pixels.
                if (w.size() == 276u) {
                    ASSERT_FALSE(pixel_black(w, 1727 - 100));
                }
            }
        }
    }
}

TEST(FaxDriver, ResetCarriesTheDocumentOver) {
    Pdev a(app_devmode(1, 100, 1));
    ASSERT_TRUE(DrvStartDoc(a.surface, "doc", 1));
    ASSERT_TRUE(DrvStartPage(a.surface));
    ASSERT_TRUE(DrvSendPage(a.surface));
    Pdev b(app_devmode(1, 100, 1));
    // The reset comes after the new context has its surface and before its DrvStartDoc. That call
    // must not start the document afresh: the header is not repeated, and the page count goes on
    // from 1 to 2.
    ASSERT_TRUE(DrvResetPDEV(a.dev, b.dev));
    ASSERT_TRUE(DrvStartDoc(b.surface, "doc", 1));
    ASSERT_TRUE(DrvStartPage(b.surface));
    ASSERT_TRUE(DrvSendPage(b.surface));
    ASSERT_EQ(b.engine.writes.size(), 1u); // page data only, no second header
    EXPECT_EQ(b.engine.writes[0].size(), 237600u);
    EXPECT_EQ(device_pages(b.dev), 2u);
}

TEST(FaxDriver, BandsEndAfterTheEighth) {
    Pdev p(app_devmode(1, 100, 1));
    // Values other than 0 show that DrvStartBanding really sets the position.
    int32_t x = 5, y = 5;
    ASSERT_TRUE(DrvStartBanding(p.surface, &x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // Seven calls move on to a further band; the eighth reports the end of the page with -1 in
    // both coordinates and still returns success, so callers must look at the position and not at
    // the result.
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(DrvNextBand(p.surface, &x, &y));
        ASSERT_NE(x, -1);
    }
    ASSERT_TRUE(DrvNextBand(p.surface, &x, &y));
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(p.engine.writes.size(), 8u);
    EXPECT_EQ(device_pages(p.dev), 1u);
    // A surface that is not a bitmap is refused even though its context is intact.
    p.surface->bitmap = false;
    EXPECT_FALSE(DrvSendPage(p.surface));
}
