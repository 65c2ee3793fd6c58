// The printer dependence database, run the same against depdbu and depdbk:
// the access ranges, one case per cell type over the family's tables, the
// results for missing parameters and printers, the generators, the driver
// items, and tables that are inconsistent.
#include "depdbu/depdb.h"
#include "depdbu/tables.h"

#include "keystore/keystore.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace orvl::depdb {
// Tables in which the walk for id 2 runs into a cycle while id 3 still answers; InconsistentTables
// uses both.
const Tables& CycleTables();
}

namespace {

using orvl::depdb::Tables;

// A context with its own parameters.
struct Ctx {
    std::vector<int32_t> numbers;
    std::vector<std::string> texts;
    std::vector<const char*> strings;
    std::u16string name;
    // Points into the vectors and the name above, so it holds only while this object lives and
    // they stay unchanged.
    VPDContext c{};

    // The n numbers start at 0, so a test sets just the parameters that matter to its item. The
    // count itself matters too, as too few numbers give VPD_NO_NUMBER.
    explicit Ctx(size_t n = 0, std::vector<std::string> s = {})
        : numbers(n, 0), texts(std::move(s)) {}
    Ctx& set(size_t i, int32_t v) {
        // at() throws on an index past the count, so a wrong test can not write outside the
        // context.
        numbers.at(i) = v;
        return *this;
    }
    // Rebuilds the context from the members, so it must be called after the last change to them.
    // It leaves c.printer alone, which lets Replicas set that field by hand. Empty sets go out as
    // null pointers with a count of 0.
    const VPDContext* get() {
        strings.clear();
        for (const std::string& t : texts)
            strings.push_back(t.c_str());
        c.numberCount = uint32_t(numbers.size());
        c.numbers = numbers.empty() ? nullptr : numbers.data();
        c.stringCount = uint32_t(strings.size());
        c.strings = strings.empty() ? nullptr : strings.data();
        c.printerName = name.empty() ? nullptr : reinterpret_cast<const uint16_t*>(name.c_str());
        return &c;
    }
};

using AccessFn = int32_t (*)(uint16_t, const VPDContext*, uint32_t, void*, uint32_t*);

// The code of the last call and the bytes it wrote. The bytes stay empty when the first, size-only
// call ends with something other than VPD_BUFFER_SMALL.
struct Result {
    int32_t code;
    std::vector<uint8_t> bytes;
};

// Asks twice, as a caller would: first with no buffer to learn the size, then with a buffer for
// the data.
Result Ask(AccessFn f, uint16_t id, const VPDContext* ctx) {
    uint32_t need = 0;
    int32_t r = f(id, ctx, 0, nullptr, &need);
    if (r != VPD_BUFFER_SMALL)
        return {r, {}};
    // Eight bytes more than needed, so the second call has to report the size of the data and not
    // that of the buffer.
    std::vector<uint8_t> buf(need + 8, 0xEE);
    uint32_t got = 0;
    r = f(id, ctx, uint32_t(buf.size()), buf.data(), &got);
    EXPECT_EQ(got, need) << id;
    buf.resize(got);
    return {r, buf};
}

// Joins four bytes to a word, lowest byte first: 2C 01 00 00 gives 300. One to three bytes left
// over at the end are dropped, so tests that care about the length check it themselves.
std::vector<uint32_t> Words(const std::vector<uint8_t>& b) {
    std::vector<uint32_t> w(b.size() / 4);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = uint32_t(b[i * 4]) | uint32_t(b[i * 4 + 1]) << 8 | uint32_t(b[i * 4 + 2]) << 16 |
               uint32_t(b[i * 4 + 3]) << 24;
    return w;
}

// The expected form of a wide text: a zero byte after each character and a two-byte terminator. It
// fits ASCII only. "Orvella XD-WE 2.10" has 18 characters and so gives 38 bytes.
std::vector<uint8_t> Wide(const std::string& s) {
    std::vector<uint8_t> out;
    for (char c : s) {
        out.push_back(uint8_t(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

class DepDb : public ::testing::Test {
protected:
    orvltest::ScopedInstance inst;
    // Writes the entry that GetLocaleData reads first, so the result does not hang on the locale
    // of the machine running the tests. The number must be above 0 to count.
    void SetCountry(int country) {
        WrtProfileInt("Printer Database", "Country", uint16_t(country));
    }
    // Builds the same path as OpenPrinter and GetRegData do together. A failed ASSERT_EQ leaves
    // only this helper; the calling test runs on.
    void AddPrinter(const std::string& name, const std::string& value, int64_t v) {
        ASSERT_EQ(orvl::keystore::set_value(orvl::keystore::Part::Machine,
                                            "Printers\\" + name + "\\PrinterDriverData", value,
                                            orvl::keystore::Value::num(v)),
                  orvl::keystore::Status::Ok);
    }
};

} // namespace

// Item 0 and 0x1000 are outside every range; 0x1001 is a driver item.
TEST_F(DepDb, AccessRanges) {
    Ctx c;
    EXPECT_EQ(Ask(VPD_AccessRootDataBase, 0, c.get()).code, VPD_NO_ANSWER);
    EXPECT_EQ(Ask(VPD_AccessRootDataBase, 0x1000, c.get()).code, VPD_NO_ANSWER);
    EXPECT_EQ(Ask(VPD_AccessRootDataBase, 0x1001, c.get()).code, VPD_NO_ANSWER);
    const Result drv = Ask(VPD_AccessDrvDataBase, 0x1001, c.get());
    EXPECT_EQ(drv.code, VPD_OK);
    EXPECT_EQ(drv.bytes, Wide("Orvella XD-WE"));
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 0x1000, c.get()).code, VPD_NO_ANSWER);
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 0x2000, c.get()).code, VPD_NO_ANSWER);
    // Ids of a valid range without an entry.
    EXPECT_EQ(Ask(VPD_AccessRootDataBase, 10, c.get()).code, VPD_NO_ENTRY);
    // 4117 is 0x1015, inside the driver range, so the key table is searched and has no such id. An
    // id outside the range gives VPD_NO_ANSWER instead.
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 4117, c.get()).code, VPD_NO_ENTRY);
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 0x1FFF, c.get()).code, VPD_NO_ENTRY);
    // A null context is an empty one.
    EXPECT_EQ(Ask(VPD_AccessRootDataBase, 2, nullptr).code, VPD_OK);
#ifndef ORVL_DEPDB_KERNEL
    // These access functions are tested only in the build without ORVL_DEPDB_KERNEL. Each takes
    // ids of its own range and answers VPD_NO_ANSWER to those of a neighbour.
    EXPECT_EQ(Ask(VPD_AccessLMDataBase, 0x2001, c.get()).bytes, Wide("XD-WE Port Monitor"));
    EXPECT_EQ(Ask(VPD_AccessLMDataBase, 0x2002, c.get()).code, VPD_NO_ENTRY);
    EXPECT_EQ(Ask(VPD_AccessLMDataBase, 0x3001, c.get()).code, VPD_NO_ANSWER);
    EXPECT_EQ(Ask(VPD_AccessMntDataBase, 0x3001, c.get()).bytes,
              (std::vector<uint8_t>{0x1B, 0x28, 0x63, 0x01, 0x00, 0x00}));
    EXPECT_EQ(Words(Ask(VPD_AccessPADataBase, 0x4002, c.get()).bytes),
              (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(Ask(VPD_AccessPADataBase, 0x4003, c.get()).code, VPD_NO_ENTRY);
    EXPECT_EQ(Ask(VPD_AccessSMDataBase, 0x6001, c.get()).bytes, Wide("XD-WE Status"));
    EXPECT_EQ(Ask(VPD_AccessSMDataBase, 0x5002, c.get()).code, VPD_NO_ANSWER);
#endif
}

// A null buffer or a small one: 2 and the size needed; nothing written.
TEST_F(DepDb, BufferTooSmall) {
    Ctx c;
    uint32_t need = 0;
    // A null buffer counts as too small even though the size given, 100, would be enough for the
    // 38 bytes.
    EXPECT_EQ(VPD_AccessRootDataBase(2, c.get(), 100, nullptr, &need), VPD_BUFFER_SMALL);
    EXPECT_EQ(need, Wide("Orvella XD-WE 2.10").size());
    // One byte short, and filled with a pattern so that even a partial copy would show.
    std::vector<uint8_t> small(need - 1, 0xAB);
    need = 0;
    EXPECT_EQ(VPD_AccessRootDataBase(2, c.get(), uint32_t(small.size()), small.data(), &need),
              VPD_BUFFER_SMALL);
    EXPECT_EQ(need, small.size() + 1);
    EXPECT_EQ(small, std::vector<uint8_t>(small.size(), 0xAB));
    // A null out size is allowed.
    std::vector<uint8_t> big(64);
    EXPECT_EQ(VPD_AccessRootDataBase(2, c.get(), 64, big.data(), nullptr), VPD_OK);
}

// One case per cell type, through the family's own items.
TEST_F(DepDb, EveryCellType) {
    // The "14 country" row needs a known country; without the entry the locale would choose the
    // case.
    SetCountry(1);
    // The first printer has the value that item 29 switches on. The second has printer data but
    // not that value, so GetRegData fails and the walk takes the default member.
    AddPrinter("Office WE", "InkInstalled", 2);
    AddPrinter("Bare WE", "Other", 1);
    // A row gives its answer either as bytes or as words, whichever reads better; empty words mean
    // that bytes are compared.
    struct Case {
        const char* what;
        uint16_t id;
        Ctx ctx;
        std::vector<uint8_t> bytes; // or words when empty
        std::vector<uint32_t> words;
        std::u16string printer;
    };
    // The signed rows show the sign extension: 0xFFFFFFFD is -3 and 0xFFFFFF88 is -120. In the
    // generated row 2540 * 6 / 254 is 60. The two masked rows differ only in bit 1 of parameter 6
    // (0x32 against 0x30), so the mask has to keep that bit. "DEU" starts like a known code but
    // has three letters, so it falls to the default.
    std::vector<Case> cases = {
        {"1 bytes", 17, Ctx(), {0x1B, 0x40}, {}, u""},
        {"1 text", 18, Ctx(), {'X', 'D', '-', 'W', 'E', 0}, {}, u""},
        {"2 u32", 9, Ctx(), {}, {600, 600, 1}, u""},
        {"3 s8", 14, Ctx(), {}, {0xFFFFFFFDu, 4}, u""},
        {"4 s16", 15, Ctx(), {}, {0xFFFFFF88u, 360}, u""},
        {"5 u8", 16, Ctx(), {}, {1, 0, 1}, u""},
        {"6 u16", 13, Ctx(), {}, {300, 600}, u""},
        {"7 wide text", 5, Ctx(), Wide("orvlxdwe.hlp"), {}, u""},
        {"8 list, first leaf of the id", 0x100B, Ctx(), {}, {42}, u""},
        {"9/10 keyed member", 0x1004, Ctx(5).set(4, 9), {}, {20000, 29700}, u""},
        {"9 other member", 0x1004, Ctx(5).set(4, 5), {}, {0, 0}, u""},
        {"11/15 equal case", 0x1003, Ctx(4).set(3, 1), {}, {300, 300}, u""},
        {"21 range case", 0x1003, Ctx(4).set(3, 3), {}, {600, 600}, u""},
        {"17 default", 0x1003, Ctx(4).set(3, 7), {}, {600, 300}, u""},
        {"12/16 string case", 0x1002, Ctx(0, {"DE"}), Wide("orvlxdwed.hlp"), {}, u""},
        {"12 not two letters", 0x1002, Ctx(0, {"DEU"}), Wide("orvlxdwe.hlp"), {}, u""},
        {"13 printer data", 29, Ctx(), {}, {9}, u"Office WE"},
        {"13 value missing: default", 29, Ctx(), {}, {0}, u"Bare WE"},
        {"14 country", 19, Ctx(), {}, {1}, u""},
        {"18 generated", 0x1007, Ctx(31).set(30, 2540).set(5, 278), {}, {60}, u""},
        {"19/20 masked", 0x1005, Ctx(7).set(6, 0x32), {}, {60}, u""},
        {"19 masked default", 0x1005, Ctx(7).set(6, 0x30), {}, {0}, u""},
    };
    // Not const, because get() writes to the row's context.
    for (Case& k : cases) {
        // The name has to be in place before get() takes its pointer.
        k.ctx.name = k.printer;
        const Result r =
            Ask(k.id >= 0x1001 ? VPD_AccessDrvDataBase : VPD_AccessRootDataBase, k.id, k.ctx.get());
        ASSERT_EQ(r.code, VPD_OK) << k.what;
        if (k.words.empty())
            EXPECT_EQ(r.bytes, k.bytes) << k.what;
        else
            EXPECT_EQ(Words(r.bytes), k.words) << k.what;
    }
    // The country from the profile, overriding the locale.
    SetCountry(49);
    Ctx c;
    // The country is asked for during the walk, so the new entry counts at once and leads to
    // another case, 9 instead of 1.
    EXPECT_EQ(Words(Ask(VPD_AccessRootDataBase, 19, c.get()).bytes), std::vector<uint32_t>{9});
}

// Parameters and printers the tree needs but the context lacks.
TEST_F(DepDb, MissingParametersAndPrinter) {
    // Item 0x1002 switches on a string and 0x1003 on number 3. Three numbers end at index 2, one
    // short of that.
    Ctx noStrings, fewNumbers(3), none;
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 0x1002, noStrings.get()).code, VPD_NO_STRING);
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 0x1003, fewNumbers.get()).code, VPD_NO_NUMBER);
    EXPECT_EQ(Ask(VPD_AccessRootDataBase, 29, none.get()).code, VPD_NO_PRINTER);
    // A printer name that does not exist opens nothing.
    Ctx ghost;
    // OpenPrinter looks for the printer's key and returns 0 when there is none; the walk answers a
    // zero handle with VPD_NO_PRINTER.
    ghost.name = u"No Such Printer";
    EXPECT_EQ(Ask(VPD_AccessRootDataBase, 29, ghost.get()).code, VPD_NO_PRINTER);
    Ctx escape;
    // A backslash makes OpenPrinter refuse the name before it asks the key store, so the path can
    // not lead to another key.
    escape.name = u"..\\Printers\\x";
    EXPECT_EQ(Ask(VPD_AccessRootDataBase, 29, escape.get()).code, VPD_NO_PRINTER);
}

TEST_F(DepDb, GenerateSetTime) {
    Ctx c(31);
    // The clock is read before and after the call, and the generated stamp must lie between the
    // two. Comparing for equality would fail whenever a second passes in between.
    const orvltest::RunResult before = orvltest::run({"date", "+%Y%m%d%H%M%S"});
    const Result r = Ask(VPD_AccessDrvDataBase, 0x100A, c.get());
    const orvltest::RunResult after = orvltest::run({"date", "+%Y%m%d%H%M%S"});
    ASSERT_EQ(r.code, VPD_OK);
    // 7 bytes of header and 58 of text. The stamp starts at 7 + 9 + 19 + 8 = 43, behind the first
    // two lines and "SetTime=", and is 14 digits long.
    ASSERT_EQ(r.bytes.size(), 65u);
    const std::vector<uint8_t> head = {0x1B, 0x5B, 0x4B, 0x02, 0x00, 0x00, 0x1F};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), r.bytes.begin()));
    const std::string text(r.bytes.begin() + 7, r.bytes.end());
    const std::string stamp(r.bytes.begin() + 43, r.bytes.begin() + 57);
    EXPECT_EQ(text, "DWLSTART\nControlMode=Common\nSetTime=" + stamp + "\nDWLEND\n");
    // Year to second in fixed width sorts as text in time order, so plain string comparison will
    // do. substr drops the newline that date prints.
    EXPECT_GE(stamp, before.out.substr(0, 14));
    EXPECT_LE(stamp, after.out.substr(0, 14));
    EXPECT_EQ(r.bytes.back(), '\n');
    // The time itself needs no parameter, yet the item asks for 31 numbers and 30 are refused.
    Ctx few(30);
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 0x100A, few.get()).code, VPD_NO_NUMBER);
}

// The second word is the page width less 680, twice the 340 of the first word. Item 0x1008 first
// cuts the width to 21000, so 22000 gives 20320, while 0x1009 gives 21320. With parameter 5 at 278
// the last two words are 0 and the full length; with 0 they are 300 and the length less 1000, as
// in 29700 to 28700.
TEST_F(DepDb, GenerateMargins) {
    struct Case {
        uint16_t id;
        int32_t p5, pw, pl;
        std::vector<uint32_t> want;
    };
    const Case cases[] = {
        {0x1008, 278, 22000, 29700, {340, 20320, 0, 29700}},
        {0x1008, 0, 21000, 29700, {340, 20320, 300, 28700}},
        {0x1008, 278, 10000, 15000, {340, 9320, 0, 15000}},
        // The logical margin has no 21000 limit and reads p25 and p26.
        {0x1009, 278, 22000, 29700, {340, 21320, 0, 29700}},
        {0x1009, 0, 8000, 9000, {340, 7320, 300, 8000}},
    };
    for (const Case& k : cases) {
        Ctx c(31);
        c.set(5, k.p5);
        // The two items read width and length from different places: 0x1008 from numbers 29 and
        // 30, 0x1009 from 25 and 26.
        c.set(k.id == 0x1008 ? 29 : 25, k.pw).set(k.id == 0x1008 ? 30 : 26, k.pl);
        const Result r = Ask(VPD_AccessDrvDataBase, k.id, c.get());
        ASSERT_EQ(r.code, VPD_OK);
        EXPECT_EQ(Words(r.bytes), k.want) << k.id << " " << k.pw;
    }
    // The count must reach past the last number read: index 30 needs 31 numbers, index 26 needs
    // 27. So 27 is just enough for 0x1009, and 26 below is one short.
    Ctx few(30), logical(27);
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 0x1008, few.get()).code, VPD_NO_NUMBER);
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 0x1009, logical.get()).code, VPD_OK);
    Ctx tooFew(26);
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 0x1009, tooFew.get()).code, VPD_NO_NUMBER);
}

// Both results sit in the sequence with the high byte first, g in bytes 5 and 6 and l in bytes 9
// and 10: 702 is 02 BE and 480 is 01 E0. The 4080 taken off is 680 * 6, the 6000 is 1000 * 6, the
// same margins as in GenerateMargins.
TEST_F(DepDb, GenerateEscP) {
    Ctx a(31);
    a.set(5, 278).set(29, 21000).set(30, 29700);
    // g = ceil(29700*6/254) = 702, l = min(480, ceil((126000-4080)/254)) = 480.
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 0x1006, a.get()).bytes,
              (std::vector<uint8_t>{0x1B, 0x28, 0x70, 0x08, 0x00, 0x02, 0xBE, 0x00, 0x00, 0x01,
                                    0xE0, 0x00, 0x00}));
    Ctx b(31);
    b.set(5, 0).set(29, 8000).set(30, 29700);
    // g = ceil((178200-6000)/254) = 678, l = ceil(43920/254) = 173.
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 0x1006, b.get()).bytes,
              (std::vector<uint8_t>{0x1B, 0x28, 0x70, 0x08, 0x00, 0x02, 0xA6, 0x00, 0x00, 0x00,
                                    0xAD, 0x00, 0x00}));
    // Item 0x1007 returns g alone as a word, so it must agree with the 02 A6 of the sequence
    // above.
    EXPECT_EQ(Words(Ask(VPD_AccessDrvDataBase, 0x1007, b.get()).bytes), std::vector<uint32_t>{678});
    // A wide page is held at 480.
    Ctx c(31);
    // Without the limit the width would give ceil((240000 - 4080) / 254) = 929. The length of 0
    // makes g 0, which must come out as two zero bytes.
    c.set(5, 278).set(29, 40000).set(30, 0);
    const Result r = Ask(VPD_AccessDrvDataBase, 0x1006, c.get());
    EXPECT_EQ(r.bytes.at(9), 0x01);
    EXPECT_EQ(r.bytes.at(10), 0xE0);
    EXPECT_EQ(r.bytes.at(5), 0x00);
    EXPECT_EQ(r.bytes.at(6), 0x00);
}

// Choice lists: value, resource text id, attributes and default mark.
TEST_F(DepDb, ChoiceLists) {
    SetCountry(1);
    Ctx c(29);
    // Takes c by reference and asks anew on each call, so a country set between two calls takes
    // effect. A record is five words.
    auto records = [&](uint16_t id) {
        return Words(Ask(VPD_AccessDrvDataBase, id, c.get()).bytes);
    };
    EXPECT_EQ(records(4108), (std::vector<uint32_t>{1, 1001, 0, 0, 1, 5,  1002, 0, 0, 0,
                                                    9, 1003, 0, 0, 0, 20, 1004, 1, 0, 0}));
    // 4109: every option of kind 4, the country's default A4 now.
    SetCountry(44);
    const std::vector<uint32_t> all = records(4109);
    // Five options of five words. Record 2 starts at word 10 and has its default mark at 14;
    // record 4 starts at word 20.
    ASSERT_EQ(all.size(), 25u);
    EXPECT_EQ(all[10], 9u);
    EXPECT_EQ(all[14], 1u); // default mark on A4
    EXPECT_EQ(all[20], 27u);
    EXPECT_EQ(all[21], 1005u);
    // 4113: attribute 1 from the quality, attribute 2 0 where it follows 4112.
    EXPECT_EQ(records(4113),
              (std::vector<uint32_t>{1, 1301, 0, 0, 0, 2, 1302, 0, 0, 0, 4, 1304, 1, 1, 0}));
    // 4118: second and third words from the halftoning sub-items.
    EXPECT_EQ(records(4118),
              (std::vector<uint32_t>{1, 1401, 0, 0, 0, 2, 1402, 0, 0, 1, 3, 1403, 0, 0, 0}));
    // The kind without resource texts: the text id is 0 in both records, and the default mark is
    // still set on the first.
    EXPECT_EQ(records(4116), (std::vector<uint32_t>{1, 0, 0, 0, 1, 2, 0, 0, 0, 0}));
    // 20 bytes a value, or 2 with that size.
    uint32_t need = 0;
    // Four records of 20 bytes need 80, so 79 is the largest size that must fail.
    EXPECT_EQ(VPD_AccessDrvDataBase(4108, c.get(), 79, nullptr, &need), VPD_BUFFER_SMALL);
    EXPECT_EQ(need, 80u);
    // Too few numeric parameters.
    Ctx four(4), eight(8), q(28);
    // Each count here is below what its item reads. The 29 numbers of c were enough for 4108 and
    // 4118 above.
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 4108, four.get()).code, VPD_NO_NUMBER);
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 4118, eight.get()).code, VPD_NO_NUMBER);
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 4112, q.get()).code, VPD_NO_NUMBER);
}

// Command items join the bytes of several cells into one answer. Parameter-set items pick four
// records by numeric keys and lay them one behind the other.
TEST_F(DepDb, CommandItemsAndParameterSets) {
    Ctx c(31);
    c.set(5, 278).set(29, 21000).set(30, 29700);
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 4120, c.get()).bytes,
              (std::vector<uint8_t>{0x1B, 0x40, 0x1B, 0x28, 0x47, 0x01, 0x00, 0x01}));
    uint32_t need = 0;
    EXPECT_EQ(VPD_AccessDrvDataBase(4121, c.get(), 14, nullptr, &need), VPD_BUFFER_SMALL);
    // Two bytes and then a sequence of 13, the length item 0x1006 has. Its bytes 0 and 2, 0x1B and
    // 0x70, therefore turn up at 2 and 4. The size has to be the sum over the joined cells,
    // generated ones included.
    EXPECT_EQ(need, 15u);
    const Result feed = Ask(VPD_AccessDrvDataBase, 4121, c.get());
    ASSERT_EQ(feed.bytes.size(), 15u);
    EXPECT_EQ(feed.bytes[2], 0x1B);
    EXPECT_EQ(feed.bytes[4], 0x70);
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 4122, c.get()).code, VPD_NO_ANSWER);

    Ctx p(10);
    // Five numbers for the five keys of a dwParmTable entry. The highest index read is 9, hence
    // the ten numbers.
    p.set(4, 1).set(9, 2).set(5, 1).set(8, 2).set(6, 1);
    const Result set = Ask(VPD_AccessDrvDataBase, 4126, p.get());
    ASSERT_EQ(set.code, VPD_OK);
    ASSERT_EQ(set.bytes.size(), 192u);
    // The record sizes 48, 40, 36 and 48 make 12, 10, 9 and 12 words, so the records start at
    // words 0, 12, 22 and 31 and the last ends at 42. The checks take the first word of each
    // record, and the last of the first and fourth.
    const std::vector<uint32_t> w = Words(set.bytes);
    EXPECT_EQ(w[0], 101u);
    EXPECT_EQ(w[11], 112u);
    EXPECT_EQ(w[12], 121u);
    EXPECT_EQ(w[22], 131u);
    EXPECT_EQ(w[31], 141u);
    EXPECT_EQ(w[42], 152u);
    // The records fill 172 of the 192 bytes; words 43 to 47 are left over and the last must be
    // zero.
    EXPECT_EQ(w[47], 0u);
    // No entry has this key, which is no answer rather than an error in the tables.
    p.set(9, 7);
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 4126, p.get()).code, VPD_NO_ANSWER);
    Ctx nine(9);
    EXPECT_EQ(Ask(VPD_AccessDrvDataBase, 4126, nine.get()).code, VPD_NO_NUMBER);
}

// Inconsistent tables end the walk with -1: a cycle, and indexes out of
// range in every table the walk reads.
TEST_F(DepDb, InconsistentTables) {
    using orvl::depdb::AccessRange;
    Ctx c(40);
    uint8_t buf[256];
    uint32_t n = 0;
    const Tables& cyc = orvl::depdb::CycleTables();
    EXPECT_EQ(AccessRange(cyc, 2, 1, 0xFFF, c.get(), sizeof buf, buf, &n), VPD_BAD_TABLES);
    // The same tables still answer an id whose walk does not reach the cycle.
    EXPECT_EQ(AccessRange(cyc, 3, 1, 0xFFF, c.get(), sizeof buf, buf, &n), VPD_OK);

    const Tables& fam = orvl::depdb::FamilyTables();
    std::vector<uint32_t> cells(fam.cellTree.begin(), fam.cellTree.end());
    std::vector<uint32_t> keyIndex(fam.keyIndex.begin(), fam.keyIndex.end());
    // Runs id 2 over the family's tables with changed copies of the cells and key indexes. The
    // spans in t point into the local vectors, so they are set after the change and the access has
    // to finish before the lambda returns.
    auto with = [&](auto change) {
        std::vector<uint32_t> cc = cells, kk = keyIndex;
        Tables t = fam;
        change(cc, kk);
        t.cellTree = cc;
        t.keyIndex = kk;
        return AccessRange(t, 2, 1, 0xFFF, c.get(), sizeof buf, buf, &n);
    };
    // Cell number of the first key's root, which the changes below take to be that of id 2. A cell
    // is two words, so its words are at root2 * 2 and the one after.
    const size_t root2 = keyIndex[0];
    // The key table points past the tree.
    EXPECT_EQ(with([](auto&, auto& k) { k[0] = 0xFFFFFF; }), VPD_BAD_TABLES);
    // A leaf's data past its pool.
    EXPECT_EQ(with([&](auto& cc, auto&) { cc[root2 * 2] = (7u << 24) | 0xFFFFF0; }),
              VPD_BAD_TABLES);
    // A list whose members lie past the tree.
    EXPECT_EQ(with([&](auto& cc, auto&) {
                  // The list starts at the last cell and claims five members, so four of them
                  // would lie past the end.
                  cc[root2 * 2] = (8u << 24) | uint32_t(cells.size() / 2 - 1);
                  cc[root2 * 2 + 1] = 5;
              }),
              VPD_BAD_TABLES);
    // An unknown cell type.
    EXPECT_EQ(with([&](auto& cc, auto&) { cc[root2 * 2] = 30u << 24; }), VPD_BAD_TABLES);
    // A range case whose bounds lie past the 32-bit pool.
    const uint32_t item1003 =
        keyIndex[std::find(fam.keyId.begin(), fam.keyId.end(), 0x1003) - fam.keyId.begin()];
    // Item 0x1003 is a switch over number 3. Its first member tests for equality and the second,
    // at firstCase + 1, is the range case to spoil.
    std::vector<uint32_t> cc = cells;
    const uint32_t firstCase = cc[item1003 * 2] & 0xFFFFFF;
    // The upper half of a cell's second word is its key, which for a range case is the place of
    // its bounds. The lower half, the member count, is kept.
    cc[(firstCase + 1) * 2 + 1] = 0xFFFF0000u | (cc[(firstCase + 1) * 2 + 1] & 0xFFFF);
    Tables t = fam;
    t.cellTree = cc;
    Ctx q(4);
    // The value must miss the first case, which takes 1, or the walk would never look at the
    // spoiled bounds.
    q.set(3, 2);
    EXPECT_EQ(AccessRange(t, 0x1003, 0x1001, 0x1FFF, q.get(), sizeof buf, buf, &n), VPD_BAD_TABLES);
}

TEST_F(DepDb, Replicas) {
    // Kinds run from 0 to 5, so 6 is the first one refused.
    EXPECT_EQ(allocReplicaQCB(6, nullptr), nullptr);
    // 60 numbers are more than the largest room of 57, and two strings are fewer than the rooms of
    // 5 and 6, so both cutting and filling up are tested.
    Ctx src(60, {"EN", "x"});
    for (int i = 0; i < 60; ++i)
        src.set(size_t(i), i + 100);
    src.c.printer = 77;
    const struct {
        uint32_t kind, numbers, strings;
    } rooms[] = {{0, 1, 1}, {1, 57, 0}, {2, 10, 5}, {3, 1, 0}, {4, 3, 0}, {5, 13, 6}};
    for (const auto& r : rooms) {
        VPDContext* rep = allocReplicaQCB(r.kind, src.get());
        ASSERT_NE(rep, nullptr);
        EXPECT_EQ(rep->printer, 77u);
        EXPECT_EQ(rep->numberCount, r.numbers);
        EXPECT_EQ(rep->stringCount, r.strings);
        // Number i is i + 100, so the last one copied tells whether the room was filled to its
        // end: 156 for the room of 57.
        EXPECT_EQ(rep->numbers[r.numbers - 1], int32_t(100 + r.numbers - 1));
        if (r.strings >= 2) {
            EXPECT_STREQ(rep->strings[1], "x");
            // The block is zeroed when allocated, so string places the source does not fill read
            // as null.
            EXPECT_EQ(rep->strings[r.strings - 1], nullptr); // past the source's two
        }
        freeReplicaQCB(rep);
    }
}
