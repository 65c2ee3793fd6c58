// Temporaries of killed commits are found by their names: a writable open
// in a folder of many files reads no folder (strace counts getdents64),
// and leftovers of the numbered and of the older random form both go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "cfb_test_util.h"
#include "compound/compound.h"
#include "compound/file_io.h"
#include "stracecount.h"
#include "testsupport.h"

using namespace cfbtest;
using cf::Status;
namespace m = cf::mode;

namespace {

bool open_for_writing(const std::string& f) {
    std::unique_ptr<cf::Storage> root;
    if (cf::open_file(f, m::ReadWrite | m::ShareExclusive | m::Transacted, &root) != Status::Ok)
        return false;
    return write_stream(*root, "S", "new") == Status::Ok && root->commit() == Status::Ok;
}

// Run by StaleTemps.WritableOpenReadsNoFolder under strace: one writable
// open in the folder, then another between two marks.
TEST(StaleTempsHelper, SecondWritableOpen) {
    const char* dir = std::getenv("ORVL_STALE_TEMPS_DIR");
    if (!dir)
        GTEST_SKIP() << "run by StaleTemps.WritableOpenReadsNoFolder";
    ASSERT_TRUE(open_for_writing(std::string(dir) + "/a.cfb"));
    orvltest::trace_mark("/--second-open--");
    ASSERT_TRUE(open_for_writing(std::string(dir) + "/b.cfb"));
    orvltest::trace_mark("/--done--");
}

TEST(StaleTemps, WritableOpenReadsNoFolder) {
    ASSERT_TRUE(orvltest::have_program("strace"));
    orvltest::TempDir dir;
    for (const char* f : {"a.cfb", "b.cfb", "c.cfb"})
        ASSERT_EQ(write_tree(dir.file(f), {{"S", "old"}}), Status::Ok);
    for (int i = 0; i < 5000; ++i)
        orvltest::write_file(dir.file("doc" + std::to_string(i) + ".cfb"), "");
    // Left by killed writers: b's in a numbered place and in the random
    // form; c's random one stays, since c is not opened.
    const std::vector<std::string> gone = {".b.cfb.3", ".b.cfb.0", ".b.cfb.qwerty12"};
    for (const std::string& f : gone)
        orvltest::write_file(dir.file(f), "left");
    orvltest::write_file(dir.file(".c.cfb.abcdefgh"), "left");
    orvltest::write_file(dir.file(".b.cfb.8"), "not a temporary"); // beyond the places
    const orvltest::TraceRun r = orvltest::run_self_traced(
        "StaleTempsHelper.*", "getdents64,access", "ORVL_STALE_TEMPS_DIR", dir.path());
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    const std::vector<int> reads =
        orvltest::count_between_marks(r.trace, "getdents64", {"--second-open--", "--done--"});
    EXPECT_NE(-1, reads[2]) << "both marks in the trace";
    EXPECT_GT(reads[0], 0) << "the first open in the folder reads it once";
    EXPECT_EQ(0, reads[1]);
    for (const std::string& f : gone)
        EXPECT_FALSE(std::filesystem::exists(dir.file(f))) << f;
    EXPECT_TRUE(std::filesystem::exists(dir.file(".c.cfb.abcdefgh")));
    EXPECT_TRUE(std::filesystem::exists(dir.file(".b.cfb.8")));
    Tree t;
    ASSERT_EQ(read_file_tree(dir.file("b.cfb"), &t), Status::Ok);
    EXPECT_EQ(t["S"], "new");
}

// Writers at once take the numbered places in order, and a writer finding
// every place taken makes a temporary of the random form.
TEST(StaleTemps, PlacesInOrderThenTheRandomForm) {
    orvltest::TempDir dir;
    const std::string f = dir.file("busy.cfb");
    std::vector<int> fds;
    std::vector<std::string> names;
    for (int i = 0; i <= cf::io::kTempPlaces; ++i) {
        int fd = -1;
        std::string tmp;
        ASSERT_EQ(cf::io::create_temp_beside(f, &fd, &tmp), Status::Ok);
        fds.push_back(fd);
        names.push_back(cf::io::base_of(tmp));
    }
    for (int i = 0; i < cf::io::kTempPlaces; ++i)
        EXPECT_EQ(".busy.cfb." + std::to_string(i), names[size_t(i)]);
    const std::string last = names.back();
    EXPECT_EQ(std::string(".busy.cfb.").size() + 8, last.size()) << last;
    for (const std::string& n : names)
        EXPECT_TRUE(cf::io::is_temp_name_of(n, "busy.cfb")) << n;
    // Live writers keep theirs.
    cf::io::remove_stale_temps(f);
    for (const std::string& n : names)
        EXPECT_TRUE(std::filesystem::exists(dir.file(n))) << n;
    for (int fd : fds)
        ::close(fd);
    cf::io::remove_stale_temps(f);
    for (int i = 0; i < cf::io::kTempPlaces; ++i)
        EXPECT_FALSE(std::filesystem::exists(dir.file(names[size_t(i)]))) << names[size_t(i)];
}

} // namespace
