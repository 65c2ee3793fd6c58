// Server mode 0: the service is a Unix socket, the server knows the peer's
// account and believes it: administrator attributes for an administrator
// only, and the login of another account's user refused.
#include "engine_fixture.h"

#include "localsock/localsock.h"

#include <dirent.h>
#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace enginetest {
namespace {

// TCP sockets of this process that listen: the inodes of its socket
// descriptors matched against the listening rows of /proc/net/tcp and tcp6.
// (Connecting to the port number would race with other tests' servers.)
int own_listening_tcp_sockets() {
    std::set<std::string> inodes;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            char target[64] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            const std::string t(target, n > 0 ? size_t(n) : 0);
            if (t.rfind("socket:[", 0) == 0)
                inodes.insert(t.substr(8, t.size() - 9));
        }
        closedir(d);
    }
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream row(line);
            std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
            row >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >>
                inode;
            if (state == "0A" && inodes.count(inode))
                ++count;
        }
    }
    return count;
}

class PeerTest : public EngineTest {
protected:
    int mode() const override { return 0; }
    std::string path() const { return localsock::socket_path(port, SOCK_STREAM); }
};

// The steps a peer of another account takes; each result is one byte of
// the pipe, 0 for what the test expects.
struct Steps {
    uint32_t own_user = 0;
    uint32_t other_user = 0;
};

uint8_t run_steps(const std::string& socket, const Steps& s) {
    Raw r;
    if (!r.connect_unix(socket))
        return uint8_t(100 + errno);
    uint16_t st = 0;
    const uint32_t reg = r.open(1, 1, 0, 3, &st);
    if (!reg || r.write32(reg, 100, 0, 2) != 0)
        return 2;
    if (r.write(reg, 6004, s.other_user, 3, {0, 0, 0, 0}) < 0x8000)
        return 3; // another account's user
    if (r.write(reg, 6004, s.own_user, 3, {0, 0, 0, 0}) != 0)
        return 4; // its own
    const uint32_t server = r.open(1, 2, 0, 3);
    if (!server || r.write32(server, 6008, 0, 1) < 0x8000)
        return 5; // no administrator
    return 0;
}

TEST_F(PeerTest, TheServiceIsAUnixSocketAndNoTcpPort) {
    struct stat st {};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(own_listening_tcp_sockets(), 0);
}

TEST_F(PeerTest, AnAdministratorPeerMayWriteTheShutDownRequest) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the test process is no administrator account";
    Raw r;
    ASSERT_TRUE(r.connect_unix(path()));
    const uint32_t server = r.open(1, 2, 0, 3);
    ASSERT_NE(server, 0u);
    EXPECT_EQ(r.write32(server, 6006, 0, 0x05000000), 0);
    EXPECT_EQ(r.write(server, 6008, 0, 2, {1, 0}), 0);
    EXPECT_EQ(r.write(server, 6008, 0, 2, {0, 0}), 0);
    // Still never the server's own records.
    EXPECT_GE(r.write32(server, 6011, 0, 3), 0x8000);
}

TEST_F(PeerTest, APeerOfAnotherAccountLogsInOnlyItsOwnUser) {
    // As root the peer becomes the unprivileged account "nobody"; otherwise
    // it is this process's own account, which must then be no administrator.
    const bool root = geteuid() == 0;
    passwd* pw = root ? getpwnam("nobody") : getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const uid_t uid = pw->pw_uid;
    const std::string account = pw->pw_name;
    Steps s;
    s.own_user = make_user(account);
    s.other_user = make_user("someone-else");
    // The instance and its run folder are private to their owner: let the
    // peer in (the path is asked first: asking makes the folder private).
    const std::string socket = path();
    ASSERT_EQ(chmod(instance.home().c_str(), 0755), 0);
    ASSERT_EQ(chmod((instance.home() + "/run").c_str(), 0755), 0);
    ASSERT_EQ(chmod(socket.c_str(), 0777), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        uint8_t result = 0;
        if (root && (setgid(pw->pw_gid) != 0 || setuid(uid) != 0))
            result = 9;
        if (result == 0)
            result = run_steps(socket, s);
        if (write(fds[1], &result, 1) != 1)
            _exit(2);
        _exit(0);
    }
    close(fds[1]);
    uint8_t result = 0xFF;
    ASSERT_EQ(read(fds[0], &result, 1), 1);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(result, 0) << "step " << int(result) << " went otherwise";
}

} // namespace
} // namespace enginetest
