/*
 * Draws reproducible bilevel pages, moves them through data contexts and compares what comes out
 * with the same pixels. A transfer sets a context, passes blocks of up to 4096 bytes and ends the
 * context; write_through and read_through keep that order even when a block fails. For coded data,
 * code_page lets the page container do the coding, wrap_tiff puts a TIFF around the bytes, and
 * libtiff_differs hands that to outside decoders, so an error shared by the store's reader and
 * writer still shows.
 */
#include "datactx_fixture.h"

#include "pagecodec/imgxfile.h"

#include <dirent.h>

#include <cstring>
#include <fstream>

namespace vktest {

// The seed acts only on the noisy rows 11, 108, 205 and so on, so pages of up to 11 rows are equal
// for every seed. Tests that must tell two pages apart need taller ones.
Page make_page(uint32_t width, uint32_t height, uint32_t seed) {
    Page p;
    p.width = width;
    p.height = height;
    p.bits.assign(size_t(p.stride()) * height, 0);
    // Unsigned arithmetic wraps the same way everywhere, so one seed gives one page on every
    // machine.
    uint32_t s = seed * 2654435761u + 1;
    auto rnd = [&s] {
        s = s * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after a few steps, so the lowest eight are
        // dropped before the caller masks out two bits.
        return s >> 8;
    };
    // Black bars, text-like strokes and a few noisy rows.
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = &p.bits[size_t(y) * p.stride()];
        for (uint32_t x = 0; x < width; ++x) {
            // The bars are blocks of 37 by 23 pixels, black where column plus row number divides
            // by 5. The strokes take three rows in fifty, and about one remaining pixel in four of
            // a noisy row turns black.
            bool black = ((x / 37 + y / 23) % 5 == 0) || (y % 50 < 3 && x % 200 < 150) ||
                         (y % 97 == 11 && (rnd() & 3) == 0);
            if (black)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return p;
}

// The page is stored as MMR and read back in the wanted encoding, so the container does any
// recoding. Checks here are EXPECT, since ASSERT cannot be used in a function that returns a
// value.
std::vector<uint8_t> code_page(const Page& p, uint32_t encoding, uint32_t bit_order) {
    orvltest::TempDir dir;
    std::string path = dir.file("code.tif");
    ImgXFile f;
    int err = 0;
    std::vector<uint8_t> out;
    EXPECT_TRUE(f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, err));
    EXPECT_TRUE(f.InitializePageWrite(1, IMG_ENC_BILEVEL, IMG_ENC_MMR, p.width, p.height,
                                      IMG_RES_INCH, 200000, 200000, IMG_BO_MSB_FIRST,
                                      IMG_BO_MSB_FIRST, err));
    EXPECT_TRUE(f.WritePageData(p.bits.data(), uint32_t(p.bits.size()), err));
    EXPECT_TRUE(f.EndPage(err));
    EXPECT_TRUE(f.SelectPage(1, err));
    EXPECT_TRUE(f.InitializePageRead(encoding, bit_order, err));
    std::vector<uint8_t> block(4096);
    for (;;) {
        uint32_t got = 0;
        if (!f.ReadPageData(block.data(), uint32_t(block.size()), got, err) || got == 0)
            break;
        out.insert(out.end(), block.begin(), block.begin() + got);
    }
    f.EndPageRead(err);
    f.Close(1, err);
    return out;
}

void put_record(StoreHandle h, uint32_t page, uint32_t width, uint32_t height, uint32_t x_code,
                uint32_t y_code) {
    uint32_t f[6] = {x_code, y_code, width, height, 1, 1};
    uint8_t b[24];
    // Bytes are laid out low end first whatever the host's order: a width of 1728 (0x6C0) becomes
    // C0 06 00 00 at offset 8.
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 4; ++k)
            b[4 * i + k] = uint8_t(f[i] >> (8 * k));
    EXPECT_EQ(SM_OK, SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, OV_TYPE_STRUCT,
                                            OVAID_PAGE_RESOLUTION, page, sizeof b, b));
}

uint16_t write_through(StoreHandle h, uint32_t type, uint32_t page, uint32_t mode,
                       const std::vector<uint8_t>& data) {
    uint16_t r = SM_OVObjSetDataContext(nullptr, h, type, page, mode);
    if (r != SM_OK)
        return r;
    // 10000 bytes go out as 4096, 4096 and 1808; empty data sets and ends the context without a
    // write.
    for (size_t at = 0; at < data.size(); at += 4096) {
        size_t n = std::min<size_t>(4096, data.size() - at);
        r = SM_OVObjWriteData(nullptr, h, uint16_t(n), data.data() + at);
        if (r != SM_OK) {
            // Ending the context keeps the handle usable, but the caller gets the code of the
            // failed write and not that of the end.
            SM_OVObjEndDataContext(nullptr, h);
            return r;
        }
    }
    return SM_OVObjEndDataContext(nullptr, h);
}

std::vector<uint8_t> drain(StoreHandle h, uint16_t* code) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> block(4096);
    *code = SM_OK;
    // The bound keeps a context that never reports its end from hanging the test.
    for (int i = 0; i < 100000; ++i) {
        uint16_t got = 0, end = 0;
        uint16_t r = SM_OVObjReadData(nullptr, h, 4096, block.data(), &got, &end);
        if (r != SM_OK) {
            *code = r;
            break;
        }
        // The end flag can arrive together with the last bytes, so these are kept before it is
        // looked at.
        out.insert(out.end(), block.begin(), block.begin() + got);
        if (end)
            break;
    }
    return out;
}

std::vector<uint8_t> read_through(StoreHandle h, uint32_t type, uint32_t page, uint16_t* code) {
    *code = SM_OVObjSetDataContext(nullptr, h, type, page, 1);
    if (*code != SM_OK)
        return {};
    std::vector<uint8_t> out = drain(h, code);
    uint16_t e = SM_OVObjEndDataContext(nullptr, h);
    // The end is called even after a failed read, but its code counts only if the reads went well.
    if (*code == SM_OK)
        *code = e;
    return out;
}

std::string working_file(StoreHandle h) {
    char path[300] = {};
    uint16_t len = 0;
    EXPECT_EQ(SM_OK, SM_OVObjReadAttribute(nullptr, h, OVAID_DATA_FILE, 0, sizeof path, nullptr,
                                           &len, path));
    return path;
}

namespace {

void le16(std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}
void le32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s += char((v >> (8 * i)) & 0xFF);
}

} // namespace

void wrap_tiff(const std::string& path, const std::vector<uint8_t>& data, uint32_t width,
               uint32_t height, uint16_t compression, uint16_t fill_order) {
    // Header, then the data, then one directory.
    std::string s = "II";
    le16(s, 42);
    uint32_t ifd = 8 + uint32_t(data.size());
    // A TIFF directory starts at an even offset: five data bytes end at 13, so it moves to 14 and
    // the zero byte added below fills the gap.
    ifd += ifd & 1;
    le32(s, ifd);
    s.append(reinterpret_cast<const char*>(data.data()), data.size());
    if (s.size() & 1)
        s += '\0';
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    // Entries must stand in ascending tag order. Tag 273 points at offset 8, where the data
    // follows the header, and 292 may be appended because it is the highest.
    std::vector<Entry> e = {{256, 4, width},  {257, 4, height},
                            {258, 3, 1},      {259, 3, compression},
                            {262, 3, 0},      {266, 3, fill_order},
                            {273, 4, 8},      {277, 3, 1},
                            {278, 4, height}, {279, 4, uint32_t(data.size())}};
    if (compression == 3)
        e.push_back({292, 4, 4});
    le16(s, uint16_t(e.size()));
    for (const Entry& x : e) {
        le16(s, x.tag);
        le16(s, x.type);
        le32(s, 1);
        // A 16-bit value fills the first half of the four-byte field, and the other half is zero.
        if (x.type == 3) {
            le16(s, uint16_t(x.value));
            le16(s, 0);
        } else {
            le32(s, x.value);
        }
    }
    le32(s, 0);
    orvltest::write_file(path, s);
}

orvltest::RunResult python(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {orvltest::kPython, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return orvltest::run(argv);
}

std::string libtiff_differs(const std::string& tif, const Page& page, const std::string& dir) {
    const std::string plain = dir + "/plain.tif";
    const std::string pbm = dir + "/expected.pbm";
    auto cp = orvltest::run({"tiffcp", "-c", "none", tif, plain});
    if (cp.exit_code != 0)
        return "tiffcp failed: " + cp.err;
    // PBM packs its rows as Page does, high bit first with 1 for black, so the bits are copied
    // unchanged.
    std::string p4 = "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
    p4.append(reinterpret_cast<const char*>(page.bits.data()), page.bits.size());
    orvltest::write_file(pbm, p4);
    auto r = python("import sys\nfrom PIL import Image\n"
                    "a = Image.open(sys.argv[1]).convert('L')\n"
                    "b = Image.open(sys.argv[2]).convert('L')\n"
                    "print('same' if a.size == b.size and a.tobytes() == b.tobytes() else\n"
                    "      'differ %s %s' % (a.size, b.size))\n",
                    {plain, pbm});
    if (r.exit_code != 0)
        return "python failed: " + r.err;
    return r.out == "same\n" ? std::string() : r.out;
}

// Gives bare names, without the folder. A folder that cannot be opened gives an empty list, just
// like one with no match; names with a leading dot are included, so commit temporaries are found
// too.
std::vector<std::string> files_with(const std::string& dir, const std::string& part) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = readdir(d))
        if (std::strstr(e->d_name, part.c_str()))
            out.push_back(e->d_name);
    closedir(d);
    return out;
}

StoreHandle DataTest::new_document(uint32_t width, uint32_t height, ObjectId* id) {
    StoreHandle h = open_new(OBJ_CLASS_DOCUMENT, SM_RIGHT_READ | SM_RIGHT_WRITE);
    if (id)
        SM_OVObjGetId(nullptr, h, id);
    put_record(h, 1, width, height);
    return h;
}

void DataTest::require_judges() {
    // ASSERT returns at the first program that is missing, so only that one is named.
    for (const char* tool : {"tiffinfo", "tiffcp", orvltest::kPython})
        ASSERT_TRUE(orvltest::have_program(tool)) << tool << " is needed (scripts/deps.sh)";
}

} // namespace vktest
