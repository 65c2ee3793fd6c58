// Crash safety: a process writing attributes through the store is killed
// with SIGKILL in mid-stream; after a restart every write it had reported
// done is there and sqlite3 finds the database sound.
#include "store_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>

namespace {

class Crash : public ::testing::Test {
protected:
    orvltest::ScopedInstance inst_;
};

// The child: writes attribute 7000 at index i with value i * 3 and reports
// each write on the pipe once the store has answered it.
[[noreturn]] void writer(int fd) {
    if (EMInitialize() != EM_OK || SM_OVObjInitialize(2) != SM_OK)
        _exit(2);
    StoreHandle h = nullptr;
    if (SM_OVObjOpenObject(nullptr, &h, 2, 0, OBJID_IN_BOX, 0, 3, 0) != SM_OK)
        _exit(3);
    for (uint32_t i = 0;; ++i) {
        uint32_t v = i * 3;
        char big[200];
        std::snprintf(big, sizeof big, "value %u", i);
        if (SM_OVObjWriteAttribute(nullptr, h, 1, OV_TYPE_DWORD, 7000, i, 4, &v) != SM_OK ||
            SM_OVObjWriteAttribute(nullptr, h, 1, OV_TYPE_STRUCT, 7001, i, sizeof big, big) !=
                SM_OK)
            _exit(4);
        if (write(fd, &i, sizeof i) != sizeof i)
            _exit(5);
    }
}

TEST_F(Crash, KilledWriterLosesNoAcknowledgedWrite) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        writer(fds[1]);
    }
    close(fds[1]);
    // Let a good number of writes through, then kill the writer mid-stream.
    std::set<uint32_t> acked;
    uint32_t i;
    while (acked.size() < 400 && read(fds[0], &i, sizeof i) == sizeof i)
        acked.insert(i);
    ASSERT_EQ(400u, acked.size()) << "writer died early";
    ASSERT_EQ(0, kill(pid, SIGKILL));
    while (read(fds[0], &i, sizeof i) == sizeof i)
        acked.insert(i);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGKILL, WTERMSIG(status));
    close(fds[0]);

    ASSERT_EQ(EM_OK, EMInitialize());
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    StoreHandle h = nullptr;
    ASSERT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &h, 2, 0, OBJID_IN_BOX, 0, 1, 0));
    int missing = 0;
    for (uint32_t k : acked) {
        uint32_t v = 0;
        char big[200] = {};
        char want[200];
        std::snprintf(want, sizeof want, "value %u", k);
        if (SM_OVObjReadAttribute(nullptr, h, 7000, k, 4, nullptr, nullptr, &v) != SM_OK ||
            v != k * 3 ||
            SM_OVObjReadAttribute(nullptr, h, 7001, k, sizeof big, nullptr, nullptr, big) !=
                SM_OK ||
            std::string(big) != want)
            ++missing;
    }
    EXPECT_EQ(0, missing) << "of " << acked.size() << " acknowledged writes";
    SM_OVObjCloseObject(nullptr, h);
    EXPECT_EQ(SM_OK, SM_OVObjShutdown());
    EMShutdown();
    ASSERT_TRUE(orvltest::have_program("sqlite3"));
    auto r = orvltest::run(
        {"sqlite3", inst_.home() + "/server/Db/attributes.db", "PRAGMA integrity_check"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("ok\n", r.out);
}

} // namespace
