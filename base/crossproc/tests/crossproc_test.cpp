/*
 * Checks the shared login record both within one process and between processes. Separate helper
 * processes read it, set it, or hold it until they are killed, and the tests compare what each
 * side then sees. A record's lifetime depends on which processes are alive, so the order of
 * starting, killing and reading is part of each test. Each test works in its own scoped instance.
 */
#include "crossproc/crossproc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport.h"

extern char** environ;

namespace {

const std::string kHelper = std::string(ORVL_BINARY_DIR) + "/bin/crossproc_helper";

// Reading is itself a join and a leave: the helper attaches, prints and exits. With no other user
// alive it therefore clears the record first and prints "0 0 |".
std::string helper_get() {
    auto r = orvltest::run({kHelper, "get"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

// A helper process that holds the record until it is killed.
class Holder {
public:
    // Returns after the helper has reported "ready", which it prints only once the record is set,
    // so a test can read right away. If anything fails, ready() stays false.
    Holder(const std::string& server, const std::string& user) {
        int in[2], out[2];
        // O_CLOEXEC keeps these pipe ends out of other spawned processes; the copies made by
        // adddup2 on descriptors 0 and 1 do stay open in the helper.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        // `argv` points into these strings, so they have to live until posix_spawn returns.
        std::vector<std::string> args = {kHelper, "hold", "0", "1", server, user};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, kHelper.c_str(), &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        // With our copy of the write end closed, the read below sees end of file if the helper
        // dies early, instead of hanging.
        close(out[1]);
        // Kept open because the helper exits as soon as its input ends.
        stdin_ = in[1];
        char buf[16] = {};
        size_t got = 0;
        // A pipe may deliver the text in pieces, so reading goes on up to the 6 bytes of
        // "ready\n".
        while (got < 6) {
            ssize_t n = read(out[0], buf + got, 6 - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        close(out[0]);
        ready_ = std::string(buf, got) == "ready\n";
    }
    ~Holder() { kill_with(SIGKILL); }
    bool ready() const { return ready_ && pid_ > 0; }
    // Ends the process with a signal and reaps it.
    void kill_with(int sig) {
        if (pid_ <= 0)
            return;
        ::kill(pid_, sig);
        // Waiting for the process to be gone ensures that its locks are released before the next
        // check. Clearing `pid_` then makes a second call, such as the destructor's, do nothing.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        close(stdin_);
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool ready_ = false;
};

} // namespace

TEST(CrossProc, AFreshRecordIsEmptyAndNamesAreCut) {
    orvltest::ScopedInstance inst;
    int32_t a = -1, b = -1;
    char server[SD_NAME_SIZE], user[SD_NAME_SIZE];
    ASSERT_EQ(SD_GetConnectionInfo(&a, &b, server, user), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_STREQ(server, "");
    EXPECT_STREQ(user, "");

    // 70 characters exceed the 63 that fit beside the terminator.
    const std::string long_name(70, 's');
    int32_t in_progress = 0, logged_in = 1;
    ASSERT_EQ(SD_SetConnectionInfo(&in_progress, &logged_in, long_name.c_str(), "alice"), 0);
    ASSERT_EQ(SD_GetConnectionInfo(&a, &b, server, user), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(std::string(server), long_name.substr(0, 63));
    EXPECT_STREQ(user, "alice");

    // A long non-ASCII name is cut before a character, never inside one:
    // 31 x "é" (62 bytes) then "€" (3 bytes) keeps the 62 bytes.
    std::string accented;
    for (int i = 0; i < 31; ++i)
        accented += "\xc3\xa9";
    ASSERT_EQ(
        SD_SetConnectionInfo(&in_progress, &logged_in, "srv", (accented + "\xe2\x82\xac").c_str()),
        0);
    ASSERT_EQ(SD_GetConnectionInfo(&a, &b, server, user), 0);
    EXPECT_EQ(std::string(user), accented);
    EXPECT_EQ(user[SD_NAME_SIZE - 1], 0);

    // Null pointers stand for zero and empty.
    ASSERT_EQ(SD_SetConnectionInfo(nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(SD_GetConnectionInfo(&a, &b, server, nullptr), 0);
    EXPECT_EQ(b, 0);
    EXPECT_STREQ(server, "");
}

TEST(CrossProc, ASecondProcessSeesTheRecord) {
    orvltest::ScopedInstance inst;
    int32_t in_progress = 0, logged_in = 1;
    ASSERT_EQ(SD_SetConnectionInfo(&in_progress, &logged_in, "HYLSERVER", "bob"), 0);
    EXPECT_EQ(helper_get(), "0 1 HYLSERVER|bob\n");
    // The helper's exit doesn't remove the record, because this process joined it above and still
    // holds its read lock.
    auto r = orvltest::run({kHelper, "set", "1", "0", "", ""});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    int32_t a = -1, b = -1;
    char server[SD_NAME_SIZE], user[SD_NAME_SIZE];
    ASSERT_EQ(SD_GetConnectionInfo(&a, &b, server, user), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
}

TEST(CrossProc, TheRecordIsResetWhenEveryUserHasEnded) {
    // This test process never touches the record itself.
    orvltest::ScopedInstance inst;
    {
        Holder first("SRV1", "carol");
        ASSERT_TRUE(first.ready());
        Holder second("SRV1", "carol");
        ASSERT_TRUE(second.ready());
        EXPECT_EQ(helper_get(), "0 1 SRV1|carol\n");
        first.kill_with(SIGKILL);
        EXPECT_EQ(helper_get(), "0 1 SRV1|carol\n") << "a user is still alive";
        second.kill_with(SIGKILL);
    }
    // SIGKILL leaves no chance to clean up, so the old values are still in memory; this helper
    // finds itself alone and wipes them before reading.
    EXPECT_EQ(helper_get(), "0 0 |\n");
    // A process that ends normally leaves nothing behind either.
    ASSERT_EQ(orvltest::run({kHelper, "set", "0", "1", "S", "U"}).exit_code, 0);
    EXPECT_EQ(helper_get(), "0 0 |\n");
}

TEST(CrossProc, SeparateInstancesDoNotShare) {
    orvltest::ScopedInstance a;
    Holder holder("ONE", "u");
    ASSERT_TRUE(holder.ready());
    {
        orvltest::ScopedInstance b;
        // The holder is still alive here, yet the helper started under `b` gets an empty record of
        // its own.
        EXPECT_EQ(helper_get(), "0 0 |\n");
    }
    // With `b` gone the first instance applies again, and its record is untouched by the join and
    // leave in the other one.
    EXPECT_EQ(helper_get(), "0 1 ONE|u\n");
    holder.kill_with(SIGKILL);
    EXPECT_EQ(helper_get(), "0 0 |\n"); // and, being last, it removes the record
}
