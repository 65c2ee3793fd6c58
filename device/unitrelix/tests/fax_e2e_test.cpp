// Faxes end to end without the desktop: the job executor (its entries, as
// the device host calls them) against the real document server, with the
// device module on the emulator. A 3-page fax job filed in the Out Box
// reaches the emulator's outbox as one G4 TIFF with the document's pixels;
// a call no one answers ends the job with the executor's code for it.
#include "fax_e2e_support.h"
#include "fax_pages.h"

#include "attrstash/attrstash.h"
#include "childproc.h"
#include "deviceshim/deviceshim.h"
#include "jobrunner/jobrunner.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "remoteobj/remoteobj.h"
#include "serverhost.h"
#include "serverobjects.h"
#include "testsupport.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using namespace unitrelix_test;

namespace {

using orvltest::eventually;
using orvltest::le32;

class FaxEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        WrtProfileInt("Job Execution", "Server Poll Interval", 5000);
        WrtProfileInt("Job Execution", "MFD Poll Interval", 1000);
        WrtProfileString("Debug Log", "Enable", "1");
        WrtProfileString("Debug Log/MfdRelix", "Enable", "1");
        WrtProfileString("Debug Log/MfdRelix", "Log File", "relix.log");
        ASSERT_NE(orvltest::start_server_host(server), 0u) << "the server did not start";
        // Replies may take long on a loaded machine: 30 s of real time on
        // this test's fast clock, for the executor and the desktop client.
        WrtProfileInt("Object API", "Timeout", 1500);
        ASSERT_EQ(AS_OK, ASInitialize());
        ASSERT_EQ(AS_OK, ASOpenObject("Device", &attr));
        const uint32_t memory = 0;
        ASWriteAttribute(attr, 11102, 0, 3, 4, &memory); // PC on: to memory
        ASWriteAttribute(attr, 11103, 0, 3, 4, &memory); // PC off: to memory
        ASSERT_TRUE(StartEmulator("XD-SV1", "L", state.path()));
        control("fax pacing off");
        ASSERT_EQ(JOBEXEC_OK, JobExecInitialize());
        ASSERT_EQ(MFD_OK, RegisterDeviceModule());
        ASSERT_NO_FATAL_FAILURE(orvltest::connect_desk(&desk));
        ASSERT_EQ(JOBEXEC_OK, JobExecRun());
        // Connected, and the device open.
        auto value = [&](uint32_t id) {
            uint32_t v = 0;
            uint16_t len = 0;
            return ASReadAttribute(attr, id, 0, 4, nullptr, &len, &v) == AS_OK ? v : 0;
        };
        ASSERT_TRUE(eventually([&] {
            return value(10018) == 1 && value(1045) == 15; // connected, an XD-SV1 open
        }));
    }
    void TearDown() override {
        if (desk)
            NW_OVObjDisconnectServer(desk);
        NW_OVObjShutdown();
        JobExecStop();
        EXPECT_EQ(JOBEXEC_OK, JobExecShutdown());
        StopEmulator();
        ASCloseObject(attr);
        ASShutdown();
        server.reset();
    }
    std::string control(const std::string& line) {
        std::string a = EmulatorControl(line);
        EXPECT_EQ(a.rfind("OK", 0), 0u) << line << " -> " << a;
        return a;
    }
    int64_t read32(uint32_t object, uint32_t id) { return orvltest::object_u32(desk, object, id); }
    std::string read_text(uint32_t object, uint32_t id) {
        return orvltest::object_text(desk, object, id);
    }
    // The server's device object (the one the executor established).
    uint32_t device_object() {
        ObjectHandle root = 0;
        if (NW_OVObjOpenObject(desk, &root, 2, OBJ_CLASS_ROOT, OBJID_ROOT, 0, 1, 0) != 0)
            return 0;
        uint32_t id = 0, en = 0;
        if (NW_OVObjBeginEnum(desk, root, OBJ_ENUM_CHILDREN, OBJ_CLASS_DEVICE, 0, 0, 0, &en) == 0) {
            uint8_t buf[256];
            uint16_t flags = 0, n = 0, size = 0;
            if (NW_OVObjReadEnum(desk, root, en, sizeof buf, &flags, nullptr, &n, &size, buf) ==
                    0 &&
                n >= 1 && size >= 4)
                id = uint32_t(buf[0] | buf[1] << 8 | buf[2] << 16) | uint32_t(buf[3]) << 24;
            NW_OVObjEndEnum(desk, root, en);
        }
        NW_OVObjCloseObject(desk, root);
        return id;
    }
    // Files a fax job in the Out Box as a desktop client does: bilevel pages
    // at 200 dpi, the recipient's number, sub-address and password.
    uint32_t file_fax_job(const std::vector<TestPage>& pages, const std::string& number) {
        ObjectId id = 0;
        const ObjectHandle h = orvltest::open_outbox_document(desk, &id);
        for (uint32_t i = 0; i < pages.size(); ++i) {
            std::vector<uint8_t> bits;
            for (const auto& row : pages[i].rows)
                bits.insert(bits.end(), row.begin(), row.end());
            orvltest::write_bilevel_page(desk, h, i + 1, pages[i].width,
                                         uint32_t(pages[i].rows.size()), bits);
        }
        auto w32 = [&](uint32_t a, uint32_t v) {
            auto b = le32(v);
            EXPECT_EQ(0, NW_OVObjWriteAttribute(desk, h, 1, OV_TYPE_DWORD, a, 0, 4, b.data()));
        };
        auto text = [&](uint32_t a, const std::string& s) {
            EXPECT_EQ(0, NW_OVObjWriteAttribute(desk, h, 1, OV_TYPE_STRING, a, 0,
                                                uint16_t(s.size() + 1), s.c_str()));
        };
        text(1300, number);
        text(1304, "Front Desk");
        text(1322, "12 34");
        text(1323, "e2e-secret-77");
        w32(1003, 1);
        w32(1004, uint32_t(pages.size()));
        w32(1000, DEV_FUNC_SEND_FAX);
        EXPECT_EQ(0, NW_OVObjSignalEvent(desk, h, 1, 0));
        EXPECT_EQ(0, NW_OVObjCloseObject(desk, h));
        return id;
    }

    orvltest::ScopedInstance instance;
    orvltest::TempDir state;
    orvl::osglue::clock::ScopedScale scale{50};
    std::unique_ptr<orvltest::Child> server;
    ASHandle attr = nullptr;
    OBJ_CONN_HANDLE desk = nullptr;
};

TEST_F(FaxEndToEnd, ThreePageFaxJobReachesTheOutbox) {
    if (!orvltest::have_program("tiffinfo") || !orvltest::have_program("tiffcp"))
        GTEST_SKIP() << "libtiff tools missing";
    const std::vector<TestPage> pages = {make_page(1728, 200, 11), make_page(1728, 150, 12),
                                         make_page(1728, 100, 13)};
    const uint32_t job = file_fax_job(pages, "555 0100");
    ASSERT_TRUE(eventually([&] { return read32(job, 1001) == 1 || read32(job, 1001) == 2; }));
    EXPECT_EQ(read32(job, 1001), 1);
    EXPECT_EQ(read32(job, 1002), 0);
    const std::string tif = state.path() + "/outbox/fax-0001.tif";
    // The device wrote the fax's file before it reported the call sent.
    ASSERT_TRUE(std::filesystem::exists(tif));
    auto info = orvltest::run({"tiffinfo", tif});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    size_t dirs = 0, wide = 0;
    for (size_t at = 0; (at = info.out.find("TIFF Directory", at)) != std::string::npos; ++at)
        ++dirs;
    for (size_t at = 0; (at = info.out.find("Image Width: 1728", at)) != std::string::npos; ++at)
        ++wide;
    EXPECT_EQ(dirs, 3u);
    EXPECT_EQ(wide, 3u);
    const std::string plain = state.file("plain.tif");
    ASSERT_EQ(orvltest::run({"tiffcp", "-c", "none", tif, plain}).exit_code, 0);
    const std::vector<TestPage> got = read_plain_tiff(plain);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(got[i].rows == pages[i].rows) << "page " << i + 1;
    EXPECT_NE(control("fax last").find("sub-address=12 34"), std::string::npos);
    EXPECT_EQ(control("fax password-match e2e-secret-77"), "OK match");
    // No log file and nothing the device keeps holds the password; the
    // module's log says one was set.
    // The log lines are on disk once the module's line is seen (each line is
    // flushed as it is written; the wait covers a slow machine).
    auto scan = [&](bool report) {
        bool logged = false;
        for (const std::string& dir : {instance.home() + "/log", state.path()})
            for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
                if (e.is_regular_file()) {
                    const std::string text = orvltest::read_file(e.path().string());
                    if (report) {
                        EXPECT_EQ(text.find("e2e-secret-77"), std::string::npos) << e.path();
                    }
                    logged = logged || text.find("Password: (********)") != std::string::npos;
                }
        return logged;
    };
    EXPECT_TRUE(eventually([&] { return scan(false); }));
    scan(true);
}

TEST_F(FaxEndToEnd, InboxFaxBecomesAReceivedJobWithItsPages) {
    const std::vector<TestPage> pages = {make_page(1728, 120, 21), make_page(1728, 90, 22),
                                         make_page(1728, 60, 23)};
    // The device keeps what it receives (receive mode "Memory").
    ASSERT_TRUE(eventually([&] {
        return control("state").find("receive-mode=1") != std::string::npos;
    })) << control("state");
    std::filesystem::create_directories(state.path() + "/inbox");
    write_tiff(state.file("in.tif"), pages, COMPRESSION_CCITTFAX4);
    orvltest::write_file(state.path() + "/inbox/rx.txt",
                         "remote=555 0142\nstation=Branch Office\nsub-address=12 34\n");
    std::filesystem::rename(state.file("in.tif"), state.path() + "/inbox/rx.tif");
    uint32_t obj = 0, job = 0;
    ASSERT_TRUE(eventually([&] {
        obj = obj ? obj : device_object();
        const int64_t id = obj ? read32(obj, 1040) : -1;
        job = id > 0 ? uint32_t(id) : 0;
        return job != 0 && read32(job, 1001) == 1;
    })) << "device object "
        << obj << " job " << job << " status " << read32(job, 1001) << " error "
        << read32(job, 1002) << " " << control("state");
    EXPECT_EQ(read32(job, 1002), 0);
    EXPECT_EQ(read32(job, 1006), 3);
    EXPECT_EQ(read_text(job, 1315), "12 34");
    EXPECT_EQ(read_text(job, 1300), "555 0142");
    EXPECT_EQ(read_text(job, 1314), "Branch Office");
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(rows_of(orvltest::read_page_data(desk, job, i + 1), 1728).rows == pages[i].rows)
            << "page " << i + 1;
    // The device's memory is emptied once the pages are taken.
    EXPECT_TRUE(eventually([&] { return control("state").find("files=0") != std::string::npos; }))
        << control("state");
}

TEST_F(FaxEndToEnd, NoAnswerEndsTheJobWith0x801A) {
    control("fax fault no-answer");
    const uint32_t job = file_fax_job({make_page(1728, 50, 1)}, "555 0101");
    ASSERT_TRUE(eventually([&] { return read32(job, 1001) == 2; }));
    EXPECT_EQ(read32(job, 1002), 0x801A);
    EXPECT_FALSE(std::filesystem::exists(state.path() + "/outbox/fax-0001.tif"));
}

} // namespace
