// localsock with each allocation failing in turn: a bind, connect or peer
// look-up that runs out of memory making its socket file's name fails with
// ENOMEM and leaves no socket file; no exception leaves the library.
#include "localsock/localsock.h"

#include "failalloc.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct Answer {
    int rc;
    int error;
};

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class LocalSockOutOfMemory : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;
    const SockApi* api = LocalSockApi();

    // Runs `call` with each allocation failing in turn: 0, or -1 with ENOMEM
    // when an allocation failed; `left(rc)` checks what the run left.
    template <class Call, class Left> void each_failure(const char* name, Call call, Left left) {
        const int failures = orvltest::fail_each_allocation_of(
            [] {},
            [&] {
                errno = 0;
                const int rc = call();
                return Answer{rc, errno};
            },
            [&](long n, Answer a, bool failed) {
                if (failed && a.rc != 0)
                    EXPECT_EQ(a.error, ENOMEM) << name << ": allocation " << n;
                else
                    EXPECT_EQ(a.rc, 0) << name << ": allocation " << n;
                EXPECT_TRUE(left(a.rc)) << name << ": allocation " << n;
            });
        EXPECT_GT(failures, 0) << name << " allocates nothing";
    }
};

TEST_F(LocalSockOutOfMemory, BindMakesTheSocketFileOrNothing) {
    const std::string file = localsock::socket_path(40741, SOCK_STREAM);
    int s = -1;
    each_failure(
        "bind",
        [&] {
            s = api->socket(SOCK_STREAM);
            return api->bind(s, SockAddr4{0, 40741});
        },
        [&](int rc) {
            const bool made = exists(file);
            api->closesocket(s);
            unlink(file.c_str());
            return made == (rc == 0);
        });
}

TEST_F(LocalSockOutOfMemory, ConnectReachesTheListenerOrFails) {
    const int server = api->socket(SOCK_STREAM);
    ASSERT_EQ(api->bind(server, SockAddr4{0, 40742}), 0);
    ASSERT_EQ(api->listen(server, 64), 0);
    int s = -1;
    each_failure(
        "connect",
        [&] {
            s = api->socket(SOCK_STREAM);
            return api->connect(s, SockAddr4{0, 40742});
        },
        [&](int) {
            api->closesocket(s);
            SockAddr4 peer{};
            int a;
            while ((a = api->accept(server, &peer)) >= 0)
                api->closesocket(a);
            return true;
        });
    api->closesocket(server);
}

TEST_F(LocalSockOutOfMemory, PeerLookUpNamesThePortOrFails) {
    SockPeer reference{};
    ASSERT_EQ(api->peer_of(SockAddr4{0, 40743}, &reference), 0);
    SockPeer p{};
    each_failure(
        "peer_of",
        [&] {
            p = SockPeer{};
            return api->peer_of(SockAddr4{0, 40743}, &p);
        },
        [&](int rc) { return rc != 0 || api->same_peer(&p, &reference); });
}

} // namespace
