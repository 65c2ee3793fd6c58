// An unprivileged local account (uid 65534) against the real daemon: it can
// neither make itself administrator nor stop the server, opens nothing of
// another user's, and cannot hold more sessions than its share or dodge
// the idle drop by declaring itself one of the server's own clients.
#include "corekit/byteorder.h"
#include "daemon_fixture.h"
#include "objclient.h"
#include "rawkvln.h"

#include "hostservice/hostservice.h"
#include "osglue/profile.h"
#include "remoteobj/objids.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hosttest {
namespace {

using namespace orvl::hostservice;

constexpr uid_t kNobody = 65534;
constexpr uint16_t kNoReply = 0xFFFF;

// One session on a raw socket; every call gives the reply's status
// (kNoReply when none came).
class Raw {
public:
    bool connect(uint16_t port) { return c_.connect_tcp(port); }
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
        std::vector<uint8_t> p = header(5, 32);
        p[16] = 1;
        p[17] = type;
        orvl::corekit::store_le32(p, 18, h);
        orvl::corekit::store_le32(p, 22, attr);
        orvl::corekit::store_le32(p, 26, index);
        orvl::corekit::store_le16(p, 30, uint16_t(value.size()));
        p.insert(p.end(), value.begin(), value.end());
        orvl::corekit::store_le16(p, 0, uint16_t(p.size()));
        std::vector<uint8_t> r;
        return call(p, &r);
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
    // Opens by id with the access, closes again: the open's status.
    uint16_t try_open(uint32_t id, uint8_t access) {
        uint32_t h = 0;
        const uint16_t st = open(2, OBJ_CLASS_ANY, id, access, &h);
        if (st == 0)
            close(h);
        return st;
    }

    static std::vector<uint8_t> le32(uint32_t v) {
        return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }

private:
    std::vector<uint8_t> header(uint16_t opcode, size_t size) {
        std::vector<uint8_t> p(size, 0);
        orvl::corekit::store_le16(p, 0, uint16_t(size));
        orvl::corekit::store_le16(p, 2, 0x4350);
        orvl::corekit::store_le16(p, 8, ++sequence_);
        orvl::corekit::store_le32(p, 10, 0x0C00000Cu);
        orvl::corekit::store_le16(p, 14, opcode);
        return p;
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
    const std::vector<uint16_t> st = as_nobody([&] {
        std::vector<uint16_t> out;
        Raw r;
        if (!r.connect(port))
            return out;
        out.push_back(r.register_as(2));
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
        return out;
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
    const std::vector<uint16_t> st = as_nobody([&] {
        std::vector<uint16_t> out;
        Raw r;
        if (!r.connect(port))
            return out;
        out.push_back(r.register_as(2));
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
        return out;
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
    expect_running();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 0);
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
        // 200 sessions one after the other: 16 are served, the rest closed
        // before their first request is answered.
        std::vector<std::unique_ptr<Raw>> held;
        uint16_t counts[2] = {0, 0};
        for (int i = 0; i < 200; ++i) {
            auto r = std::make_unique<Raw>();
            if (r->connect(port) && r->register_as(2) == 0) {
                ++counts[0];
                held.push_back(std::move(r));
            } else {
                ++counts[1];
            }
        }
        const ssize_t w = ::write(ready[1], counts, sizeof counts);
        char c;
        const ssize_t r = ::read(go[0], &c, 1); // held until the parent is done
        _exit(w == ssize_t(sizeof counts) && r >= 0 ? 0 : 5);
    }
    ::close(go[0]);
    ::close(ready[1]);
    uint16_t counts[2] = {0, 0};
    ASSERT_EQ(read(ready[0], counts, sizeof counts), ssize_t(sizeof counts));
    EXPECT_EQ(counts[0], 16) << "sessions served";
    EXPECT_EQ(counts[1], 184) << "sessions refused";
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
    expect_running();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 0);
}

TEST_F(HostileTest, DeclaringTheRoutersTypeSparesNoIdleDrop) {
    // Idle sessions go after 3 s of the daemon's clock (300 ms here).
    ASSERT_EQ(WrtProfileInt("Session", "Session Alive Interval", 3), 0);
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const std::vector<uint16_t> st = as_nobody([&] {
        std::vector<uint16_t> out;
        Raw r;
        if (!r.connect(port))
            return out;
        out.push_back(r.register_as(5));
        out.push_back(r.client().closed_by_peer(30000) ? 1 : 0);
        return out;
    });
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0], 0) << "the type is taken";
    EXPECT_EQ(st[1], 1) << "the idle session was dropped all the same";
    expect_running();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 0);
}

} // namespace
} // namespace hosttest
