// Working files and commit temporaries are found by their names: writing a
// document and deleting another in a folder of many files reads no folder
// once the folder has been read in this run (strace counts getdents64),
// and leftovers of the numbered and of the random form both go.
#include "datactx_fixture.h"
#include "stracecount.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace vktest;

namespace {

std::string stem_of(ObjectId id) {
    char name[32];
    std::snprintf(name, sizeof name, "_j%6.6x", ObjIdSerial(id));
    return name;
}

// Run by DataLeftovers.WriteAndDeleteReadNoFolder under strace.
TEST_F(DataTest, LeftoversHelperWritesAndDeletes) {
    if (!std::getenv("ORVL_LEFTOVERS_HELPER"))
        GTEST_SKIP() << "run by DataLeftovers.WriteAndDeleteReadNoFolder";
    const Page page = make_page(64, 10, 21);
    ObjectId a = 0, b = 0, c = 0;
    for (ObjectId* id : {&a, &b, &c}) {
        StoreHandle h = open_new(OBJ_CLASS_DOCUMENT, 15);
        ASSERT_EQ(SM_OK, SM_OVObjGetId(nullptr, h, id));
        put_record(h, 1, page.width, page.height);
        ASSERT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, OBJID_IN_BOX));
        ASSERT_EQ(SM_OK, write_through(h, 64, 1, 3, page.bits));
        SM_OVObjCloseObject(nullptr, h);
    }
    // The store starts anew: its start sweeps the data tree, and what is
    // left after is found when the folder is first read in this run.
    ASSERT_EQ(SM_OK, SM_OVObjShutdown());
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    std::string dir;
    for (auto& e : std::filesystem::recursive_directory_iterator(server_dir() + "/Root"))
        if (e.path().filename() == stem_of(a) + ".qcd")
            dir = e.path().parent_path().string();
    ASSERT_TRUE(std::filesystem::exists(dir + "/" + stem_of(b) + ".qcd"));
    for (int i = 0; i < 5000; ++i)
        orvltest::write_file(dir + "/other" + std::to_string(i), "");
    // Left by a killed process: b's working files of both forms and a
    // commit temporary in a numbered place; c's stays, c is not touched.
    const std::vector<std::string> gone = {
        dir + "/" + stem_of(b) + "~2.tif",      dir + "/" + stem_of(b) + "~c1.dat",
        dir + "/" + stem_of(b) + "~Qw12Er.tif", dir + "/" + stem_of(a) + "~Ab12Cd.tif",
        dir + "/." + stem_of(a) + ".qcd.5",     dir + "/." + stem_of(a) + ".qcd.k2m4p6r8"};
    const std::string stays = dir + "/" + stem_of(c) + "~Zz99Yy.tif";
    for (const std::string& f : gone)
        orvltest::write_file(f, "left");
    orvltest::write_file(stays, "left");

    // The folder is read once in this run: a first write of a.
    StoreHandle h = open_id(a, SM_RIGHT_READ | SM_RIGHT_WRITE);
    ASSERT_EQ(SM_OK, write_through(h, 64, 1, 2, page.bits));
    SM_OVObjCloseObject(nullptr, h);
    orvltest::trace_mark("/--again--");
    h = open_id(a, SM_RIGHT_READ | SM_RIGHT_WRITE);
    ASSERT_EQ(SM_OK, write_through(h, 64, 1, 2, page.bits));
    SM_OVObjCloseObject(nullptr, h);
    h = open_id(b, SM_RIGHT_DELETE);
    ASSERT_EQ(SM_OK, SM_OVObjDeleteObject(nullptr, h));
    ASSERT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
    orvltest::trace_mark("/--done--");

    for (const std::string& f : gone)
        EXPECT_FALSE(std::filesystem::exists(f)) << f;
    EXPECT_TRUE(std::filesystem::exists(stays));
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + stem_of(b) + ".qcd"));
    h = open_id(a, SM_RIGHT_READ);
    uint16_t code = 0;
    EXPECT_TRUE(read_through(h, 64, 1, &code) == page.bits);
    EXPECT_EQ(SM_OK, code);
    SM_OVObjCloseObject(nullptr, h);
}

TEST(DataLeftovers, WriteAndDeleteReadNoFolder) {
    ASSERT_TRUE(orvltest::have_program("strace"));
    const orvltest::TraceRun r = orvltest::run_self_traced(
        "DataTest.LeftoversHelperWritesAndDeletes", "getdents64,access", "ORVL_LEFTOVERS_HELPER");
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("[  PASSED  ] 1 test")) << r.out;
    const std::vector<int> reads =
        orvltest::count_between_marks(r.trace, "getdents64", {"--again--", "--done--"});
    EXPECT_NE(-1, reads[2]) << "both marks in the trace";
    EXPECT_GT(reads[0], 0);
    EXPECT_EQ(0, reads[1]);
}

} // namespace
