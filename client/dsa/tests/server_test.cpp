// The same client calls against the document server's request engine,
// started as a process of its own on a free port of a fresh instance.
#include "dsa/dsa.h"
#include "dsa/testhooks.h"

#include "child.h"
#include "dsa_fixture.h"
#include "guitest/guitest.h"
#include "msgbus/msgbus.h"
#include "osglue/sysclock.h"
#include "remotewrap/remotewrap.h"

#include <cstring>
#include <set>

namespace mb = orvl::msgbus;
namespace hooks = orvl::dsa::testhooks;
using dsatest::host_name;

namespace {

// These two lists grow together in record(), so entry i of each describes the same delivery: which
// registration was called, and the fetch count at that moment.
std::vector<DsaEventRegistration*> g_delivered;
std::vector<uint32_t> g_batch; // fetch count at each delivery

// A plain function, so every registration in a test can share it; the registration argument tells
// them apart. The fetch count is read during the delivery, so events that came with one fetch
// carry the same number.
void record(uint16_t, DsaEventRegistration* r) {
    g_delivered.push_back(r);
    g_batch.push_back(hooks::fetch_count());
}

// The client finds the server as this host's server on its port.
class DsaServerTest : public orvltest::ServerTest {
protected:
    // The lists are globals and outlive the fixture object, which is built anew for each test.
    // Without the clearing, deliveries of an earlier test would be counted in the next one.
    void SetUp() override {
        g_delivered.clear();
        g_batch.clear();
        start_server_and_client();
    }

    // Logs in without a user name (user id 0).
    void login_plain() {
        // Starts at 7 so that the check for 0 proves the login wrote the id.
        uint32_t id = 7;
        ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "", &id, 0, 0), 0);
        ASSERT_EQ(id, 0u);
    }

    uint32_t make_folder(const char* name, uint32_t parent, uint32_t type = 0) {
        DsaFolderRecord r{};
        // The record is zeroed and the copy stops one byte short, so the name stays terminated; a
        // longer name is cut.
        strncpy(r.name, name, sizeof r.name - 1);
        r.folder_type = type;
        uint32_t id = 0;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The folder name is printed on failure.
        EXPECT_EQ(DsaCreateFolderWithParent(&r, OBJID_USER_MAIN, parent, &id), 0) << name;
        return id;
    }

    // Counts the login records by taking a set of the user id attributes on the server object. A
    // failed call gives 0xFFFF, which cannot be mistaken for the 0 or 1 the tests expect.
    uint16_t logins_on_server() {
        DsaAttrSet* set = nullptr;
        uint16_t n = 0xFFFF;
        if (DsaEstablishAttributeSet(OBJID_SERVER, 8, OVAID_USER_ID, 0, &set, &n) != 0)
            return 0xFFFF;
        DsaReleaseAttrSet(set);
        return n;
    }
};

} // namespace

TEST_F(DsaServerTest, EmptyUserNameSharedLoginAndThirdLogout) {
    uint32_t id = 7;
    ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "", &id, 0, 0), 0);
    EXPECT_EQ(id, 0u);
    uint32_t second = 9;
    // While a login exists, a second one joins it: neither the server name "any" nor the user
    // "other" is acted on, and the id is the first login's. The count is now 2, so the first
    // logout keeps the connection, the second closes it and the third is refused.
    ASSERT_EQ(DsaLoginHYL("any", "other", &second, 0, 0), 0);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(DsaLogoutHYL(0), 0);
    EXPECT_NE(DsaGetConnection(), nullptr);
    uint16_t mode = 0;
    EXPECT_EQ(DsaGetServerMode(&mode), 0);
    EXPECT_EQ(DsaLogoutHYL(0), 0);
    EXPECT_EQ(DsaGetConnection(), nullptr);
    EXPECT_EQ(DsaLogoutHYL(0), DSAERR_NOT_LOGGED_IN);
    // With the count back at 0 the names matter again, so an unknown server and a user name of 48
    // characters are both refused.
    EXPECT_EQ(DsaLoginHYL("no-such-server", "", &id, 0, 0), DSAERR_CANNOT_CONNECT);
    EXPECT_EQ(DsaLoginHYL(host_name().c_str(), std::string(48, 'O').c_str(), &id, 0, 0),
              DSAERR_CANNOT_CONNECT);
}

TEST_F(DsaServerTest, NamedUserLoginCountsAndRecord) {
    uint32_t id = 7;
    ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "", &id, 0, 0), 0);
    EXPECT_EQ(logins_on_server(), 0); // no login record without a user name
    ASSERT_EQ(DsaLogoutHYL(0), 0);
    // The logout above is needed first; otherwise this login would only join the anonymous one and
    // no record would appear.
    login_as_system_user();
    EXPECT_EQ(logins_on_server(), 1);
    uint32_t second = 0;
    ASSERT_EQ(DsaLoginHYL("any", "other", &second, 0, 0), 0);
    EXPECT_EQ(second, user_id);
    EXPECT_EQ(DsaLogoutHYL(0), 0);
    EXPECT_EQ(DsaLogoutHYL(0), 0);
    EXPECT_EQ(DsaLogoutHYL(0), DSAERR_NOT_LOGGED_IN);
    EXPECT_EQ(DsaLoginHYL(host_name().c_str(), "nobody", &id, 0, 0), DSAERR_CANNOT_CONNECT);
}

TEST_F(DsaServerTest, BusyRetryEndsIn21) {
    login_plain();
    orvl::osglue::clock::ScopedScale fast(100);
    dsatest::Child holder(dsatest::holder_argv(host_name(), 0, true, true, OBJID_ROOT));
    // Waiting for this line makes sure the root object is already held when the request below is
    // made; otherwise the request could get in first.
    ASSERT_EQ(holder.line(), "RESULT 0");
    uint32_t parent = 0;
    EXPECT_EQ(DsaGetParent(OBJID_ROOT, &parent), DSAERR_TIMEOUT);
    // The line ends the holder's wait. It prints DONE only after it has closed the object and
    // logged out.
    holder.send_line();
    EXPECT_EQ(holder.line(), "DONE");
}

TEST_F(DsaServerTest, ServerData) {
    login_plain();
    uint16_t mode = 0;
    ASSERT_EQ(DsaGetServerMode(&mode), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(DsaCheckServerShutDown(), 0);
}

TEST_F(DsaServerTest, TypedFolderOfTheSystemUser) {
    login_plain();
    // A folder of this type gets the fixed id OBJID_IN_BOX. The parent is passed as 0 and reads
    // back below as the main user's object.
    EXPECT_EQ(make_folder("In Box", 0, DSA_FOLDER_IN_BOX), OBJID_IN_BOX);
    uint32_t parent = 0;
    ASSERT_EQ(DsaGetParent(OBJID_IN_BOX, &parent), 0);
    EXPECT_EQ(parent, OBJID_USER_MAIN);
}

TEST_F(DsaServerTest, TwelveFiredEventsComeAsTenPlusTwo) {
    login_plain();
    uint32_t folder = make_folder("Watched", 0);
    std::vector<DsaEventRegistration*> regs(12);
    for (auto*& r : regs)
        ASSERT_EQ(DsaRegisterEventCallback(folder, DSA_EVENT_OBJECT, 0, &r, record), 0);
    // Another workstation changes the folder.
    OBJ_CONN_HANDLE other = nullptr;
    NosServerEntry e{};
    strcpy(e.name, "x");
    e.address_length = 16;
    // The loopback address with the port of the server process. This connection bypasses the Dsa
    // calls, so it is separate from the test's own login.
    NosEncodeSockAddr(0x7F000001u, port, e.address);
    ASSERT_EQ(NW_OVObjConnectNamedServer(&other, &e), OBJ_OK);
    ObjectHandle h = 0;
    // The last two arguments are the access byte (3) and the deny byte (0).
    ASSERT_EQ(NW_OVObjOpenObject(other, &h, OBJ_OPEN_BY_ID, 4, folder, 0, 3, 0), OBJ_OK);
    const char name[] = "Changed";
    ASSERT_EQ(
        NW_OVObjWriteAttribute(other, h, 1, OV_TYPE_STRING, OVAID_GIVEN_NAME, 0, sizeof name, name),
        OBJ_OK);
    ASSERT_EQ(NW_OVObjCloseObject(other, h), OBJ_OK);
    NW_OVObjDisconnectServer(other);
    // Read after the change but before the next Dsa request, so the fetches made by the loop are
    // numbered from before + 1.
    uint32_t before = hooks::fetch_count();
    // Each round makes one ordinary request, then sleeps 20 ms. The limit of 100 rounds, 2000 ms
    // of sleep in all, makes a lost event fail the test instead of hanging it.
    for (int i = 0; i < 100 && g_delivered.size() < 12; ++i) {
        uint16_t mode = 0;
        ASSERT_EQ(DsaGetServerMode(&mode), 0);
        orvl::osglue::clock::sleep_ms(20);
    }
    ASSERT_EQ(g_delivered.size(), 12u);
    // Twelve different registrations among twelve deliveries means that none was called twice and
    // none was left out.
    EXPECT_EQ(std::set<DsaEventRegistration*>(g_delivered.begin(), g_delivered.end()).size(), 12u);
    // Ten came with the first fetch, two with the second.
    EXPECT_EQ(std::count(g_batch.begin(), g_batch.end(), before + 1), 10);
    // With before at 5, for example, ten entries must be 6 and two must be 7.
    EXPECT_EQ(std::count(g_batch.begin(), g_batch.end(), before + 2), 2);
}

TEST_F(DsaServerTest, PollFetchesAt5000IdleAndNotAt4999) {
    login_plain();
    uint32_t folder = make_folder("Polled", 0);
    DsaEventRegistration* r = nullptr;
    ASSERT_EQ(DsaRegisterEventCallback(folder, DSA_EVENT_OBJECT, 0, &r, record), 0);
    // A change by another connection, without a request of ours after it.
    OBJ_CONN_HANDLE other = nullptr;
    NosServerEntry e{};
    e.address_length = 16;
    NosEncodeSockAddr(0x7F000001u, port, e.address);
    ASSERT_EQ(NW_OVObjConnectNamedServer(&other, &e), OBJ_OK);
    ObjectHandle h = 0;
    ASSERT_EQ(NW_OVObjOpenObject(other, &h, OBJ_OPEN_BY_ID, 4, folder, 0, 3, 0), OBJ_OK);
    uint8_t v[4] = {1, 0, 0, 0};
    ASSERT_EQ(NW_OVObjWriteAttribute(other, h, 1, OV_TYPE_DWORD, OVAID_FOLDER_TYPE, 0, 4, v),
              OBJ_OK);
    ASSERT_EQ(NW_OVObjCloseObject(other, h), OBJ_OK);
    NW_OVObjDisconnectServer(other);
    // Both baselines are taken after the last request. Keep other Dsa calls out from here to the
    // polls, since the times below are reckoned from the last traffic.
    uint32_t last = hooks::last_traffic();
    uint32_t fetches = hooks::fetch_count();
    // The time is passed in, so nothing has to wait. With the last traffic at 1000, a poll at 5999
    // does nothing and one at 6000 fetches. Both return 0, so only the fetch count shows the
    // difference.
    EXPECT_EQ(hooks::poll_events_at(last + 4999), 0);
    EXPECT_EQ(hooks::fetch_count(), fetches);
    EXPECT_EQ(hooks::poll_events_at(last + 5000), 0);
    EXPECT_EQ(hooks::fetch_count(), fetches + 1);
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0], r);
}

TEST_F(DsaServerTest, PermissionExclusiveAcrossWorkstations) {
    // The administrator permission needs an administrator session (user
    // attributes bit 0).
    login_as_system_user();
    orvl::osglue::clock::ScopedScale fast(100);
    dsatest::Child holder(dsatest::holder_argv(host_name(), 1, true));
    ASSERT_EQ(holder.line(), "RESULT 0");
    uint32_t me = user_id;
    DsaPermission* p = nullptr;
    EXPECT_EQ(DsaRequestPermission(1, &p, &me), DSAERR_PERMISSION_DENIED);
    EXPECT_EQ(p, nullptr);
    holder.send_line();
    ASSERT_EQ(holder.line(), "DONE");
    ASSERT_EQ(DsaRequestPermission(1, &p, &me), 0);
    uint32_t holder_id = 0;
    // Read while the permission is still held, before it is given up below.
    ASSERT_EQ(DsaGetServerData(OVAID_ADMIN_ID, 0, OV_TYPE_DWORD, 4, &holder_id), 0);
    EXPECT_EQ(holder_id, user_id); // the value passed: this login's user id
    EXPECT_EQ(DsaRelinquishPermission(p), 0);
}

TEST_F(DsaServerTest, SetGrowthAndFolderDepth) {
    login_plain();
    uint32_t top = make_folder("Top", 0);
    // 65 members is one more than 64, which takes the set's capacity to 128 while its count stays
    // exact.
    for (int i = 0; i < 65; ++i)
        make_folder(("Sub " + std::to_string(i)).c_str(), top);
    DsaSet* set = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(DsaEstablishSet(OBJ_CLASS_FOLDER, top, 0, &set, &count), 0);
    EXPECT_EQ(count, 65);
    EXPECT_EQ(set->capacity, 128);
    uint32_t first = 0;
    ASSERT_EQ(DsaGetMember(set, 0, &first), 0);
    EXPECT_EQ(DsaReleaseSet(set), 0);
    // Depth counts the levels below a folder, not its distance from the root: top with only direct
    // children gives 1, a folder under one of them makes it 2, and that child itself then has 1.
    uint32_t depth = 9;
    ASSERT_EQ(DsaGetFolderDepth(top, &depth), 0);
    EXPECT_EQ(depth, 1u);
    make_folder("Deeper", first);
    ASSERT_EQ(DsaGetFolderDepth(top, &depth), 0);
    EXPECT_EQ(depth, 2u);
    ASSERT_EQ(DsaGetFolderDepth(first, &depth), 0);
    EXPECT_EQ(depth, 1u);
}

TEST_F(DsaServerTest, FolderMove) {
    login_as_system_user();
    uint32_t top = make_folder("Top", 0);
    uint32_t a = make_folder("A", top);
    uint32_t b = make_folder("B", top);
    make_folder("A1", a);
    ASSERT_EQ(DsaMoveFolder(a, OBJID_USER_MAIN, b), 0);
    uint32_t parent = 0;
    ASSERT_EQ(DsaGetParent(a, &parent), 0);
    EXPECT_EQ(parent, b);
    uint32_t depth = 0;
    ASSERT_EQ(DsaGetFolderDepth(top, &depth), 0);
    // The move takes the subtree along. Before it the longest path below top was A, A1 (2 levels);
    // now it is B, A, A1 (3).
    EXPECT_EQ(depth, 3u);
}

// Copies and deletes of folder trees run as server jobs (opcodes 34 to 37).
TEST_F(DsaServerTest, FolderCopyAndDelete) {
    login_as_system_user();
    uint32_t top = make_folder("Top", 0);
    uint32_t a = make_folder("A", top);
    make_folder("A1", a);
    uint32_t copy = 0;
    ASSERT_EQ(DsaCopyFolder(a, OBJID_USER_MAIN, top, &copy), 0);
    uint32_t depth = 0;
    ASSERT_EQ(DsaGetFolderDepth(copy, &depth), 0);
    // Depth 1 shows that A1 was copied along with A.
    EXPECT_EQ(depth, 1u);
    ASSERT_EQ(DsaDeleteFolder(a), 0);
    DsaSet* set = nullptr;
    uint16_t count = 9;
    // The set holds direct children only: the A1 inside the copy is not counted, so one member is
    // left once A is gone.
    ASSERT_EQ(DsaEstablishSet(OBJ_CLASS_FOLDER, top, 0, &set, &count), 0);
    EXPECT_EQ(count, 1); // the copy
    DsaReleaseSet(set);
}

TEST_F(DsaServerTest, LocksUsersDevicesAndLogEntries) {
    login_plain();
    DsaFolderRecord f{};
    DsaLock* lock = nullptr;
    uint32_t folder = make_folder("Locked", 0);
    ASSERT_EQ(DsaReadFolderAttributes(folder, &f, &lock), 0);
    EXPECT_STREQ(f.name, "Locked");
    DsaDeviceRecord d{};
    // The lock remembers what kind of object it was taken on, so a device write with it is
    // refused. The refusal leaves the lock usable for the folder write that follows.
    EXPECT_EQ(DsaWriteDeviceAttributes(lock, &d), 1); // a folder lock
    strcpy(f.name, "Renamed");
    ASSERT_EQ(DsaWriteFolderAttributes(lock, &f), 0);
    EXPECT_EQ(DsaReleaseLock(lock), 1);
    DsaUserRecord u{};
    strcpy(u.nos_name, "erin");
    uint32_t erin = 0;
    ASSERT_EQ(DsaCreateUser(&u, &erin), 0);
    const uint8_t value[4] = {4, 3, 2, 1};
    ASSERT_EQ(DsaSetUserData(erin, 1, 4, value), 0);
    uint8_t eight[8];
    // The stored value has 4 bytes; asking for 8 is an error, not a short read.
    EXPECT_EQ(DsaGetUserData(erin, 1, 8, eight), DSAERR_DATABASE_FAULT);
    uint32_t dev = 0;
    strcpy(d.name, "MFD");
    ASSERT_EQ(DsaCreateDevice(&d, &dev), 0);
    DsaDeviceRecord back{};
    // Passing null for the lock reads the record without asking for one.
    ASSERT_EQ(DsaReadDeviceAttributes(dev, &back, nullptr), 0);
    EXPECT_STREQ(back.name, "MFD");
    uint32_t found = 0;
    // Creating a device record does not make the device count as connected.
    EXPECT_EQ(DsaGetDeviceID(&found), DSAERR_DEVICE_NOT_CONNECTED);
    DsaLogEntryRecord rec{};
    rec.job_id = 42;
    uint32_t entry = 0;
    ASSERT_EQ(DsaCreateLogEntry(&rec, &entry), 0);
    DsaLogEntryRecord rb{};
    ASSERT_EQ(DsaReadLogEntry(entry, &rb), 0);
    EXPECT_EQ(rb.job_id, 42u);
    EXPECT_EQ(DsaDeleteLogEntry(entry), 0);
    EXPECT_EQ(DsaDeleteDevice(dev), 0);
}

TEST_F(DsaServerTest, ShuttingDownServerAnswers36ToANewLogin) {
    login_as_system_user(); // writing 6008 needs an administrator
    uint8_t one[2] = {1, 0};
    ASSERT_EQ(DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, one), 0);
    // The new login has to come from another process, because one made here would join the
    // existing login. The helper prints the login's result code and exits without asking for a
    // permission.
    dsatest::Child holder(dsatest::holder_argv(host_name(), 1, false, true));
    EXPECT_EQ(holder.line(), "LOGIN 36");
    uint8_t zero[2] = {0, 0};
    // The session opened before the shutdown flag was set still works, and is used to clear it.
    EXPECT_EQ(DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, zero), 0);
}

TEST_F(DsaServerTest, StoppedServerPostsNotice32) {
    orvl::guitest::app();
    std::vector<uint64_t> got;
    mb::WindowHandle w =
        mb::register_window("DsaTest", "Notices", false, [&](uint32_t, uint64_t wparam, int64_t) {
            got.push_back(wparam);
            return int64_t(0);
        });
    login_plain();
    ASSERT_EQ(DsaRegisterErrorNotification(w, DSAERR_COMMUNICATION_LOST, 0x520), 0);
    // Closing the input ends the server's read loop, which shuts the engine down. Waiting for its
    // STOPPED line makes sure the next request meets a stopped server.
    server->close_input();
    EXPECT_EQ(server->line(), "STOPPED 0");
    uint16_t mode = 0;
    // The loss is reported twice, with different codes: the failed call returns a database fault,
    // while the window gets the communication code as its wparam.
    EXPECT_EQ(DsaGetServerMode(&mode), DSAERR_DATABASE_FAULT);
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return !got.empty(); }, 10000));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], uint64_t(DSAERR_COMMUNICATION_LOST));
    mb::unregister_window(w);
}
