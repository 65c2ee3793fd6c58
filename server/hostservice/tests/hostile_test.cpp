// An unprivileged local account (uid 65534) against the real daemon: it can
// neither make itself administrator nor stop the server, opens nothing of
// another user's, and cannot hold more sessions than its share or dodge
// the idle drop by declaring itself one of the server's own clients.
#include "corekit/byteorder.h"
#include "daemon_fixture.h"
#include "objclient.h"
#include "objrequest.h"
#include "rawkvln.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "hostservice/hostservice.h"
#include "instance/instance.h"
#include "osglue/profile.h"
#include "peerdir/testhooks.h"
#include "remoteobj/objids.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>
#include <grp.h>
#include <ifaddrs.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Fontconfig, which Qt's text drawing in the login dialog uses, keeps
// allocations for the life of the process that LeakSanitizer reports at
// exit; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace hosttest {
namespace {

using namespace orvl::hostservice;

constexpr uid_t kNobody = 65534;
constexpr uint16_t kNoReply = 0xFFFF;

// One session on a raw socket; every call gives the reply's status
// (kNoReply when none came).
class Raw {
public:
    bool connect(uint16_t port, uint32_t ip = INADDR_LOOPBACK) { return c_.connect_tcp(port, ip); }
    rawkvln::Client& client() { return c_; }

    uint16_t open(uint8_t mode, uint8_t cls, uint32_t id, uint8_t access, uint32_t* handle) {
        std::vector<uint8_t> p = header(3, 28);
        p[16] = mode;
        p[17] = cls;
        orvl::corekit::store_le32(p, 18, id);
        p[26] = access;
        std::vector<uint8_t> r;
        const uint16_t st = call(p, &r);
        *handle = st == 0 && r.size() >= 20 ? orvl::corekit::load_le32(r, 16) : 0;
        return st;
    }
    uint16_t write(uint32_t h, uint32_t attr, uint32_t index, uint8_t type,
                   const std::vector<uint8_t>& value) {
        std::vector<uint8_t> r;
        return call(obj_write_request(++sequence_, kClientWord, h, attr, index, type, value), &r);
    }
    uint16_t op_on_handle(uint16_t opcode, uint32_t h) {
        std::vector<uint8_t> p = header(opcode, 20);
        orvl::corekit::store_le32(p, 16, h);
        std::vector<uint8_t> r;
        return call(p, &r);
    }
    uint16_t close(uint32_t h) { return op_on_handle(4, h); }
    uint16_t set_parent(uint32_t h, uint32_t parent) {
        std::vector<uint8_t> p = header(14, 24);
        orvl::corekit::store_le32(p, 16, h);
        orvl::corekit::store_le32(p, 20, parent);
        std::vector<uint8_t> r;
        return call(p, &r);
    }
    uint16_t remove(uint32_t h) { return op_on_handle(13, h); }
    // Registers as a client of the type.
    uint16_t register_as(uint32_t type) {
        uint32_t h = 0;
        const uint16_t st = open(1, OBJ_CLASS_CLIENT, 0, 3, &h);
        if (st != 0)
            return st;
        registration_ = h;
        return write(h, 100, 0, 3, le32(type));
    }
    uint16_t login(uint32_t user) { return write(registration_, 6004, user, 3, le32(0)); }
    // A login that carries a password behind the word.
    uint16_t login(uint32_t user, const std::string& password) {
        std::vector<uint8_t> v = le32(2);
        v.insert(v.end(), password.begin(), password.end());
        return write(registration_, 6004, user, 5, v);
    }
    // Attaches a device (6005) through the registration.
    uint16_t attach(uint32_t device) { return write(registration_, 6005, device, 3, le32(0)); }
    uint16_t logout(uint32_t user) {
        std::vector<uint8_t> p = header(5, 32);
        p[16] = 3;
        orvl::corekit::store_le32(p, 18, registration_);
        orvl::corekit::store_le32(p, 22, 6004);
        orvl::corekit::store_le32(p, 26, user);
        std::vector<uint8_t> r;
        return call(p, &r);
    }
    // Opens by id with the access, closes again: the open's status.
    uint16_t try_open(uint32_t id, uint8_t access) {
        uint32_t h = 0;
        const uint16_t st = open(2, OBJ_CLASS_ANY, id, access, &h);
        if (st == 0)
            close(h);
        return st;
    }

    // An indexing request (opcode 27) of little-endian words: the relay's
    // status; *answer gets the indexing reply's words.
    uint16_t indexing(const std::vector<int32_t>& words, std::vector<int32_t>* answer) {
        std::vector<uint8_t> p = header(27, 20);
        for (int32_t w : words) {
            const std::vector<uint8_t> b = le32(uint32_t(w));
            p.insert(p.end(), b.begin(), b.end());
        }
        orvl::corekit::store_le16(p, 0, uint16_t(p.size()));
        orvl::corekit::store_le16(p, 16, uint16_t(words.size() * 4));
        orvl::corekit::store_le16(p, 18, 4096);
        std::vector<uint8_t> r;
        const uint16_t st = call(p, &r);
        answer->clear();
        if (st != 0 || r.size() < 18)
            return st;
        const size_t n = orvl::corekit::load_le16(r, 16);
        for (size_t at = 18; at + 4 <= r.size() && at + 4 <= 18 + n; at += 4)
            answer->push_back(int32_t(orvl::corekit::load_le32(r, at)));
        return st;
    }
    // The indexing status of setting the server's automatic indexing mask
    // (opcode 31), kNoReply when no indexing reply came.
    uint16_t set_indexing_mask(int32_t mask) {
        std::vector<int32_t> a;
        return indexing({31, 0, mask}, &a) == 0 && a.size() >= 3 ? uint16_t(a[2]) : kNoReply;
    }
    // The mask (opcode 30), -1 when it could not be read.
    int32_t indexing_mask() {
        std::vector<int32_t> a;
        return indexing({30, 0}, &a) == 0 && a.size() >= 4 && a[2] == 0 ? a[3] : -1;
    }

    static std::vector<uint8_t> le32(uint32_t v) {
        return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }

private:
    static constexpr uint32_t kClientWord = 0x0C00000Cu;
    std::vector<uint8_t> header(uint16_t opcode, size_t size) {
        return obj_request(opcode, size, ++sequence_, kClientWord);
    }
    uint16_t call(const std::vector<uint8_t>& payload, std::vector<uint8_t>* reply) {
        if (!c_.send_frame(payload) || !c_.read_frame(reply) || reply->size() < 16)
            return kNoReply;
        return orvl::corekit::load_le16(*reply, 14);
    }
    rawkvln::Client c_;
    uint16_t sequence_ = 0;
    uint32_t registration_ = 0;
};

// Runs `work` in a child process as uid and gid 65534 and hands back the
// statuses it collected; empty when the child failed.
std::vector<uint16_t> as_nobody(const std::function<std::vector<uint16_t>()>& work) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child < 0)
        return {};
    if (child == 0) {
        ::close(fds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(3);
        const std::vector<uint16_t> st = work();
        const size_t n = st.size() * sizeof(uint16_t);
        const bool ok = ::write(fds[1], st.data(), n) == ssize_t(n);
        _exit(ok ? 0 : 4);
    }
    ::close(fds[1]);
    std::vector<uint16_t> out;
    uint16_t buf[64];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + n / ssize_t(sizeof(uint16_t)));
    ::close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return out;
}

// as_nobody() on one raw session registered as a client of `type`: the
// statuses open with the registration's, and `work` adds its own.
std::vector<uint16_t>
as_nobody_client(uint16_t port, uint32_t type,
                 const std::function<void(Raw&, std::vector<uint16_t>&)>& work) {
    return as_nobody([&] {
        std::vector<uint16_t> out;
        Raw r;
        if (!r.connect(port))
            return out;
        out.push_back(r.register_as(type));
        work(r, out);
        return out;
    });
}

// A user with the network name, made through a session of root's; 0 when
// none was made.
uint32_t make_user(uint16_t port, const std::string& name) {
    ObjSession s;
    return s.connect(port) ? s.make_user(name, 0) : 0;
}

void expect_running_on(uint16_t port) {
    EXPECT_NE(probe(port, std::string("KVLNsrv\0", 8)), "");
}

std::string nobody_name() {
    const passwd* pw = getpwuid(kNobody);
    return pw ? pw->pw_name : "";
}

class HostileTest : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        if (getuid() != 0)
            GTEST_SKIP() << "the hostile side needs to change to uid 65534";
        ASSERT_FALSE(nobody_name().empty());
    }
    void start_daemon() {
        daemon.start({"--foreground", "--port", std::to_string(port)});
        ASSERT_TRUE(daemon.wait_listening(port)) << daemon.output();
    }
    void expect_running() {
        EXPECT_TRUE(daemon.running());
        EXPECT_NE(probe(port, std::string("KVLNsrv\0", 8)), "");
        EXPECT_FALSE(has_event(events(sink()), EV_STOP_CONTROL));
    }
    // The server runs on after what the test did; then it stops cleanly.
    void stop_daemon() {
        expect_running();
        daemon.signal(SIGTERM);
        EXPECT_EQ(daemon.wait_exit(), 0);
    }
};

TEST_F(HostileTest, AnOrdinaryAccountCannotMakeItselfAdministratorNorStopTheServer) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    uint32_t builtin = 0, own = 0;
    {
        ObjSession s;
        ASSERT_TRUE(s.connect(port));
        // The built-in user that every account may log in as in this mode
        // was made by the first start with the administrator bit.
        for (uint32_t id = OBJID_USER_MAIN; id < OBJID_USER_MAIN + 0x200 && !builtin; ++id) {
            char name[64] = {};
            uint16_t len = 0;
            if (s.read_object(id, 2000, name, sizeof name, &len) == 0 &&
                std::string(name) == "Orvella")
                builtin = id;
        }
        ASSERT_NE(builtin, 0u);
        uint8_t attrs[4] = {};
        uint16_t len = 0;
        ASSERT_EQ(s.read_object(builtin, 2002, attrs, sizeof attrs, &len), 0);
        ASSERT_EQ(attrs[0] & 1, 1);
        own = s.make_user(nobody_name(), 0);
        ASSERT_NE(own, 0u);
    }
    const std::vector<uint16_t> st =
        as_nobody_client(port, 2, [&](Raw& r, std::vector<uint16_t>& out) {
            out.push_back(r.login(builtin));
            uint32_t server = 0;
            r.open(1, OBJ_CLASS_SERVER, 0, 3, &server);
            out.push_back(r.write(server, 6008, 0, 2, {2, 0}));
            // A new user, and the built-in one or its own renamed or flagged.
            uint32_t h = 0;
            out.push_back(r.open(1, OBJ_CLASS_USER, 0, 15, &h));
            out.push_back(r.try_open(builtin, 3));
            out.push_back(r.login(own));
            uint32_t mine = 0;
            out.push_back(r.open(2, OBJ_CLASS_USER, own, 3, &mine));
            out.push_back(r.write(mine, 2002, 0, 3, Raw::le32(3)));
            out.push_back(r.write(mine, 2000, 0, 4, {'r', 'o', 'o', 't', 0}));
            out.push_back(r.write(mine, 2004, 0, 4, {'D', 'r', 0})); // its own title
            out.push_back(r.try_open(own, 15));                      // delete or move itself
            out.push_back(r.write(server, 6008, 0, 2, {2, 0}));
        });
    ASSERT_EQ(st.size(), 12u);
    EXPECT_EQ(st[0], 0) << "registered";
    EXPECT_EQ(st[1], 0) << "logged in as the built-in user";
    EXPECT_EQ(st[2], 0x800D) << "6008 written through the built-in user";
    EXPECT_EQ(st[3], 0x800D) << "a user made";
    EXPECT_EQ(st[4], 0x800D) << "the shared built-in user opened for writing";
    EXPECT_EQ(st[5], 0) << "logged in as its own user";
    EXPECT_EQ(st[6], 0) << "its own record opened";
    EXPECT_EQ(st[7], 0x800D) << "2002 set";
    EXPECT_EQ(st[8], 0x800D) << "renamed";
    EXPECT_EQ(st[9], 0) << "its own title";
    EXPECT_EQ(st[10], 0x800D) << "opened for delete";
    EXPECT_EQ(st[11], 0x800D) << "6008 written through its own user";

    // The watchdog has had passes to act: the server runs on, 6008 is 0, and
    // the own user is as it was made.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    expect_running();
    ObjSession s;
    ASSERT_TRUE(s.connect(port));
    uint8_t buf[64] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    ASSERT_EQ(s.read(6008, buf, sizeof buf, &type, &len), 0);
    EXPECT_EQ(orvl::corekit::load_le16(buf), 0);
    ASSERT_EQ(s.read_object(own, 2002, buf, sizeof buf, &len), 0);
    EXPECT_EQ(buf[0], 0);
    ASSERT_EQ(s.read_object(own, 2000, buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), nobody_name());
    ASSERT_EQ(s.read_object(own, 2004, buf, sizeof buf, &len), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "Dr");
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 0);
}

TEST_F(HostileTest, TheAutomaticIndexingMaskIsTheAdministratorsToChange) {
    ASSERT_EQ(WrtProfileString("EDMS", "Edms Indexing Mask", "7"), 0);
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const uint32_t own = make_user(port, nobody_name());
    ASSERT_NE(own, 0u);
    const std::vector<uint16_t> st =
        as_nobody_client(port, 2, [&](Raw& r, std::vector<uint16_t>& out) {
            out.push_back(r.set_indexing_mask(1)); // without a login
            out.push_back(r.login(own));
            out.push_back(r.set_indexing_mask(5)); // as its own user
            out.push_back(uint16_t(r.indexing_mask()));
        });
    ASSERT_EQ(st.size(), 5u);
    EXPECT_EQ(st[0], 0) << "registered";
    EXPECT_EQ(st[1], 8) << "the mask set without a login";
    EXPECT_EQ(st[2], 0) << "logged in as its own user";
    EXPECT_EQ(st[3], 8) << "the mask set by an ordinary user";
    EXPECT_EQ(st[4], 7) << "the mask it reads";
    char text[16] = {};
    ReadProfileStr("EDMS", "Edms Indexing Mask", text, sizeof text, "");
    EXPECT_STREQ(text, "7");
    // Root, as the machine's administrator, changes it.
    Raw admin;
    ASSERT_TRUE(admin.connect(port));
    ASSERT_EQ(admin.register_as(2), 0);
    EXPECT_EQ(admin.set_indexing_mask(5), 0);
    EXPECT_EQ(admin.indexing_mask(), 5);
    ReadProfileStr("EDMS", "Edms Indexing Mask", text, sizeof text, "");
    EXPECT_STREQ(text, "5");
    stop_daemon();
}

TEST_F(HostileTest, OthersDocumentsAreClosedToAnOrdinaryAccountAndSharedOnesOpen) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    uint32_t own = 0, other_folder = 0, other_doc = 0, shared_doc = 0, own_doc = 0;
    {
        ObjSession s;
        ASSERT_TRUE(s.connect(port));
        own = s.make_user(nobody_name(), 0);
        const uint32_t other = s.make_user("someone-else", 0);
        ASSERT_NE(own, 0u);
        ASSERT_NE(other, 0u);
        other_folder = s.make_object(OBJ_CLASS_FOLDER, other);
        other_doc = s.make_object(OBJ_CLASS_DOCUMENT, other_folder);
        shared_doc = s.make_object(OBJ_CLASS_DOCUMENT, OBJID_OUT_BOX);
        const uint32_t own_folder = s.make_object(OBJ_CLASS_FOLDER, own);
        own_doc = s.make_object(OBJ_CLASS_DOCUMENT, own_folder);
        ASSERT_NE(other_doc, 0u);
        ASSERT_NE(shared_doc, 0u);
        ASSERT_NE(own_doc, 0u);
    }
    const std::vector<uint16_t> st =
        as_nobody_client(port, 2, [&](Raw& r, std::vector<uint16_t>& out) {
            // Without a login: neither another's document nor its own, not
            // even to read.
            out.push_back(r.try_open(other_doc, 1));
            out.push_back(r.try_open(own_doc, 1));
            out.push_back(r.try_open(shared_doc, 1));
            out.push_back(r.login(own));
            out.push_back(r.try_open(other_doc, 1));
            out.push_back(r.try_open(other_doc, 7));
            out.push_back(r.try_open(other_folder, 1));
            out.push_back(r.try_open(own_doc, 7));
            out.push_back(r.try_open(shared_doc, 3));
            uint32_t h = 0;
            out.push_back(r.open(2, OBJ_CLASS_ANY, other_doc, 4, &h));
            out.push_back(h ? r.remove(h) : kNoReply);
            // Its own document put into another's folder, and into a shared one.
            uint32_t mine = 0;
            r.open(2, OBJ_CLASS_ANY, own_doc, 15, &mine);
            out.push_back(r.set_parent(mine, other_folder));
            out.push_back(r.set_parent(mine, OBJID_OUT_BOX));
            r.close(mine);
        });
    ASSERT_EQ(st.size(), 14u);
    EXPECT_EQ(st[0], 0) << "registered";
    EXPECT_EQ(st[1], 0x800D) << "another's document without a login";
    EXPECT_EQ(st[2], 0x800D) << "its own document without a login";
    EXPECT_EQ(st[3], 0x800D) << "a shared document without a login";
    EXPECT_EQ(st[4], 0) << "logged in";
    EXPECT_EQ(st[5], 0x800D) << "another's document read";
    EXPECT_EQ(st[6], 0x800D) << "another's document changed or deleted";
    EXPECT_EQ(st[7], 0x800D) << "another's folder";
    EXPECT_EQ(st[8], 0) << "its own document";
    EXPECT_EQ(st[9], 0) << "a document of the shared Out Box";
    EXPECT_EQ(st[10], 0x800D) << "another's document opened for delete";
    EXPECT_EQ(st[11], kNoReply) << "no handle to delete through";
    EXPECT_EQ(st[12], 0x800D) << "its document put into another's folder";
    EXPECT_EQ(st[13], 0) << "its document put into the shared Out Box";

    // An administrator (root here) opens and deletes it.
    ObjSession s;
    ASSERT_TRUE(s.connect(port));
    char buf[8];
    uint16_t len = 0;
    EXPECT_EQ(s.read_object(other_doc, 20, buf, sizeof buf, &len), 0) << "the document is intact";
    stop_daemon();
}

TEST_F(HostileTest, AnotherUsersJobsAndLogEntriesAreReadNotChanged) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    uint32_t own = 0, other_job = 0, other_entry = 0, own_job = 0, anyone_job = 0;
    {
        ObjSession s;
        ASSERT_TRUE(s.connect(port));
        own = s.make_user(nobody_name(), 0);
        const uint32_t other = s.make_user("someone-else", 0);
        ASSERT_NE(own, 0u);
        ASSERT_NE(other, 0u);
        // Jobs of the shared Out Box and an entry of the Event Log, each
        // marked with the user that made it (1026).
        other_job = s.make_object(OBJ_CLASS_DOCUMENT, OBJID_OUT_BOX);
        own_job = s.make_object(OBJ_CLASS_DOCUMENT, OBJID_OUT_BOX);
        anyone_job = s.make_object(OBJ_CLASS_DOCUMENT, OBJID_OUT_BOX);
        other_entry = s.make_object(OBJ_CLASS_LOG_ENTRY, OBJID_EVENT_LOG);
        ASSERT_NE(other_job, 0u);
        ASSERT_NE(own_job, 0u);
        ASSERT_NE(anyone_job, 0u);
        ASSERT_NE(other_entry, 0u);
        ASSERT_EQ(s.write_object_u32(other_job, 1026, other), 0);
        ASSERT_EQ(s.write_object_u32(own_job, 1026, own), 0);
        ASSERT_EQ(s.write_object_u32(other_entry, 1026, other), 0);
    }
    const std::vector<uint16_t> st =
        as_nobody_client(port, 2, [&](Raw& r, std::vector<uint16_t>& out) {
            out.push_back(r.login(own));
            out.push_back(r.try_open(other_job, 1));
            out.push_back(r.try_open(other_job, 3));
            out.push_back(r.try_open(other_job, 4));
            out.push_back(r.try_open(other_entry, 1));
            out.push_back(r.try_open(other_entry, 7));
            out.push_back(r.try_open(own_job, 7));
            out.push_back(r.try_open(anyone_job, 3));
            uint32_t h = 0;
            // Taking the next job as a device side of its own declaring.
            Raw device;
            if (device.connect(port) && device.register_as(1) == 0) {
                out.push_back(device.open(3, OBJ_CLASS_DOCUMENT, 0, 3, &h));
                out.push_back(device.attach(0x0E000000u));
            } else {
                out.push_back(kNoReply);
                out.push_back(kNoReply);
            }
            // The class byte is a hint: naming another class changes nothing.
            out.push_back(r.open(2, OBJ_CLASS_FOLDER, other_job, 7, &h));
            out.push_back(r.open(2, OBJ_CLASS_DOCUMENT, own, 15, &h));
        });
    ASSERT_EQ(st.size(), 13u);
    EXPECT_EQ(st[0], 0) << "registered";
    EXPECT_EQ(st[1], 0) << "logged in";
    EXPECT_EQ(st[2], 0) << "another's job read";
    EXPECT_EQ(st[3], 0x800D) << "another's job changed";
    EXPECT_EQ(st[4], 0x800D) << "another's job opened for delete";
    EXPECT_EQ(st[5], 0) << "another's log entry read";
    EXPECT_EQ(st[6], 0x800D) << "another's log entry changed";
    EXPECT_EQ(st[7], 0) << "its own job changed";
    EXPECT_EQ(st[8], 0) << "a job nobody is named for";
    EXPECT_EQ(st[9], 0x800D) << "the next job taken by a declared device side";
    EXPECT_EQ(st[10], 0x800D) << "a device attached by a declared device side";
    EXPECT_EQ(st[11], 0x800D) << "another's job opened under a folder's class";
    EXPECT_EQ(st[12], 0x800D) << "its own user opened for delete under a document's class";

    // An administrator (root) changes another's job.
    ObjSession s;
    ASSERT_TRUE(s.connect(port));
    EXPECT_EQ(s.write_object_u32(other_job, 1001, 1), 0);
    stop_daemon();
}

TEST_F(HostileTest, OnlyTheUserNamedExactlyAfterTheAccountLogsIn) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    std::string upper = nobody_name();
    for (char& ch : upper)
        ch = char(toupper(static_cast<unsigned char>(ch)));
    uint32_t cased = 0, blank = 0, own = 0;
    {
        ObjSession s;
        ASSERT_TRUE(s.connect(port));
        cased = s.make_user(upper, 1);
        blank = s.make_user(nobody_name() + " ", 1);
        own = s.make_user(nobody_name(), 0);
        ASSERT_NE(cased, 0u);
        ASSERT_NE(blank, 0u);
        ASSERT_NE(own, 0u);
    }
    const std::vector<uint16_t> st =
        as_nobody_client(port, 2, [&](Raw& r, std::vector<uint16_t>& out) {
            out.push_back(r.login(cased));
            out.push_back(r.login(blank));
            out.push_back(r.login(OBJID_OUT_BOX)); // an id of another class
            out.push_back(r.login(OBJID_SERVER));
            out.push_back(r.login(own));
        });
    ASSERT_EQ(st.size(), 6u);
    EXPECT_EQ(st[0], 0) << "registered";
    EXPECT_EQ(st[1], 0x800D) << "a user named in other case";
    EXPECT_EQ(st[2], 0x800D) << "a user named with a trailing blank";
    EXPECT_EQ(st[3], 0x800D) << "a folder's id as user";
    EXPECT_EQ(st[4], 0x800D) << "the server's id as user";
    EXPECT_EQ(st[5], 0) << "its own user";
    stop_daemon();
}

TEST_F(HostileTest, OneAccountHoldsItsShareOfSessionsAndAnotherStillGetsIn) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(go[1]);
        ::close(ready[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(3);
        // 200 sessions one after the other: 16 are served, the rest have
        // their first request refused and are closed after that answer. A
        // refusal still being retired when the next one comes may make the
        // server close that one unanswered (its bound on waiting refusals):
        // counted apart, as it keeps nobody out either.
        std::vector<std::unique_ptr<Raw>> held;
        uint16_t counts[5] = {0, 0, 0, 0, 0};
        for (int i = 0; i < 200; ++i) {
            auto r = std::make_unique<Raw>();
            const bool connected = r->connect(port);
            const uint16_t st = connected ? r->register_as(2) : kNoReply;
            if (st == 0) {
                ++counts[0];
                held.push_back(std::move(r));
            } else if (st == 0x800D && r->client().closed_by_peer(60000)) {
                ++counts[1];
            } else if (connected && st == kNoReply && r->client().closed_by_peer(60000)) {
                ++counts[4];
            } else {
                ++counts[2];
            }
        }
        // One more that sends nothing is not kept either.
        Raw silent;
        if (silent.connect(port) && silent.client().closed_by_peer(60000))
            counts[3] = 1;
        const ssize_t w = ::write(ready[1], counts, sizeof counts);
        char c;
        const ssize_t r = ::read(go[0], &c, 1); // held until the parent is done
        _exit(w == ssize_t(sizeof counts) && r >= 0 ? 0 : 5);
    }
    ::close(go[0]);
    ::close(ready[1]);
    uint16_t counts[5] = {0, 0, 0, 0, 0};
    ASSERT_EQ(read(ready[0], counts, sizeof counts), ssize_t(sizeof counts));
    EXPECT_EQ(counts[0], 16) << "sessions served";
    EXPECT_EQ(counts[1] + counts[4], 184) << "sessions refused with 0x800D or closed unanswered";
    EXPECT_GE(counts[1], 92) << "most over the cap are told why";
    EXPECT_EQ(counts[2], 0) << "sessions ended otherwise";
    EXPECT_EQ(counts[3], 1) << "a silent session over the cap was closed";
    // While that account holds its share, another gets in and is served.
    {
        ObjSession s;
        EXPECT_TRUE(s.connect(port));
        uint8_t buf[4];
        uint8_t type = 0;
        uint16_t len = 0;
        EXPECT_EQ(s.read(6008, buf, sizeof buf, &type, &len), 0);
    }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(go[1]);
    ::close(ready[0]);
    stop_daemon();
}

TEST_F(HostileTest, RefusalsWaitingForTheirAnswerAreBoundedByTheCap) {
    // Silent sessions over the cap stay until an idle check a long way off.
    ASSERT_EQ(WrtProfileInt("Session", "Session Check Interval", 60), 0);
    ASSERT_EQ(WrtProfileInt("Session", "Max Sessions Per Account", 4), 0);
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const std::vector<uint16_t> st = as_nobody([&] {
        std::vector<uint16_t> out;
        std::vector<std::unique_ptr<Raw>> held, silent;
        for (int i = 0; i < 4; ++i) {
            auto r = std::make_unique<Raw>();
            out.push_back(r->connect(port) ? r->register_as(2) : kNoReply);
            held.push_back(std::move(r));
        }
        // Four over the cap that send nothing wait for their answer; the
        // next one is closed without one.
        for (int i = 0; i < 4; ++i) {
            auto r = std::make_unique<Raw>();
            out.push_back(r->connect(port) ? 0 : kNoReply);
            silent.push_back(std::move(r));
        }
        // Each connection is made into a session in turn: once an answered
        // one has been refused, the silent ones before it are sessions.
        Raw probe;
        out.push_back(probe.connect(port) ? probe.register_as(2) : kNoReply);
        Raw extra;
        out.push_back(extra.connect(port) ? extra.register_as(2) : kNoReply);
        // The silent ones leave: refusals are answered again.
        silent.clear();
        uint16_t again = kNoReply;
        for (int i = 0; i < 600 && again != 0x800D; ++i) {
            Raw r;
            again = r.connect(port) ? r.register_as(2) : kNoReply;
            if (again != 0x800D)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        out.push_back(again);
        return out;
    });
    ASSERT_EQ(st.size(), 11u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(st[size_t(i)], 0) << "session " << i << " within the cap";
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(st[size_t(i)], 0) << "silent connection " << i << " made";
    EXPECT_EQ(st[8], kNoReply) << "a fifth refusal while four wait";
    EXPECT_EQ(st[9], kNoReply) << "and a sixth";
    EXPECT_EQ(st[10], 0x800D) << "refusals answered once the silent ones left";
    stop_daemon();
}

TEST_F(HostileTest, DeclaringTheRoutersTypeSparesNoIdleDrop) {
    // Idle sessions go after 3 s of the daemon's clock (300 ms here).
    ASSERT_EQ(WrtProfileInt("Session", "Session Alive Interval", 3), 0);
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const std::vector<uint16_t> st =
        as_nobody_client(port, 5, [&](Raw& r, std::vector<uint16_t>& out) {
            out.push_back(r.client().closed_by_peer(30000) ? 1 : 0);
        });
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0], 0) << "the type is taken";
    EXPECT_EQ(st[1], 1) << "the idle session was dropped all the same";
    stop_daemon();
}

TEST_F(HostileTest, ThePublicAddressBookIsReadByAllAndChangedByAdministratorsOnly) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    uint32_t plain = 0, allowed = 0, book = 0, contact = 0, group = 0, own_book = 0;
    {
        ObjSession s;
        ASSERT_TRUE(s.connect(port));
        // The public book lies under the system user (type 1 in 2003).
        uint32_t system_user = 0;
        for (uint32_t id = OBJID_USER_MAIN; id < OBJID_USER_MAIN + 0x200 && !system_user; ++id) {
            uint8_t type[4] = {};
            uint16_t len = 0;
            if (s.read_object(id, 2003, type, sizeof type, &len) == 0 && len == 4 &&
                orvl::corekit::load_le32(type) == 1)
                system_user = id;
        }
        ASSERT_NE(system_user, 0u);
        // Two users of the account: one with the administrator bit.
        plain = s.make_user(nobody_name(), 0);
        allowed = s.make_user(nobody_name(), 1);
        book = s.make_object(OBJ_CLASS_ADDRESS_BOOK, system_user);
        contact = s.make_object(OBJ_CLASS_CONTACT, book);
        group = s.make_object(OBJ_CLASS_GROUP, book);
        own_book = s.make_object(OBJ_CLASS_ADDRESS_BOOK, plain);
        ASSERT_NE(plain, 0u);
        ASSERT_NE(allowed, 0u);
        ASSERT_NE(contact, 0u);
        ASSERT_NE(group, 0u);
        ASSERT_NE(own_book, 0u);
    }
    // Every step as a user of the account: read, change, delete and add an
    // entry of the public book, and add one to the user's own book.
    auto steps = [&](uint32_t user) {
        std::vector<uint16_t> out;
        Raw r;
        if (!r.connect(port))
            return out;
        out.push_back(r.register_as(2));
        out.push_back(r.login(user));
        out.push_back(r.try_open(contact, 1));
        out.push_back(r.try_open(group, 1));
        uint32_t h = 0;
        out.push_back(r.open(2, OBJ_CLASS_ANY, contact, 3, &h));
        out.push_back(h ? r.write(h, 3001, 0, 4, {'X', 0}) : kNoReply);
        if (h)
            r.close(h);
        out.push_back(r.try_open(group, 3));
        out.push_back(r.try_open(contact, 4));
        // The class byte of an open by id is only a hint.
        out.push_back(r.open(2, OBJ_CLASS_FOLDER, group, 4, &h));
        if (out.back() == 0)
            r.close(h);
        uint32_t fresh = 0;
        out.push_back(r.open(1, OBJ_CLASS_CONTACT, 0, 15, &fresh));
        out.push_back(r.set_parent(fresh, book));
        out.push_back(r.set_parent(fresh, own_book));
        r.close(fresh);
        uint32_t fresh_group = 0;
        r.open(1, OBJ_CLASS_GROUP, 0, 15, &fresh_group);
        out.push_back(r.set_parent(fresh_group, book));
        r.close(fresh_group);
        return out;
    };
    const std::vector<uint16_t> st = as_nobody([&] { return steps(plain); });
    ASSERT_EQ(st.size(), 13u);
    EXPECT_EQ(st[0], 0) << "registered";
    EXPECT_EQ(st[1], 0) << "logged in";
    EXPECT_EQ(st[2], 0) << "a public contact read";
    EXPECT_EQ(st[3], 0) << "a public group read";
    EXPECT_EQ(st[4], 0x800D) << "a public contact opened for writing";
    EXPECT_EQ(st[5], kNoReply) << "no handle to write through";
    EXPECT_EQ(st[6], 0x800D) << "a public group opened for writing";
    EXPECT_EQ(st[7], 0x800D) << "a public contact opened for delete";
    EXPECT_EQ(st[8], 0x800D) << "a public group opened for delete under a folder's class";
    EXPECT_EQ(st[9], 0) << "a new contact made";
    EXPECT_EQ(st[10], 0x800D) << "a new contact put into the public book";
    EXPECT_EQ(st[11], 0) << "a new contact put into its own book";
    EXPECT_EQ(st[12], 0x800D) << "a new group put into the public book";

    // A user with the administrator bit, logged in by its own account,
    // changes the public book.
    const std::vector<uint16_t> admin = as_nobody([&] { return steps(allowed); });
    ASSERT_EQ(admin.size(), 13u);
    for (size_t i = 0; i < admin.size(); ++i)
        EXPECT_EQ(admin[i], 0) << "step " << i << " of the administrator";

    ObjSession s;
    ASSERT_TRUE(s.connect(port));
    char first[8] = {};
    uint16_t len = 0;
    ASSERT_EQ(s.read_object(contact, 3001, first, sizeof first, &len), 0);
    EXPECT_STREQ(first, "X") << "the administrator's change, and only that";
    stop_daemon();
}

// An IPv4 address of this machine other than loopback (host order), 0 when
// there is none.
uint32_t outside_address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    uint32_t found = 0;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
            const uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
            if ((ip >> 24) != 127)
                found = ip;
        }
    freeifaddrs(list);
    return found;
}

// The daemon listens on every address; peers of another address prove
// their passwords against a PAM service of the test's own (pam_wrapper's
// matrix module over a password file of the test).
class NetworkLoginTest : public DaemonTest {
protected:
    static constexpr const char* kRight = "Right-Pass-7f3c";
    static constexpr const char* kWrong = "Wrong-Pass-91ab";

    void SetUp() override {
        DaemonTest::SetUp();
        outside = outside_address();
        if (!outside)
            GTEST_SKIP() << "no address of this machine outside loopback";
        if (access(kWrapper, R_OK) != 0 || access(kMatrix, R_OK) != 0)
            GTEST_SKIP() << "pam_wrapper is not installed";
        const std::string dir = instance.home() + "/pam";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        std::ofstream(dir + "/passdb") << "netuser:" << kRight << ":orvella\n";
        std::ofstream(dir + "/orvella")
            << "auth required " << kMatrix << " passdb=" << dir << "/passdb\naccount required "
            << kMatrix << " passdb=" << dir << "/passdb\n";
        // As on every system, a service without a file of its own falls to
        // "other", which denies.
        std::ofstream(dir + "/other")
            << "auth required " << kDeny << "\naccount required " << kDeny << "\n";
        service_dir = dir;
        ASSERT_EQ(WrtProfileString("Orvella Network Services", "Listen Addresses", "0.0.0.0"), 0);
        ASSERT_EQ(WrtProfileInt("Debug Log", "Enable", 1), 0);
        ASSERT_EQ(WrtProfileString("Debug Log/netlogin", "Log File", "netlogin.log"), 0);
        ASSERT_EQ(WrtProfileInt("Debug Log/netlogin", "Log Append", 1), 0);
        // A sanitised daemon accepts the wrapper loaded ahead of its runtime.
        const char* asan = getenv("ASAN_OPTIONS");
        had_asan_ = asan != nullptr;
        old_asan_ = asan ? asan : "";
        setenv("ASAN_OPTIONS", (old_asan_ + (asan ? ":" : "") + "verify_asan_link_order=0").c_str(),
               1);
    }
    void TearDown() override {
        if (had_asan_)
            setenv("ASAN_OPTIONS", old_asan_.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
        DaemonTest::TearDown();
    }
    void start_daemon() {
        daemon.start({"--foreground", "--port", std::to_string(port)}, 10,
                     {std::string("LD_PRELOAD=") + kWrapper, "PAM_WRAPPER=1",
                      "PAM_WRAPPER_SERVICE_DIR=" + service_dir,
                      // Sanitisers refuse a deep-bound libpam; this version of
                      // the wrapper reads the second name.
                      "PAM_WRAPPER_DISABLE_DEEPBIND=1", "UID_WRAPPER_DISABLE_DEEPBIND=1"});
        ASSERT_TRUE(daemon.wait_listening(port)) << daemon.output();
    }
    std::string log_text() const {
        return orvltest::read_file(orvl::instance::path(orvl::instance::Folder::Log) +
                                   "/netlogin.log");
    }

    static constexpr const char* kWrapper = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
    static constexpr const char* kMatrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
    static constexpr const char* kDeny = "/lib/x86_64-linux-gnu/security/pam_deny.so";
    uint32_t outside = 0;
    std::string service_dir;

private:
    bool had_asan_ = false;
    std::string old_asan_;
};

TEST_F(NetworkLoginTest, APeerOfAnotherAddressProvesThePasswordThroughPam) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    uint32_t user = 0, other = 0, doc = 0;
    {
        ObjSession s;
        ASSERT_TRUE(s.connect(port));
        user = s.make_user("netuser", 0);
        other = s.make_user("someone-else", 0);
        ASSERT_NE(user, 0u);
        ASSERT_NE(other, 0u);
        doc = s.make_object(OBJ_CLASS_DOCUMENT, s.make_object(OBJ_CLASS_FOLDER, user));
        ASSERT_NE(doc, 0u);
    }
    Raw r;
    ASSERT_TRUE(r.connect(port, outside));
    ASSERT_EQ(r.register_as(2), 0);
    uint32_t server = 0;
    ASSERT_EQ(r.open(1, OBJ_CLASS_SERVER, 0, 3, &server), 0);
    // No administrator by address: without a login 6008 stays closed.
    EXPECT_EQ(r.write(server, 6008, 0, 2, {2, 0}), 0x800D);
    EXPECT_EQ(r.try_open(doc, 1), 0x800D) << "a document before any login";
    EXPECT_EQ(r.login(user), 0x800D) << "no password";
    EXPECT_EQ(r.login(user, ""), 0x800D) << "an empty password";
    EXPECT_EQ(r.login(user, kWrong), 0x800D) << "the wrong password";
    EXPECT_EQ(r.logout(other), 0x800D) << "a logout of a login it never made";
    {
        // A 4,096-byte password does not fit a request: refused or dropped,
        // never let in.
        Raw big;
        ASSERT_TRUE(big.connect(port, outside));
        ASSERT_EQ(big.register_as(2), 0);
        EXPECT_NE(big.login(user, std::string(4096, 'x')), 0);
    }
    // 10,000 failed logins in a row are refused and cost the server nothing
    // lasting.
    int refused = 0;
    for (int i = 0; i < 10000; ++i)
        refused += r.login(user, kWrong) == 0x800D;
    EXPECT_EQ(refused, 10000);
    EXPECT_TRUE(daemon.running());
    // Once the address's wait has passed (at most 30 s of the daemon's
    // clock), the right password logs in.
    uint16_t st = 0x800D;
    for (int i = 0; i < 1200 && st == 0x800D; ++i) {
        st = r.login(user, kRight);
        if (st == 0x800D)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(st, 0) << log_text();
    EXPECT_EQ(r.try_open(doc, 7), 0) << "its own document after the login";
    // A fresh check (the success ended the wait) for a name the password is
    // not the password of.
    EXPECT_EQ(r.login(other, kRight), 0x800D) << "another user's name with this password";
    EXPECT_EQ(r.try_open(doc, 1), 0) << "the refused login left the first in place";
    EXPECT_EQ(r.write(server, 6008, 0, 2, {2, 0}), 0x800D) << "an ordinary user's 6008";
    EXPECT_EQ(r.logout(user), 0);
    EXPECT_EQ(r.try_open(doc, 1), 0x800D) << "after its logout";

    const std::string log = log_text();
    EXPECT_NE(log.find("netuser"), std::string::npos) << log;
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
    EXPECT_EQ(log.find(kWrong), std::string::npos) << "a password in the log";
    EXPECT_EQ(log.find(kRight), std::string::npos) << "a password in the log";
    EXPECT_EQ(log.find("xxxxxxxx"), std::string::npos) << "a password in the log";
    EXPECT_EQ(daemon.output().find(kWrong), std::string::npos);
    EXPECT_EQ(daemon.output().find(kRight), std::string::npos);
    expect_running_on(port);
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 0) << daemon.output();
}

TEST_F(NetworkLoginTest, AMissingPamServiceLetsNoNetworkLoginIn) {
    ASSERT_EQ(WrtProfileString("Orvella Network Services", "PAM Service", "orvella-absent"), 0);
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const uint32_t user = make_user(port, "netuser");
    ASSERT_NE(user, 0u);
    Raw r;
    ASSERT_TRUE(r.connect(port, outside));
    ASSERT_EQ(r.register_as(2), 0);
    EXPECT_EQ(r.login(user, kRight), 0x800D) << daemon.output();
    EXPECT_NE(log_text().find("netuser"), std::string::npos) << log_text();
    // A loopback peer of this machine's accounts still logs in by account.
    ObjSession s;
    ASSERT_TRUE(s.connect(port));
    EXPECT_EQ(s.login(user), 0) << "root logs in any user";
    expect_running_on(port);
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 0) << daemon.output();
}

TEST_F(NetworkLoginTest, ProvedLoginsFromAfarCountAgainstTheAccountsCapWithItsLocalOnes) {
    if (getuid() != 0)
        GTEST_SKIP() << "the local sessions need to change to uid 65534";
    const std::string account = nobody_name();
    ASSERT_FALSE(account.empty());
    // The account of uid 65534 has a password the wrapper's PAM knows.
    std::ofstream(service_dir + "/passdb", std::ios::app)
        << account << ":" << kRight << ":orvella\n";
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const uint32_t own = make_user(port, account);
    ASSERT_NE(own, 0u);
    // Ten sessions of the account on this machine, held until told.
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(go[1]);
        ::close(ready[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(3);
        std::vector<std::unique_ptr<Raw>> held;
        uint16_t served = 0;
        for (int i = 0; i < 10; ++i) {
            auto r = std::make_unique<Raw>();
            if (r->connect(port) && r->register_as(2) == 0)
                ++served;
            held.push_back(std::move(r));
        }
        const ssize_t w = ::write(ready[1], &served, sizeof served);
        char c;
        const ssize_t r = ::read(go[0], &c, 1);
        _exit(w == ssize_t(sizeof served) && r >= 0 ? 0 : 5);
    }
    ::close(go[0]);
    ::close(ready[1]);
    uint16_t served = 0;
    ASSERT_EQ(read(ready[0], &served, sizeof served), ssize_t(sizeof served));
    EXPECT_EQ(served, 10);
    // From afar, sessions get in without a login (Max Clients caps those);
    // six logins fill the account's 16, the seventh is refused.
    std::vector<std::unique_ptr<Raw>> remote;
    std::vector<uint16_t> logins;
    for (int i = 0; i < 7; ++i) {
        auto r = std::make_unique<Raw>();
        ASSERT_TRUE(r->connect(port, outside));
        ASSERT_EQ(r->register_as(2), 0) << "session " << i;
        logins.push_back(r->login(own, kRight));
        remote.push_back(std::move(r));
    }
    EXPECT_EQ(logins, (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 0x800D}));
    EXPECT_EQ(remote[0]->login(own, kRight), 0) << "a session counted already logs in again";
    {
        // The machine's administrator is not held up.
        ObjSession s;
        ASSERT_TRUE(s.connect(port));
        EXPECT_EQ(s.login(own), 0);
    }
    // The local sessions leave: the refused one logs in once they are gone.
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(go[1]);
    ::close(ready[0]);
    uint16_t st = 0x800D;
    for (int i = 0; i < 1200 && st == 0x800D; ++i) {
        st = remote[6]->login(own, kRight);
        if (st == 0x800D)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(st, 0) << log_text();
    // Nine more from afar get in as the local sessions go (each tried
    // until they have gone); then the remote ones alone hold the sixteen.
    for (int i = 0; i < 9; ++i) {
        auto r = std::make_unique<Raw>();
        ASSERT_TRUE(r->connect(port, outside));
        ASSERT_EQ(r->register_as(2), 0);
        st = 0x800D;
        for (int k = 0; k < 1200 && st == 0x800D; ++k) {
            st = r->login(own, kRight);
            if (st == 0x800D)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(st, 0) << "remote session " << 7 + i;
        remote.push_back(std::move(r));
    }
    Raw last;
    ASSERT_TRUE(last.connect(port, outside));
    ASSERT_EQ(last.register_as(2), 0);
    EXPECT_EQ(last.login(own, kRight), 0x800D) << "a seventeenth from afar";
    EXPECT_EQ(log_text().find(kRight), std::string::npos) << "a password in the log";
    expect_running_on(port);
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 0) << daemon.output();
}

// The name the network services list the daemon under when it is reached
// at this machine's outside address ("" when it is not listed).
std::string listed_name_of(uint32_t ip) {
    NosSession* nos = nullptr;
    if (NosInitialize(&nos) != NOS_OK)
        return "";
    std::vector<NosServerEntry> list(64);
    uint16_t n = 0;
    std::string name;
    if (NosGetServers(nos, list.data(), uint16_t(list.size()), &n) == NOS_OK)
        for (uint16_t i = 0; i < n && i < list.size(); ++i) {
            const uint8_t* a = list[i].address;
            const uint32_t at =
                uint32_t(a[4]) << 24 | uint32_t(a[5]) << 16 | uint32_t(a[6]) << 8 | a[7];
            if (at == ip)
                name.assign(list[i].name, strnlen(list[i].name, sizeof list[i].name));
        }
    NosShutdown(nos);
    return name;
}

// The desktop's client library against the daemon reached at this machine's
// outside address, as a workstation elsewhere reaches it.
class RemoteClientTest : public NetworkLoginTest {
protected:
    void SetUp() override {
        NetworkLoginTest::SetUp();
        if (IsSkipped())
            return;
        char list[64];
        snprintf(list, sizeof list, "%u.%u.%u.%u:%u", outside >> 24, (outside >> 16) & 255,
                 (outside >> 8) & 255, outside & 255, port);
        ASSERT_EQ(WrtProfileString("Orvella Network Services", "Servers", list), 0);
        // Each workstation works as its own user (the shared built-in user
        // of mode 1 is no account of the server's PAM).
        ASSERT_EQ(WrtProfileInt("Orvella Network Services", "Server Mode", 2), 0);
        ASSERT_NO_FATAL_FAILURE(start_daemon());
        {
            ObjSession s;
            ASSERT_TRUE(s.connect(port));
            user = s.make_user("netuser", 0);
            ASSERT_NE(user, 0u);
        }
        ASSERT_EQ(DsaInitialize(), 0);
        initialized = true;
        server = listed_name_of(outside);
        ASSERT_NE(server, "");
    }
    void TearDown() override {
        if (initialized)
            DsaShutdown();
        orvl::peerdir::testhooks::set_workstation_user("");
        orvl::dsalogin::testhooks::on_dialog({});
        orvl::dsalogin::testhooks::on_message({});
        NetworkLoginTest::TearDown();
    }
    // Logs in through the library with the password until the address's
    // wait after earlier failures has passed (at most 30 s of the daemon's
    // clock).
    DsaResult login_with(const char* password, uint32_t* id) {
        DsaResult rc = DSAERR_SAME_USER;
        for (int i = 0; i < 1200 && rc == DSAERR_SAME_USER; ++i) {
            rc = DsaLoginHYLPassword(server.c_str(), "netuser", password, id, 0);
            if (rc == DSAERR_SAME_USER)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return rc;
    }
    void expect_no_password_logged() {
        const std::string log = log_text();
        EXPECT_NE(log.find("netuser"), std::string::npos) << log;
        EXPECT_EQ(log.find(kWrong), std::string::npos) << "a password in the log";
        EXPECT_EQ(log.find(kRight), std::string::npos) << "a password in the log";
        EXPECT_EQ(daemon.output().find(kWrong), std::string::npos);
        EXPECT_EQ(daemon.output().find(kRight), std::string::npos);
    }

    uint32_t user = 0;
    std::string server;
    bool initialized = false;
};

TEST_F(RemoteClientTest, TheLibrarysLoginCarriesThePasswordToAServerReachedOverTheNetwork) {
    EXPECT_EQ(DsaServerIsRemote(server.c_str()), 1);
    char host[64] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(DsaServerIsRemote(host), 0) << "this machine's own entry is reached by loopback";
    EXPECT_EQ(DsaServerIsRemote("no-such-server"), 0);
    uint32_t id = 0;
    EXPECT_EQ(DsaLoginHYL(server.c_str(), "netuser", &id, 0, 0), DSAERR_SAME_USER)
        << "a login without the password";
    EXPECT_EQ(DsaLoginHYLPassword(server.c_str(), "netuser", kWrong, &id, 0), DSAERR_SAME_USER);
    EXPECT_EQ(DsaLoginHYLPassword(server.c_str(), "netuser", std::string(600, 'p').c_str(), &id, 0),
              DSAERR_INVALID_PARAMETER)
        << "a password longer than the server checks";
    ASSERT_EQ(login_with(kRight, &id), 0) << log_text();
    EXPECT_EQ(id, user);
    // The login lends the user's rights: its own record is open to it.
    DsaUserRecord rec{};
    EXPECT_EQ(DsaReadUserAttributes(user, &rec, nullptr), 0);
    EXPECT_STREQ(rec.nos_name, "netuser");
    EXPECT_EQ(DsaLogoutHYL(0), 0);
    expect_no_password_logged();
}

TEST_F(RemoteClientTest, NuLoginAsksForThePasswordOfAServerReachedOverTheNetwork) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ASSERT_EQ(WrtProfileString("DsaUtil", "DefaultHYLServer", server.c_str()), 0);
    orvl::peerdir::testhooks::set_workstation_user("netuser");
    std::vector<int> messages;
    orvl::dsalogin::testhooks::on_message([&](int id) { messages.push_back(id); });
    // The selection dialog (this machine and the outside address) takes the
    // preselected server; the login dialog gets `password` typed.
    std::vector<std::string> login_dialogs;
    auto answer = [&](std::function<void(QDialog*)> login) {
        orvl::dsalogin::testhooks::on_dialog([&, login](QDialog* d) {
            if (d->objectName() == "124") {
                d->findChild<QPushButton*>("1")->click();
                return;
            }
            auto* user_edit = d->findChild<QLineEdit*>("1107");
            login_dialogs.push_back(user_edit && !user_edit->isEnabled()
                                        ? user_edit->text().toStdString()
                                        : "(editable)");
            login(d);
        });
    };
    auto type_and_press = [](QDialog* d, const char* password) {
        auto* edit = d->findChild<QLineEdit*>("1106");
        if (!edit || edit->echoMode() != QLineEdit::Password)
            return;
        edit->setText(QString::fromUtf8(password));
        d->findChild<QPushButton*>("1")->click();
    };

    // Cancel ends the login.
    answer([](QDialog* d) { d->findChild<QPushButton*>("2")->click(); });
    uint32_t id = 0;
    NuLoginHandle* h = nullptr;
    EXPECT_EQ(NuLogin(&id, &h, 0), NUERR_CANCELLED);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(login_dialogs, std::vector<std::string>{"netuser"});

    // A wrong password keeps the dialog open with message 58; the right one
    // (once the address's wait has passed) logs in.
    login_dialogs.clear();
    messages.clear();
    bool closed = false;
    answer([&](QDialog* d) {
        type_and_press(d, kWrong);
        for (int i = 0; i < 1200 && d->isVisible(); ++i) {
            type_and_press(d, kRight);
            if (d->isVisible())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        closed = !d->isVisible();
        if (!closed)
            d->reject();
    });
    EXPECT_EQ(NuLogin(&id, &h, 0), 0) << ::testing::PrintToString(messages) << log_text();
    EXPECT_TRUE(closed);
    EXPECT_EQ(id, user);
    EXPECT_EQ(login_dialogs, std::vector<std::string>{"netuser"});
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), 58);
    for (int m : messages)
        EXPECT_EQ(m, 58) << "only the wrong password's message";
    if (h) {
        EXPECT_EQ(NuLogout(h), 0);
    }
    expect_no_password_logged();
}

} // namespace
} // namespace hosttest
