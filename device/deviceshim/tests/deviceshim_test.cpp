// The device table, device and job records and the generic parameter slots,
// with a small device module of the test's own.
#include "deviceshim/deviceshim.h"

#include "corekit/zcbuffer.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

namespace {

// What the test module was asked and how it shall answer. Module routines are plain function
// pointers without a context argument, so the tests steer and observe them through the one global
// g_mod.
struct ModuleLog {
    int opens = 0;
    int closes = 0;
    uint32_t argument = 0;
    uint16_t open_result = 0;
    bool set_param_declines = false;
    int set_param_calls = 0;
};
ModuleLog g_mod;

// Returns a code other than MFD_OK so that a test can tell that MfdCloseDev passes on the module's
// result.
uint16_t close_dev(MfdDeviceRecord*) {
    ++g_mod.closes;
    return 7;
}
// Accepts only id 999, which has no generic slot: an MFD_OK for it can only come from here. Every
// other id is declined and falls through to the generic slots.
uint16_t set_param(MfdJobRecord*, uint32_t id, uintptr_t, uintptr_t) {
    ++g_mod.set_param_calls;
    if (g_mod.set_param_declines)
        return MFDERR_PARAM_NOT_RECOGNIZED;
    return id == 999 ? MFD_OK : MFDERR_PARAM_NOT_RECOGNIZED;
}
// Refuses one kind, to show that a refusal reaches the caller. For the others it places SetParam
// alone; the remaining routines stay null and get their fixed answers.
uint16_t open_job(MfdJobRecord* j) {
    if (j->kind == DEV_FUNC_HANDSET)
        return MFDERR_FNC_BUSY;
    j->SetParam = set_param;
    return MFD_OK;
}
uint16_t module_open(MfdDeviceRecord* d, uint32_t argument) {
    ++g_mod.opens;
    g_mod.argument = argument;
    // A failing open returns before any routine is placed in the record.
    if (g_mod.open_result)
        return g_mod.open_result;
    d->CloseDev = close_dev;
    d->OpenJob = open_job;
    return MFD_OK;
}

class Shim : public ::testing::Test {
protected:
    void SetUp() override {
        // The log and the device table are global and outlive a test, so both are reset here. The
        // attribute store must be up before a device is opened, since opening a record opens the
        // "Device" object. The module registered here is always index 0, with argument 3.
        g_mod = ModuleLog{};
        ASSERT_EQ(ASInitialize(), AS_OK);
        ASSERT_EQ(MfdInitialize(), MFD_OK);
        ASSERT_EQ(MfdRegisterDevice(module_open, 3), MFD_OK);
    }
    void TearDown() override { ASShutdown(); }
    // As a member it is built before SetUp runs and destroyed after TearDown.
    orvltest::ScopedInstance instance;
};

} // namespace

TEST_F(Shim, TableHoldsEightAndOpensByIndex) {
    // SetUp already took index 0, so seven more fill the eight places. Index i gets argument 100 +
    // i, which is why opening index 7 shows 107.
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(MfdRegisterDevice(module_open, 100 + i), MFD_OK);
    EXPECT_EQ(MfdRegisterDevice(module_open, 99), MFDERR_TOO_MANY_DEVICES);
    MfdDeviceRecord* d = nullptr;
    EXPECT_EQ(MfdOpenDev(8, &d), MFDERR_NO_DEVICE); // the ninth was not added
    EXPECT_EQ(MfdOpenDev(7, &d), MFD_OK);
    EXPECT_EQ(g_mod.argument, 107u);
    EXPECT_EQ(MfdCloseDev(d), 7); // the module's CloseDev result
    EXPECT_EQ(g_mod.closes, 1);
    EXPECT_EQ(MfdOpenDev(0, nullptr), MFDERR_INVALID_PARAMETER);
    // MfdInitialize forgets every registration.
    MfdInitialize();
    EXPECT_EQ(MfdOpenDev(0, &d), MFDERR_NO_DEVICE);
}

TEST_F(Shim, DisabledDeviceOpensNothing) {
    // The setting is read at each MfdOpenDev, before the module's open routine is called; so the
    // module sees no open at all.
    ASSERT_EQ(WrtProfileInt("Setup", "DisableDevice", 1), 0);
    MfdDeviceRecord* d = nullptr;
    EXPECT_EQ(MfdOpenDev(0, &d), MFDERR_NO_DEVICE);
    EXPECT_EQ(g_mod.opens, 0);
    EXPECT_EQ(d, nullptr);
}

TEST_F(Shim, RecordAttributeIsAnIdAndFailedOpenPassesCode) {
    MfdDeviceRecord* a = nullptr;
    MfdDeviceRecord* b = nullptr;
    ASSERT_EQ(MfdOpenDev(0, &a), MFD_OK);
    // The same index may be opened more than once; each open makes a record of its own with its
    // own id.
    ASSERT_EQ(MfdOpenDev(0, &b), MFD_OK);
    ASHandle h;
    ASSERT_EQ(ASOpenObject("Device", &h), AS_OK);
    uint32_t v = 0;
    uint8_t type = 0;
    uint16_t len = 0;
    ASSERT_EQ(ASReadAttribute(h, OVAID_DEVICE_RECORD, 0, 4, &type, &len, &v), AS_OK);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(len, 4);
    // Both records write the same attribute of "Device", so it names the one opened last.
    EXPECT_EQ(v, b->record_id);
    EXPECT_NE(a->record_id, b->record_id);
    // The id comes from a counter and must not be the low 32 bits of the record's address.
    EXPECT_NE(uintptr_t(v), uintptr_t(b) & 0xFFFFFFFFu);
    MfdCloseDev(a);
    MfdCloseDev(b);

    g_mod.open_result = MFDERR_UNKNOWN_DEVICE;
    MfdDeviceRecord* c = nullptr;
    EXPECT_EQ(MfdOpenDev(0, &c), MFDERR_UNKNOWN_DEVICE);
    EXPECT_EQ(c, nullptr);
    ASCloseObject(h);
}

TEST_F(Shim, MissingRoutinesAnswerFixedCodes) {
    MfdDeviceRecord* d = nullptr;
    ASSERT_EQ(MfdOpenDev(0, &d), MFD_OK);
    // module_open placed only CloseDev and OpenJob, so these calls never reach the module.
    EXPECT_EQ(MfdQueryDevCap(d, 1, nullptr, 0, nullptr), MFDERR_CAP_NOT_RECOGNIZED);
    EXPECT_EQ(MfdSetDevCap(d, 1, nullptr, 0), MFDERR_CAP_NOT_RECOGNIZED);
    EXPECT_EQ(MfdQueryStatus(d, 10, nullptr, 0, nullptr), MFDERR_STAT_NOT_RECOGNIZED);
    EXPECT_EQ(MfdQueryStatus(nullptr, 10, nullptr, 0, nullptr), MFDERR_INVALID_HANDLE);
    MfdJobRecord* j = nullptr;
    EXPECT_EQ(MfdOpenJob(d, DEV_FUNC_HANDSET, &j), MFDERR_FNC_BUSY);
    EXPECT_EQ(MfdOpenJob(d, DEV_FUNC_SEND_FAX, nullptr), MFDERR_INVALID_PARAMETER);
    ASSERT_EQ(MfdOpenJob(d, DEV_FUNC_SEND_FAX, &j), MFD_OK);
    EXPECT_EQ(j->device, d);
    EXPECT_EQ(j->kind, DEV_FUNC_SEND_FAX);
    EXPECT_EQ(MfdStartPage(j), MFD_OK);
    EXPECT_EQ(MfdEndPage(j), MFD_OK);
    EXPECT_EQ(MfdAbortJob(j), MFD_OK);
    // The ring is checked before the routine, so a null ring gives this code even on a job that
    // cannot transfer. A real ring is needed to see the other answer.
    EXPECT_EQ(MfdTransferData(j, nullptr), MFDERR_INVALID_PARAMETER);
    ZCBuffer* ring = nullptr;
    ASSERT_EQ(ZCCreate(&ring, 64, nullptr), ZC_OK);
    EXPECT_EQ(MfdTransferData(j, ring), MFDERR_FNC_NOT_SUPPORTED); // no transfer routine
    ZCDestroy(ring);
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
    EXPECT_EQ(MfdCloseJob(nullptr), MFDERR_INVALID_HANDLE);
    // Clearing the slot stands for a module without job support. Unlike a missing page routine,
    // which answers MFD_OK, this is a fault: no job could be set up.
    d->OpenJob = nullptr;
    EXPECT_EQ(MfdOpenJob(d, DEV_FUNC_SEND_FAX, &j), MFDERR_INTERNAL_FAULT);
    MfdCloseDev(d);
}

// Module routines that run out of memory: the forwarding calls answer it
// instead of letting the exception leave them.
uint16_t job_no_memory(MfdJobRecord*) {
    throw std::bad_alloc();
}
// QueryDevCap and QueryStatus have the same signature, so one routine serves both.
uint16_t dev_no_memory(MfdDeviceRecord*, uint16_t, void*, uint16_t, uint16_t*) {
    throw std::bad_alloc();
}

TEST_F(Shim, ModuleRoutinesWithoutMemoryAnswerOutOfMemory) {
    MfdDeviceRecord* d = nullptr;
    ASSERT_EQ(MfdOpenDev(0, &d), MFD_OK);
    MfdJobRecord* j = nullptr;
    ASSERT_EQ(MfdOpenJob(d, DEV_FUNC_SEND_FAX, &j), MFD_OK);
    // The throwing routines are put in after both opens, which therefore succeed with the normal
    // module.
    d->QueryDevCap = dev_no_memory;
    d->QueryStatus = dev_no_memory;
    j->SetParam = [](MfdJobRecord*, uint32_t, uintptr_t, uintptr_t) -> uint16_t {
        throw std::bad_alloc();
    };
    j->GetParam = [](MfdJobRecord*, uint32_t, void*, uintptr_t) -> uint16_t {
        throw std::bad_alloc();
    };
    j->StartPage = j->EndPage = j->AbortJob = job_no_memory;
    j->TransferData = [](MfdJobRecord*, ZCBuffer*) -> uint16_t { throw std::bad_alloc(); };
    j->QueryJobStatus = [](MfdJobRecord*, uint16_t, void*, uint16_t, uint16_t*) -> uint16_t {
        throw std::bad_alloc();
    };
    ZCBuffer* ring = nullptr;
    ASSERT_EQ(ZCCreate(&ring, 64, nullptr), ZC_OK);
    uint32_t v = 0;
    EXPECT_EQ(MfdQueryDevCap(d, 1, &v, 4, nullptr), MFDERR_OUT_OF_MEMORY);
    EXPECT_EQ(MfdQueryStatus(d, 10, &v, 4, nullptr), MFDERR_OUT_OF_MEMORY);
    // Id 1 has a generic slot, so MFD_OK here would mean the exception had been taken for a
    // refusal.
    EXPECT_EQ(MfdSetParam(j, 1, 0, 0), MFDERR_OUT_OF_MEMORY);
    EXPECT_EQ(MfdGetParam(j, 1, &v, 0), MFDERR_OUT_OF_MEMORY);
    EXPECT_EQ(MfdStartPage(j), MFDERR_OUT_OF_MEMORY);
    EXPECT_EQ(MfdEndPage(j), MFDERR_OUT_OF_MEMORY);
    EXPECT_EQ(MfdTransferData(j, ring), MFDERR_OUT_OF_MEMORY);
    EXPECT_EQ(MfdQueryJobStatus(j, 1, &v, 4, nullptr), MFDERR_OUT_OF_MEMORY);
    EXPECT_EQ(MfdAbortJob(j), MFDERR_OUT_OF_MEMORY);
    ZCDestroy(ring);
    EXPECT_EQ(MfdCloseJob(j), MFD_OK);
    MfdCloseDev(d);
}

TEST_F(Shim, GenericParameterSlots) {
    MfdDeviceRecord* d = nullptr;
    ASSERT_EQ(MfdOpenDev(0, &d), MFD_OK);
    MfdJobRecord* j = nullptr;
    ASSERT_EQ(MfdOpenJob(d, DEV_FUNC_SEND_FAX, &j), MFD_OK);
    uint32_t a = 0, b = 0;

    // Numbers, pairs, bytes.
    EXPECT_EQ(MfdSetParam(j, 3, 0x12345678, 0), MFD_OK);
    EXPECT_EQ(MfdGetParam(j, 3, &a, 0), MFD_OK);
    EXPECT_EQ(a, 0x12345678u);
    EXPECT_EQ(MfdSetParam(j, 101, 5, 6), MFD_OK);
    EXPECT_EQ(MfdGetParam(j, 101, &a, uintptr_t(&b)), MFD_OK);
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(b, 6u);
    // Slot 40 is one byte wide, so 0x1FF is cut to 0xFF.
    EXPECT_EQ(MfdSetParam(j, 40, 0x1FF, 0), MFD_OK);
    EXPECT_EQ(MfdGetParam(j, 40, &a, 0), MFD_OK);
    EXPECT_EQ(a, 0xFFu);
    EXPECT_EQ(MfdGetParam(j, 40, nullptr, 0), MFD_OK); // null out is skipped

    // 300 lies over the start of the text of 105.
    EXPECT_EQ(MfdSetParam(j, 300, 0x44434241, 0), MFD_OK);
    EXPECT_EQ(MfdSetParam(j, 306, 7, 0), MFD_OK);
    char buf[129] = {};
    EXPECT_EQ(MfdGetParam(j, 105, buf, sizeof buf), MFD_OK);
    // On a little-endian host 0x44434241 is stored as 41 42 43 44, "ABCD". Bytes 4 to 11 are still
    // zero, so the text ends there and the 7 stored through 306 is not reached.
    EXPECT_EQ(std::string(buf, 4), "ABCD");
    EXPECT_EQ(uint8_t(j->text105[12]), 7); // 306 sits in the fourth word

    // 106 shares the first two bytes of 201.
    EXPECT_EQ(MfdSetParam(j, 201, uintptr_t("station"), 0), MFD_OK);
    EXPECT_EQ(MfdSetParam(j, 106, 0x4948, 0), MFD_OK);
    EXPECT_EQ(MfdGetParam(j, 201, buf, sizeof buf), MFD_OK);
    // 0x4948 is stored as 48 49, "HI", in place of "st"; the rest of "station" stays.
    EXPECT_STREQ(buf, "HIation");

    // Read-only and unknown.
    EXPECT_EQ(MfdSetParam(j, 203, 1, 0), MFDERR_PARAM_READ_ONLY);
    EXPECT_EQ(MfdGetParam(j, 203, &a, 0), MFD_OK);
    // Zero because a new job record starts zeroed and the refused write left it alone.
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(MfdSetParam(j, 202, uintptr_t("x"), 0), MFDERR_PARAM_READ_ONLY);
    EXPECT_EQ(MfdSetParam(j, 204, uintptr_t("x"), 0), MFDERR_PARAM_NOT_RECOGNIZED);
    EXPECT_EQ(MfdSetParam(j, 207, 1, 0), MFDERR_PARAM_NOT_RECOGNIZED);
    EXPECT_EQ(MfdSetParam(j, 103, 1, 0), MFDERR_PARAM_READ_ONLY);
    // Setting 103 or 104 answers read-only, but neither has a slot to read.
    EXPECT_EQ(MfdGetParam(j, 104, &a, 0), MFDERR_PARAM_NOT_RECOGNIZED);
    EXPECT_EQ(MfdSetParam(j, 77, 1, 0), MFDERR_PARAM_NOT_RECOGNIZED);

    // Texts are cut to the slot; capacity 0 copies nothing.
    const std::string forty(40, 'x');
    EXPECT_EQ(MfdSetParam(j, 205, uintptr_t(forty.c_str()), 0), MFD_OK);
    EXPECT_EQ(MfdGetParam(j, 205, buf, sizeof buf), MFD_OK);
    // The slot of 205 has 21 bytes: 20 characters and the terminator.
    EXPECT_EQ(std::string(buf), std::string(20, 'x'));
    buf[0] = 'Q';
    EXPECT_EQ(MfdGetParam(j, 205, buf, 0), MFD_OK);
    EXPECT_EQ(buf[0], 'Q');
    EXPECT_EQ(MfdGetParam(j, 205, buf, 5), MFD_OK);
    // A capacity of 5 counts the terminator, so four characters arrive.
    EXPECT_STREQ(buf, "xxxx");

    // Device settings go to the device record and are not readable back.
    EXPECT_EQ(MfdSetParam(j, 11004, uintptr_t("Heading"), 0), MFD_OK);
    EXPECT_STREQ(MfdSettingText(d, 11004), "Heading");
    EXPECT_EQ(MfdSetParam(j, 11102, 1, 0), MFD_OK);
    EXPECT_EQ(MfdSettingU32(d, 11102), 1u);
    EXPECT_EQ(MfdSetParam(j, 11005, 0x102, 0), MFD_OK);
    // 0x102 cut to the one byte of this slot.
    EXPECT_EQ(MfdSettingU32(d, 11005), 2u);
    uint8_t sixteen[16];
    for (int i = 0; i < 16; ++i)
        sixteen[i] = uint8_t(i + 1);
    EXPECT_EQ(MfdSetParam(j, 11043, uintptr_t(sixteen), 0), MFD_OK);
    // Raw bytes carry no terminator, so they are compared by length and not as a string.
    EXPECT_EQ(std::memcmp(MfdSettingText(d, 11043), sixteen, 16), 0);
    EXPECT_EQ(MfdGetParam(j, 11004, buf, sizeof buf), MFDERR_PARAM_NOT_RECOGNIZED);

    // The job goes first, because its record points at the device record.
    MfdCloseJob(j);
    MfdCloseDev(d);
}

TEST_F(Shim, ModuleRoutineFirstThenGenericSlot) {
    MfdDeviceRecord* d = nullptr;
    ASSERT_EQ(MfdOpenDev(0, &d), MFD_OK);
    MfdJobRecord* j = nullptr;
    ASSERT_EQ(MfdOpenJob(d, DEV_FUNC_SEND_FAX, &j), MFD_OK);
    g_mod.set_param_declines = true;
    EXPECT_EQ(MfdSetParam(j, 2, 42, 0), MFD_OK);
    EXPECT_EQ(g_mod.set_param_calls, 1);
    // The module was asked once and declined; the value then went to the generic slot and the
    // caller saw MFD_OK.
    EXPECT_EQ(j->p2, 42u);
    g_mod.set_param_declines = false;
    EXPECT_EQ(MfdSetParam(j, 999, 1, 0), MFD_OK); // the module took it
    MfdCloseJob(j);
    MfdCloseDev(d);
}

// Needs no fixture: it looks only at the constant slot table, without a device or the attribute
// store.
TEST(ShimSettings, LayoutFollowsTheRecordOrder) {
    size_t at = 0;
    ASSERT_NE(MfdFindSetting(11003, &at), nullptr);
    EXPECT_EQ(at, 0u);
    ASSERT_NE(MfdFindSetting(11004, &at), nullptr);
    EXPECT_EQ(at, 129u);
    ASSERT_NE(MfdFindSetting(11005, &at), nullptr);
    // 11006 stands before 11005 in the table, so the offset is the sum of three texts, 289.
    // Sorting the table by id would move the slots.
    EXPECT_EQ(at, 129u + 31 + 129);
    ASSERT_NE(MfdFindSetting(11103, &at), nullptr);
    // 11103 is the last slot and four bytes long, so it ends exactly where the settings area ends.
    EXPECT_EQ(at + 4, MfdSettingsBytes());
    EXPECT_EQ(MfdFindSetting(11136, nullptr), nullptr); // not a slot
    EXPECT_EQ(MfdFindSetting(11145, nullptr), nullptr);
}

namespace {
MfdDeviceRecord* g_kept = nullptr;
// Plays a module whose thread outlives the close: with the flag set, MfdCloseDev must not free the
// record, and the module owes the release call.
uint16_t close_but_keep(MfdDeviceRecord* d) {
    d->kept_by_module = 1; // a module thread still runs on it
    g_kept = d;
    return MFD_OK;
}
uint16_t keeping_open(MfdDeviceRecord* d, uint32_t) {
    d->CloseDev = close_but_keep;
    return MFD_OK;
}
} // namespace

TEST_F(Shim, RecordKeptByTheModuleIsFreedByItsRelease) {
    // Drops the module SetUp registered, so that index 0 is the keeping one.
    MfdInitialize();
    ASSERT_EQ(MfdRegisterDevice(keeping_open, 0), MFD_OK);
    MfdDeviceRecord* d = nullptr;
    ASSERT_EQ(MfdOpenDev(0, &d), MFD_OK);
    EXPECT_EQ(MfdCloseDev(d), MFD_OK);
    ASSERT_EQ(g_kept, d);
    // Still whole: its mutex and attribute handle work.
    EXPECT_EQ(MutexTake(d->mutex, 0), 0);
    EXPECT_EQ(MutexRelease(d->mutex), 0);
    uint32_t v = 0;
    EXPECT_EQ(ASReadAttribute(d->attr, OVAID_DEVICE_RECORD, 0, 4, nullptr, nullptr, &v), AS_OK);
    // release frees the attribute handle, the mutex and the record, and must come before TearDown
    // shuts the attribute store down. After it neither d nor g_kept may be used.
    d->release(d); // the sanitised build reports a leak or a double free
    g_kept = nullptr;
}
