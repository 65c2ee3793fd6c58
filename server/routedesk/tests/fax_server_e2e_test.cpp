// Faxes through the running server: the hostservice daemon (request
// processing, the scheduler, the document router and the device side) with
// the emulator program as its device, driven as a desktop client does. A
// fax sent ends in its sender's Sent Fax; a call no one answers is tried
// again after the scheduler's retry interval; a fax dropped into the
// emulator's inbox lands in the In Box of the user with its sub-address.
#include "daemon_fixture.h"
#include "fax_pages.h"

#include "childproc.h"
#include "emulatorlink.h"
#include "osglue/profile.h"
#include "remoteobj/remoteobj.h"
#include "remotewrap/remotewrap.h"
#include "serverobjects.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvltest::eventually;
using orvltest::le32;
using unitrelix_test::make_page;
using unitrelix_test::rows_of;
using unitrelix_test::TestPage;

constexpr uint32_t kFolderInBox = 2;
constexpr uint32_t kFolderSentFax = 4;

class FaxThroughServer : public hosttest::DaemonTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(hosttest::DaemonTest::SetUp());
        socket_ = instance.home() + "/emulator.sock";
        ASSERT_NO_FATAL_FAILURE(start_emulator());
        ASSERT_EQ(control("fax pacing off").rfind("OK", 0), 0u);
        // A network server with its own users, and the settings setup leaves:
        // received faxes kept in the device's memory while the server runs
        // (they are not printed), for the server to take.
        WrtProfileInt("Orvella Network Services", "Server Mode", 2);
        orvltest::write_install_settings();
        WrtProfileInt("Job Execution", "Server Poll Interval", 1000);
        WrtProfileInt("Job Execution", "MFD Poll Interval", 500);
        daemon.start({"--foreground", "--port", std::to_string(port), "--device-model", "xd-sv1",
                      "--emulator-socket", socket_});
        ASSERT_TRUE(daemon.wait_listening(port)) << daemon.output();
        WrtProfileInt("Orvella Network Services", "Port", port);
        WrtProfileInt("Object API", "Timeout", 20);
        ASSERT_NO_FATAL_FAILURE(orvltest::connect_desk(&desk));
        // The device side has put the receive setting on the device.
        ASSERT_TRUE(eventually(
            [&] { return control("state").find("receive-mode=1") != std::string::npos; }, 120000))
            << control("state") << daemon.output();
    }

    void TearDown() override {
        if (desk)
            NW_OVObjDisconnectServer(desk);
        NW_OVObjShutdown();
        if (daemon.running()) {
            daemon.signal(SIGTERM);
            EXPECT_EQ(0, daemon.wait_exit()) << daemon.output();
        }
        if (emulator_) {
            EXPECT_EQ(0, emulator_->stop(30000));
        }
        hosttest::DaemonTest::TearDown();
    }

    // A control command to the emulator over a connection of its own (the
    // daemon holds the device; control needs no open).
    std::string control(const std::string& line) {
        return orvltest::emulator_control(socket_, line);
    }

    // The emulator program's process, as its socket tells.
    pid_t emulator_pid() {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socket_.c_str(), sizeof a.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ucred cred{};
        socklen_t len = sizeof cred;
        const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok ? cred.pid : -1;
    }

    void start_emulator() {
        emulator_ = std::make_unique<orvltest::Child>(
            std::vector<std::string>{EMULATOR_PATH, "--socket", socket_, "--state-dir",
                                     state.path(), "--device-id", "XD-SV1"});
        ASSERT_EQ("READY " + socket_, emulator_->line());
    }

    ObjectHandle create(uint8_t cls, ObjectId parent, ObjectId* id) {
        ObjectHandle h = 0;
        EXPECT_EQ(0, NW_OVObjOpenObject(desk, &h, 1, cls, 0, 0, 15, 0));
        EXPECT_EQ(0, NW_OVObjGetId(desk, h, id));
        EXPECT_EQ(0, NW_OVObjSetParent(desk, h, parent));
        return h;
    }
    void text(ObjectHandle h, uint32_t attr, const std::string& s) {
        EXPECT_EQ(0, NW_OVObjWriteAttribute(desk, h, 1, OV_TYPE_STRING, attr, 0,
                                            uint16_t(s.size() + 1), s.c_str()));
    }
    void dword(ObjectHandle h, uint32_t attr, uint32_t v) {
        auto b = le32(v);
        EXPECT_EQ(0, NW_OVObjWriteAttribute(desk, h, 1, OV_TYPE_DWORD, attr, 0, 4, b.data()));
    }

    // A user of the server with an In Box and a Sent Fax folder.
    struct User {
        ObjectId id = 0, in_box = 0, sent_fax = 0;
    };
    User add_user(const std::string& name, const std::string& sub_address) {
        User u;
        ObjectHandle h = create(OBJ_CLASS_USER, OBJID_ROOT, &u.id);
        text(h, 2000, name);
        text(h, 2001, name);
        text(h, 1315, sub_address);
        EXPECT_EQ(0, NW_OVObjCloseObject(desk, h));
        for (auto [type, out] :
             {std::pair{kFolderInBox, &u.in_box}, {kFolderSentFax, &u.sent_fax}}) {
            ObjectHandle f = create(OBJ_CLASS_FOLDER, u.id, out);
            text(f, 1014, type == kFolderInBox ? "In Box" : "Sent Fax");
            const uint8_t word[2] = {uint8_t(type), 0};
            EXPECT_EQ(0, NW_OVObjWriteAttribute(desk, f, 1, OV_TYPE_WORD, 4000, 0, 2, word));
            EXPECT_EQ(0, NW_OVObjCloseObject(desk, f));
        }
        return u;
    }

    ObjectId parent_of(ObjectId id) {
        ObjectHandle h = 0;
        if (NW_OVObjOpenObject(desk, &h, 2, OBJ_CLASS_ANY, id, 0, 1, 0) != 0)
            return 0;
        ObjectId parent = 0;
        if (NW_OVObjGetParent(desk, h, &parent) != 0)
            parent = 0;
        NW_OVObjCloseObject(desk, h);
        return parent;
    }

    // The documents in a folder.
    std::vector<ObjectId> children(ObjectId folder) {
        std::vector<ObjectId> ids;
        ObjectHandle h = 0;
        if (NW_OVObjOpenObject(desk, &h, 2, OBJ_CLASS_ANY, folder, 0, 1, 0) != 0)
            return ids;
        uint32_t en = 0;
        if (NW_OVObjBeginEnum(desk, h, OBJ_ENUM_CHILDREN, OBJ_CLASS_DOCUMENT, 0, 0, 0, &en) == 0) {
            for (int guard = 0; guard < 100; ++guard) {
                uint8_t buf[4 * 16];
                uint16_t flags = 0, n = 0, size = 0;
                if (NW_OVObjReadEnum(desk, h, en, sizeof buf, &flags, nullptr, &n, &size, buf) != 0)
                    break;
                for (uint16_t i = 0; i < n && 4u * i + 4 <= sizeof buf; ++i) {
                    const uint8_t* b = buf + 4 * i;
                    ids.push_back(uint32_t(b[0] | b[1] << 8 | b[2] << 16) | uint32_t(b[3]) << 24);
                }
                if (n == 0 || (flags & OBJ_ENUM_END))
                    break;
            }
            NW_OVObjEndEnum(desk, h, en);
        }
        NW_OVObjCloseObject(desk, h);
        return ids;
    }

    // Files a fax job in the Out Box as the user's desktop does.
    ObjectId file_fax_job(const std::string& creator, const std::vector<TestPage>& pages,
                          const std::string& number) {
        ObjectId id = 0;
        const ObjectHandle h = orvltest::open_outbox_document(desk, &id);
        for (uint32_t i = 0; i < pages.size(); ++i) {
            std::vector<uint8_t> bits;
            for (const auto& row : pages[i].rows)
                bits.insert(bits.end(), row.begin(), row.end());
            orvltest::write_bilevel_page(desk, h, i + 1, pages[i].width,
                                         uint32_t(pages[i].rows.size()), bits);
        }
        text(h, 1015, creator);
        text(h, 1300, number);
        text(h, 1304, "Front Desk");
        dword(h, 1003, 1);
        dword(h, 1004, uint32_t(pages.size()));
        dword(h, 1000, 4); // a fax to send
        EXPECT_EQ(0, NW_OVObjSignalEvent(desk, h, 1, 0));
        EXPECT_EQ(0, NW_OVObjCloseObject(desk, h));
        return id;
    }

    int64_t read32(ObjectId object, uint32_t attr) {
        return orvltest::object_u32(desk, object, attr);
    }

    std::string socket_;
    orvltest::TempDir state;
    std::unique_ptr<orvltest::Child> emulator_;
    OBJ_CONN_HANDLE desk = nullptr;
};

TEST_F(FaxThroughServer, ASentFaxEndsInItsSendersSentFax) {
    const User alice = add_user("alice", "77");
    const std::vector<TestPage> pages = {make_page(1728, 120, 31), make_page(1728, 80, 32)};
    const ObjectId job = file_fax_job("alice", pages, "555 0100");
    ASSERT_TRUE(eventually([&] { return parent_of(job) == alice.sent_fax; }, 120000))
        << "parent " << parent_of(job) << " status " << read32(job, 1001) << " error "
        << read32(job, 1002) << "\n"
        << daemon.output();
    EXPECT_EQ(1, read32(job, 1001));
    EXPECT_EQ(0, read32(job, 1002));
    EXPECT_TRUE(std::filesystem::exists(state.path() + "/outbox/fax-0001.tif"));
    EXPECT_NE(std::string::npos, control("fax last").find("pages=2")) << control("fax last");
}

TEST_F(FaxThroughServer, ANoAnswerCallIsTriedAgainAfterTheRetryInterval) {
    const User alice = add_user("alice", "77");
    // One retry, one minute later (the shortest interval the scheduler takes).
    ASSERT_EQ(0, NW_ObjWriteRscDword(desk, 21, 0, 1));
    ASSERT_EQ(0, NW_ObjWriteRscDword(desk, 22, 0, 1));
    ASSERT_EQ(control("fax fault no-answer").rfind("OK", 0), 0u);
    const ObjectId job = file_fax_job("alice", {make_page(1728, 60, 41)}, "555 0101");
    // The first call fails with the executor's code for no answer, and the
    // scheduler keeps the job in the Out Box for its retry.
    ASSERT_TRUE(eventually([&] { return read32(job, 201) == 1; }, 120000))
        << "retries " << read32(job, 201) << " error " << read32(job, 1002);
    // The retry's call goes through: the fax in the outbox, the job sent.
    ASSERT_TRUE(eventually([&] { return parent_of(job) == alice.sent_fax; }, 120000))
        << "parent " << parent_of(job) << " status " << read32(job, 1001) << " error "
        << read32(job, 1002);
    EXPECT_EQ(1, read32(job, 1001));
    EXPECT_EQ(0, read32(job, 1002));
    EXPECT_EQ(1, read32(job, 201));
    EXPECT_TRUE(std::filesystem::exists(state.path() + "/outbox/fax-0001.tif"));
    EXPECT_FALSE(std::filesystem::exists(state.path() + "/outbox/fax-0002.tif"));
}

// The emulator killed while a fax goes over its line: the job ends failed
// (no retry asked), the device side finds the emulator started again, and
// the next fax goes through.
TEST_F(FaxThroughServer, AnEmulatorKilledMidJobFailsTheJobAndTheNextOneRuns) {
    const User alice = add_user("alice", "77");
    ASSERT_EQ(0, NW_ObjWriteRscDword(desk, 21, 0, 0)); // no retries
    ASSERT_EQ(control("fax pacing on").rfind("OK", 0), 0u);
    ASSERT_EQ(control("fax rate 10").rfind("OK", 0), 0u); // the page takes minutes
    const ObjectId first = file_fax_job("alice", {make_page(1728, 200, 51)}, "555 0102");
    ASSERT_TRUE(
        eventually([&] { return control("fax last").find("0102") != std::string::npos; }, 120000))
        << control("fax last");
    const pid_t pid = emulator_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, kill(pid, SIGKILL));
    EXPECT_NE(0, emulator_->stop(30000)); // reaped: it did not end on its own
    ASSERT_TRUE(eventually([&] { return read32(first, 1001) == 2; }, 120000))
        << "status " << read32(first, 1001) << " error " << read32(first, 1002);
    EXPECT_NE(0, read32(first, 1002));
    EXPECT_NE(alice.sent_fax, parent_of(first));

    ASSERT_NO_FATAL_FAILURE(start_emulator());
    ASSERT_EQ(control("fax pacing off").rfind("OK", 0), 0u);
    // The device side has let the dead device go and opened the new one
    // (the module turns the status channel on as it opens); a job taken
    // before that would meet the dead one.
    ASSERT_TRUE(
        eventually([&] { return control("state").find(" mfl=1") != std::string::npos; }, 120000))
        << control("state");
    const ObjectId second = file_fax_job("alice", {make_page(1728, 40, 52)}, "555 0103");
    ASSERT_TRUE(eventually([&] { return parent_of(second) == alice.sent_fax; }, 120000))
        << "status " << read32(second, 1001) << " error " << read32(second, 1002) << "\n"
        << daemon.output();
    EXPECT_EQ(1, read32(second, 1001));
    EXPECT_EQ(0, read32(second, 1002));
}

TEST_F(FaxThroughServer, AReceivedFaxLandsInTheInBoxOfItsSubAddress) {
    const User alice = add_user("alice", "77");
    const User bob = add_user("bob", "1234");
    const std::vector<TestPage> pages = {make_page(1728, 120, 21), make_page(1728, 90, 22),
                                         make_page(1728, 60, 23)};
    std::filesystem::create_directories(state.path() + "/inbox");
    unitrelix_test::write_tiff(state.file("in.tif"), pages, COMPRESSION_CCITTFAX4);
    orvltest::write_file(state.path() + "/inbox/rx.txt",
                         "remote=555 0142\nstation=Branch Office\nsub-address=12 34\n");
    std::filesystem::rename(state.file("in.tif"), state.path() + "/inbox/rx.tif");
    std::vector<ObjectId> got;
    ASSERT_TRUE(eventually(
        [&] {
            got = children(bob.in_box);
            return got.size() == 1 && read32(got[0], 1001) == 1;
        },
        120000))
        << "bob's In Box holds " << got.size() << "; device " << control("state") << "\n"
        << daemon.output();
    const ObjectId fax = got[0];
    EXPECT_EQ(0, read32(fax, 1002));
    EXPECT_EQ(3, read32(fax, 1006));
    EXPECT_EQ("bob", orvltest::object_text(desk, fax, 1304)); // its recipient
    EXPECT_TRUE(children(alice.in_box).empty());
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(rows_of(orvltest::read_page_data(desk, fax, i + 1), 1728).rows == pages[i].rows)
            << "page " << i + 1;
}

} // namespace
