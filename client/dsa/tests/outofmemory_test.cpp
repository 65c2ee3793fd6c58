// Out of memory at each C++ allocation of the client API's calls, against the
// document server in a process of its own: a call whose allocation failed
// throws nothing, leaks nothing (the ASan build checks leaks), answers
// DSAERR_OUT_OF_MEMORY or success when the work got done all the same; and
// it answers as usual once memory is there again. Session, server, set,
// user, folder, device, lock and log calls.
#include "oom_fixture.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using dsaoom::Call;
using dsaoom::DsaOutOfMemory;

// Runs groups of client API calls through fail_each, which comes from the fixture together with
// the session, the folder and the user that the calls work on. Each table entry pairs a name with
// a lambda that makes one complete round of calls and returns the result code, or a yes or no, as
// a long. A round is repeated against the same server, so it gives back the locks, sets and
// registrations it obtained before it returns. Entries whose usual answer is not zero carry that
// answer after the lambda. The folder round goes to run_fail_cases directly, because it accepts
// more answers.
TEST_F(DsaOutOfMemory, SessionServerAndSetCalls) {
    const std::vector<Call> calls = {
        {"DsaGetCurrentUserInfo",
         [] {
             char name[64];
             uint32_t id = 0;
             return long(DsaGetCurrentUserInfo(name, &id));
         }},
        {"DsaGetHYLServerList",
         [] {
             NosServerEntry e[4];
             uint32_t found = 0;
             return long(DsaGetHYLServerList(e, 4, &found));
         }},
        {"DsaGetParent",
         [this] {
             uint32_t parent = 0;
             return long(DsaGetParent(folder, &parent));
         }},
        {"DsaGetServerMode",
         [] {
             uint16_t mode = 0;
             return long(DsaGetServerMode(&mode));
         }},
        {"DsaWriteRscString", [] { return long(DsaWriteRscString(7000, 1, "memory")); }},
        {"DsaReadRscString",
         [] {
             // Reads the string that the entry above stored under the same numbers, 7000 and 1, so
             // the two entries must stay in this order. The text takes seven bytes with its
             // terminator and fits the 32 offered here.
             char b[32];
             return long(DsaReadRscString(7000, 1, sizeof b, b));
         }},
        {"DsaEstablishAttributeSet",
         [] {
             // The set is released only when the call answered 0, because a failed call hands out
             // no set. The returned value is the one from establishing it, so the release cannot
             // hide an out of memory answer.
             DsaAttrSet* set = nullptr;
             uint16_t n = 0;
             DsaResult r = DsaEstablishAttributeSet(OBJID_SERVER, 8, OVAID_USER_ID, 0, &set, &n);
             if (r == 0)
                 DsaReleaseAttrSet(set);
             return long(r);
         }},
        {"DsaRegisterEventCallback",
         [this] {
             // The callback is empty because the round judges the registration and not the
             // delivery of events. A registration that stayed behind would still be on the folder
             // in the next run, so it is taken off again whenever the call succeeded.
             DsaEventRegistration* reg = nullptr;
             DsaResult r = DsaRegisterEventCallback(folder, DSA_EVENT_CHILDREN, OBJ_CLASS_ANY, &reg,
                                                    [](uint16_t, DsaEventRegistration*) {});
             if (r == 0)
                 DsaUnregisterEvent(reg);
             return long(r);
         }},
        {"DsaRegisterErrorNotification",
         [] {
             // The notification is withdrawn without looking at r first, so a run that failed
             // halfway through registering is cleared as well. The withdrawal's own answer is
             // dropped, and the round answers with r.
             DsaResult r = DsaRegisterErrorNotification(42, 32, 1);
             DsaUnRegisterErrorNotification(42, 32);
             return long(r);
         }},
    };
    for (const Call& c : calls)
        fail_each(c);
}

// Covers calls on the user, the folder, the permission and the log. The attribute entries read a
// record under a lock and write the same record back, so that a run changes nothing that a later
// run would read.
TEST_F(DsaOutOfMemory, UserFolderLockAndLogCalls) {
    const std::vector<Call> calls = {
        {"DsaReadUserAttributes",
         [this] {
             // One round covers the read, the write and the release. If the read fails there is no
             // lock, and the round ends at once with that answer. Otherwise the lock is released
             // whatever the write answered, because a lock left behind would stand in the way of
             // the next run's read.
             DsaUserRecord r{};
             DsaLock* lock = nullptr;
             DsaResult rc = DsaReadUserAttributes(user_id, &r, &lock);
             if (rc)
                 return long(rc);
             rc = DsaWriteUserAttributes(lock, &r);
             DsaReleaseLock(lock);
             return long(rc);
         }},
        {"DsaSetUserData",
         [this] {
             const uint8_t v[4] = {1, 2, 3, 4};
             return long(DsaSetUserData(user_id, 3, 4, v));
         }},
        {"DsaGetUserData",
         [this] {
             // Asks for the same item, number 3 with four bytes, that the entry above stored for
             // this user. That entry has to come first, or there may be nothing to read.
             uint8_t v[4];
             return long(DsaGetUserData(user_id, 3, 4, v));
         }},
        // DsaCreateFolder is with DsaDeleteFolder in CreateAndDeleteFolder.
        {"DsaReadFolderAttributes",
         [this] {
             DsaFolderRecord r{};
             DsaLock* lock = nullptr;
             DsaResult rc = DsaReadFolderAttributes(folder, &r, &lock);
             if (rc)
                 return long(rc);
             rc = DsaWriteFolderAttributes(lock, &r);
             DsaReleaseLock(lock);
             return long(rc);
         }},
        {"DsaGetFolderDepth",
         [this] {
             uint32_t depth = 0;
             return long(DsaGetFolderDepth(folder, &depth));
         }},
        {"DsaRequestPermission",
         [this] {
             DsaPermission* p = nullptr;
             // The permission is given up only if it was granted. The result of giving it up then
             // becomes the round's answer, so a failure in either half is seen.
             DsaResult rc = DsaRequestPermission(1, &p, &user_id);
             if (rc == 0)
                 rc = DsaRelinquishPermission(p);
             return long(rc);
         }},
        {"DsaCreateLogEntry",
         [] {
             // The record starts zeroed and only the fax number is filled in, so the other fields
             // hold no leftover stack bytes when they are sent.
             DsaLogEntryRecord rec{};
             std::strcpy(rec.recip_fax_no, "555 0199");
             uint32_t id = 0;
             DsaResult rc = DsaCreateLogEntry(&rec, &id);
             if (rc)
                 return long(rc);
             // The answer is that of the read. The entry is deleted whatever the read said, and
             // the delete's result is ignored, so that repeated runs do not pile up entries in the
             // log.
             DsaLogEntryRecord back{};
             rc = DsaReadLogEntry(id, &back);
             DsaDeleteLogEntry(id);
             return long(rc);
         }},
    };
    for (const Call& c : calls)
        fail_each(c);
}

// Starting and logging in again on top of the fixture's session shares its
// connection (the first start and a login on a new connection are judged in
// outofmemory_jobs_test.cpp). Not in the tables yet: DsaCopyFolder and
// DsaMoveFolder (to be traced), and DsaShutdownZprServer, which stops the
// server.
TEST_F(DsaOutOfMemory, StartAndLoginCalls) {
    // The lambdas below capture this string by reference and pass its c_str(), so it must be
    // declared before the table and outlive the loop that runs it.
    const std::string server = orvltest::host_name();
    const std::vector<Call> calls = {
        {"DsaInitialize+DsaShutdown",
         [] {
             // The shutdown follows only a start that succeeded. A shutdown without its own start
             // could take down the session that the fixture still needs for the remaining entries.
             DsaResult rc = DsaInitialize();
             if (rc == 0)
                 rc = DsaShutdown();
             return long(rc);
         }},
        {"DsaLoginHYL+DsaLogoutHYL",
         [&] {
             uint32_t id = 0;
             // As with the start, the logout is made only after a login that answered 0. A failed
             // login returns its own code, and the fixture's login is left alone.
             DsaResult rc = DsaLoginHYL(server.c_str(), "Orvella", &id, 0, 0);
             if (rc == 0)
                 rc = DsaLogoutHYL(1);
             return long(rc);
         }},
        {"DsaLoginHYLPassword+DsaLogoutHYL",
         [&] {
             uint32_t id = 0;
             DsaResult rc = DsaLoginHYLPassword(server.c_str(), "Orvella", "pw", &id, 0);
             if (rc == 0)
                 rc = DsaLogoutHYL(1);
             return long(rc);
         }},
        {"DsaServerIsRemote", [&] { return long(DsaServerIsRemote(server.c_str())); }, 0, 0},
        {"DsaIsHYLServerUp", [&] { return long(DsaIsHYLServerUp(server.c_str())); }, 1, 0},
        {"DsaGetConnection", [] { return long(DsaGetConnection() != nullptr); }, 1, 1},
        {"DsaGetServerName",
         [] {
             // This call does not answer with a plain result code, so the usual answer to compare
             // with is obtained by making the same call once while the table is built, when no
             // allocation is being failed. The temporary array used there lives until the end of
             // the full expression, which is long enough for the call to fill it.
             char name[48];
             return long(DsaGetServerName(name));
         },
         long(DsaGetServerName(std::array<char, 48>{}.data())), 0},
        {"DsaGetZprServerNosName", [] { return long(DsaGetZprServerNosName()); },
         DSAERR_CANNOT_CONNECT},
    };
    for (const Call& c : calls)
        fail_each(c);
}

// Covers the network lists, server questions, stored values, events and sets. Where one round
// strings several calls together, a later call runs only if the earlier one succeeded, unless it
// gives something back. The code returned therefore belongs to the first step that failed, except
// where a round drops a result on purpose.
TEST_F(DsaOutOfMemory, NetworkAndObjectCalls) {
    const std::string server = orvltest::host_name();
    const std::vector<Call> calls = {
        {"DsaGetNOSConnectionList",
         [] {
             NosConnectionRecord e[4];
             uint32_t found = 0;
             return long(DsaGetNOSConnectionList(e, 4, &found));
         }},
        {"DsaGetNosUserInfo",
         [&] {
             // The call gets a local, writable copy of the host name. snprintf cuts a name longer
             // than 63 characters and still terminates it, so the array cannot overflow.
             char name[64];
             std::snprintf(name, sizeof name, "%s", server.c_str());
             DsaUserRecord r{};
             return long(DsaGetNosUserInfo(name, &r));
         }},
        {"DsaBeginNosUserList+DsaGetNosUser+DsaEndNosUserList",
         [&] {
             // Once the list has begun it must be ended, so the result of fetching a user is
             // dropped and the round goes on. The answer comes from DsaEndNosUserList, and a
             // failure to fetch does not show in it.
             DsaNosUserList* list = nullptr;
             DsaResult rc = DsaBeginNosUserList(server.c_str(), &list);
             if (rc)
                 return long(rc);
             DsaUserRecord r{};
             DsaGetNosUser(list, &r);
             return long(DsaEndNosUserList(list));
         }},
        {"DsaGetServersList",
         [] {
             NosServerEntry e[4];
             uint32_t n = 0;
             return long(DsaGetServersList(e, 4, &n));
         }},
        {"DsaGetLocalServerName",
         [] {
             char name[64];
             return long(DsaGetLocalServerName(name, sizeof name));
         }},
        {"DsaCheckIfServerUp",
         [&] {
             char user[64];
             return long(DsaCheckIfServerUp(server.c_str(), user));
         },
         1, 0},
        {"DsaCheckIfUsersLoggedIn", [] { return long(DsaCheckIfUsersLoggedIn()); }, 1, 0},
        {"DsaCheckServerShutDown", [] { return long(DsaCheckServerShutDown()); }, 0, 0},
        {"DsaGetWellKnownId+DsaIsIdWellKnown",
         [] {
             uint32_t id = 0, known = 0;
             DsaResult rc = DsaGetWellKnownId(20, &id);
             if (rc == 0)
                 rc = DsaIsIdWellKnown(OBJID_ROOT, &known);
             return long(rc);
         }},
        {"DsaGetObjectType",
         [this] {
             uint8_t cls = 0;
             return long(DsaGetObjectType(folder, &cls));
         }},
        {"DsaSetServerData+DsaGetServerData",
         [] {
             // Only the result codes count here. The value read back is not compared with 7,
             // because the test asks how the calls answer and not what they store.
             uint32_t v = 7, back = 0;
             DsaResult rc = DsaSetServerData(7003, 0, OV_TYPE_DWORD, 4, &v);
             if (rc == 0)
                 rc = DsaGetServerData(7003, 0, OV_TYPE_DWORD, 4, &back);
             return long(rc);
         }},
        {"DsaWriteRscDword+DsaReadRscDword",
         [] {
             uint32_t v = 0;
             DsaResult rc = DsaWriteRscDword(7001, 1, 5);
             if (rc == 0)
                 rc = DsaReadRscDword(7001, 1, &v);
             return long(rc);
         }},
        {"DsaWriteRscStruct+DsaReadRscStruct",
         [] {
             const uint8_t v[4] = {1, 2, 3, 4};
             uint8_t back[4];
             uint16_t n = 0;
             DsaResult rc = DsaWriteRscStruct(7002, 1, 4, v);
             if (rc == 0)
                 rc = DsaReadRscStruct(7002, 1, 4, &n, back);
             return long(rc);
         }},
        {"DsaGetMaxTransferSize",
         [] {
             uint16_t n = 0;
             return long(DsaGetMaxTransferSize(&n));
         }},
        {"DsaEdmsRequest",
         [] {
             const uint8_t request[4] = {0, 0, 0, 0};
             uint8_t reply[64];
             uint16_t n = 0;
             return long(DsaEdmsRequest(request, 4, reply, sizeof reply, &n));
         }},
        {"DsaRegisterEventMsg+DsaPollEvents",
         [this] {
             // The poll comes between registering and unregistering so that it runs with a
             // registration in place. The registration is removed even if the poll fails, and the
             // round still answers with the poll's code.
             DsaEventRegistration* reg = nullptr;
             DsaResult rc = DsaRegisterEventMsg(folder, DSA_EVENT_OBJECT, 0, &reg, 42, 7);
             if (rc)
                 return long(rc);
             rc = DsaPollEvents();
             DsaUnregisterEvent(reg);
             return long(rc);
         }},
        {"DsaEstablishSet+DsaGetMember+DsaReleaseSet",
         [this] {
             // Two results compete at the end. The member's failure wins, and the release's result
             // is reported only when the member was read. For instance, out of memory from
             // DsaGetMember followed by a clean release answers out of memory, while 0 followed by
             // a failed release answers the release's code.
             DsaSet* set = nullptr;
             uint16_t n = 0;
             DsaResult rc = DsaEstablishSet(OBJ_CLASS_DOCUMENT, folder, 0, &set, &n);
             if (rc)
                 return long(rc);
             uint32_t id = 0;
             rc = DsaGetMember(set, 0, &id);
             DsaResult released = DsaReleaseSet(set);
             return long(rc ? rc : released);
         }},
        {"DsaEstablishAttributeSet+DsaGetAttribute",
         [] {
             // Unlike the attribute set entry in the first test, this round also reads the first
             // key. The set is released after that read whether or not it worked.
             DsaAttrSet* set = nullptr;
             uint16_t n = 0;
             DsaResult rc = DsaEstablishAttributeSet(OBJID_SERVER, 8, OVAID_USER_ID, 0, &set, &n);
             if (rc)
                 return long(rc);
             OVENUM_ATTR_KEY key{};
             rc = DsaGetAttribute(set, 0, &key);
             DsaReleaseAttrSet(set);
             return long(rc);
         }},
    };
    for (const Call& c : calls)
        fail_each(c);
}

// These rounds make objects on the server and delete them again within the same run. From the
// moment an object exists, the device and log rounds leave by one exit that deletes it, so a
// failure in between does not leave it for the next run.
TEST_F(DsaOutOfMemory, MakeMoveAndDeleteCalls) {
    const std::vector<Call> calls = {
        {"DsaCreateUser+DsaDeleteUser",
         [] {
             DsaUserRecord r{};
             std::strcpy(r.nos_name, "ada");
             std::strcpy(r.user_name, "Ada");
             uint32_t id = 0;
             DsaResult rc = DsaCreateUser(&r, &id);
             if (rc == 0)
                 rc = DsaDeleteUser(id);
             return long(rc);
         }},
        {"DsaCreateDevice+DsaReadDeviceAttributes+DsaDeleteDevice",
         [] {
             // After the device has been made, rc is carried from step to step and each further
             // step is skipped once it is not 0. Nothing returns early past this point, because
             // the delete at the end must still be reached.
             DsaDeviceRecord d{};
             std::strcpy(d.name, "MFD");
             uint32_t id = 0;
             DsaResult rc = DsaCreateDevice(&d, &id);
             if (rc)
                 return long(rc);
             DsaDeviceRecord back{};
             DsaLock* lock = nullptr;
             rc = DsaReadDeviceAttributes(id, &back, &lock);
             // A successful read is the only case that yields a lock, so the write and the release
             // stand together in this block. The release does not depend on the write's result.
             if (rc == 0) {
                 rc = DsaWriteDeviceAttributes(lock, &back);
                 DsaReleaseLock(lock);
             }
             // The same value is passed to the set and to the delete, so the delete names exactly
             // the item that was added before it.
             const uint32_t v = 3;
             if (rc == 0)
                 rc = DsaSetDeviceData(id, OVAID_DEVICE_SERVICES, 0, OV_TYPE_DWORD, 4, &v);
             uint32_t back_v = 0;
             if (rc == 0)
                 rc = DsaGetDeviceData(id, OVAID_DEVICE_SERVICES, 0, OV_TYPE_DWORD, 4, &back_v);
             if (rc == 0)
                 rc = DsaDeleteDeviceData(id, OVAID_DEVICE_SERVICES, 0, OV_TYPE_DWORD, 4, &v);
             // The delete runs even when a step before it failed. Its own result is reported only
             // if all of those steps answered 0, so the first failure is not covered up.
             DsaResult gone = DsaDeleteDevice(id);
             return long(rc ? rc : gone);
         }},
        {"DsaReadLogEntryEx+DsaWriteLogEntry+DsaGetLogParent",
         [] {
             DsaLogEntryRecord rec{};
             std::strcpy(rec.recip_fax_no, "555 0100");
             uint32_t id = 0;
             DsaResult rc = DsaCreateLogEntry(&rec, &id);
             if (rc)
                 return long(rc);
             DsaLock* lock = nullptr;
             rc = DsaReadLogEntryEx(id, &rec, &lock);
             // The lock is released here only if the write failed. After a successful write the
             // round does not touch the lock again, so this path differs from the user, folder and
             // device rounds, which release it after either result.
             if (rc == 0 && (rc = DsaWriteLogEntry(lock, &rec)) != 0)
                 DsaReleaseLock(lock);
             uint32_t parent = 0;
             if (rc == 0)
                 rc = DsaGetLogParent(&parent);
             DsaResult gone = DsaDeleteLogEntry(id);
             return long(rc ? rc : gone);
         }},
    };
    for (const Call& c : calls)
        fail_each(c);
}

// A folder delete hands the work to the server's folder job and waits for it,
// also when memory ran out around the job's start or a poll: no run leaves
// the job running, so the next run's folder job is never refused (18).
TEST_F(DsaOutOfMemory, CreateAndDeleteFolder) {
    // The counter lives outside the lambda and is captured by reference, so it keeps growing from
    // run to run and yields the names Made 1, Made 2 and so on.
    int made = 0;
    orvltest::run_fail_cases<long>({{"DsaCreateFolder+DsaDeleteFolder",
                                     [] {},
                                     [&] {
                                         // A fresh name each run: a run whose delete ran out of
                                         // memory leaves its folder.
                                         DsaFolderRecord f{};
                                         std::snprintf(f.name, sizeof f.name, "Made %d", ++made);
                                         f.folder_type = DSA_FOLDER_PLAIN;
                                         uint32_t id = 0;
                                         // The folder is made under the fixture's folder with the
                                         // fixture's user passed along. The delete then follows
                                         // only if an id was obtained, and its code becomes the
                                         // answer.
                                         DsaResult rc =
                                             DsaCreateFolderWithParent(&f, user_id, folder, &id);
                                         if (rc == 0)
                                             rc = DsaDeleteFolder(id);
                                         return long(rc);
                                     },
                                     {DSAERR_OUT_OF_MEMORY},
                                     [](long) { return true; }}},
                                   0, [](const char*) {});
}

// Without a device attached the device questions answer that none is
// connected; out of memory they answer that instead.
TEST_F(DsaOutOfMemory, DeviceQuestions) {
    // The value after each lambda is the answer expected while memory is available. Here it is an
    // error code, since no device is attached, and a plain 0 would be the surprise.
    const std::vector<Call> calls = {
        {"DsaGetDeviceID",
         [] {
             uint32_t id = 0;
             return long(DsaGetDeviceID(&id));
         },
         DSAERR_DEVICE_NOT_CONNECTED},
        {"DsaGetAnyDeviceID",
         [] {
             uint32_t id = 0;
             return long(DsaGetAnyDeviceID(&id));
         },
         DSAERR_DEVICE_NOT_CONNECTED},
        {"DsaCheckIfDeviceConnected", [] { return long(DsaCheckIfDeviceConnected(0)); },
         DSAERR_DEVICE_NOT_CONNECTED},
        {"DsaGetDeviceStatus",
         [] {
             // This entry gives no expected error after its lambda, unlike the other questions in
             // the table, so it is held to the default answer.
             uint32_t v = 0;
             return long(DsaGetDeviceStatus(&v));
         }},
        {"DsaGetDeviceType",
         [] {
             uint32_t v = 0;
             return long(DsaGetDeviceType(&v));
         },
         DSAERR_DEVICE_NOT_CONNECTED},
        {"DsaGetDeviceActivity",
         [] {
             uint32_t v = 0;
             return long(DsaGetDeviceActivity(&v));
         },
         DSAERR_DEVICE_NOT_CONNECTED},
    };
    for (const Call& c : calls)
        fail_each(c);
}

// On a server of its own: after the failed runs of the questions above, the
// session's enumerations of the server object can be used up (an end or a
// close whose request could not be allocated is never sent), and the device
// list then cannot be read (10) until the session ends.
TEST_F(DsaOutOfMemory, DeviceFaxResolutions) {
    fail_each({"DsaGetDeviceFaxResolutions",
               [] {
                   // The array offers room for four resolutions and the call is told so. No
                   // resolution is looked at, because without a device the expected answer is an
                   // error.
                   DsaFaxResolution list[4] = {};
                   uint16_t n = 0;
                   return long(DsaGetDeviceFaxResolutions(list, 4, &n));
               },
               DSAERR_DEVICE_NOT_CONNECTED});
}

} // namespace
