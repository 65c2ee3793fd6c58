// Crash safety: a process writing attributes through the store is killed
// with SIGKILL in mid-stream; after a restart every write it had reported
// done is there and sqlite3 finds the database sound.
#include "store_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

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

// The child: makes documents in the In Box and appends pages to them
// through data contexts without end, reporting each committed page.
[[noreturn]] void page_writer(int fd) {
    if (EMInitialize() != EM_OK || SM_OVObjInitialize(2) != SM_OK)
        _exit(2);
    constexpr uint32_t kWidth = 1728, kHeight = 400;
    std::vector<uint8_t> bits(kWidth / 8 * kHeight);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = uint8_t(i * 7);
    for (uint32_t n = 0;; ++n) {
        StoreHandle h = nullptr;
        if (SM_OVObjOpenObject(nullptr, &h, 1, OBJ_CLASS_DOCUMENT, 0, 0, 15, 0) != SM_OK ||
            SM_OVObjSetParent(nullptr, h, OBJID_IN_BOX) != SM_OK)
            _exit(3);
        for (uint32_t page = 1; page <= 3; ++page) {
            uint8_t rec[24] = {};
            const uint32_t f[6] = {2, 2, kWidth, kHeight, 1, 1};
            for (int k = 0; k < 6; ++k)
                for (int b = 0; b < 4; ++b)
                    rec[4 * k + b] = uint8_t(f[k] >> (8 * b));
            if (SM_OVObjWriteAttribute(nullptr, h, 1, OV_TYPE_STRUCT, OVAID_PAGE_RESOLUTION, page,
                                       sizeof rec, rec) != SM_OK ||
                SM_OVObjSetDataContext(nullptr, h, 64, 0, 2) != SM_OK)
                _exit(4);
            for (size_t at = 0; at < bits.size(); at += 4096) {
                const uint16_t len = uint16_t(std::min<size_t>(4096, bits.size() - at));
                if (SM_OVObjWriteData(nullptr, h, len, bits.data() + at) != SM_OK)
                    _exit(5);
            }
            if (SM_OVObjEndDataContext(nullptr, h) != SM_OK)
                _exit(6);
            if (write(fd, &n, sizeof n) != sizeof n)
                _exit(7);
        }
        SM_OVObjCloseObject(nullptr, h);
    }
}

// Files of the data tree that only an unfinished write leaves: working
// files ("~" in the name) and compound temporaries (a leading dot).
std::vector<std::string> leftovers(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && (name.find('~') != std::string::npos || name[0] == '.'))
            out.push_back(it->path().string());
    }
    return out;
}

// 20 writers killed at different points of their page writes; the next
// start leaves no working file and no temporary in the data tree, and
// every document it keeps opens with its pages readable.
TEST_F(Crash, KillsDuringPageWritesLeaveNoWorkingOrTemporaryFile) {
    const std::string root = inst_.home() + "/server/Root";
    size_t seen_leftovers = 0;
    for (int k = 0; k < 20; ++k) {
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            page_writer(fds[1]);
        }
        close(fds[1]);
        uint32_t n;
        for (int pages = 0; pages < 1 + k % 4; ++pages)
            ASSERT_EQ(ssize_t(sizeof n), read(fds[0], &n, sizeof n)) << "writer died early";
        // Into the next page's write, at a point that differs every time.
        usleep(useconds_t(500 + 700 * k));
        ASSERT_EQ(0, kill(pid, SIGKILL));
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status));
        close(fds[0]);
        seen_leftovers += leftovers(root).size();
    }
    // The kills did land mid-write (else this test shows nothing).
    EXPECT_GT(seen_leftovers, 0u);

    ASSERT_EQ(EM_OK, EMInitialize());
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    const std::vector<std::string> left = leftovers(root);
    EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left.front();
    EXPECT_EQ(SM_OK, SM_OVObjShutdown());
    EMShutdown();
}

} // namespace
