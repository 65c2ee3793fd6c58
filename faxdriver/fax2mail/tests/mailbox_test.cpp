// Maildir and mbox delivery judged by Python's mailbox package; links,
// missing folders, a read-only new/ and a held lock.
#include "fax2mail/mailbox.h"

#include "judge.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace orvl::fax2mail;
namespace fs = std::filesystem;

namespace {

// Delivers small text messages with deliver_maildir and deliver_mbox and reads them back with
// Python's mailbox package, besides checking modes, sizes and file counts on disk. Each test works
// in a folder of its own under root_, which the fixture makes and removes. The refusal tests also
// check that nothing was written, and the lock test uses a second process to hold the mbox.
std::string message(const std::string& subject, const std::string& body) {
    return "From: \"Fax No. 1\" <1@fax>\nTo: Orvella <u@localhost>\nSubject: " + subject +
           "\nMIME-Version: 1.0\nContent-Type: text/plain\n\n" + body;
}

// Sorting by subject gives a fixed order, since the keys come from file names. repr shows line
// ends as \n, so each message stays on one line.
const char* kReadMaildir = R"(
import sys, mailbox
box = mailbox.Maildir(sys.argv[1], factory=None, create=False)
for key in sorted(box.keys(), key=lambda k: box[k]['Subject']):
    m = box[key]
    print('MSG', m['Subject'], repr(m.get_payload()))
)";

// An mbox is read from start to end, so the messages come out in the order of delivery.
const char* kReadMbox = R"(
import sys, mailbox
for m in mailbox.mbox(sys.argv[1], create=False):
    print('MSG', m['Subject'], repr(m.get_payload()))
)";

class MailboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(::testing::TempDir()) /
                ("mailbox_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        // Gives new/ its write bit back after the read-only test, so that its files can be
        // removed. In tests without this folder the error is ignored.
        fs::permissions(root_ / "Maildir" / "new", fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }
    static size_t files_in(const fs::path& dir) {
        size_t n = 0;
        std::error_code ec;
        // A folder that can't be opened counts as 0, so a missing tmp/ also passes a check for an
        // empty one.
        for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }
    fs::path root_;
};

TEST_F(MailboxTest, TwoMessagesIntoAMissingMaildir) {
    const fs::path box = root_ / "Maildir";
    std::string file, error;
    // The first call has to make the Maildir, the second has to accept the one it finds.
    ASSERT_TRUE(deliver_maildir(box, message("one", "first\n"), &file, &error)) << error;
    ASSERT_TRUE(deliver_maildir(box, message("two", "second\n"), &file, &error)) << error;
    EXPECT_EQ(files_in(box / "tmp"), 0u);
    EXPECT_EQ(files_in(box / "new"), 2u);
    EXPECT_TRUE(fs::exists(box / "new" / file));
    struct stat st {};
    ASSERT_EQ(::stat((box / "new" / file).c_str(), &st), 0);
    // Owner only: 0600 for the message and 0700 for the folder, as faxes are private to the user.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(box.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string out = faxmailtest::python(kReadMaildir, {box});
    EXPECT_EQ(out, "MSG one 'first\\n'\nMSG two 'second\\n'\n");
}

TEST_F(MailboxTest, LinksAreNeverFollowed) {
    const fs::path target = root_ / "elsewhere";
    // The target has all three subfolders, so a delivery that followed the link would succeed and
    // show up in the count at the end.
    fs::create_directories(target / "tmp");
    fs::create_directories(target / "new");
    fs::create_directories(target / "cur");
    std::string file, error;
    // The Maildir itself a link.
    fs::create_directory_symlink(target, root_ / "LinkedBox");
    EXPECT_FALSE(deliver_maildir(root_ / "LinkedBox", message("x", "x"), &file, &error));
    EXPECT_FALSE(error.empty());
    // Its tmp/ or new/ a link.
    for (const char* sub : {"tmp", "new"}) {
        const fs::path box = root_ / (std::string("Box_") + sub);
        // The other two subfolders are real ones, so a refusal can only be due to the one that is
        // a link.
        for (const char* d : {"tmp", "new", "cur"})
            if (std::string(d) != sub)
                fs::create_directories(box / d);
        fs::create_directory_symlink(target / sub, box / sub);
        EXPECT_FALSE(deliver_maildir(box, message("x", "x"), &file, &error)) << sub;
    }
    EXPECT_EQ(files_in(target / "tmp") + files_in(target / "new"), 0u);
}

TEST_F(MailboxTest, ReadOnlyNewFailsAndLeavesNothingInTmp) {
    const fs::path box = root_ / "Maildir";
    std::string file, error;
    // A first delivery makes the folders, so that there is a new/ to take the write bit from.
    ASSERT_TRUE(deliver_maildir(box, message("first", "a"), &file, &error)) << error;
    fs::permissions(box / "new", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(deliver_maildir(box, message("second", "b"), &file, &error));
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    EXPECT_EQ(files_in(box / "tmp"), 0u);
    // The one file is the earlier message; the refused one has left nothing in either folder.
    EXPECT_EQ(files_in(box / "new"), 1u);
    fs::permissions(box / "new", fs::perms::owner_all);
    EXPECT_TRUE(deliver_maildir(box, message("second", "b"), &file, &error)) << error;
    EXPECT_EQ(files_in(box / "new"), 2u);
}

TEST_F(MailboxTest, MboxQuotesFromLinesAndPythonReadsEachMessage) {
    const fs::path mbox = root_ / "mbox";
    std::string error;
    // Covers both kinds of line to quote, a bare "From " and one already quoted, and a body that
    // doesn't end in a newline.
    ASSERT_TRUE(deliver_mbox(mbox, message("one", "From here\n>From there\nend"), "1@fax", &error))
        << error;
    ASSERT_TRUE(deliver_mbox(mbox, message("two", "second\n"), "2@fax", &error)) << error;
    const std::string out = faxmailtest::python(kReadMbox, {mbox});
    // Each matching line has gained one ">", and "end" has gained its line end. The empty line
    // after a message isn't part of what Python returns.
    EXPECT_EQ(out, "MSG one '>From here\\n>>From there\\nend\\n'\nMSG two 'second\\n'\n");
    struct stat st {};
    ASSERT_EQ(::stat(mbox.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MailboxTest, MboxLinkAndHeldLockAreRefused) {
    std::string error;
    const fs::path real = root_ / "real";
    // One byte of content makes a write through the link visible as a change of size.
    std::ofstream(real).put('\n');
    fs::create_symlink(real, root_ / "linked");
    EXPECT_FALSE(deliver_mbox(root_ / "linked", message("x", "x"), "1@fax", &error));
    EXPECT_EQ(fs::file_size(real), 1u);

    // Another process holds the lock until told to let go.
    const fs::path mbox = root_ / "locked";
    // Two pipes keep the processes in step: ready tells the parent that the lock is held, go tells
    // the child to finish.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    // fcntl locks belong to a process and don't conflict within it, so the holder has to be a
    // separate one.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(mbox.c_str(), O_RDWR | O_CREAT, 0600);
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        const bool locked = fd >= 0 && ::fcntl(fd, F_SETLKW, &l) == 0;
        // The child reports a failed lock through the pipe, as an assertion there wouldn't reach
        // the parent's test result. It leaves by _exit, so that it doesn't run the parent's
        // cleanup or further tests.
        char c = locked ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has answered; without this the delivery could run before the lock is
    // taken.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // Waits 200 ms instead of the default 30 seconds, as the lock won't be released in that time.
    EXPECT_FALSE(deliver_mbox(mbox, message("x", "x"), "1@fax", &error, 200));
    EXPECT_NE(error.find("locking"), std::string::npos) << error;
    EXPECT_EQ(fs::file_size(mbox), 0u);
    (void)!::write(go[1], "g", 1);
    // The child's exit drops its lock. Waiting for that exit means the next delivery meets a free
    // file.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(deliver_mbox(mbox, message("x", "x"), "1@fax", &error)) << error;
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
}

} // namespace
