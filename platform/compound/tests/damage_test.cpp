// Damaged files: every structure read is checked, and a damaged file or
// stream answers Corrupt instead of looping, reading astray or allocating
// what a size field claims.
#include <gtest/gtest.h>

#include "cfb_test_util.h"
#include "testsupport.h"

using namespace cfbtest;
using cf::Status;
namespace m = cf::mode;

namespace {

// Our own writer's output, with helpers to find structures for patching.
struct Image {
    std::string raw;
    // Sector 0 starts right after the 512-byte header, so sector 5 is at byte 3072.
    static size_t sector_off(uint32_t s) { return (size_t(s) + 1) * 512; }
    // Reads the list of FAT sectors in the header, which has 109 slots. DIFAT sectors are not
    // followed, so k must stay below 109.
    uint32_t fat_sector(uint32_t k) const { return get32(raw, 0x4C + 4 * k); }
    // A FAT sector holds 128 four-byte entries: the entry of sector 300 is in the third FAT sector
    // (k = 2), 176 bytes in.
    size_t fat_entry_off(uint32_t s) const {
        return sector_off(fat_sector(s / 128)) + (s % 128) * 4;
    }
    uint32_t fat(uint32_t s) const { return get32(raw, fat_entry_off(s)); }
    void set_fat(uint32_t s, uint32_t v) { put32(raw, fat_entry_off(s), v); }
    uint32_t dir_first() const { return get32(raw, 0x30); }
    // Goes through the directory sector by sector instead of down its tree, so storages make no
    // difference: the first entry with exactly this name, case included, wins. Callers add field
    // offsets straight to the result, so the name has to exist in the image.
    size_t entry_off(const std::string& name) const {
        std::u16string want = u(name);
        // Values from 0xFFFFFFFA up are markers and not sectors; the end of a chain, 0xFFFFFFFE,
        // is one of them.
        for (uint32_t s = dir_first(); s < 0xFFFFFFFA; s = fat(s))
            for (size_t e = 0; e < 4; ++e) {
                size_t off = sector_off(s) + e * 128;
                std::u16string got;
                for (size_t i = 0; i < 32; ++i) {
                    // Names are UTF-16, low byte first. Without the step through uint8_t a byte
                    // such as 0xB5 could be sign-extended and spoil the high half.
                    char16_t c =
                        char16_t(uint8_t(raw[off + 2 * i]) | (uint8_t(raw[off + 2 * i + 1]) << 8));
                    if (!c)
                        break;
                    got.push_back(c);
                }
                if (got == want)
                    return off;
            }
        return std::string::npos;
    }
};

// The image comes back as bytes in memory, so each test damages copies of it. EXPECT is used
// because ASSERT can only leave a function that returns void.
Image make(const orvltest::TempDir& dir, const Tree& tree) {
    std::string f = dir.file("src.cfb");
    EXPECT_EQ(write_tree(f, tree), Status::Ok);
    return Image{orvltest::read_file(f)};
}

Status open_status(const orvltest::TempDir& dir, const std::string& raw) {
    std::string f = dir.file("bad.cfb");
    orvltest::write_file(f, raw);
    std::unique_ptr<cf::Storage> root;
    return cf::open_file(f, m::Read | m::ShareDenyNone, &root);
}

// Answers the first status other than Ok from opening, reading or replacing the stream, so Ok
// means that the three steps passed. The root is transacted and commit() is not called.
Status read_status(const orvltest::TempDir& dir, const std::string& raw, const std::string& name) {
    std::string f = dir.file("bad.cfb");
    orvltest::write_file(f, raw);
    std::unique_ptr<cf::Storage> root;
    Status st = cf::open_file(f, m::ReadWrite | m::ShareDenyNone | m::Transacted, &root);
    if (st != Status::Ok)
        return st;
    read_stream(*root, name, &st);
    if (st != Status::Ok)
        return st;
    return write_stream(*root, name, "changed"); // replacing never reads the old chain
}

} // namespace

TEST(CompoundDamage, HeaderFaultsAreRefusedAtOpen) {
    orvltest::TempDir dir;
    Image img = make(dir, {{"S", "x"}});
    struct Case {
        const char* what;
        size_t off;
        uint32_t value;
        // Bytes to patch. A four-byte write at 0x1A would also change the byte order mark at 0x1C,
        // and the case would no longer test one field.
        int width;
    } cases[] = {{"signature", 0, 0x12345678, 4},
                 {"byte order", 0x1C, 0xFEFF, 2},
                 {"version", 0x1A, 5, 2},
                 {"sector shift", 0x1E, 12, 2},
                 {"mini sector shift", 0x20, 7, 2},
                 {"mini cutoff", 0x38, 8192, 4},
                 {"FAT count beyond the file", 0x2C, 0xFFFFFFFF, 4},
                 {"FAT sector past the end", 0x4C, 5000, 4},
                 {"directory past the end", 0x30, 777, 4},
                 {"mini FAT past the end", 0x3C, 999, 4}};
    for (const auto& c : cases) {
        // A fresh copy for each case, so that a refusal comes from this one field.
        std::string raw = img.raw;
        if (c.width == 4)
            put32(raw, c.off, c.value);
        else {
            // Low byte first, as in the file: 0xFEFF is stored as FF FE, the reverse of the valid
            // mark FE FF.
            raw[c.off] = char(c.value);
            raw[c.off + 1] = char(c.value >> 8);
        }
        EXPECT_EQ(open_status(dir, raw), Status::Corrupt) << c.what;
    }
    // Cut off inside the 512-byte header.
    EXPECT_EQ(open_status(dir, img.raw.substr(0, 300)), Status::Corrupt);
    EXPECT_EQ(open_status(dir, ""), Status::Corrupt);
    // The undamaged image must open, or the refusals above would prove nothing.
    EXPECT_EQ(open_status(dir, img.raw), Status::Ok);
}

TEST(CompoundDamage, FatCyclesAndSectorsPastTheEndInStreams) {
    orvltest::TempDir dir;
    Image img = make(dir, {{"Big", pattern(5000, 1)}, {"Small", pattern(300, 2)}, {"Ok", "fine"}});
    // Offset 116 of a directory entry is the start sector. At 5000 bytes Big is over the 4096
    // cutoff and has ten sectors of its own; the patches below count on these being contiguous.
    uint32_t big = get32(img.raw, img.entry_off("Big") + 116);
    {
        Image c = img;
        // Ten steps along this chain give sectors 0 to 5 and then 2 to 5 again, as many as the
        // size needs, so counting sectors alone would not reveal the loop.
        c.set_fat(big + 5, big + 2); // loops back inside the chain
        EXPECT_EQ(read_status(dir, c.raw, "Big"), Status::Corrupt);
        // Damage to one stream's chain must not stop the file from opening or its neighbour from
        // being read.
        EXPECT_EQ(read_status(dir, c.raw, "Ok"), Status::Ok);
    }
    {
        Image c = img;
        c.set_fat(big + 3, 0x00FFFFFF); // a sector far past the end
        EXPECT_EQ(read_status(dir, c.raw, "Big"), Status::Corrupt);
    }
    {
        Image c = img;
        // Four sectors remain, 2048 bytes for a size of 5000.
        c.set_fat(big + 3, 0xFFFFFFFE); // chain shorter than the size
        EXPECT_EQ(read_status(dir, c.raw, "Big"), Status::Corrupt);
    }
    {
        Image c = img;
        put32(c.raw, c.entry_off("Big") + 116, 40000); // start past the end
        EXPECT_EQ(read_status(dir, c.raw, "Big"), Status::Corrupt);
    }
    {
        // A mini FAT cycle: the mini FAT's first sector is the header's 0x3C.
        Image c = img;
        // Below the cutoff the start field counts 64-byte mini sectors, so it indexes the mini FAT
        // and not the FAT.
        uint32_t small = get32(c.raw, c.entry_off("Small") + 116);
        size_t mf = Image::sector_off(get32(c.raw, 0x3C));
        // Small needs five mini sectors; the third now leads back to the first.
        put32(c.raw, mf + 4 * (small + 2), small);
        EXPECT_EQ(read_status(dir, c.raw, "Small"), Status::Corrupt);
    }
}

TEST(CompoundDamage, HugeStreamSizesAreRefusedWithoutAllocating) {
    orvltest::TempDir dir;
    Image img = make(dir, {{"Big", pattern(5000, 1)}, {"Small", "abc"}});
    // The last size, 40000, is modest but would need 79 sectors where the chain has ten.
    for (uint32_t size : {0xFFFFFFF0u, 0x7FFFFFFFu, 5000u * 8}) {
        Image c = img;
        put32(c.raw, c.entry_off("Big") + 120, size);
        EXPECT_EQ(read_status(dir, c.raw, "Big"), Status::Corrupt) << size;
    }
    // A mini stream (the root's size) larger than its chain.
    Image c = img;
    put32(c.raw, c.entry_off("Root Entry") + 120, 0x7FFFFFFF);
    EXPECT_EQ(open_status(dir, c.raw), Status::Corrupt);
}

TEST(CompoundDamage, DirectoryChainAndTreeCycles) {
    orvltest::TempDir dir;
    Tree tree;
    for (int i = 0; i < 20; ++i)
        tree["e" + std::to_string(i)] = "x";
    Image img = make(dir, tree);
    {
        Image c = img;
        uint32_t d = c.dir_first();
        // With the root there are 21 entries, four to a sector, so the directory has six sectors
        // and its third lies inside the chain.
        c.set_fat(d + 2, d); // directory chain loops
        EXPECT_EQ(open_status(dir, c.raw), Status::Corrupt);
    }
    {
        Image c = img;
        size_t root = c.entry_off("Root Entry");
        uint32_t child = get32(c.raw, root + 76);
        // Entry ids count 128-byte records from the start of the directory: id 6 is 768 bytes in.
        size_t off = Image::sector_off(c.dir_first()) + 128 * child; // contiguous directory
        put32(c.raw, off + 68, child);                               // left sibling is itself
        EXPECT_EQ(open_status(dir, c.raw), Status::Corrupt);
    }
    {
        Image c = img;
        // Id 0 is the root, so following this link would lead down into the same tree again.
        put32(c.raw, c.entry_off("e7") + 72, 0); // right sibling is the root entry
        EXPECT_EQ(open_status(dir, c.raw), Status::Corrupt);
    }
    {
        Image c = img;
        put32(c.raw, c.entry_off("e7") + 72, 5000); // sibling id past the directory
        EXPECT_EQ(open_status(dir, c.raw), Status::Corrupt);
    }
    {
        Image c = img;
        c.raw[c.entry_off("e7") + 66] = 0; // a reachable unused entry
        EXPECT_EQ(open_status(dir, c.raw), Status::Corrupt);
    }
    {
        Image c = img;
        size_t e = c.entry_off("e7");
        // Byte 2 is the low half of the second UTF-16 character, so "e7" becomes "e8" beside the
        // real e8.
        c.raw[e + 2] = '8'; // now two elements named e8
        EXPECT_EQ(open_status(dir, c.raw), Status::Corrupt);
    }
    {
        Image c = img;
        // The length is in bytes and counts the terminator; the name field has 64.
        c.raw[c.entry_off("e7") + 64] = 66; // name length past its field
        EXPECT_EQ(open_status(dir, c.raw), Status::Corrupt);
    }
}

TEST(CompoundDamage, DifatCycleIsRefused) {
    orvltest::TempDir dir;
    // Large enough that sector 5 exists in the file.
    Image img = make(dir, {{"Big", pattern(140000, 1)}});
    Image c = img;
    // Claim 237 FAT sectors: the 109 of the header and 128 from a DIFAT sector
    // that names itself as its successor.
    put32(c.raw, 0x2C, 237);
    // Each slot names a real FAT sector, so the refusal cannot come from a number out of range.
    for (uint32_t i = 0; i < 109; ++i)
        put32(c.raw, 0x4C + 4 * i, img.fat_sector(0));
    put32(c.raw, 0x44, 5);
    // The header and one DIFAT sector give 109 + 127 = 236 FAT sectors, one short of the claim, so
    // the link to the second has to be followed.
    put32(c.raw, 0x48, 2);
    size_t s5 = Image::sector_off(5);
    for (uint32_t i = 0; i < 127; ++i)
        put32(c.raw, s5 + 4 * i, img.fat_sector(0));
    // The last of the 128 slots is the link to the next DIFAT sector.
    put32(c.raw, s5 + 4 * 127, 5);
    EXPECT_EQ(open_status(dir, c.raw), Status::Corrupt);
}
