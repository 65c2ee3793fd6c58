// Out-of-memory at each C++ allocation of opening a job of each kind on each
// model family against the emulator: the open answers MFDERR_OUT_OF_MEMORY
// (or the step that ran out answering its own code), hands out no job,
// throws nothing, leaks nothing (the ASan build checks leaks) and gives the
// function lock back, so the next open of the kind succeeds. Opening the
// device itself likewise hands out no half-open device. The routines of an
// opened job (close, abort, status, transfer) that run out of memory answer
// as usual or MFDERR_OUT_OF_MEMORY (over the link, its transport failure),
// throw nothing, and leave a job that closes and a kind that opens again.
#include "fixtures.h"

#include "corekit/zcbuffer.h"
#include "failalloc.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <new>
#include <thread>
#include <vector>

using namespace unitrelix_test;

namespace {

struct OomCase {
    const char* model;
    const char* letter;
    uint32_t kind;
    const char* name;
};

class OpenOutOfMemory : public ShimDevice, public ::testing::WithParamInterface<OomCase> {
protected:
    OpenOutOfMemory() : ShimDevice(10) {}
};

TEST_P(OpenOutOfMemory, AnswersOutOfMemoryAndGivesTheLockBack) {
    const OomCase& c = GetParam();
    open(c.model, c.letter);
    ASSERT_NE(nullptr, dev);
    uint16_t r = MFD_OK;
    MfdJobRecord* j = nullptr;
    const int failures = orvltest::fail_each_allocation(
        [&] {
            j = nullptr;
            r = MfdOpenJob(dev, c.kind, &j);
        },
        [&](long n, bool failed) {
            if (failed && r != MFD_OK) {
                // A partition or parser set-up that ran out answers as the
                // open answers its failure (device error, data fault).
                EXPECT_TRUE(r == MFDERR_OUT_OF_MEMORY || r == MFDERR_DEVICE_ERROR ||
                            r == MFDERR_DATA_FAULT)
                    << "allocation " << n << ": " << r;
                EXPECT_EQ(nullptr, j) << "allocation " << n;
            } else {
                ASSERT_EQ(MFD_OK, r) << "allocation " << n;
                ASSERT_NE(nullptr, j);
                EXPECT_EQ(MFD_OK, MfdCloseJob(j));
            }
        });
    EXPECT_GT(failures, 0);
    // No lock was left behind by a failed open.
    ASSERT_EQ(MFD_OK, MfdOpenJob(dev, c.kind, &j));
    EXPECT_EQ(MFD_OK, MfdCloseJob(j));
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenOutOfMemory,
                         ::testing::Values(OomCase{"XD-TA1", "G", DEV_FUNC_SEND_FAX, "SendFax"},
                                           OomCase{"XD-TA1", "G", DEV_FUNC_RECV_FAX, "ReceiveFax"},
                                           OomCase{"XD-TA1", "G", DEV_FUNC_HOST_SCAN, "Scan"},
                                           OomCase{"XD-TA1", "G", DEV_FUNC_DW_PRINT, "NativePrint"},
                                           OomCase{"XD-RM", "H", DEV_FUNC_DW_PRINT, "StreamPrint"},
                                           OomCase{"XD-SV1", "L", DEV_FUNC_DW_PRINT, "QueuePrint"}),
                         [](const auto& info) { return std::string(info.param.name); });

class DeviceOpenOutOfMemory : public ShimDevice {
protected:
    DeviceOpenOutOfMemory() : ShimDevice(10) {}
};

TEST_F(DeviceOpenOutOfMemory, AnOpenGivesAWorkingDeviceOrNone) {
    emulate("XD-TA1", "G");
    uint16_t answered_no_memory = 0;
    const int failures = orvltest::fail_each_allocation_of(
        [&] { dev = nullptr; }, [&] { return MfdOpenDev(0, &dev); },
        [&](long n, uint16_t rc, bool failed) {
            if (rc == MFD_OK) {
                ASSERT_NE(nullptr, dev) << "allocation " << n;
                EXPECT_EQ(MFD_OK, MfdCloseDev(dev));
                dev = nullptr;
                return;
            }
            EXPECT_TRUE(failed) << "allocation " << n << ": " << rc;
            // A step that ran out answers as that step fails (no device, a
            // device not identified, device error) or out of memory.
            EXPECT_TRUE(rc == MFDERR_OUT_OF_MEMORY || rc == MFDERR_NO_DEVICE ||
                        rc == MFDERR_UNKNOWN_DEVICE || rc == MFDERR_DEVICE_ERROR ||
                        rc == MFDERR_OUT_OF_RESOURCES)
                << "allocation " << n << ": " << rc;
            EXPECT_EQ(nullptr, dev) << "allocation " << n;
            answered_no_memory += rc == MFDERR_OUT_OF_MEMORY;
        });
    EXPECT_GT(failures, 0);
    EXPECT_GT(answered_no_memory, 0);
    // Nothing was left half open: the device opens and runs a job.
    ASSERT_EQ(MFD_OK, MfdOpenDev(0, &dev));
    MfdJobRecord* j = nullptr;
    ASSERT_EQ(MFD_OK, MfdOpenJob(dev, DEV_FUNC_SEND_FAX, &j));
    EXPECT_EQ(MFD_OK, MfdCloseJob(j));
}

// One routine of an opened job run out of memory: the kind, the routine,
// and the answers of a run whose allocation failed besides the usual one.
enum class Routine { CLOSE, ABORT, STATUS, TRANSFER };
struct RoutineCase {
    const char* model;
    const char* letter;
    uint32_t kind;
    Routine routine;
    const char* name;
    std::vector<uint16_t> failures;
    // Some run answers out of memory (the others recover inside: their
    // allocations run under guards of the parts below).
    bool answers_no_memory = false;
};

class JobRoutineOutOfMemory : public ShimDevice, public ::testing::WithParamInterface<RoutineCase> {
protected:
    JobRoutineOutOfMemory() : ShimDevice(10) {}

    // The last run's job closed and a new one open.
    void reopen() {
        if (job)
            MfdCloseJob(job);
        job = nullptr;
        ASSERT_EQ(MFD_OK, MfdOpenJob(dev, GetParam().kind, &job));
    }
    // The kind opens and closes again: the lock and image memory came back.
    bool kind_opens() {
        MfdJobRecord* k = nullptr;
        return MfdOpenJob(dev, GetParam().kind, &k) == MFD_OK && MfdCloseJob(k) == MFD_OK;
    }
    // The job still closes, and the kind opens again.
    bool job_whole() {
        const bool closed = MfdCloseJob(job) == MFD_OK;
        job = nullptr;
        return closed && kind_opens();
    }
    // The routine of the open job, called as deviceshim calls it.
    uint16_t call() {
        switch (GetParam().routine) {
        case Routine::CLOSE: {
            // The close hands the record back whatever it answers.
            MfdJobRecord* j = job;
            job = nullptr;
            return MfdCloseJob(j);
        }
        case Routine::ABORT:
            return job->AbortJob(job);
        case Routine::STATUS: {
            uint8_t rec[8] = {};
            uint16_t len = 0;
            return job->QueryJobStatus(job, 1, rec, sizeof rec, &len);
        }
        case Routine::TRANSFER:
            return job->TransferData(job, ring.get());
        }
        return MFDERR_INTERNAL_FAULT;
    }

    // A fresh ring holding a short job's whole data.
    void fill_ring() {
        ZCBuffer* r = nullptr;
        ASSERT_EQ(ZC_OK, ZCCreate(&r, 0x8000, nullptr));
        ring.reset(r);
        const std::vector<uint8_t> data(600, 0x5A);
        ASSERT_EQ(ZC_OK, ZCPut(r, data.data(), uint32_t(data.size()), 1));
    }

    struct RingDeleter {
        void operator()(ZCBuffer* r) const { ZCDestroy(r); }
    };
    std::unique_ptr<ZCBuffer, RingDeleter> ring;
    MfdJobRecord* job = nullptr;
};

TEST_P(JobRoutineOutOfMemory, AnswersOutOfMemoryAndLeavesTheJobWhole) {
    const RoutineCase& c = GetParam();
    open(c.model, c.letter);
    ASSERT_NE(nullptr, dev);
    const bool closing = c.routine == Routine::CLOSE;
    int no_memory_answers = 0;
    orvltest::run_fail_cases<uint16_t>({{c.name,
                                         [&] {
                                             reopen();
                                             fill_ring();
                                         },
                                         [&] { return call(); }, c.failures,
                                         [&](uint16_t r) {
                                             no_memory_answers += r == MFDERR_OUT_OF_MEMORY;
                                             return closing ? kind_opens() : job_whole();
                                         }}},
                                       uint16_t(MFD_OK), [](const char*) {});
    if (c.answers_no_memory) {
        EXPECT_GT(no_memory_answers, 0);
    }
    if (job) {
        EXPECT_EQ(MFD_OK, MfdCloseJob(job));
    }
    job = nullptr;
}

// The routines that allocate. A link or transport short of memory says so,
// and the queue transfer and a print job's abort answer out of memory too,
// not a device error or the stop command's transport failure.
const std::vector<uint16_t> kNoMemory{MFDERR_OUT_OF_MEMORY};

INSTANTIATE_TEST_SUITE_P(
    Routines, JobRoutineOutOfMemory,
    ::testing::Values(
        RoutineCase{"XD-TA1", "G", DEV_FUNC_SEND_FAX, Routine::CLOSE, "SendFaxClose", kNoMemory},
        RoutineCase{"XD-TA1", "G", DEV_FUNC_HOST_SCAN, Routine::CLOSE, "ScanClose", kNoMemory},
        RoutineCase{"XD-RM", "H", DEV_FUNC_DW_PRINT, Routine::ABORT, "StreamAbort", kNoMemory},
        RoutineCase{"XD-RM", "H", DEV_FUNC_DW_PRINT, Routine::STATUS, "StreamStatus", kNoMemory},
        RoutineCase{"XD-RM", "H", DEV_FUNC_DW_PRINT, Routine::CLOSE, "StreamClose", kNoMemory},
        RoutineCase{"XD-RM", "H", DEV_FUNC_RASTER_PRINT, Routine::ABORT, "RasterAbort", kNoMemory},
        RoutineCase{"XD-RM", "H", DEV_FUNC_RASTER_PRINT, Routine::STATUS, "RasterStatus",
                    kNoMemory},
        RoutineCase{"XD-RM", "H", DEV_FUNC_RASTER_PRINT, Routine::CLOSE, "RasterClose", kNoMemory},
        RoutineCase{"XD-SV1", "L", DEV_FUNC_DW_PRINT, Routine::STATUS, "QueueStatus", kNoMemory},
        RoutineCase{"XD-SV1", "L", DEV_FUNC_DW_PRINT, Routine::TRANSFER, "QueueTransfer", kNoMemory,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// A part behind the module's hooks that runs out of memory (here the
// settings exchange, read and committed through the management job): the
// job's routine answers out of memory instead of throwing, and the job
// closes. Only the test's own calls run out; the poll thread's go through.
std::thread::id g_failing_thread;
ModuleHooks g_built_in;

uint16_t read_without_memory(MfdDeviceRecord* d) {
    if (std::this_thread::get_id() == g_failing_thread)
        throw std::bad_alloc();
    return g_built_in.settings_read(d);
}
uint16_t commit_without_memory(MfdDeviceRecord* d) {
    if (std::this_thread::get_id() == g_failing_thread)
        throw std::bad_alloc();
    return g_built_in.settings_commit(d);
}

class HookOutOfMemory : public ShimDevice {
protected:
    HookOutOfMemory() : ShimDevice(10) {}
};

TEST_F(HookOutOfMemory, ManagementRoutinesAnswerOutOfMemory) {
    g_built_in = BuiltInHooks();
    ASSERT_TRUE(g_built_in.settings_read && g_built_in.settings_commit);
    g_failing_thread = std::this_thread::get_id();
    ModuleHooks hooks = g_built_in;
    hooks.settings_read = read_without_memory;
    hooks.settings_commit = commit_without_memory;
    SetModuleHooks(hooks);
    open("XD-TA1", "G");
    ASSERT_NE(nullptr, dev);
    MfdJobRecord* j = nullptr;
    ASSERT_EQ(MFD_OK, MfdOpenJob(dev, DEV_FUNC_EVENT_MANAGEMENT, &j));
    constexpr uint32_t kCommitSettings = 512, kReadSettings = 514;
    EXPECT_EQ(MFDERR_OUT_OF_MEMORY, j->GetParam(j, kReadSettings, nullptr, 0));
    EXPECT_EQ(MFDERR_OUT_OF_MEMORY, j->SetParam(j, kCommitSettings, 0, 0));
    EXPECT_EQ(MFD_OK, MfdCloseJob(j));
    g_failing_thread = {};
}

} // namespace
