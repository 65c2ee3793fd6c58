// Devices, update locks, permissions and event-log entries against the peer.
#include "dsa/dsa.h"

#include "dsa_fixture.h"

#include <cstring>

using dsatest::DsaPeerTest;

namespace {

// Checks device records and lookups, the locks that guard updates, log entries and the two
// permissions. Tests use the API for the action and cmd() to set up or inspect the peer, for
// example to list a device on the server object, which creating a device here is not relied on to
// do. A read with a lock output hands out a lock, and a successful write or a release ends it;
// permissions are counted within the process and reach the server with the first and the last
// holder. Where bad arguments must stop a call early, the number of recorded requests is compared
// before and after.
DsaDeviceRecord device_record(const char* name) {
    DsaDeviceRecord d{};
    // The record was zeroed, and copying at most one byte less than the field leaves a terminating
    // zero even for a name that is too long.
    strncpy(d.name, name, sizeof d.name - 1);
    strcpy(d.comment, "front office");
    d.value_a = 7;
    d.value_b = 0x01020304;
    strcpy(d.text, "model X");
    for (int i = 0; i < 18; ++i)
        d.address[i] = uint8_t(0xA0 + i);
    return d;
}

std::string num(uint32_t v) {
    return std::to_string(v);
}

// A 24-byte fax resolution entry as the peer's hex.
std::string res_hex(uint32_t x, uint32_t y, uint32_t w, uint32_t kind) {
    uint32_t words[6] = {x, y, w, 0, kind, 0};
    uint8_t b[24];
    // Lays out each word lowest byte first, independent of the host: 1728 is 0x6C0 and becomes C0
    // 06 00 00.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 4; ++j)
            b[i * 4 + j] = uint8_t(words[i] >> (8 * j));
    return objkit::hex(b, sizeof b);
}

} // namespace

TEST_F(DsaPeerTest, WithoutADeviceTheLookupsAnswer34) {
    login();
    uint32_t id = 0x55, v = 0x66;
    EXPECT_EQ(DsaGetDeviceID(&id), DSAERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(id, 0x55u);
    EXPECT_EQ(DsaGetDeviceType(&v), DSAERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(DsaGetDeviceActivity(&v), DSAERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(v, 0x66u);
    DsaFaxResolution list[2];
    memset(list, 0xEE, sizeof list);
    uint16_t count = 9;
    EXPECT_EQ(DsaGetDeviceFaxResolutions(list, 2, &count), DSAERR_DEVICE_NOT_CONNECTED);
    // Without a device the outputs stay as they were, here the count and the fill pattern. With a
    // device that has no type the same error code comes with one entry filled in.
    EXPECT_EQ(count, 9);
    EXPECT_EQ(list[0].x_resolution, 0xEEEEEEEEu);
    EXPECT_EQ(DsaGetAnyDeviceID(&id), DSAERR_DEVICE_NOT_CONNECTED);
    uint32_t status = 5;
    ASSERT_EQ(cmd("set 0x02000000 6009 0 3 17"), "OK set");
    // The status comes from attribute 6009 of the server object, so it is answered although no
    // device is listed.
    EXPECT_EQ(DsaGetDeviceStatus(&status), 0);
    EXPECT_EQ(status, 17u);
}

TEST_F(DsaPeerTest, DeviceRecordLookupAndResolutions) {
    login();
    DsaDeviceRecord d = device_record("MFD 1");
    uint32_t dev = 0;
    ASSERT_EQ(DsaCreateDevice(&d, &dev), 0);
    EXPECT_EQ(ObjIdClass(dev), OBJ_CLASS_DEVICE);
    DsaDeviceRecord back{};
    ASSERT_EQ(DsaReadDeviceAttributes(dev, &back, nullptr), 0);
    EXPECT_EQ(memcmp(&back, &d, sizeof d), 0);
    // The server lists the device in its attribute 6005.
    ASSERT_EQ(cmd("set 0x02000000 6005 " + num(dev) + " 5 00"), "OK set");
    uint32_t id = 0;
    ASSERT_EQ(DsaGetDeviceID(&id), 0);
    EXPECT_EQ(id, dev);
    ASSERT_EQ(DsaGetAnyDeviceID(&id), 0);
    EXPECT_EQ(id, dev);
    EXPECT_EQ(DsaCheckIfDeviceConnected(dev), 0);
    EXPECT_EQ(DsaCheckIfDeviceConnected(dev + 1), DSAERR_DEVICE_NOT_CONNECTED);
    // No device type: one entry from the profile, 200 x 200 dpi, and 34.
    DsaFaxResolution list[12];
    memset(list, 0, sizeof list);
    uint16_t count = 0;
    // The result is an error and the outputs are still valid, so a caller must not take 34 to mean
    // that the list is empty.
    EXPECT_EQ(DsaGetDeviceFaxResolutions(list, 12, &count), DSAERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list[0].x_resolution, 2u);
    EXPECT_EQ(list[0].y_resolution, 2u);
    EXPECT_EQ(list[0].line_width, 1728u);
    EXPECT_EQ(list[0].kind, 1u);
    WrtProfileInt("Device", "FaxXRes", 204);
    WrtProfileInt("Device", "FaxYRes", 98);
    // The entries hold codes, not dots per inch: the default 200 gave 2, while 204 gives 128 and
    // 98 gives 512. The changed profile takes effect on the next call.
    EXPECT_EQ(DsaGetDeviceFaxResolutions(list, 12, &count), DSAERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(list[0].x_resolution, 128u);
    EXPECT_EQ(list[0].y_resolution, 512u);
    // With a type and 12 resolution instances, a capacity of 10 gives 10.
    ASSERT_EQ(cmd("set " + num(dev) + " 1045 0 3 5"), "OK set");
    // Gives each instance its own values so that order and content can be checked: instance 9 has
    // x code 512 and line width 1737.
    for (uint32_t i = 0; i < 12; ++i)
        ASSERT_EQ(cmd("set " + num(dev) + " 1048 " + num(i) + " 5 " +
                      res_hex(1u << (i % 12), 2, 1728 + i, 16)),
                  "OK set");
    ASSERT_EQ(DsaGetDeviceFaxResolutions(list, 10, &count), 0);
    EXPECT_EQ(count, 10);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(list[i].x_resolution, 1u << i);
        EXPECT_EQ(list[i].line_width, 1728 + i);
        EXPECT_EQ(list[i].kind, 16u);
    }
    uint32_t type = 0;
    ASSERT_EQ(DsaGetDeviceType(&type), 0);
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(DsaGetDeviceType(nullptr), 1);
    // Single instances.
    uint32_t value = 0x11223344;
    ASSERT_EQ(DsaSetDeviceData(dev, 1033, 0, OV_TYPE_DWORD, 4, &value), 0);
    uint32_t act = 0;
    // The activity is the device's attribute 1033, the one just set through DsaSetDeviceData.
    ASSERT_EQ(DsaGetDeviceActivity(&act), 0);
    EXPECT_EQ(act, 0x11223344u);
    uint32_t got = 0;
    ASSERT_EQ(DsaGetDeviceData(dev, 1033, 0, OV_TYPE_DWORD, 4, &got), 0);
    EXPECT_EQ(got, value);
    ASSERT_EQ(DsaDeleteDeviceData(dev, 1033, 0, OV_TYPE_DWORD, 4, &value), 0);
    EXPECT_EQ(DsaGetDeviceData(dev, 1033, 0, OV_TYPE_DWORD, 4, &got), DSAERR_DATABASE_FAULT);
    // A zero length or a null buffer must be refused before anything is sent, so the request count
    // may not change.
    int before = int(requests().size());
    EXPECT_EQ(DsaSetDeviceData(dev, 1033, 0, OV_TYPE_DWORD, 0, &value), 1);
    EXPECT_EQ(DsaGetDeviceData(dev, 1033, 0, OV_TYPE_DWORD, 4, nullptr), 1);
    EXPECT_EQ(int(requests().size()), before);
    // Several devices: the first one listed is reported.
    DsaDeviceRecord d2 = device_record("MFD 2");
    uint32_t dev2 = 0;
    ASSERT_EQ(DsaCreateDevice(&d2, &dev2), 0);
    ASSERT_EQ(cmd("set 0x02000000 6005 " + num(dev2) + " 5 00"), "OK set");
    ASSERT_EQ(DsaGetDeviceID(&id), 0);
    EXPECT_EQ(id, dev);
    // Delete.
    ASSERT_EQ(DsaDeleteDevice(dev2), 0);
    EXPECT_EQ(cmd("exists " + num(dev2)), "OK 0");
}

TEST_F(DsaPeerTest, DeviceWriteNeedsADeviceLock) {
    login();
    DsaDeviceRecord d = device_record("MFD");
    uint32_t dev = 0;
    ASSERT_EQ(DsaCreateDevice(&d, &dev), 0);
    DsaFolderRecord f{};
    DsaLock* folder_lock = nullptr;
    ASSERT_EQ(DsaReadFolderAttributes(OBJID_IN_BOX, &f, &folder_lock), 0);
    int before = int(requests().size());
    // A lock fits the class of object it was taken on. The folder's lock is refused without any
    // traffic and stays valid, so it can still be released.
    EXPECT_EQ(DsaWriteDeviceAttributes(folder_lock, &d), 1);
    EXPECT_EQ(int(requests().size()), before);
    EXPECT_EQ(DsaReleaseLock(folder_lock), 0);
    DsaLock* lock = nullptr;
    DsaDeviceRecord r{};
    ASSERT_EQ(DsaReadDeviceAttributes(dev, &r, &lock), 0);
    strcpy(r.name, "Renamed");
    ASSERT_EQ(DsaWriteDeviceAttributes(lock, &r), 0);
    // The successful write has already ended the lock, so releasing it gives 1.
    EXPECT_EQ(DsaReleaseLock(lock), 1);
    ASSERT_EQ(DsaReadDeviceAttributes(dev, &r, nullptr), 0);
    EXPECT_STREQ(r.name, "Renamed");
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

TEST_F(DsaPeerTest, LocksWithoutTheirSignatureAreRefused) {
    login();
    // The right signature is not enough: this lock was built by the caller and never handed out by
    // the library.
    DsaLock forged{DSA_SIG_LOCK, OBJID_IN_BOX, 1};
    EXPECT_EQ(DsaReleaseLock(&forged), 1);
    EXPECT_EQ(DsaReleaseLock(nullptr), 1);
    DsaLogEntryRecord rec{};
    DsaLock* lock = nullptr;
    // This lock is on the event log object, not on a log entry, which is why the write further
    // down refuses it even with its signature restored.
    ASSERT_EQ(DsaReadLogEntryEx(OBJID_EVENT_LOG, &rec, &lock), 0);
    // A lock whose signature was overwritten.
    lock->signature = 0x1234;
    EXPECT_EQ(DsaReleaseLock(lock), 1);
    EXPECT_EQ(DsaWriteLogEntry(lock, &rec), 1);
    // Put back so that the lock counts as valid again and the final release can succeed.
    lock->signature = DSA_SIG_LOCK;
    // A set handle is not a lock even with the lock's word in front.
    DsaSet* set = nullptr;
    ASSERT_EQ(DsaEstablishSet(6, OBJID_USER_MAIN, 0, &set, nullptr), 0);
    EXPECT_EQ(DsaReleaseLock(reinterpret_cast<DsaLock*>(set)), 1);
    EXPECT_EQ(DsaReleaseSet(set), 0);
    // The log-entry write wants a class-13 lock.
    EXPECT_EQ(DsaWriteLogEntry(lock, &rec), 1);
    EXPECT_EQ(DsaReleaseLock(lock), 0);
    EXPECT_EQ(DsaReleaseLock(lock), 1);
    // The same rule for permissions: a correct signature on a caller's own structure is refused.
    DsaPermission fake{DSA_SIG_PERMISSION, 1, OBJID_PERM_ADMIN, 0, nullptr};
    EXPECT_EQ(DsaRelinquishPermission(&fake), 1);
}

TEST_F(DsaPeerTest, LogEntryCreateReadAndWriteKeepsTheName) {
    login();
    DsaLogEntryRecord rec{};
    rec.job_id = 0x03000123;
    rec.job_type = 2;
    rec.page_count = 3;
    strcpy(rec.name, "ignored");
    strcpy(rec.recip_fax_no, "555 0199");
    strcpy(rec.fax_memo, "Quarterly figures");
    rec.usage_time = 61;
    rec.created = OvDatetime{2026, 12, 17, 9, 30, 5, 0, 0};
    uint32_t id = 0;
    ASSERT_EQ(DsaCreateLogEntry(&rec, &id), 0);
    EXPECT_EQ(ObjIdClass(id), OBJ_CLASS_LOG_ENTRY);
    // Creating an entry does not store the name from the record, so attribute 1014 is missing
    // until the peer is told to set it on the next line.
    EXPECT_EQ(cmd("get " + num(id) + " 1014 0"), "ERR missing");
    ASSERT_EQ(cmd("set " + num(id) + " 1014 0 4 Entry"), "OK set");
    DsaLogEntryRecord back{};
    DsaLock* lock = nullptr;
    ASSERT_EQ(DsaReadLogEntryEx(id, &back, &lock), 0);
    EXPECT_EQ(back.job_id, rec.job_id);
    EXPECT_STREQ(back.name, "Entry");
    EXPECT_STREQ(back.fax_memo, "Quarterly figures");
    EXPECT_EQ(back.created.minute, 30);
    EXPECT_EQ(back.usage_time, 61u);
    strcpy(back.name, "Changed");
    back.success = 1;
    // Stores the changed success field but leaves the name alone: the read below gives "Entry",
    // not "Changed".
    ASSERT_EQ(DsaWriteLogEntry(lock, &back), 0);
    EXPECT_EQ(DsaReleaseLock(lock), 1);
    ASSERT_EQ(DsaReadLogEntry(id, &back), 0);
    EXPECT_STREQ(back.name, "Entry");
    EXPECT_EQ(back.success, 1u);
    uint32_t parent = 0;
    EXPECT_EQ(DsaGetLogParent(&parent), 0);
    EXPECT_EQ(parent, OBJID_EVENT_LOG);
    ASSERT_EQ(DsaDeleteLogEntry(id), 0);
    EXPECT_EQ(cmd("exists " + num(id)), "OK 0");
    EXPECT_EQ(DsaCreateLogEntry(&rec, nullptr), 1);
}

TEST_F(DsaPeerTest, PermissionCountsInTheProcess) {
    login();
    uint32_t me = user_id;
    DsaPermission* first = nullptr;
    DsaPermission* second = nullptr;
    // Kinds 1 and 2 are accepted; 3 is refused and the output stays null.
    EXPECT_EQ(DsaRequestPermission(3, &first, &me), 1);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(DsaRequestPermission(1, nullptr, &me), 1);
    ASSERT_EQ(DsaRequestPermission(1, &first, &me), 0);
    // The holder's user id is kept in attribute 6006 as a four-byte value, lowest byte first:
    // 0x05000000 reads 00000005.
    EXPECT_EQ(cmd("get 0x02000000 6006 0"), "OK 3 4 00000005");
    int before = int(requests().size());
    // The second request joins the permission the process already holds and raises the shared
    // holder count to 2.
    ASSERT_EQ(DsaRequestPermission(1, &second, &me), 0);
    EXPECT_EQ(int(requests().size()), before); // no server contact
    EXPECT_EQ(*first->holders, 2);
    // The first holder gives back first: the permission stays held.
    ASSERT_EQ(DsaRelinquishPermission(first), 0);
    EXPECT_EQ(cmd("get 0x02000000 6006 0"), "OK 3 4 00000005");
    // Giving back the same holder twice is refused and must not lower the count again, or the
    // second holder would lose the permission.
    EXPECT_EQ(DsaRelinquishPermission(first), 1);
    ASSERT_EQ(DsaRelinquishPermission(second), 0);
    EXPECT_EQ(cmd("get 0x02000000 6006 0"), "ERR missing");
    // The permission object was closed with the last holder.
    EXPECT_TRUE(wait_for("handles", "OK 1"));
    // The fax clerk permission writes 6007.
    DsaPermission* clerk = nullptr;
    ASSERT_EQ(DsaRequestPermission(2, &clerk, &me), 0);
    EXPECT_EQ(clerk->object_id, OBJID_PERM_FAX_CLERK);
    EXPECT_EQ(cmd("get 0x02000000 6007 0"), "OK 3 4 00000005");
    ASSERT_EQ(DsaRelinquishPermission(clerk), 0);
    EXPECT_EQ(cmd("get 0x02000000 6007 0"), "ERR missing");
}

TEST_F(DsaPeerTest, ServerQuestionsWithoutALogin) {
    start({"--server", "Remote=127.0.0.1:3"});
    std::vector<NosServerEntry> list(8);
    uint32_t count = 0;
    ASSERT_EQ(DsaGetServersList(list.data(), 8, &count), 0);
    EXPECT_EQ(count, 1u); // the local host; the configured ones come from settings
    EXPECT_EQ(list[0].name, dsatest::host_name());
    char host[64] = {};
    ASSERT_EQ(DsaGetLocalServerName(host, sizeof host), 0);
    EXPECT_EQ(host, dsatest::host_name());
    EXPECT_EQ(DsaGetServersList(nullptr, 8, &count), 1);
    char user[64] = "untouched";
    // Here 0 means that the server is not up, not success, and the user buffer is left untouched.
    EXPECT_EQ(DsaCheckIfServerUp("no-such-server", user), 0);
    EXPECT_STREQ(user, "untouched");
    std::string upper = dsatest::host_name();
    for (char& c : upper)
        c = char(toupper(c));
    // The host name is matched without regard to case, and 1 means up.
    EXPECT_EQ(DsaCheckIfServerUp(upper.c_str(), user), 1);
    EXPECT_EQ(DsaCheckIfServerUp(nullptr, user), 0);
}
