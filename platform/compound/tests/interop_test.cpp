// Our files judged by outside readers (olefile, strictly, and libgsf's gsf),
// and files written by outside tools read by us.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <sstream>

#include "cfb_test_util.h"
#include "testsupport.h"

using namespace cfbtest;
using cf::Status;
namespace m = cf::mode;

namespace {

// Compares the whole dump, so a missing or an extra element fails as well as wrong data. It does
// not end the calling test, and the reader's error text appears only on a mismatch.
void expect_olefile_agrees(const std::string& f, const Tree& tree) {
    std::string err;
    auto got = ole_dump(f, &err);
    EXPECT_EQ(got, expected_dump(tree)) << err;
}

} // namespace

TEST(CompoundInterop, OlefileReadsSmallAndLargeStreamsAndStorages) {
    orvltest::TempDir dir;
    // The sizes sit around the 4096 cutoff: Edge, at 4095 bytes, still belongs in the mini stream,
    // while Big, at 4096, gets sectors of its own. Bigger takes 586 sectors, more than four FAT
    // sectors can describe, and Empty has no data at all.
    Tree tree{{"DocHeader", pattern(248, 1)},      {"DocInternal", pattern(12, 2)},
              {"Page0/PageData", "/x/doc_P0.dpg"}, {"Page0/PageHdr", pattern(48, 3)},
              {"Page1/PageHdr", pattern(48, 4)},   {"Big", pattern(4096, 5)},
              {"Bigger", pattern(300000, 6)},      {"Empty", ""},
              {"Edge", pattern(4095, 7)}};
    std::string f = dir.file("ours.cfb");
    ASSERT_EQ(write_tree(f, tree), Status::Ok);
    expect_olefile_agrees(f, tree);
}

TEST(CompoundInterop, ManyEntriesSpanManyDirectorySectors) {
    orvltest::TempDir dir;
    Tree tree;
    // The streams of this test stay below the cutoff, the largest being 36 * 37 = 1332 bytes, so
    // their data shares the mini stream.
    for (int p = 0; p < 40; ++p)
        for (const char* item : {"PageData", "PageHdr", "PageTimes"})
            tree["Page" + std::to_string(p) + "/" + item] = pattern(20 + p, unsigned(p));
    for (int i = 0; i < 37; ++i)
        tree["loose" + std::to_string(i)] = pattern(size_t(i) * 37, unsigned(i));
    std::string f = dir.file("many.cfb");
    ASSERT_EQ(write_tree(f, tree), Status::Ok);
    // 1 + 40 + 120 + 37 entries: about 50 directory sectors.
    expect_olefile_agrees(f, tree);
    Tree back;
    ASSERT_EQ(read_file_tree(f, &back), Status::Ok);
    // Goes by the streams written, because the tree read back also has an entry for each storage,
    // such as "Page0/".
    for (const auto& [k, v] : tree)
        EXPECT_EQ(back[k], v) << k;
}

// More than 109 FAT sectors need DIFAT sectors: a stream of about 7.5 MB.
TEST(CompoundInterop, FileBeyondHeaderDifatUsesDifatSectors) {
    orvltest::TempDir dir;
    // 7600000 bytes take 14844 sectors and so at least 116 FAT sectors, seven more than the header
    // has slots for.
    Tree tree{{"Huge", pattern(7600000, 11)}, {"Small", "tail"}};
    std::string f = dir.file("huge.cfb");
    ASSERT_EQ(write_tree(f, tree), Status::Ok);
    std::string raw = orvltest::read_file(f);
    EXPECT_GT(get32(raw, 0x2C), 109u);        // FAT sectors
    EXPECT_GE(get32(raw, 0x48), 1u);          // DIFAT sectors
    // 0xFFFFFFFE is the end-of-chain mark, which would mean that there is no DIFAT sector.
    EXPECT_NE(get32(raw, 0x44), 0xFFFFFFFEu); // first DIFAT sector
    expect_olefile_agrees(f, tree);
    Tree back;
    ASSERT_EQ(read_file_tree(f, &back), Status::Ok);
    // On a mismatch EXPECT_EQ would print both strings of 7.6 MB.
    EXPECT_TRUE(back["Huge"] == tree["Huge"]);
    EXPECT_EQ(back["Small"], "tail");
}

TEST(CompoundInterop, GsfListsAndCatsOurFile) {
    // A missing tool fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    if (!orvltest::have_program("gsf"))
        GTEST_FAIL() << "scripts/deps.sh installs it: gsf not installed";
    orvltest::TempDir dir;
    Tree tree{{"DocHeader", "header bytes"},
              {"Page0/PageData", "/docs/a_P0.dpg"},
              {"Page0/Large", pattern(10000, 8)}};
    std::string f = dir.file("g.cfb");
    ASSERT_EQ(write_tree(f, tree), Status::Ok);
    auto list = orvltest::run({"gsf", "list", f});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    // Each line: kind, (time), size, path.
    std::map<std::string, std::string> seen;
    // Kind is taken from the front of a line, path and size from its end, so a time column in
    // between does no harm: "f 12 DocHeader" gives seen["DocHeader"] = "f 12". Words are split at
    // blanks, so the paths in this test must not contain any.
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;)
            w.push_back(x);
        // Lines with fewer than three words are no element lines and are passed over.
        if (w.size() >= 3)
            seen[w.back()] = w.front() + " " + w[w.size() - 2];
    }
    EXPECT_EQ(seen["DocHeader"], "f 12") << list.out;
    // Storages are listed with kind d and size 0.
    EXPECT_EQ(seen["Page0"], "d 0") << list.out;
    EXPECT_EQ(seen["Page0/PageData"], "f 14") << list.out;
    EXPECT_EQ(seen["Page0/Large"], "f 10000") << list.out;
    for (const auto& [path, data] : tree) {
        // The listing shows names and sizes; this compares the bytes themselves, including a
        // stream inside a storage.
        auto cat = orvltest::run({"gsf", "cat", f, path});
        ASSERT_EQ(cat.exit_code, 0) << path << cat.err;
        EXPECT_TRUE(cat.out == data) << path;
    }
}

TEST(CompoundInterop, WeReadWhatGsfCreates) {
    if (!orvltest::have_program("gsf"))
        GTEST_FAIL() << "scripts/deps.sh installs it: gsf not installed";
    orvltest::TempDir dir;
    std::string src = dir.file("src");
    // The folders have to exist before put() writes files into them.
    std::filesystem::create_directories(src + "/sub/deeper");
    Tree want;
    // Writes a file and records what we expect to read for it, so the two cannot drift apart. The
    // expected path starts with "src/" because the folder handed to gsf becomes a storage itself.
    auto put = [&](const std::string& rel, const std::string& data) {
        orvltest::write_file(src + "/" + rel, data);
        want["src/" + rel] = data;
    };
    put("a.txt", "hello");
    // 4000 bytes stay in the mini stream; the 150000 of big.bin below need a FAT chain.
    put("mini.bin", pattern(4000, 1));
    put("sub/big.bin", pattern(150000, 2));
    put("sub/deeper/z", pattern(64, 3));
    // Sizes run from 0 to 2900, so f0 also covers an empty stream.
    for (int i = 0; i < 30; ++i)
        put("sub/f" + std::to_string(i), pattern(size_t(i) * 100, unsigned(i)));
    // The tree read back names each storage with a trailing slash and empty data, so the folders
    // have to be listed for the full comparison below.
    want["src/"] = "";
    want["src/sub/"] = "";
    want["src/sub/deeper/"] = "";
    std::string f = dir.file("gsf.ole");
    auto made = orvltest::run({"gsf", "createole", f, src});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    Tree back;
    ASSERT_EQ(read_file_tree(f, &back), Status::Ok);
    EXPECT_EQ(back, want);
}

// olefile rewrites a stream in place (same size); we read its change, and our
// commit of that file is again acceptable to olefile.
TEST(CompoundInterop, WeReadStreamsOlefileRewrote) {
    orvltest::TempDir dir;
    // One stream on each side of the 4096 cutoff, so olefile changes both the mini stream and
    // ordinary sectors.
    Tree tree{{"Small", std::string(100, 'a')}, {"Dir/Large", std::string(5000, 'b')}};
    std::string f = dir.file("w.cfb");
    ASSERT_EQ(write_tree(f, tree), Status::Ok);
    std::string small_hex, large_hex;
    // The new content travels as hex on the command line: 7a is 'z', and 79 below is 'y'.
    for (int i = 0; i < 100; ++i)
        small_hex += "7a";
    for (int i = 0; i < 5000; ++i)
        large_hex += "79";
    std::string script = std::string(ORVL_TEST_DIR) + "/tests/ole_dump.py";
    auto r1 = orvltest::run({orvltest::kPython, script, f, "--write", "Small", small_hex});
    ASSERT_EQ(r1.exit_code, 0) << r1.err;
    auto r2 = orvltest::run({orvltest::kPython, script, f, "--write", "Dir/Large", large_hex});
    ASSERT_EQ(r2.exit_code, 0) << r2.err;
    Tree back;
    ASSERT_EQ(read_file_tree(f, &back), Status::Ok);
    EXPECT_EQ(back["Small"], std::string(100, 'z'));
    EXPECT_EQ(back["Dir/Large"], std::string(5000, 'y'));

    std::unique_ptr<cf::Storage> root;
    ASSERT_EQ(cf::open_file(f, m::ReadWrite | m::ShareExclusive | m::Transacted, &root),
              Status::Ok);
    ASSERT_EQ(write_stream(*root, "Added", "new"), Status::Ok);
    ASSERT_EQ(root->commit(), Status::Ok);
    // Gives up the exclusive handle before olefile opens the file.
    root.reset();
    Tree want{
        {"Small", std::string(100, 'z')}, {"Dir/Large", std::string(5000, 'y')}, {"Added", "new"}};
    expect_olefile_agrees(f, want);
}

// One file changed and committed again and again, each state judged by
// olefile: streams crossing the mini-stream cutoff both ways (4095, exactly
// 4096, back to a few bytes and to nothing), elements destroyed and renamed,
// names of 31 characters and names that only the format's upper-casing
// orders (the sibling order is checked by the dump).
TEST(CompoundInterop, FileChangedOverManyCommitsStaysValid) {
    orvltest::TempDir dir;
    std::string f = dir.file("evolve.cfb");
    // The format's name field has 32 UTF-16 units, one of them for the terminator, so 31
    // characters are the most a name can have.
    const std::string long_a(31, 'a');
    const std::string long_b = std::string(30, 'B') + "c";
    Tree want{{"Grow", "tiny"},
              {"Page0/PageData", "/d/x_P0.dpg"},
              {"Page1/PageData", "/d/x_P1.dpg"},
              {long_a, pattern(31, 1)},
              {"Page1/" + long_b, pattern(100, 2)},
              // Same length, ordered by their upper-cased forms: Z, \u00dd,
              // \u0178 (of \u00ff) and \u039c (of the micro sign \u00b5).
              {"z1", "z"},
              {"\u00b51", "micro"},
              {"\u00dd1", "y acute"},
              {"\u00ff1", "y diaeresis"}};
    ASSERT_EQ(write_tree(f, want), Status::Ok);
    expect_olefile_agrees(f, want);

    // Each step has its own open, write and commit, so it starts from what the step before left on
    // disk. The repeated 4096 and 4095 are reached once while growing and once while shrinking.
    struct Step {
        std::string stream;
        size_t size;
    } steps[] = {{"Grow", 4095}, {"Grow", 4096}, {"Grow", 9000}, {"Grow", 4096},
                 {"Grow", 4095}, {"Grow", 10},   {"Grow", 0},    {"Grow", 5000}};
    // Changes with each step, so old content left behind by a step of the same size cannot pass
    // for the new.
    unsigned seed = 10;
    for (const Step& s : steps) {
        std::unique_ptr<cf::Storage> root;
        ASSERT_EQ(cf::open_file(f, m::ReadWrite | m::ShareExclusive | m::Transacted, &root),
                  Status::Ok);
        std::unique_ptr<cf::Stream> st;
        ASSERT_EQ(root->open_stream(u(s.stream), m::ReadWrite | m::ShareExclusive, &st),
                  Status::Ok);
        std::string data = pattern(s.size, seed++);
        // Sets the exact length first. Writing alone would leave a tail when the stream shrinks,
        // as from 4095 bytes to 10.
        ASSERT_EQ(st->set_size(s.size), Status::Ok);
        size_t done = 0;
        // For size 0 this writes nothing and must still answer Ok.
        ASSERT_EQ(st->write(data.data(), data.size(), &done), Status::Ok);
        st.reset();
        ASSERT_EQ(root->commit(), Status::Ok);
        // The exclusive handle has to go before olefile and read_file_tree open the file.
        root.reset();
        // The other streams stay in the expectation, so each step also shows that they came
        // through the commit unharmed.
        want[s.stream] = data;
        SCOPED_TRACE("size " + std::to_string(s.size));
        expect_olefile_agrees(f, want);
        Tree back;
        ASSERT_EQ(read_file_tree(f, &back), Status::Ok);
        EXPECT_TRUE(back[s.stream] == data);
    }

    // Destroy a page, rename the later one down, rename with another case.
    {
        std::unique_ptr<cf::Storage> root;
        ASSERT_EQ(cf::open_file(f, m::ReadWrite | m::ShareExclusive | m::Transacted, &root),
                  Status::Ok);
        // Elements are found whatever the case of the name, and a storage takes its content with
        // it. This also frees the name Page0 for the rename that follows.
        ASSERT_EQ(root->destroy_element(u"page0"), Status::Ok);
        ASSERT_EQ(root->rename_element(u"PAGE1", u"Page0"), Status::Ok);
        // Old and new name differ in case alone, so a search for the new name finds the element
        // itself; that must not count as a clash.
        ASSERT_EQ(root->rename_element(u(long_a), u(std::string(31, 'A'))), Status::Ok);
        ASSERT_EQ(root->destroy_element(u"\u00dd1"), Status::Ok);
        ASSERT_EQ(root->commit(), Status::Ok);
    }
    // Applies the same edits to the expected tree. The loop reads `want` and fills `after`, so the
    // streams moved to Page0/ are not caught by the rule that drops the old Page0/.
    Tree after;
    for (const auto& [k, v] : want) {
        if (k.rfind("Page0/", 0) == 0 || k == "\u00dd1")
            continue;
        if (k.rfind("Page1/", 0) == 0)
            after["Page0/" + k.substr(6)] = v;
        else if (k == long_a)
            after[std::string(31, 'A')] = v;
        else
            after[k] = v;
    }
    expect_olefile_agrees(f, after);
    Tree back;
    ASSERT_EQ(read_file_tree(f, &back), Status::Ok);
    // Our reader lists storages too, while the olefile comparison above takes the streams alone.
    Tree with_dirs = after;
    with_dirs["Page0/"] = "";
    EXPECT_EQ(back, with_dirs);
}

// Class ids of the root and of a storage below it, as olefile reads them;
// they survive a reopen and a later commit, and a read-only handle may not
// change them.
TEST(CompoundInterop, OlefileReadsTheClassIdsWeSet) {
    orvltest::TempDir dir;
    const std::string f = dir.file("clsid.cfb");
    // 56616700-C154-11CE-8553-00AA00A1F95B as stored (first three fields
    // little-endian), and a plain byte run for the storage.
    const std::array<uint8_t, 16> root_id{0x00, 0x67, 0x61, 0x56, 0x54, 0xC1, 0xCE, 0x11,
                                          0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B};
    // The bytes 0x10 to 0x1F are all different, so a swapped one shows. The first three fields are
    // printed from little-endian: 10 11 12 13 reads as 13121110, while the last eight bytes keep
    // their order.
    std::array<uint8_t, 16> sub_id;
    for (size_t i = 0; i < sub_id.size(); ++i)
        sub_id[i] = uint8_t(0x10 + i);
    {
        std::unique_ptr<cf::Storage> root, sub;
        ASSERT_EQ(cf::create_file(f, m::ReadWrite | m::ShareExclusive | m::Create, &root),
                  Status::Ok);
        ASSERT_EQ(root->set_class(root_id), Status::Ok);
        ASSERT_EQ(root->create_storage(u"Sub", m::ReadWrite | m::ShareExclusive, &sub), Status::Ok);
        ASSERT_EQ(sub->set_class(sub_id), Status::Ok);
        ASSERT_EQ(write_stream(*sub, "S", "data"), Status::Ok);
        sub.reset();
        // Asks for the commit explicitly, because it gives a status to check, which the handle's
        // going away does not.
        ASSERT_EQ(root->commit(), Status::Ok);
    }
    // Prints the root's id first and then Sub's; the expected text relies on this order.
    const char* script = R"(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
print(ole.root.clsid)
print(ole.getclsid('Sub'))
)";
    auto r = orvltest::run({orvltest::kPython, "-c", script, f});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "56616700-C154-11CE-8553-00AA00A1F95B\n"
                     "13121110-1514-1716-1819-1A1B1C1D1E1F\n");

    // Reopened: both ids read back; another commit keeps them.
    {
        std::unique_ptr<cf::Storage> root, sub;
        ASSERT_EQ(cf::open_file(f, m::ReadWrite | m::ShareExclusive | m::Transacted, &root),
                  Status::Ok);
        std::array<uint8_t, 16> got{};
        ASSERT_EQ(root->get_class(&got), Status::Ok);
        EXPECT_EQ(got, root_id);
        ASSERT_EQ(root->open_storage(u"Sub", m::ReadWrite | m::ShareExclusive, &sub), Status::Ok);
        ASSERT_EQ(sub->get_class(&got), Status::Ok);
        EXPECT_EQ(got, sub_id);
        EXPECT_EQ(sub->get_class(nullptr), Status::InvalidArgument);
        sub.reset();
        // Gives the commit a real change to write, so the ids have to be carried over into the new
        // state.
        ASSERT_EQ(write_stream(*root, "More", "x"), Status::Ok);
        ASSERT_EQ(root->commit(), Status::Ok);
    }
    r = orvltest::run({orvltest::kPython, "-c", script, f});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "56616700-C154-11CE-8553-00AA00A1F95B\n"
                     "13121110-1514-1716-1819-1A1B1C1D1E1F\n");

    std::unique_ptr<cf::Storage> ro;
    ASSERT_EQ(cf::open_file(f, m::Read | m::ShareDenyWrite, &ro), Status::Ok);
    EXPECT_EQ(ro->set_class(sub_id), Status::AccessDenied);
    std::array<uint8_t, 16> got{};
    // The refused call must also have left the old id in place.
    ASSERT_EQ(ro->get_class(&got), Status::Ok);
    EXPECT_EQ(got, root_id);
}
