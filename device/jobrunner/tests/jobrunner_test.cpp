// The executor against the real document server (a child process on a free
// port of a private instance) and a test device module: the job loop takes
// jobs for the device's free functions and runs them through the data pump,
// reports their results on the server, aborts a job aborted on the server,
// stops and resumes, mirrors the "Device" object onto the server's device
// object, imports the settings left by setup, and survives a server that
// goes away and comes back.
#include "jobrunner/executor.h"
#include "jobrunner/jobrunner.h"
#include "power/power.h"

#include "attrstash/attrstash.h"
#include "childproc.h"
#include "deviceshim/deviceshim.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "remoteobj/remoteobj.h"
#include "serverside.h"
#include "testdevice.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using jrtest::DeviceAttrs;
using jrtest::eventually;
using jrtest::le32;
using jrtest::td;

class JobRunnerTest : public jrtest::ServerSide {
protected:
    void SetUp() override {
        WrtProfileInt("Job Execution", "Server Poll Interval", 5000);
        WrtProfileInt("Job Execution", "MFD Poll Interval", 1000);
        ASSERT_TRUE(start_server());
        ASSERT_EQ(AS_OK, ASInitialize());
        td().reset();
        ASSERT_EQ(JOBEXEC_OK, JobExecInitialize());
        ASSERT_EQ(MFD_OK, MfdRegisterDevice(jrtest::td_open, 7));
        ASSERT_NO_FATAL_FAILURE(orvltest::connect_desk(&desk));
    }

    void TearDown() override {
        td().hold_pages(false); // a failed test leaves no transfer waiting
        stop_client_and_executor();
        ASShutdown();
        server.reset();
    }

    // Runs the loop and waits until it is connected and the device enabled.
    void run_enabled() {
        ASSERT_EQ(JOBEXEC_OK, JobExecRun());
        ASSERT_TRUE(eventually([] { return td().enabled.load() == 1; }));
    }

    // Files a raster print job in the Out Box, as a desktop client does:
    // one-bit pages 128 pixels wide, the rows given by each page's size
    // (16 bytes a row). Its id.
    // `attrs` (u32 attributes, written after the defaults) and `texts` give
    // other page ranges, copies, order flags or another kind.
    uint32_t file_print_job(const std::vector<std::vector<uint8_t>>& pages,
                            const std::vector<std::pair<uint32_t, uint32_t>>& attrs = {},
                            const std::vector<std::pair<uint32_t, std::string>>& texts = {}) {
        ObjectId id = 0;
        const ObjectHandle h = orvltest::open_outbox_document(desk, &id);
        for (uint32_t i = 0; i < pages.size(); ++i)
            orvltest::write_bilevel_page(desk, h, i + 1, 128, uint32_t(pages[i].size() / 16),
                                         pages[i]);
        auto w32 = [&](uint32_t attr, uint32_t v) {
            auto b = le32(v);
            EXPECT_EQ(0, NW_OVObjWriteAttribute(desk, h, 1, OV_TYPE_DWORD, attr, 0, 4, b.data()));
        };
        w32(1003, 1);
        w32(1004, uint32_t(pages.size()));
        w32(1000, DEV_FUNC_RASTER_PRINT);
        for (const auto& [attr, v] : attrs)
            w32(attr, v);
        for (const auto& [attr, t] : texts)
            EXPECT_EQ(0, NW_OVObjWriteAttribute(desk, h, 1, OV_TYPE_STRING, attr, 0,
                                                uint16_t(t.size() + 1), t.c_str()));
        EXPECT_EQ(0, NW_OVObjSignalEvent(desk, h, 1, 0));
        EXPECT_EQ(0, NW_OVObjCloseObject(desk, h));
        return id;
    }

    std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = uint8_t(seed + i * 7 + (i >> 8));
        return v;
    }
};

TEST_F(JobRunnerTest, EntriesAnswerTheirCodesInOrder) {
    EXPECT_EQ(JOBEXEC_ALREADY_INITIALISED, JobExecInitialize());
    EXPECT_EQ(JOBEXEC_NOT_RUNNING, JobExecStop());
    ASSERT_EQ(JOBEXEC_OK, JobExecRun());
    EXPECT_EQ(JOBEXEC_ALREADY_RUNNING, JobExecRun());
    EXPECT_EQ(JOBEXEC_OK, JobExecStop());
    EXPECT_EQ(JOBEXEC_NOT_RUNNING, JobExecStop());
    DeviceAttrs dev;
    EXPECT_EQ(1, dev.u32(11045)); // the stop request told to the device module
}

TEST_F(JobRunnerTest, ConnectsEstablishesTheDeviceObjectAndEnablesTheDevice) {
    DeviceAttrs dev;
    std::vector<uint8_t> mac(18);
    for (int i = 0; i < 18; ++i)
        mac[size_t(i)] = uint8_t(0xA0 + i);
    ASSERT_EQ(AS_OK, ASWriteAttribute(dev.h, 1029, 0, OV_TYPE_STRUCT, 18, mac.data()));
    dev.put_text(1014, "Front office MFD");
    dev.put32(11046, 49);

    run_enabled();
    EXPECT_EQ(1, td().opens.load());
    EXPECT_EQ(7u, td().argument.load());
    EXPECT_EQ(1, dev.u32(10018));
    EXPECT_NE("", dev.text(10020));
    const uint32_t obj = the_device_object();
    ASSERT_NE(0u, obj);
    EXPECT_EQ("Front office MFD", read_text(obj, 1014));
    EXPECT_TRUE(eventually([&] { return read32(obj, 6010) == 49; }));
    EXPECT_EQ(0, read32(obj, 1033));
    uint8_t when[16] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    EXPECT_EQ(AS_OK, ASReadAttribute(dev.h, 11147, 0, 16, &type, &len, when));
    EXPECT_EQ(16, len);

    // Stopped: the device is told "disabled", closed and the link dropped.
    ASSERT_EQ(JOBEXEC_OK, JobExecStop());
    EXPECT_EQ(0, td().enabled.load());
    EXPECT_EQ(1, td().closes.load());
    EXPECT_EQ(2, dev.u32(10018));
    EXPECT_EQ("", dev.text(10020));

    // Running again finds the same device object by its 1029.
    run_enabled();
    EXPECT_EQ(std::vector<uint32_t>{obj}, device_objects());
}

TEST_F(JobRunnerTest, PrintJobPagesReachTheDeviceAndTheResultTheServer) {
    td().available = DEV_FUNC_RASTER_PRINT;
    run_enabled();
    const auto p1 = pattern(16 * 40, 1), p2 = pattern(16 * 900, 9);
    const uint32_t job = file_print_job({p1, p2});
    ASSERT_TRUE(eventually([&] { return read32(job, 1001) == 1; }));
    EXPECT_EQ(0, read32(job, 1002));
    EXPECT_EQ(2, read32(job, 1006)); // pages the device reported
    const auto got = td().transfers_copy();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(p1, got[0].data);
    EXPECT_EQ(p2, got[1].data);

    // The page records reached the device as parameters 100-102, and 40
    // was set once, before the last page.
    int last_flags = 0;
    std::vector<uint32_t> heights;
    for (auto& [id, v] : td().params_copy()) {
        if (id == 40)
            ++last_flags;
        if (id == 101)
            heights.push_back(v);
    }
    EXPECT_EQ(1, last_flags);
    EXPECT_EQ((std::vector<uint32_t>{128, 128}), heights);
    EXPECT_TRUE(eventually([] { return td().jobs_closed.load() == 1; }));
    EXPECT_EQ(0, td().aborts.load());
    // The activity bit came and went.
    const uint32_t obj = the_device_object();
    EXPECT_EQ(int64_t(job), read32(obj, 1037));
    EXPECT_EQ(0, read32(obj, 1033));
}

TEST_F(JobRunnerTest, NoJobIsTakenForAFunctionTheDeviceDoesNotOffer) {
    td().available = DEV_FUNC_SEND_FAX;
    run_enabled();
    const uint32_t job = file_print_job({pattern(16 * 8, 3)});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // several server passes
    EXPECT_EQ(0, td().jobs_opened.load());
    EXPECT_NE(1, read32(job, 1001));
    td().available = DEV_FUNC_SEND_FAX | DEV_FUNC_RASTER_PRINT;
    EXPECT_TRUE(eventually([&] { return read32(job, 1001) == 1; }));
}

TEST_F(JobRunnerTest, AStreamJobIsTakenFirstAndItsStreamReachesTheDevice) {
    run_enabled();
    // Both kinds wait before the device offers either.
    const uint32_t print = file_print_job({pattern(16 * 8, 4)});
    ObjectHandle stream = 0;
    ASSERT_NO_FATAL_FAILURE(orvltest::file_stream_job(desk, DEV_FUNC_DW_PRINT, &stream));
    td().available = DEV_FUNC_DW_PRINT | DEV_FUNC_RASTER_PRINT;

    // The producer's side of the stream: the server takes what its ring
    // holds; the rest is offered again.
    const auto data = pattern(100000, 11);
    const size_t at = orvltest::write_stream(desk, stream, data);
    ASSERT_EQ(at, data.size()) << at << " jobs opened " << td().jobs_opened.load() << " transfers "
                               << td().transfers_copy().size();
    ASSERT_TRUE(eventually([] { return td().transfers_copy().size() == 2; }));
    {
        // The stream job was opened on the device first.
        std::lock_guard<std::mutex> g(td().mu);
        ASSERT_EQ(2u, td().job_kinds.size());
        EXPECT_EQ(uint32_t(DEV_FUNC_DW_PRINT), td().job_kinds[0]);
        EXPECT_EQ(uint32_t(DEV_FUNC_RASTER_PRINT), td().job_kinds[1]);
    }
    int streams = 0;
    for (const auto& t : td().transfers_copy()) {
        if (t.kind == DEV_FUNC_DW_PRINT) {
            ++streams;
            EXPECT_EQ(data, t.data);
        }
    }
    EXPECT_EQ(1, streams);
    auto stream32 = [&](uint32_t attr) { return orvltest::handle_u32(desk, stream, attr); };
    EXPECT_TRUE(eventually([&] { return stream32(1001) == 1; }));
    EXPECT_EQ(0, stream32(1002));
    EXPECT_TRUE(eventually([&] { return read32(print, 1001) == 1; }));
    NW_OVObjCloseObject(desk, stream);
}

TEST_F(JobRunnerTest, APhoneCallPassesItsNumberAndStream) {
    td().available = DEV_FUNC_HANDSET;
    run_enabled();
    ObjectHandle call = 0;
    ASSERT_NO_FATAL_FAILURE(orvltest::file_stream_job(desk, DEV_FUNC_HANDSET, &call, "5551234"));
    const std::vector<uint8_t> tones = {'5', '5', '5', '1', '2', '3', '4'};
    uint16_t taken = 0;
    ASSERT_TRUE(eventually([&] {
        return NW_OVObjWriteStreamData(desk, call, uint16_t(tones.size()), tones.data(), &taken,
                                       1) == 0 &&
               taken == tones.size();
    }));
    ASSERT_TRUE(eventually([] { return td().transfers_copy().size() == 1; }));
    EXPECT_EQ(tones, td().transfers_copy()[0].data);
    bool number = false;
    for (auto& [id, v] : td().params_copy())
        number = number || (id == 105 && v == '5');
    EXPECT_TRUE(number);
    NW_OVObjCloseObject(desk, call);
}

TEST_F(JobRunnerTest, APhoneCallWithoutItsNumberFailsBeforeTheDevice) {
    td().available = DEV_FUNC_HANDSET;
    run_enabled();
    ObjectHandle call = 0;
    ASSERT_EQ(0, NW_OVObjOpenObject(desk, &call, 1, OBJ_CLASS_STREAM_JOB, 0, 0, 3, 0));
    auto kind = le32(DEV_FUNC_HANDSET);
    ASSERT_EQ(0, NW_OVObjWriteAttribute(desk, call, 1, OV_TYPE_DWORD, 1000, 0, 4, kind.data()));
    ASSERT_EQ(0, NW_OVObjSignalEvent(desk, call, 6500, 0));
    auto status = [&](uint32_t attr) { return orvltest::handle_u32(desk, call, attr); };
    ASSERT_TRUE(eventually([&] { return status(1001) == 2; }));
    EXPECT_EQ(13, status(1002)); // the missing number, translated
    EXPECT_EQ(1, td().aborts.load());
    EXPECT_TRUE(td().transfers_copy().empty());
    NW_OVObjCloseObject(desk, call);
}

TEST_F(JobRunnerTest, AReceivedFaxBecomesAServerJobWithItsPages) {
    const auto p1 = pattern(16 * 30, 21), p2 = pattern(16 * 50, 33);
    {
        std::lock_guard<std::mutex> g(td().mu);
        td().rx_pages = {p1, p2};
    }
    run_enabled();
    const uint32_t obj = the_device_object();
    ASSERT_NE(0u, obj);
    td().pending = DEV_FUNC_RECV_FAX;
    int64_t job = -1;
    ASSERT_TRUE(eventually([&] {
        job = read32(obj, 1040);
        return job > 0 && read32(uint32_t(job), 1001) == 1;
    }));
    EXPECT_EQ(0, read32(uint32_t(job), 1002));
    EXPECT_EQ(2, read32(uint32_t(job), 1006));
    EXPECT_EQ(int64_t(DEV_FUNC_RECV_FAX), read32(uint32_t(job), 1000));
    EXPECT_EQ("5550100", read_text(uint32_t(job), 1300));
    // The pages the server now holds are the device's.
    ObjectHandle h = 0;
    ASSERT_EQ(0, NW_OVObjOpenObject(desk, &h, 2, OBJ_CLASS_ANY, uint32_t(job), 0, 1, 0));
    const std::vector<std::vector<uint8_t>> want = {p1, p2};
    for (uint32_t page = 1; page <= 2; ++page) {
        ASSERT_EQ(0, NW_OVObjSetDataContext(desk, h, 64, page, OBJ_DATA_READ));
        std::vector<uint8_t> got;
        for (int i = 0; i < 1000; ++i) {
            uint8_t buf[4096];
            uint16_t n = 0, flags = 0;
            ASSERT_EQ(0, NW_OVObjReadData(desk, h, sizeof buf, buf, &n, &flags));
            got.insert(got.end(), buf, buf + n);
            if (flags & 1)
                break;
        }
        EXPECT_EQ(want[page - 1], got) << page;
        NW_OVObjEndDataContext(desk, h);
    }
    NW_OVObjCloseObject(desk, h);
}

TEST_F(JobRunnerTest, AScanStartedAtThePanelBecomesAServerJob) {
    const auto p1 = pattern(16 * 12, 17);
    {
        std::lock_guard<std::mutex> g(td().mu);
        td().rx_pages = {p1};
    }
    run_enabled();
    const uint32_t obj = the_device_object();
    ASSERT_NE(0u, obj);
    td().pending = DEV_FUNC_DEV_SCAN;
    int64_t job = -1;
    ASSERT_TRUE(eventually([&] {
        job = read32(obj, 1041);
        return job > 0 && read32(uint32_t(job), 1001) == 1;
    }));
    EXPECT_EQ(1, read32(uint32_t(job), 1006));
    EXPECT_EQ(9, read32(uint32_t(job), 1011));
    EXPECT_EQ("alice", read_text(uint32_t(job), 1402));
}

// While a scan started at the panel runs, the device object's 1033 holds
// 0x30 (0x10 alone is the scan button); both bits go with the job. The scan
// is held in its page transfer: such a job never asks for the job status.
TEST_F(JobRunnerTest, APanelScanMarksTheDeviceObject0x30WhileItRuns) {
    {
        std::lock_guard<std::mutex> g(td().mu);
        td().rx_pages = {pattern(16 * 12, 3)};
    }
    td().hold_pages(true);
    run_enabled();
    const uint32_t obj = the_device_object();
    ASSERT_NE(0u, obj);
    td().pending = DEV_FUNC_DEV_SCAN;
    ASSERT_TRUE(eventually([] { return td().pages_waiting.load() == 1; }));
    EXPECT_EQ(0x30, read32(obj, 1033));
    const int64_t job = read32(obj, 1041);
    ASSERT_GT(job, 0);
    EXPECT_EQ(3, read32(uint32_t(job), 1001)); // still running
    td().hold_pages(false);
    EXPECT_TRUE(eventually([&] { return read32(uint32_t(job), 1001) == 1; }));
    EXPECT_EQ(0, read32(obj, 1033));
}

TEST_F(JobRunnerTest, AHostScanWritesTheScannedDataIntoItsStreamJob) {
    const auto scanned = pattern(16 * 40, 5);
    {
        std::lock_guard<std::mutex> g(td().mu);
        td().rx_pages = {scanned};
    }
    td().available = DEV_FUNC_HOST_SCAN;
    run_enabled();
    ObjectHandle scan = 0;
    ASSERT_EQ(0, NW_OVObjOpenObject(desk, &scan, 1, OBJ_CLASS_STREAM_JOB, 0, 0, 3, 0));
    auto w32 = [&](uint32_t attr, uint32_t v) {
        auto b = le32(v);
        return NW_OVObjWriteAttribute(desk, scan, 1, OV_TYPE_DWORD, attr, 0, 4, b.data());
    };
    std::vector<uint8_t> rec;
    for (uint32_t f : {2u, 2u, 128u, 40u, 1u, 1u}) {
        auto b = le32(f);
        rec.insert(rec.end(), b.begin(), b.end());
    }
    ASSERT_EQ(0, NW_OVObjWriteAttribute(desk, scan, 1, OV_TYPE_STRUCT, 1012, 0, 24, rec.data()));
    ASSERT_EQ(0, w32(1000, DEV_FUNC_HOST_SCAN));
    ASSERT_EQ(0, w32(1401, 7));
    ASSERT_EQ(0, w32(1601, 2)); // read as it is written: no conversion
    ASSERT_EQ(0, NW_OVObjSignalEvent(desk, scan, 6500, 0));
    std::vector<uint8_t> got;
    bool ended = false;
    ASSERT_TRUE(eventually([&] {
        uint8_t buf[4096];
        uint16_t n = 0, flags = 0;
        if (NW_OVObjReadData(desk, scan, sizeof buf, buf, &n, &flags) == 0) {
            got.insert(got.end(), buf, buf + n);
            ended = flags & 1;
        }
        return ended;
    }));
    EXPECT_EQ(scanned, got);
    bool brightness = false;
    for (auto& [id, v] : td().params_copy())
        brightness = brightness || (id == 301 && v == 7);
    EXPECT_TRUE(brightness);
    NW_OVObjCloseObject(desk, scan);
}

TEST_F(JobRunnerTest, AFaxReceiveFailingBeforeItsFirstPageLeavesNoJob) {
    {
        std::lock_guard<std::mutex> g(td().mu);
        td().rx_pages = {pattern(16 * 10, 1)};
    }
    td().rx_fail = true;
    run_enabled();
    const uint32_t obj = the_device_object();
    ASSERT_NE(0u, obj);
    td().pending = DEV_FUNC_RECV_FAX;
    ASSERT_TRUE(eventually([] { return td().jobs_closed.load() == 1; }));
    const int64_t job = read32(obj, 1040);
    ASSERT_GT(job, 0);
    EXPECT_TRUE(eventually([&] { return read32(uint32_t(job), 1000) == -1; })); // deleted
    EXPECT_EQ(1, td().aborts.load());
}

TEST_F(JobRunnerTest, AJobAbortedOnTheServerIsAbortedOnTheDevice) {
    td().available = DEV_FUNC_RASTER_PRINT;
    td().hold = true;
    run_enabled();
    const uint32_t job = file_print_job({pattern(16 * 20, 5)});
    ASSERT_TRUE(eventually([] { return td().transfers_copy().size() == 1; }));
    EXPECT_EQ(3, read32(job, 1001));
    ObjectHandle h = 0;
    ASSERT_EQ(0, NW_OVObjOpenObject(desk, &h, 2, OBJ_CLASS_ANY, job, 0, 3, 0));
    auto one = le32(1);
    ASSERT_EQ(0, NW_OVObjWriteAttribute(desk, h, 1, OV_TYPE_DWORD, 1028, 0, 4, one.data()));
    NW_OVObjCloseObject(desk, h);
    ASSERT_TRUE(eventually([&] { return read32(job, 1001) == 2; }));
    EXPECT_EQ(10, read32(job, 1002));
    EXPECT_EQ(1, td().aborts.load());
    EXPECT_TRUE(eventually([] { return td().jobs_closed.load() == 1; }));
}

TEST_F(JobRunnerTest, PowerStopAndResumeThroughTheWindow) {
    run_enabled();
    intptr_t r = -7;
    // Nothing pending: 0x402 does nothing.
    ASSERT_EQ(0, JobExecSendMessage(JOBEXEC_WM_RESUME, 0, 0, &r));
    EXPECT_EQ(0, r);
    // Suspend: the loop stops; a resume event arms 0x402.
    ASSERT_EQ(0, JobExecSendMessage(JOBEXEC_WM_POWERBROADCAST, 4, 0, &r));
    EXPECT_EQ(JOBEXEC_NOT_RUNNING, JobExecStop());
    EXPECT_EQ(0, td().enabled.load());
    ASSERT_EQ(0, JobExecSendMessage(JOBEXEC_WM_POWERBROADCAST, 7, 0, &r));
    ASSERT_EQ(0, JobExecSendMessage(JOBEXEC_WM_RESUME, 0, 0, &r));
    EXPECT_EQ(1, r);
    EXPECT_TRUE(eventually([] { return td().enabled.load() == 1; }));
    ASSERT_EQ(0, JobExecSendMessage(JOBEXEC_WM_RESUME, 0, 0, &r));
    EXPECT_EQ(0, r);
    // A stop the host asked for is never resumed.
    ASSERT_EQ(JOBEXEC_OK, JobExecStop());
    ASSERT_EQ(0, JobExecSendMessage(JOBEXEC_WM_RESUME, 0, 0, &r));
    EXPECT_EQ(0, r);
    EXPECT_EQ(JOBEXEC_NOT_RUNNING, JobExecStop());
    // A suspend query is refused only while a job runs.
    ASSERT_EQ(0, JobExecSendMessage(JOBEXEC_WM_POWERBROADCAST, 0, 0, &r));
    EXPECT_NE(0x424D5144, r);
}

TEST_F(JobRunnerTest, DeviceObjectChangesReachTheServer) {
    run_enabled();
    const uint32_t obj = the_device_object();
    ASSERT_NE(0u, obj);
    DeviceAttrs dev;
    dev.put_text(1025, "second floor");
    dev.put32(10006, 2);  // bit 0x1 of 1036
    dev.put32(10008, 2);  // bit 0x8
    dev.put32(11152, 1);  // bit 0x10 of 1033
    dev.put32(10003, 77); // 1034 copied
    dev.put32(10500, 5);  // ignored
    EXPECT_TRUE(eventually([&] { return read_text(obj, 1025) == "second floor"; }));
    EXPECT_TRUE(eventually([&] { return read32(obj, 1036) == 0x9; }));
    {
        // The same seen by the independent object-protocol client.
        const int port = ReadProfileInt("Orvella Network Services", "Port", 0);
        const auto r = orvltest::run(
            {orvltest::kPython, DEVICE_OBJECT_SCRIPT, "--port", std::to_string(port)});
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find("errors=0x9 ")) << r.out;
    }
    EXPECT_TRUE(eventually([&] { return read32(obj, 1033) == 0x10; }));
    EXPECT_TRUE(eventually([&] { return read32(obj, 1034) == 77; }));
    dev.put32(10006, 1);
    EXPECT_TRUE(eventually([&] { return read32(obj, 1036) == 0x8; }));
    EXPECT_EQ(-1, read32(obj, 10500));
}

TEST_F(JobRunnerTest, AManagementRequestOnTheServerRunsManagementJobs) {
    run_enabled();
    const uint32_t obj = the_device_object();
    ASSERT_NE(0u, obj);
    ObjectHandle h = 0;
    ASSERT_EQ(0, NW_OVObjOpenObject(desk, &h, 2, OBJ_CLASS_ANY, obj, 0, 3, 0));
    ASSERT_EQ(0, NW_OVObjWriteAttribute(desk, h, 1, OV_TYPE_STRING, 11004, 0, 6, "HQ-01"));
    auto one = le32(1);
    ASSERT_EQ(0, NW_OVObjWriteAttribute(desk, h, 1, OV_TYPE_DWORD, 11145, 0, 4, one.data()));
    NW_OVObjCloseObject(desk, h);

    auto has = [](uint32_t id, uint32_t value) {
        for (auto& [i, v] : td().params_copy())
            if (i == id && v == value)
                return true;
        return false;
    };
    // Request 1 first, then request 2 (the settings) at a later poll.
    EXPECT_TRUE(eventually([&] { return has(511, 0); }));
    EXPECT_TRUE(eventually([&] { return has(512, 0); }));
    EXPECT_TRUE(has(500, 2));
    EXPECT_TRUE(has(11004, uint8_t('H')));
    EXPECT_TRUE(has(11035, 15));                          // a setting the server lacks: its default
    EXPECT_TRUE(eventually([&] { return has(513, 0); })); // end of the speed dials
    EXPECT_TRUE(eventually([&] { return read32(obj, 11145) == 0; }));
    EXPECT_TRUE(eventually([&] { return read32(obj, 1046) == 1; })); // no server job
    EXPECT_TRUE(eventually([&] { return read32(obj, 1033) == 0; }));
    {
        std::lock_guard<std::mutex> g(td().mu);
        ASSERT_EQ(2u, td().job_kinds.size());
        EXPECT_EQ(uint32_t(DEV_FUNC_EVENT_MANAGEMENT), td().job_kinds[0]);
    }
    EXPECT_TRUE(eventually([] { return td().jobs_closed.load() == 2; }));
}

TEST_F(JobRunnerTest, ADeviceInitiatedRequestStartsAJobOfItsKind) {
    run_enabled();
    const uint32_t obj = the_device_object();
    ASSERT_NE(0u, obj);
    td().management = 0x6; // the lowest request bit (2) is taken: the settings
    td().pending = DEV_FUNC_DEV_MANAGEMENT;
    EXPECT_TRUE(eventually([] { return td().jobs_closed.load() == 1; }));
    bool committed = false;
    for (auto& [id, v] : td().params_copy())
        committed = committed || id == 512;
    EXPECT_TRUE(committed);
    std::lock_guard<std::mutex> g(td().mu);
    ASSERT_EQ(1u, td().job_kinds.size());
    EXPECT_EQ(uint32_t(DEV_FUNC_DEV_MANAGEMENT), td().job_kinds[0]);
    EXPECT_EQ(0, td().aborts.load());
}

TEST_F(JobRunnerTest, SettingsLeftBySetupAreImportedOnceAndDeleted) {
    WrtProfileString("InstallReg", "ReceivedFaxes", "Local");
    WrtProfileString("InstallReg", "CoverPageCompany", "Acme");
    WrtProfileString("InstallReg", "Prefix", "9");
    WrtProfileString("InstallReg", "FaxHeading", "ACME HQ");
    WrtProfileString("InstallReg", "FaxNumber", "+1 555 0100");
    WrtProfileInt("InstallReg", "AnswerMode", 3);
    run_enabled();
    const uint32_t obj = the_device_object();
    EXPECT_EQ("+1 555 0100", read_text(obj, 11003));
    EXPECT_EQ("ACME HQ", read_text(obj, 11004));
    EXPECT_EQ("9", read_text(obj, 11006));
    EXPECT_EQ(1, read32(obj, 11102));
    EXPECT_EQ(1, read32(obj, 11103));
    EXPECT_EQ(3, read32(obj, 11104));
    for (const char* k :
         {"ReceivedFaxes", "CoverPageCompany", "Prefix", "FaxHeading", "FaxNumber", "AnswerMode"})
        EXPECT_FALSE(ProfileKeyExist("InstallReg", k)) << k;
    DeviceAttrs dev;
    EXPECT_EQ("ACME HQ", dev.text(11004));
    EXPECT_EQ(3, dev.u32(11104));

    // Changed on the server: the next connection copies the server's values.
    ObjectHandle h = 0;
    ASSERT_EQ(0, NW_OVObjOpenObject(desk, &h, 2, OBJ_CLASS_ANY, obj, 0, 3, 0));
    ASSERT_EQ(0, NW_OVObjWriteAttribute(desk, h, 1, OV_TYPE_STRING, 11004, 0, 8, "BRANCH2"));
    NW_OVObjCloseObject(desk, h);
    ASSERT_EQ(JOBEXEC_OK, JobExecStop());
    run_enabled();
    EXPECT_TRUE(eventually([&] { return dev.text(11004) == "BRANCH2"; }));
    EXPECT_EQ("+1 555 0100", dev.text(11003));
}

// Settings left by setup that are not what they should be: an answer mode
// that is no number or a negative one, texts longer than their fields, a
// receive setting other than exactly "Local". They are imported bounded,
// once, and deleted.
TEST_F(JobRunnerTest, SettingsLeftBySetupOfTheWrongKindAreBounded) {
    struct Case {
        const char* answer;
        uint32_t want_answer;
        const char* received;
        uint32_t want_on;
    };
    const Case cases[] = {{"automatic", 0, "local", 0}, {"-3", 0, "Local ", 0}, {"7x", 7, "", 0}};
    const std::string number(60, '5'), heading(90, 'H'), prefix(40, '9');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        WrtProfileString("InstallReg", "ReceivedFaxes", c.received);
        WrtProfileString("InstallReg", "CoverPageCompany", std::string(200, 'C').c_str());
        WrtProfileString("InstallReg", "Prefix", prefix.c_str());
        WrtProfileString("InstallReg", "FaxHeading", heading.c_str());
        WrtProfileString("InstallReg", "FaxNumber", number.c_str());
        WrtProfileString("InstallReg", "AnswerMode", c.answer);
        run_enabled();
        const uint32_t obj = the_device_object();
        ASSERT_NE(0u, obj);
        EXPECT_EQ(number.substr(0, 32), read_text(obj, 11003));
        EXPECT_EQ(heading.substr(0, 48), read_text(obj, 11004));
        EXPECT_EQ(prefix.substr(0, 32), read_text(obj, 11006));
        EXPECT_EQ(int64_t(c.want_on), read32(obj, 11102));
        EXPECT_EQ(1, read32(obj, 11103));
        EXPECT_EQ(int64_t(c.want_answer), read32(obj, 11104));
        for (const char* k : {"ReceivedFaxes", "CoverPageCompany", "Prefix", "FaxHeading",
                              "FaxNumber", "AnswerMode"})
            EXPECT_FALSE(ProfileKeyExist("InstallReg", k)) << k;
        DeviceAttrs dev;
        EXPECT_EQ(number.substr(0, 32), dev.text(11003));
        EXPECT_EQ(int64_t(c.want_answer), dev.u32(11104));
        ASSERT_EQ(JOBEXEC_OK, JobExecStop());
    }
}

// Speed dials on the server's device object reach the device only as
// records of their 181 bytes; shorter or longer ones are left out.
TEST_F(JobRunnerTest, OnlySpeedDialsOf181BytesReachTheDevice) {
    run_enabled();
    const uint32_t obj = the_device_object();
    ASSERT_NE(0u, obj);
    ObjectHandle h = 0;
    ASSERT_EQ(0, NW_OVObjOpenObject(desk, &h, 2, OBJ_CLASS_ANY, obj, 0, 3, 0));
    const std::pair<uint32_t, size_t> dials[] = {{1, 181}, {2, 100}, {3, 200}, {4, 180}, {5, 1}};
    for (const auto& [index, size] : dials) {
        std::vector<uint8_t> record(size, uint8_t('0' + index));
        ASSERT_EQ(0, NW_OVObjWriteAttribute(desk, h, 1, OV_TYPE_STRUCT, 11044, index,
                                            uint16_t(record.size()), record.data()))
            << index;
    }
    auto one = le32(1); // a management request: the settings go to the device
    ASSERT_EQ(0, NW_OVObjWriteAttribute(desk, h, 1, OV_TYPE_DWORD, 11145, 0, 4, one.data()));
    NW_OVObjCloseObject(desk, h);
    auto dial_params = [] {
        std::vector<uint32_t> firsts;
        for (auto& [id, v] : td().params_copy())
            if (id == 513)
                firsts.push_back(v);
        return firsts;
    };
    // The end of the speed dials (513 without a record) comes last.
    ASSERT_TRUE(eventually([&] {
        const auto d = dial_params();
        return !d.empty() && d.back() == 0;
    }));
    EXPECT_EQ((std::vector<uint32_t>{uint32_t('1'), 0}), dial_params());
}

TEST_F(JobRunnerTest, ALostServerIsDroppedAndFoundAgain) {
    run_enabled();
    NW_OVObjDisconnectServer(desk);
    desk = nullptr;
    server.reset(); // the server stops
    DeviceAttrs dev;
    EXPECT_TRUE(eventually([&] { return dev.u32(10018) == 2; }));
    EXPECT_TRUE(eventually([] { return td().enabled.load() == 0; }));
    ASSERT_TRUE(start_server());
    EXPECT_TRUE(eventually([&] { return dev.u32(10018) == 1; }));
    EXPECT_TRUE(eventually([] { return td().enabled.load() == 1; }));
    ASSERT_EQ(0, NW_OVObjConnectServer(&desk));
    EXPECT_EQ(1u, device_objects().size()); // found again, not made twice
}

TEST_F(JobRunnerTest, ALostDeviceIsClosedAndOpenedAgain) {
    run_enabled();
    td().connection = MFDERR_DEVICE_OFF_LINE;
    // Closed while it does not answer (and opened again at every device
    // pass, failing each time).
    EXPECT_TRUE(eventually([] { return td().closes.load() >= 1; }));
    td().enabled = -1; // never told "enabled" while the device is lost
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(-1, td().enabled.load());
    td().connection = 0;
    EXPECT_TRUE(eventually([] { return td().enabled.load() == 1; }));
}

TEST_F(JobRunnerTest, AnUnknownDeviceIndexLeavesTheDeviceDisabled) {
    WrtProfileInt("Job Execution", "MFD Device", 3);
    ASSERT_EQ(JOBEXEC_OK, JobExecRun());
    DeviceAttrs dev;
    EXPECT_TRUE(eventually([&] { return dev.u32(10018) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(0, td().opens.load());
    EXPECT_EQ(-1, td().enabled.load());
}

} // namespace

// The device keeps asking for a received fax whose job it refuses to open
// (as the device module does while it has no receive routine): one failed
// server job, not one per device pass; once the device stops asking, the
// executor forgets it.
TEST_F(JobRunnerTest, ARefusedDeviceInitiatedJobLeavesOneFailedJob) {
    run_enabled();
    const uint32_t obj = the_device_object();
    ASSERT_NE(0u, obj);
    td().open_fail = MFDERR_INTERNAL_FAULT;
    td().pending_stays = true;
    td().pending = DEV_FUNC_RECV_FAX;
    ASSERT_TRUE(eventually([] { return td().jobs_opened.load() >= 1; }));
    const int queries = td().pending_queries.load();
    // Ten more device passes while the device still asks.
    ASSERT_TRUE(eventually([&] { return td().pending_queries.load() >= queries + 10; }));
    // Each job the executor makes is opened on the device at once: one
    // open is one server job.
    EXPECT_EQ(1, td().jobs_opened.load());

    // The device stops asking; a new request is tried at once.
    td().pending = 0;
    const int now = td().pending_queries.load();
    ASSERT_TRUE(eventually([&] { return td().pending_queries.load() >= now + 2; }));
    td().open_fail = 0;
    td().pending_stays = false;
    td().pending = DEV_FUNC_RECV_FAX;
    EXPECT_TRUE(eventually([] { return td().jobs_opened.load() == 2; }));
    EXPECT_TRUE(eventually([] { return td().jobs_closed.load() == 1; }));
}

// A module that leaves a page larger than the ring unread, or has no
// transfer routine at all: the job ends with an error instead of its pump
// waiting for ever.
TEST_F(JobRunnerTest, APumpTheModuleLeavesEndsTheJobWithAnError) {
    struct Case {
        int mode;
        int64_t code;
    };
    const Case cases[] = {{1, 14}, {2, 7}};
    td().available = DEV_FUNC_RASTER_PRINT;
    run_enabled();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        td().transfer_mode = c.mode;
        const int closed = td().jobs_closed.load();
        const uint32_t job = file_print_job({pattern(16 * 2600, 3)}); // 41 KB, ring 32 KB
        EXPECT_TRUE(eventually([&] { return read32(job, 1001) == 2; }));
        EXPECT_EQ(c.code, read32(job, 1002));
        EXPECT_TRUE(eventually([&] { return td().jobs_closed.load() == closed + 1; }));
    }
}

TEST(JobLoopTick, IsTheGreatestCommonDivisorOfTheTwoIntervals) {
    struct Case {
        int server, device;
        int64_t tick;
    };
    const Case cases[] = {
        {0, 0, 1000},       // both defaults
        {5000, 1500, 500},  //
        {5000, 1000, 1000}, //
        {-3, 0, 1000},      // unusable values count as the defaults
        {0, 750, 250},      // server default 5000
        {7, 3, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.tick, orvl::jobrunner::LoopTick(c.server, c.device))
            << c.server << " " << c.device;
}

TEST_F(JobRunnerTest, SettingsLeftBySetupStayWhenOneKeyIsMissing) {
    const char* const keys[] = {"ReceivedFaxes", "CoverPageCompany", "Prefix",
                                "FaxHeading",    "FaxNumber",        "AnswerMode"};
    WrtProfileString("InstallReg", "ReceivedFaxes", "Local");
    WrtProfileString("InstallReg", "CoverPageCompany", "Acme");
    WrtProfileString("InstallReg", "Prefix", "9");
    WrtProfileString("InstallReg", "FaxHeading", "ACME HQ");
    WrtProfileString("InstallReg", "FaxNumber", "+1 555 0100"); // no "AnswerMode"
    run_enabled();
    const uint32_t obj = the_device_object();
    ASSERT_NE(0u, obj);
    DeviceAttrs dev;
    // The server's values (none yet: the reads fail) are used, not the keys.
    EXPECT_TRUE(eventually([&] { return dev.u32(10018) == 1; }));
    EXPECT_NE("ACME HQ", read_text(obj, 11004));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(ProfileKeyExist("InstallReg", keys[i])) << keys[i];
}

// Copies and order: pages 2 to 4 of a four-page job, 3 copies, in the four
// combinations of reverse order (bit 0) and uncollated (bit 1); the device
// receives the pages in this order and is told the last page once.
TEST_F(JobRunnerTest, CopiesAndOrderOfARasterPrint) {
    struct Case {
        uint32_t flags;
        std::vector<int> order;
    };
    const Case cases[] = {
        {0, {2, 3, 4, 2, 3, 4, 2, 3, 4}},
        {1, {4, 3, 2, 4, 3, 2, 4, 3, 2}},
        {2, {2, 2, 2, 3, 3, 3, 4, 4, 4}},
        {3, {4, 4, 4, 3, 3, 3, 2, 2, 2}},
    };
    std::vector<std::vector<uint8_t>> pages;
    for (int p = 1; p <= 4; ++p)
        pages.push_back(pattern(16 * 4, uint8_t(p * 40)));
    td().available = DEV_FUNC_RASTER_PRINT;
    run_enabled();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        {
            std::lock_guard<std::mutex> g(td().mu);
            td().transfers.clear();
            td().params.clear();
        }
        const uint32_t job =
            file_print_job(pages, {{1003, 2}, {1004, 4}, {1100, 3}, {1021, c.flags}});
        ASSERT_TRUE(eventually([&] { return read32(job, 1001) == 1; })) << read32(job, 1002);
        std::vector<int> seen;
        for (const auto& t : td().transfers_copy()) {
            int page = 0;
            for (int p = 0; p < 4; ++p)
                if (t.data == pages[size_t(p)])
                    page = p + 1;
            seen.push_back(page);
        }
        EXPECT_EQ(c.order, seen);
        int last_page_marks = 0;
        for (const auto& [id, v] : td().params_copy())
            last_page_marks += id == 40 && v == 1;
        EXPECT_EQ(1, last_page_marks);
        EXPECT_EQ(0, read32(job, 1002));
    }
}

// A fax send: the number and the pages reach the device, the job ends well
// and the device's send results are copied back to the job.
TEST_F(JobRunnerTest, AFaxSendPassesItsNumberAndPages) {
    const std::vector<std::vector<uint8_t>> pages = {pattern(16 * 6, 1), pattern(16 * 3, 2)};
    td().available = DEV_FUNC_SEND_FAX;
    run_enabled();
    const uint32_t job =
        file_print_job(pages, {{1000, DEV_FUNC_SEND_FAX}, {1321, 1}}, {{1300, "5550199"}});
    ASSERT_TRUE(eventually([&] { return read32(job, 1001) == 1; })) << read32(job, 1002);
    EXPECT_EQ(0, read32(job, 1002));
    const auto transfers = td().transfers_copy();
    ASSERT_EQ(2u, transfers.size());
    EXPECT_EQ(pages[0], transfers[0].data);
    EXPECT_EQ(pages[1], transfers[1].data);
    bool number = false;
    for (const auto& [id, v] : td().params_copy())
        number = number || (id == 200 && v == '5');
    EXPECT_TRUE(number);
    EXPECT_EQ(0, read32(job, 1303)); // the usage time the device reported
    EXPECT_EQ(2, read32(job, 1006));
}

// PDL print (kind 0x2) needs a host data source, and none is installed: the
// job ends with "not supported" and never reaches a transfer.
TEST_F(JobRunnerTest, APdlPrintEndsAsNotSupportedWithoutAHostDataSource) {
    td().available = DEV_FUNC_PDL_PRINT;
    run_enabled();
    const uint32_t job = file_print_job({pattern(16 * 2, 9)}, {{1000, DEV_FUNC_PDL_PRINT}});
    ASSERT_TRUE(eventually([&] { return read32(job, 1001) == 2; }));
    EXPECT_EQ(7, read32(job, 1002));
    EXPECT_TRUE(td().transfers_copy().empty());
}

// A stop while a print job still runs on the device, longer than the stop
// time-out: the stop ends, the job ends when the device lets it, and
// nothing it uses has gone (run under ASan and TSan).
TEST_F(JobRunnerTest, AStopDuringAJobIsClean) {
    td().available = DEV_FUNC_RASTER_PRINT;
    td().hold = true; // the device job reports "running" until released
    run_enabled();
    const uint32_t job = file_print_job({pattern(16 * 8, 5)});
    ASSERT_TRUE(eventually([&] { return td().transfers_copy().size() == 1; }));
    const uint16_t stop = JobExecStop();
    EXPECT_TRUE(stop == JOBEXEC_OK || stop == JOBEXEC_STOP_TIMEOUT) << stop;
    td().hold = false;
    EXPECT_TRUE(eventually([] { return td().jobs_closed.load() == 1; }));
    EXPECT_TRUE(eventually([] { return td().closes.load() >= 1; })); // device closed after it
    (void)job;
}

// A Stop Timeout short enough for a held job to outlive it.
class ShortStopTest : public JobRunnerTest {
protected:
    void SetUp() override {
        WrtProfileInt("Job Execution", "Stop Timeout", 2000);
        JobRunnerTest::SetUp();
    }
    void TearDown() override {
        td().hold = false;
        JobRunnerTest::TearDown();
        WrtProfileInt("Job Execution", "Stop Timeout", 30000);
    }
};

// The loop gives up waiting for a job that outlives Stop Timeout, but the
// device (and the connection) stay open for it: the job closes them when it
// ends, and a loop run meanwhile opens the device only after that.
TEST_F(ShortStopTest, AJobOutlivingTheStopTimeoutKeepsItsDeviceUntilItEnds) {
    td().available = DEV_FUNC_RASTER_PRINT;
    td().hold = true;
    run_enabled();
    const uint32_t job = file_print_job({pattern(16 * 8, 9)});
    ASSERT_TRUE(eventually([&] { return td().transfers_copy().size() == 1; }));
    const uint16_t stop = JobExecStop();
    EXPECT_TRUE(stop == JOBEXEC_STOP_TIMEOUT || stop == JOBEXEC_OK) << stop;
    // The loop has ended (a second stop finds none) with the job still held.
    ASSERT_TRUE(eventually([] { return JobExecStop() == JOBEXEC_NOT_RUNNING; }));
    EXPECT_EQ(0, td().closes.load());
    EXPECT_EQ(0, td().jobs_closed.load());
    // A loop started now does not open a second device under the job.
    ASSERT_EQ(JOBEXEC_OK, JobExecRun());
    td().hold = false;
    ASSERT_TRUE(eventually([] { return td().closes.load() == 1; }));
    EXPECT_EQ(1, td().jobs_closed.load());
    EXPECT_EQ(0, td().closed_under_job.load());
    EXPECT_TRUE(eventually([&] { return read32(job, 1001) == 1; })) << read32(job, 1001);
    // The new loop then opens the device again and enables it.
    EXPECT_TRUE(eventually([] { return td().opens.load() == 2 && td().enabled.load() == 1; }));
    EXPECT_EQ(0, td().opened_while_open.load());
}

// Shutting down while a job still runs waits for the job before the device
// module goes.
TEST_F(ShortStopTest, ShutDownWaitsForARunningJob) {
    td().available = DEV_FUNC_RASTER_PRINT;
    td().hold = true;
    run_enabled();
    file_print_job({pattern(16 * 4, 3)});
    ASSERT_TRUE(eventually([&] { return td().transfers_copy().size() == 1; }));
    const uint16_t stop = JobExecStop();
    EXPECT_TRUE(stop == JOBEXEC_STOP_TIMEOUT || stop == JOBEXEC_OK) << stop;
    std::atomic<bool> shut{false};
    std::thread t([&] {
        EXPECT_EQ(JOBEXEC_OK, JobExecShutdown());
        shut = true;
    });
    // Still waiting while the job is held (its loop has long ended).
    ASSERT_TRUE(eventually([] { return JobExecStop() == JOBEXEC_NOT_RUNNING; }));
    EXPECT_FALSE(shut.load());
    EXPECT_EQ(0, td().closes.load());
    td().hold = false;
    t.join();
    EXPECT_TRUE(shut.load());
    EXPECT_EQ(1, td().jobs_closed.load());
    EXPECT_EQ(1, td().closes.load());
    EXPECT_EQ(0, td().closed_under_job.load());
    ASSERT_EQ(JOBEXEC_OK, JobExecInitialize()); // for the fixture's tear-down
}

// A power source the test drives: events when the test says, and the state
// of the sleep inhibitor.
class FakePower : public orvl::power::PowerSource {
public:
    struct Shared {
        std::mutex mu;
        std::function<void(orvl::power::Event)> deliver;
        std::atomic<bool> inhibited{false};
        std::atomic<int> inhibit_calls{0};
    };
    explicit FakePower(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    bool start(std::function<void(orvl::power::Event)> on_event) override {
        std::lock_guard<std::mutex> g(s_->mu);
        s_->deliver = std::move(on_event);
        return true;
    }
    void stop() override {
        std::lock_guard<std::mutex> g(s_->mu);
        s_->deliver = nullptr;
    }
    bool inhibit_sleep(bool on) override {
        s_->inhibited = on;
        ++s_->inhibit_calls;
        return true;
    }
    std::string status() const override { return "test"; }

private:
    std::shared_ptr<Shared> s_;
};

class PowerEventsTest : public JobRunnerTest {
protected:
    void SetUp() override {
        orvl::jobrunner::SetPowerSourceFactory(
            [s = shared] { return std::make_unique<FakePower>(s); });
        JobRunnerTest::SetUp();
    }
    void TearDown() override {
        JobRunnerTest::TearDown();
        orvl::jobrunner::SetPowerSourceFactory(orvl::power::make_logind_source);
    }
    // Delivers an event as the source's thread would.
    void fire(orvl::power::Event ev) {
        std::function<void(orvl::power::Event)> f;
        {
            std::lock_guard<std::mutex> g(shared->mu);
            f = shared->deliver;
        }
        ASSERT_TRUE(f);
        std::thread([&] { f(ev); }).join();
    }
    std::shared_ptr<FakePower::Shared> shared = std::make_shared<FakePower::Shared>();
};

TEST_F(PowerEventsTest, ASuspendWithoutAJobStopsTheLoopAndResumeRestartsIt) {
    run_enabled();
    fire(orvl::power::Event::Suspend);
    EXPECT_EQ(JOBEXEC_NOT_RUNNING, JobExecStop()); // the loop has stopped
    EXPECT_EQ(0, td().enabled.load());
    fire(orvl::power::Event::Resume);
    EXPECT_TRUE(eventually([] { return td().enabled.load() == 1; }));
    EXPECT_EQ(JOBEXEC_ALREADY_RUNNING, JobExecRun());
    // The end of the system's session stops it for good.
    fire(orvl::power::Event::Shutdown);
    EXPECT_EQ(JOBEXEC_NOT_RUNNING, JobExecStop());
    intptr_t r = 0;
    ASSERT_EQ(0, JobExecSendMessage(JOBEXEC_WM_RESUME, 0, 0, &r));
    EXPECT_EQ(0, r);
}

TEST_F(PowerEventsTest, TheSleepInhibitorIsHeldWhileAJobRuns) {
    td().available = DEV_FUNC_RASTER_PRINT;
    td().hold = true;
    run_enabled();
    EXPECT_FALSE(shared->inhibited.load());
    const uint32_t job = file_print_job({pattern(16 * 8, 6)});
    ASSERT_TRUE(eventually([] { return td().transfers_copy().size() == 1; }));
    EXPECT_TRUE(shared->inhibited.load());
    td().hold = false;
    ASSERT_TRUE(eventually([&] { return read32(job, 1001) == 1; }));
    EXPECT_TRUE(eventually([&] { return !shared->inhibited.load(); }));
    EXPECT_EQ(2, shared->inhibit_calls.load());
}

// The system suspends while a job runs: the loop stops (after Stop Timeout
// for the job), the job keeps its device and finishes, and only then is the
// device closed and the sleep inhibitor let go; resume runs the loop again.
TEST_F(PowerEventsTest, ASuspendDuringAJobLeavesTheJobItsDevice) {
    td().available = DEV_FUNC_RASTER_PRINT;
    td().hold = true;
    run_enabled();
    const uint32_t job = file_print_job({pattern(16 * 8, 8)});
    ASSERT_TRUE(eventually([] { return td().transfers_copy().size() == 1; }));
    fire(orvl::power::Event::Suspend);
    ASSERT_TRUE(eventually([] { return JobExecStop() == JOBEXEC_NOT_RUNNING; }));
    EXPECT_EQ(0, td().closes.load());
    EXPECT_TRUE(shared->inhibited.load());
    td().hold = false;
    ASSERT_TRUE(eventually([&] { return read32(job, 1001) == 1; })) << read32(job, 1001);
    EXPECT_TRUE(eventually([] { return td().closes.load() == 1; }));
    EXPECT_EQ(0, td().closed_under_job.load());
    EXPECT_TRUE(eventually([&] { return !shared->inhibited.load(); }));
    fire(orvl::power::Event::Resume);
    EXPECT_TRUE(eventually([] { return td().opens.load() == 2 && td().enabled.load() == 1; }));
    EXPECT_EQ(0, td().opened_while_open.load());
}

// 10,000 writes of the "Device" object at once: the writers never wait for
// the server (a full update queue drops), and a later write still arrives.
TEST_F(JobRunnerTest, TenThousandDeviceWritesNeverBlockTheWriters) {
    run_enabled();
    const uint32_t obj = the_device_object();
    ASSERT_NE(0u, obj);
    DeviceAttrs dev;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000; ++i)
        dev.put_text(1025, "flood " + std::to_string(i));
    const auto took = std::chrono::steady_clock::now() - start;
    // Far below what 10,000 server writes would take.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 20);
    EXPECT_TRUE(eventually([&] { return read_text(obj, 1025).rfind("flood ", 0) == 0; }));
    // Once the queue has drained, a write arrives.
    EXPECT_TRUE(eventually([&] {
        dev.put_text(1025, "after the flood");
        return read_text(obj, 1025) == "after the flood";
    }));
}
