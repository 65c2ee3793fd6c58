// The module frame against the in-process device emulator: the nine model
// variants, rejected devices, the function-lock table, the status queries,
// receive mode, image memory and close.
#include "fixtures.h"

#include "osglue/mutexguard.h"
#include "unitrelix/statuschan.h"

#include <atomic>
#include <map>
#include <span>
#include <sstream>

using namespace unitrelix_test;

namespace {

class Frame : public ShimDevice {
protected:
    Frame() : ShimDevice(10) {}
    uint16_t open() { return MfdOpenDev(0, &dev); }
    // A value of the "Device" object as stored (0xDEADBEEF when it has none).
    uint32_t value(uint32_t id, uint32_t index = 0) {
        uint32_t v = 0xDEADBEEF;
        uint16_t len = 0;
        if (ASReadAttribute(attr, id, index, 4, nullptr, &len, &v) != AS_OK)
            return 0xDEADBEEF;
        return v;
    }
    std::string text(uint32_t id) {
        char t[256] = {};
        uint16_t len = 0;
        if (ASReadAttribute(attr, id, 0, sizeof t - 1, nullptr, &len, t) != AS_OK)
            return "<none>";
        return t;
    }
    uint32_t status(uint16_t id) {
        uint32_t v = 0;
        uint16_t len = 0;
        EXPECT_EQ(MfdQueryStatus(dev, id, &v, 4, &len), MFD_OK);
        return v;
    }
    // The two busy sets, read under the device's mutex.
    uint32_t exclusive() {
        const orvl::osglue::MutexGuard guard(dev->mutex);
        return Module(dev)->exclusive_busy;
    }
    uint32_t shared() {
        const orvl::osglue::MutexGuard guard(dev->mutex);
        return Module(dev)->shared_busy;
    }
    MfdJobRecord* job(uint32_t kind, uint16_t expect) {
        MfdJobRecord* j = nullptr;
        EXPECT_EQ(MfdOpenJob(dev, kind, &j), expect) << std::hex << kind;
        return j;
    }
};

// Job kinds of the tests: each takes its function's lock as a job kind does.
uint16_t test_close(MfdJobRecord* j) {
    UnlockFunction(j);
    return MFD_OK;
}
uint16_t test_open(MfdJobRecord* j) {
    uint16_t rc = LockFunctionRetry(j, 2);
    if (rc == MFD_OK)
        j->CloseJob = test_close;
    return rc;
}
ModuleHooks locking_hooks() {
    ModuleHooks h;
    h.fax_send = h.fax_receive = h.scan = h.handset = test_open;
    h.native_print = h.stream_print = h.queue_print = h.raster_print = test_open;
    return h;
}

struct VariantCase {
    const char* model;
    const char* letter;
    uint16_t code;
    const char* firmware;
    uint32_t formats;
    uint32_t poll_flags;
    uint32_t funcs;
};
void PrintTo(const VariantCase& c, std::ostream* os) {
    *os << c.model;
}

class Variants : public Frame, public ::testing::WithParamInterface<VariantCase> {};

} // namespace

TEST_P(Variants, OpensAsTheModel) {
    const VariantCase& c = GetParam();
    emulate(c.model, c.letter);
    EXPECT_EQ(control("model"), "OK " + std::string(c.model) + " " + std::to_string(c.code));
    ASSERT_EQ(open(), MFD_OK);
    EXPECT_EQ(value(OVAID_DEVICE_TYPE), c.code);
    EXPECT_EQ(text(OVAID_GIVEN_NAME).find(c.model) != std::string::npos, true)
        << text(OVAID_GIVEN_NAME);
    EXPECT_EQ(text(OVAID_DEVICE_FW_VER), c.firmware);
    EXPECT_EQ(Module(dev)->model, c.code);
    EXPECT_EQ(Tail(dev)->poll_flags, c.poll_flags);
    EXPECT_EQ(Tail(dev)->fax_format_count, c.formats);
    uint8_t last[24] = {};
    uint16_t len = 0;
    ASSERT_EQ(ASReadAttribute(attr, OVAID_FAX_PAGE_RES, c.formats - 1, 24, nullptr, &len, last),
              AS_OK);
    EXPECT_EQ(len, 24);
    EXPECT_EQ(last[0] | last[1] << 8, c.formats == 6 ? 0x100 : 0x80); // last entry's x code
    EXPECT_EQ(last[16], 1);                                           // B&W
    EXPECT_EQ(last[20], 16);                                          // its fax data format
    EXPECT_EQ(ASReadAttribute(attr, OVAID_FAX_PAGE_RES, c.formats, 24, nullptr, &len, last),
              AS_NOT_FOUND);
    EXPECT_NE(value(OVAID_DEV_SEND_MEMORY), 0xDEADBEEFu);
    // Nothing runs but the poll's short queries: every function is offered.
    EXPECT_TRUE(wait_for([&] { return status(MDEV_STATID_AVAILABLE_FUNCS) == c.funcs; }));
    EXPECT_EQ(status(MDEV_STATID_PENDING_FUNCS), 0u);
    EXPECT_EQ(MfdQueryStatus(dev, MDEV_STATID_CONNECTION, nullptr, 0, &len), MFD_OK);
    // The device receives in "Print" while the PC runs (setting 1).
    EXPECT_NE(control("state").find("receive-mode=0"), std::string::npos);
    EXPECT_EQ(MfdCloseDev(dev), MFD_OK);
    dev = nullptr;
    // Standalone: setting 1 again, "Print".
    EXPECT_NE(control("state").find("receive-mode=0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Nine, Variants,
                         ::testing::Values(VariantCase{"XD-TA1", "G", 11, "1.02", 4, 3, 0xA00003DC},
                                           VariantCase{"XD-TA3", "K", 12, "1.05", 4, 3, 0xA00003DC},
                                           VariantCase{"XD-TA4", "J", 13, "1.01", 4, 3, 0xA00003DC},
                                           VariantCase{"XD-RM", "H", 14, "2.10", 4, 3, 0xA00003DD},
                                           VariantCase{"XD-SV1", "L", 15, "1.20", 5, 7, 0xBC0003DC},
                                           VariantCase{"XD-SV2", "M", 16, "1.31", 5, 7, 0xBC0003DC},
                                           VariantCase{"XD-HQ", "N", 17, "3.00", 6, 7, 0xBC0003DC},
                                           VariantCase{"XD-WE", "P", 18, "1.40", 5, 7, 0xBC0003DC},
                                           VariantCase{"XD-SVU", "Q", 19, "1.33", 5, 7,
                                                       0xBC0003DC}),
                         [](const auto& info) {
                             std::string n = info.param.model;
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

TEST_F(Frame, MflSupportedOffLeavesTheStatusChannelOut) {
    emulate("XD-SV2", "M");
    WrtProfileInt("setup", "MFL Supported", 0);
    ASSERT_EQ(open(), MFD_OK);
    EXPECT_EQ(Tail(dev)->poll_flags, 3u);
}

TEST_F(Frame, RejectedDevices) {
    emulate("XD-SV1", "L");
    WrtProfileString("setup", "Device ID", "MFG:Other;MDL:XD-SV1;");
    EXPECT_EQ(open(), MFDERR_UNKNOWN_DEVICE);
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(value(OVAID_DEVICE_TYPE), 1u);
    EXPECT_NE(text(OVAID_GIVEN_NAME).find("XD-SV1"), std::string::npos);

    WrtProfileString("setup", "Device ID", "MFG:Vantor;MDL:XD-TA1;"); // wrong model
    EXPECT_EQ(open(), MFDERR_UNKNOWN_DEVICE);
    WrtProfileString("setup", "Device ID", "MFG:Vantor;"); // no stored model
    EXPECT_EQ(open(), MFDERR_UNKNOWN_DEVICE);
    EXPECT_EQ(value(OVAID_DEVICE_TYPE), 1u);
    install_profile("XD-SV1", "X"); // no model letter
    EXPECT_EQ(open(), MFDERR_UNKNOWN_DEVICE);
    EXPECT_EQ(value(OVAID_DEVICE_TYPE), 1u);

    // A device without an id.
    install_profile("XD-SV1", "L");
    control("offline 1");
    EXPECT_EQ(open(), MFDERR_UNKNOWN_DEVICE);
    EXPECT_LE(value(OVAID_DEVICE_TYPE), 1u);
    control("offline 0");
    EXPECT_EQ(open(), MFD_OK);
}

TEST_F(Frame, DeviceIdWithABogusLength) {
    // The length claims more than the id holds, then less than its own bytes.
    for (uint16_t bogus : {uint16_t(0x7FFF), uint16_t(1)}) {
        port = std::make_unique<EmulatorPort>("XD-SV1", state.path(),
                                              [bogus](std::vector<uint8_t> id) {
                                                  if (id.size() >= 2) {
                                                      id[0] = uint8_t(bogus >> 8);
                                                      id[1] = uint8_t(bogus);
                                                  }
                                                  return id;
                                              });
        install_profile("XD-SV1", "L");
        EXPECT_EQ(open(), MFDERR_UNKNOWN_DEVICE) << bogus;
        EXPECT_LE(value(OVAID_DEVICE_TYPE), 1u);
        EXPECT_EQ(dev, nullptr);
        port.reset();
    }
}

TEST_F(Frame, NoLinkMeansNoDevice) {
    // The port is the emulator program's socket, and nobody serves it.
    WrtProfileString("Device", "EmulatorSocket", state.file("nobody.sock").c_str());
    install_profile("XD-SV1", "L");
    ASWriteAttribute(attr, OVAID_GIVEN_NAME, 0, 4, 4, "old");
    EXPECT_EQ(open(), MFDERR_NO_DEVICE);
    EXPECT_EQ(value(OVAID_DEVICE_TYPE), 0u);
    EXPECT_EQ(text(OVAID_GIVEN_NAME), "");
}

TEST_F(Frame, LockTableOfTheTaFamily) {
    // Lock retries run on the process clock while the poll's queries take
    // real time: keep the clock close to real here.
    orvl::osglue::clock::ScopedScale calm{2};
    SetModuleHooks(locking_hooks());
    emulate("XD-TA1", "G");
    ASSERT_EQ(open(), MFD_OK);
    MfdJobRecord* fax = job(DEV_FUNC_SEND_FAX, MFD_OK);
    EXPECT_EQ(exclusive() & 0x4C, 0x4Cu);
    job(DEV_FUNC_HANDSET, MFDERR_FNC_BUSY);
    MfdJobRecord* scan = job(DEV_FUNC_HOST_SCAN, MFD_OK);
    // A TA model prints natively only on an idle device.
    EXPECT_EQ(status(MDEV_STATID_AVAILABLE_FUNCS) & DEV_FUNC_DW_PRINT, 0u);
    job(DEV_FUNC_DW_PRINT, MFDERR_FNC_BUSY);
    // Management waits 1 s for everything to be free, then gives up.
    const uint64_t t0 = orvl::osglue::clock::now_ms();
    job(DEV_FUNC_EVENT_MANAGEMENT, MFDERR_FNC_BUSY);
    EXPECT_GE(orvl::osglue::clock::now_ms() - t0, 1000u);
    EXPECT_EQ(MfdCloseJob(fax), MFD_OK);
    EXPECT_EQ(MfdCloseJob(scan), MFD_OK);
    MfdJobRecord* dw = job(DEV_FUNC_DW_PRINT, MFD_OK);
    job(DEV_FUNC_SEND_FAX, MFDERR_FNC_BUSY); // a DW print holds everything
    MfdCloseJob(dw);
    MfdJobRecord* mgmt = job(DEV_FUNC_EVENT_MANAGEMENT, MFD_OK);
    EXPECT_EQ(MfdCloseJob(mgmt), MFD_OK);
    // Functions the model lacks, and kinds without an open routine.
    MfdJobRecord probe{};
    probe.device = dev;
    probe.kind = DEV_FUNC_PSF_PRINT;
    EXPECT_EQ(LockFunction(&probe), MFDERR_FNC_NOT_SUPPORTED);
    probe.kind = DEV_FUNC_SEND_FAX;
    UnlockFunction(&probe); // never locked: changes nothing
    EXPECT_EQ(exclusive() & 0x4C, 0u);
    job(DEV_FUNC_RASTER_PRINT, MFDERR_INTERNAL_FAULT);
    // Without the fax send kind, its jobs are refused.
    EXPECT_EQ(MfdCloseDev(dev), MFD_OK);
    dev = nullptr;
    SetModuleHooks(ModuleHooks{});
    ASSERT_EQ(open(), MFD_OK);
    job(DEV_FUNC_SEND_FAX, MFDERR_INTERNAL_FAULT);
}

TEST_F(Frame, RasterPrintOnTheRmFamily) {
    orvl::osglue::clock::ScopedScale calm{2};
    SetModuleHooks(locking_hooks());
    emulate("XD-RM", "H");
    ASSERT_EQ(open(), MFD_OK);
    EXPECT_TRUE(
        wait_for([&] { return status(MDEV_STATID_AVAILABLE_FUNCS) & DEV_FUNC_RASTER_PRINT; }));
    MfdJobRecord* raster = job(DEV_FUNC_RASTER_PRINT, MFD_OK);
    // It holds the printer (raster and DW print), not the fax line.
    EXPECT_EQ(exclusive() & 0x201, 0x201u);
    EXPECT_EQ(status(MDEV_STATID_AVAILABLE_FUNCS) & 0x201, 0u);
    job(DEV_FUNC_DW_PRINT, MFDERR_FNC_BUSY);
    MfdJobRecord* fax = job(DEV_FUNC_SEND_FAX, MFD_OK);
    EXPECT_EQ(MfdCloseJob(fax), MFD_OK);
    EXPECT_EQ(MfdCloseJob(raster), MFD_OK);
    // The printer is free again; the poll thread's own short locks come and go.
    EXPECT_EQ(exclusive() & 0x201, 0u);
    EXPECT_TRUE(wait_for([&] { return exclusive() == 0; }));
}

TEST_F(Frame, LockTableOfTheSvFamilyAndStatusQueries) {
    // Lock retries run on the process clock while the poll's queries take
    // real time: keep the clock close to real here.
    orvl::osglue::clock::ScopedScale calm{2};
    SetModuleHooks(locking_hooks());
    emulate("XD-SV1", "L");
    ASSERT_EQ(open(), MFD_OK);
    MfdJobRecord* fax = job(DEV_FUNC_SEND_FAX, MFD_OK);
    // Only the busy masks remove DW print on this family.
    EXPECT_NE(status(MDEV_STATID_AVAILABLE_FUNCS) & DEV_FUNC_DW_PRINT, 0u);
    EXPECT_EQ(status(MDEV_STATID_AVAILABLE_FUNCS) & DEV_FUNC_SEND_FAX, 0u);
    // A copy at the panel (device-initiated) holds the scanner and the printer.
    MfdJobRecord copy{};
    copy.device = dev;
    copy.kind = DEV_FUNC_COPY;
    ASSERT_EQ(LockFunction(&copy), MFD_OK);
    EXPECT_EQ(shared(), 0x18000230u);
    job(DEV_FUNC_DW_PRINT, MFDERR_FNC_BUSY);
    UnlockFunction(&copy);
    MfdCloseJob(fax);

    // A management request leaves only device management on offer.
    MutexTake(dev->mutex, -1);
    Module(dev)->management_request = 4;
    MutexRelease(dev->mutex);
    EXPECT_TRUE(
        wait_for([&] { return status(MDEV_STATID_AVAILABLE_FUNCS) == DEV_FUNC_DEV_MANAGEMENT; }));
    EXPECT_EQ(status(MDEV_STATID_MANAGEMENT_REQUEST), 4u);
    // The device-management job reads its own request word, though its
    // lock ("all") lies in the shared set.
    MfdJobRecord* mgmt = job(DEV_FUNC_DEV_MANAGEMENT, MFD_OK);
    EXPECT_EQ(status(MDEV_STATID_MANAGEMENT_REQUEST), 4u);
    EXPECT_EQ(MfdSetParam(mgmt, 500, 4, 0),
              MFDERR_PARAM_NOT_RECOGNIZED); // no speed-dial transfer here
    MutexTake(dev->mutex, -1);
    EXPECT_EQ(Module(dev)->management_request, 0u);
    MutexRelease(dev->mutex);
    EXPECT_EQ(MfdSetParam(mgmt, 510, uintptr_t("user"), 0), MFD_OK);
    MfdCloseJob(mgmt);
    EXPECT_EQ(status(MDEV_STATID_PENDING_FUNCS), 0u);

    // Status answers.
    uint32_t v = 0;
    uint16_t len = 0;
    EXPECT_EQ(MfdQueryStatus(dev, MDEV_STATID_PENDING_FUNCS, &v, 2, &len), MFDERR_STAT_OVERFLOW);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(MfdQueryStatus(dev, MDEV_STATID_PENDING_FUNCS, nullptr, 4, &len),
              MFDERR_INVALID_PARAMETER);
    EXPECT_EQ(MfdQueryStatus(dev, 53, &v, 4, &len), MFDERR_STAT_NOT_RECOGNIZED);
    EXPECT_EQ(MfdQueryDevCap(dev, 10, &v, 4, &len), MFDERR_CAP_NOT_RECOGNIZED);
}

TEST_F(Frame, ReceiveModeCapability) {
    emulate("XD-SV1", "L");
    const uint32_t memory = 0;
    ASWriteAttribute(attr, OVAID_DEV_RCV_MODE_PC_OFF, 0, 3, 4, &memory);
    ASSERT_EQ(open(), MFD_OK);
    int16_t on = 1, off = 0;
    control("history clear");
    EXPECT_EQ(MfdSetDevCap(dev, 10, &off, 4), MFDERR_INVALID_PARAMETER);
    EXPECT_EQ(MfdSetDevCap(dev, 10, nullptr, 2), MFDERR_INVALID_PARAMETER);
    EXPECT_EQ(MfdSetDevCap(dev, 11, &off, 2), MFDERR_CAP_NOT_RECOGNIZED);
    EXPECT_EQ(control("history").find("e3"), std::string::npos) << control("history");
    EXPECT_EQ(MfdSetDevCap(dev, 10, &off, 2), MFD_OK); // standalone: PC-off setting "Memory"
    EXPECT_NE(control("state").find("receive-mode=1"), std::string::npos);
    EXPECT_EQ(Module(dev)->receive_mode.load(), 1);
    EXPECT_EQ(MfdSetDevCap(dev, 10, &on, 2), MFD_OK);
    EXPECT_NE(control("state").find("receive-mode=0"), std::string::npos);
    EXPECT_EQ(value(OVAID_DEV_RCV_MODE_PC_OFF), 0u);
    EXPECT_EQ(value(OVAID_DEV_RCV_MODE_PC_ON), 1u);
}

TEST_F(Frame, ImageMemoryPartitions) {
    emulate("XD-SV1", "L");
    ASSERT_EQ(open(), MFD_OK);
    RelixModuleData* md = Module(dev);
    EXPECT_EQ(md->send_total, value(OVAID_DEV_SEND_MEMORY));
    EXPECT_EQ(ImageMemoryAlloc(md, 1), 0x40000u);
    EXPECT_EQ(ImageMemoryAlloc(md, 5), 0x20000u);
    EXPECT_EQ(md->partitions_allocated, 2);
    EXPECT_EQ(ImageMemoryFree(md, 5), 0);
    EXPECT_EQ(ImageMemoryFree(md, 5), 0); // freeing twice counts once
    EXPECT_EQ(md->partitions_allocated, 1);
    EXPECT_EQ(ImageMemoryAlloc(md, 1), 0x10000u); // some partition is held already
    EXPECT_EQ(ImageMemoryFree(md, 1), 0);
    EXPECT_EQ(ImageMemoryAlloc(md, 7), 0u);
    EXPECT_EQ(ImageMemoryFree(md, 7), 5);
    md->send_total = 0x80000;
    EXPECT_EQ(ImageMemoryAlloc(md, 1), 0x40000u);
    EXPECT_EQ(ImageMemoryAlloc(md, 4), 0x10000u);
    EXPECT_EQ(ImageMemoryFree(md, 4), 0);
    md->send_total = 0x60000; // nothing left for partition 4: no wrap-around
    EXPECT_EQ(ImageMemoryAlloc(md, 4), 0u);
}

TEST_F(Frame, DeviceGoingOfflineMidPoll) {
    emulate("XD-SV1", "L");
    ASSERT_EQ(open(), MFD_OK);
    EXPECT_EQ(value(OVAID_DEVICE_TYPE), 15u);
    control("offline 1");
    EXPECT_TRUE(wait_for([&] { return value(OVAID_DEVICE_TYPE) == 0; }));
    EXPECT_EQ(MfdQueryStatus(dev, MDEV_STATID_CONNECTION, nullptr, 0, nullptr),
              MFDERR_DEVICE_OFF_LINE);
    control("offline 0");
    // Offline stays until the device is closed and opened again.
    EXPECT_EQ(MfdQueryStatus(dev, MDEV_STATID_CONNECTION, nullptr, 0, nullptr),
              MFDERR_DEVICE_OFF_LINE);
    EXPECT_EQ(MfdCloseDev(dev), MFD_OK);
    dev = nullptr;
    ASSERT_EQ(open(), MFD_OK);
    // The new connection is online once its first poll has run.
    EXPECT_TRUE(wait_for([&] {
        return MfdQueryStatus(dev, MDEV_STATID_CONNECTION, nullptr, 0, nullptr) == MFD_OK;
    }));
}

namespace {

// The device being opened, and what the status channel's queues saw of it.
std::atomic<MfdDeviceRecord*> g_opening{nullptr};
std::atomic<int> g_channel_opens{0}; // opens of queue 0x40 or 0x41
std::atomic<int> g_exposed_opens{0}; // ... while the poll could already read them
std::atomic<int> g_polls{0}, g_failed_polls{0};

bool watched_mfl_open(MfdDeviceRecord* d) {
    g_opening = d;
    const bool ok = MflOpen(d);
    g_opening = nullptr;
    return ok;
}
bool watched_mfl_poll(MfdDeviceRecord* d) {
    const bool ok = MflPoll(d);
    ++g_polls;
    if (!ok)
        ++g_failed_polls;
    return ok;
}

// Port double: at each queue open of the status channel (opcode 0xFC, queue
// in byte 3, operation 1 in byte 6) notes whether the poll thread, already
// running, could find the channel and so read a queue not yet open.
class QueueOpenWatch : public orvl::emulator::Device {
public:
    explicit QueueOpenWatch(std::unique_ptr<orvl::emulator::Device> inner)
        : inner_(std::move(inner)) {}
    int write(std::span<const uint8_t> data) override {
        if (data.size() >= 10 && data[0] == 0xFC && data[6] == 1 &&
            (data[3] == 0x40 || data[3] == 0x41)) {
            if (MfdDeviceRecord* d = g_opening.load()) {
                ++g_channel_opens;
                if (MflStateOf(d))
                    ++g_exposed_opens;
            }
        }
        return inner_->write(data);
    }
    int read(std::span<uint8_t> out, int timeout_ms) override {
        return inner_->read(out, timeout_ms);
    }
    std::vector<uint8_t> device_id() override { return inner_->device_id(); }
    void reset() override { inner_->reset(); }
    std::string control(const std::string& line) override { return inner_->control(line); }

private:
    std::unique_ptr<orvl::emulator::Device> inner_;
};

} // namespace

// The poll thread runs before the open brings up the status channel: it must
// not read the channel's queues until both are open, or its first poll finds
// a queue the device refuses and marks the fresh device offline.
TEST_F(Frame, PollThreadLeavesTheStatusChannelAloneUntilItIsOpen) {
    port = std::make_unique<EmulatorPort>(
        "XD-SV1", state.path(), nullptr, [](std::unique_ptr<orvl::emulator::Device> inner) {
            return std::unique_ptr<orvl::emulator::Device>(new QueueOpenWatch(std::move(inner)));
        });
    install_profile("XD-SV1", "L");
    ModuleHooks h = BuiltInHooks();
    h.mfl_open = watched_mfl_open;
    h.mfl_poll = watched_mfl_poll;
    SetModuleHooks(h);
    g_channel_opens = g_exposed_opens = g_polls = g_failed_polls = 0;
    for (int round = 1; round <= 5; ++round) {
        ASSERT_EQ(open(), MFD_OK) << round;
        EXPECT_EQ(g_channel_opens.load(), 2 * round);
        EXPECT_EQ(g_exposed_opens.load(), 0) << round;
        const int polls = g_polls.load();
        EXPECT_TRUE(wait_for([&] { return g_polls.load() >= polls + 2; }));
        EXPECT_EQ(g_failed_polls.load(), 0) << round;
        EXPECT_EQ(value(OVAID_DEVICE_TYPE), 15u) << round;
        EXPECT_EQ(MfdQueryStatus(dev, MDEV_STATID_CONNECTION, nullptr, 0, nullptr), MFD_OK);
        EXPECT_EQ(MfdCloseDev(dev), MFD_OK);
        dev = nullptr;
    }
}

TEST_F(Frame, PollThreadThatDoesNotStopKeepsWhatItUses) {
    // Slow enough that the poll's minute of busy answers outlasts the close wait
    // by far in real time too.
    orvl::osglue::clock::ScopedScale slower{20};
    emulate("XD-SV1", "L");
    ASSERT_EQ(open(), MFD_OK);
    // The device answers busy from now on: the poll's next query repeats for
    // a minute, past the 10 s close wait. Busy is set before the history is
    // cleared, so the command seen next was answered busy.
    control("busy 1000000");
    control("history clear");
    ASSERT_TRUE(wait_for([&] { return control("history").rfind("OK 0", 0) != 0; }));
    const uint64_t t0 = orvl::osglue::clock::now_ms();
    EXPECT_EQ(MfdCloseDev(dev), MFD_OK);
    dev = nullptr;
    EXPECT_GE(orvl::osglue::clock::now_ms() - t0, 10000u);
    EXPECT_EQ(AbandonedPollThreads(), 1);
    // When the query gives up the thread closes the link and frees the record.
    EXPECT_TRUE(wait_for([] { return AbandonedPollThreads() == 0; }, 600000));
    control("busy 0");
}

TEST_F(Frame, ShutdownRequestReachesTheDevice) {
    emulate("XD-RM", "H");
    ASSERT_EQ(open(), MFD_OK);
    const uint32_t one = 1;
    ASWriteAttribute(attr, OVAID_DEV_STOP_REQUEST, 0, 3, 4, &one);
    EXPECT_EQ(ShutdownRequest().load(), 1u);
    EXPECT_TRUE(wait_for([&] { return Tail(dev)->shutting_down.load() == 1; }));
    EXPECT_EQ(PauseBeforeRetry(dev, orvl::osglue::clock::now_ms(), 1000, 1), WAIT_SHUTDOWN);
}

namespace {

// The TA command-language check: a device left in its native mode.
std::atomic<int> g_dw_resets{0};
std::atomic<bool> g_dw_switches{false};
uint16_t dw_reset(MfdDeviceRecord*) {
    ++g_dw_resets;
    return 0;
}

std::vector<uint8_t> with_language(const char* language) {
    const std::string text =
        std::string("MFG:Vantor;MDL:XD-TA1;CMD:") + language + ";DES:Vantor XD-TA1;";
    const size_t n = text.size() + 2;
    std::vector<uint8_t> id{uint8_t(n >> 8), uint8_t(n & 0xFF)};
    for (char c : text)
        id.push_back(uint8_t(c));
    return id;
}

} // namespace

TEST_F(Frame, FailedOpenLeavesNoLinkOrThread) {
    port = std::make_unique<EmulatorPort>(
        "XD-TA1", state.path(), [](std::vector<uint8_t>) { return with_language("PCL"); });
    install_profile("XD-TA1", "G");
    EXPECT_EQ(open(), MFDERR_DEVICE_ERROR);
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(AbandonedPollThreads(), 0);
    // Every port is closed again: another device can be put in its place.
    port.reset();
    emulate("XD-TA1", "G");
    EXPECT_EQ(open(), MFD_OK);
}

TEST_F(Frame, NativeModeDeviceIsResetIntoRelix) {
    g_dw_resets = 0;
    g_dw_switches = false;
    port = std::make_unique<EmulatorPort>("XD-TA1", state.path(), [](std::vector<uint8_t>) {
        // Answers in native mode until the host resets it.
        return with_language(g_dw_resets.load() >= 2 && g_dw_switches.load() ? "RELIX,Orvella"
                                                                             : "DW");
    });
    install_profile("XD-TA1", "G");
    EXPECT_EQ(open(), MFDERR_DEVICE_ERROR); // no native-mode printing to reset it
    ModuleHooks h;
    h.dw_reset_device = dw_reset;
    SetModuleHooks(h);
    EXPECT_EQ(open(), MFDERR_DEVICE_ERROR); // reset, but the device stays native
    EXPECT_EQ(g_dw_resets.load(), 1);
    g_dw_switches = true;
    EXPECT_EQ(open(), MFD_OK);
    EXPECT_EQ(g_dw_resets.load(), 2);
}

namespace {

struct SettingsCalls {
    std::atomic<int> init{0}, read{0}, clock{0}, profile{0}, commit{0}, begin{0}, entries{0},
        ends{0};
};
SettingsCalls g_calls;
std::atomic<uint16_t> g_profile_result{0};

ModuleHooks settings_hooks() {
    ModuleHooks h;
    h.settings_initialize = [](MfdDeviceRecord*) -> uint16_t { return ++g_calls.init, 0; };
    h.settings_read = [](MfdDeviceRecord*) -> uint16_t { return ++g_calls.read, 0; };
    h.settings_set_clock = [](MfdDeviceRecord*, const OvDatetime* t) -> uint16_t {
        return ++g_calls.clock, t ? 0 : 1;
    };
    h.settings_write_install_profile = [](MfdDeviceRecord*) -> uint16_t {
        return ++g_calls.profile, g_profile_result.load();
    };
    h.settings_commit = [](MfdDeviceRecord*) -> uint16_t { return ++g_calls.commit, 0; };
    h.speed_dial_begin = [](MfdDeviceRecord*) -> uint16_t { return ++g_calls.begin, 0; };
    h.speed_dial_entry = [](MfdDeviceRecord*, const void* e) -> uint16_t {
        e ? ++g_calls.entries : ++g_calls.ends;
        return 0;
    };
    return h;
}

} // namespace

TEST_F(Frame, SettingsExchangeComesUpOnceTheDeviceIsReady) {
    g_calls.init = g_calls.read = g_calls.clock = g_calls.profile = 0;
    g_profile_result = 1; // the first tries fail: the start-up is tried again each tick
    SetModuleHooks(settings_hooks());
    emulate("XD-SV2", "M");
    ASSERT_EQ(open(), MFD_OK);
    EXPECT_TRUE(wait_for([] { return g_calls.profile.load() >= 2; }));
    g_profile_result = 0;
    EXPECT_TRUE(wait_for([&] { return Module(dev)->settings_ready.load(); }));
    const int inits = g_calls.init.load();
    EXPECT_EQ(g_calls.read.load(), inits);
    EXPECT_EQ(g_calls.clock.load(), inits);
    // Never again once it is up.
    control("history clear");
    ASSERT_TRUE(wait_for([&] { return control("history").find("f6") != std::string::npos; }));
    orvl::osglue::clock::sleep_ms(3000);
    EXPECT_EQ(g_calls.init.load(), inits);
}

TEST_F(Frame, SettingsExchangeWaitsForMemoryAndPrintingOnlyWritesNothing) {
    g_calls.init = g_calls.read = g_calls.clock = g_calls.profile = 0;
    g_profile_result = 0;
    SetModuleHooks(settings_hooks());
    WrtProfileInt("Common", "Printing-only", 1);
    emulate("XD-SV1", "L"); // needs 0x638000 bytes free of its 8 MiB
    control("file-add 9 1 40 65000");
    ASSERT_EQ(open(), MFD_OK);
    orvl::osglue::clock::sleep_ms(3000);
    EXPECT_EQ(g_calls.init.load(), 0);
    EXPECT_FALSE(Module(dev)->settings_ready.load());
    ASSERT_EQ(RelixDeleteFile(Module(dev)->relix, 9), RELIXERR_SUCCESS);
    EXPECT_TRUE(wait_for([&] { return Module(dev)->settings_ready.load(); }));
    EXPECT_EQ(g_calls.init.load(), 1);
    EXPECT_EQ(g_calls.read.load(), 1);
    orvl::osglue::clock::sleep_ms(3000);
    EXPECT_EQ(g_calls.clock.load(), 0); // printing-only: the device gets nothing
    EXPECT_EQ(g_calls.profile.load(), 0);
}

TEST_F(Frame, ManagementParameters) {
    // Lock retries run on the process clock while the poll's queries take
    // real time: keep the clock close to real here.
    orvl::osglue::clock::ScopedScale calm{2};
    g_calls.commit = g_calls.begin = g_calls.entries = g_calls.ends = 0;
    g_profile_result = 0;
    SetModuleHooks(settings_hooks()); // hooks are installed before devices open
    emulate("XD-SV1", "L");
    ASSERT_EQ(open(), MFD_OK);
    ASSERT_TRUE(wait_for([&] { return Module(dev)->settings_ready.load(); }));
    const int clocks = g_calls.clock.load();
    MfdJobRecord* m = job(DEV_FUNC_HOST_MANAGEMENT, MFDERR_FNC_NOT_SUPPORTED);
    m = job(DEV_FUNC_DEV_MANAGEMENT, MFD_OK);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MfdSetParam(m, 511, 0, 0), MFD_OK);
    EXPECT_EQ(MfdSetParam(m, 10, 0, 0), MFD_OK);
    EXPECT_EQ(g_calls.clock.load(), clocks);
    OvDatetime t{};
    EXPECT_EQ(MfdSetParam(m, 10, uintptr_t(&t), 0), MFD_OK);
    EXPECT_EQ(g_calls.clock.load(), clocks + 1);
    EXPECT_EQ(MfdSetParam(m, 512, 0, 0), MFD_OK);
    EXPECT_EQ(g_calls.commit.load(), 1);
    EXPECT_EQ(MfdSetParam(m, 500, 4, 0), MFD_OK);
    EXPECT_EQ(g_calls.begin.load(), 1);
    const uint8_t entry[8] = {1};
    EXPECT_EQ(MfdSetParam(m, 513, uintptr_t(entry), 0), MFD_OK);
    EXPECT_EQ(MfdSetParam(m, 513, 0, 0), MFD_OK);
    EXPECT_EQ(g_calls.entries.load(), 1);
    EXPECT_EQ(g_calls.ends.load(), 1);
    uint32_t out = 0;
    EXPECT_EQ(MfdGetParam(m, 514, &out, 0), MFD_OK);
    EXPECT_EQ(MfdGetParam(m, 515, &out, 0), MFDERR_PARAM_NOT_RECOGNIZED);
    EXPECT_EQ(MfdCloseJob(m), MFD_OK);
}
