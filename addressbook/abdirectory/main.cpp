// abdirectory: starts slapd with a read-only back-sock database for
// "o=Orvella" on 127.0.0.1 (the port is [Address Directory] "Port") and on
// an ldapi socket in the instance's run folder, and answers its searches
// through the address book provider. Prints "READY <port>" when slapd
// listens; ends when slapd ends, on SIGTERM, or when stdin is a pipe that
// closes.
#include "abdirectory/abdirectory.h"
#include "abdirectory/session.h"

#include "instance/instance.h"
#include "osglue/profile.h"
#include "peerdir/tcpowner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

using namespace orvl::abdirectory;

namespace {

// Written by the signal handler and polled by the loops in main(). This type is what the language
// allows a handler to set, so the cleanup itself runs in main().
volatile sig_atomic_t g_stop = 0;

std::string url_escape(const std::string& path) {
    std::string out;
    // Slashes are escaped too, since an ldapi URL carries the socket path in its host part:
    // "/run/x" becomes "%2Frun%2Fx". The unsigned type keeps isalnum() within its range and the
    // hex form at two digits, which fits b with its final zero.
    for (unsigned char c : path) {
        if (isalnum(c) || c == '.' || c == '-' || c == '_')
            out.push_back(static_cast<char>(c));
        else {
            char b[4];
            std::snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        }
    }
    return out;
}

// Whether the LDAP client named by back-sock's peername runs under our
// own account: ldapi clients reach the socket only through the private run
// folder; TCP clients on loopback are looked up in the kernel's table.
bool own_peer(const std::string& peername, int port) {
    if (peername.rfind("PATH=", 0) == 0)
        return true;
    if (peername.rfind("IP=", 0) != 0)
        return false;
    const std::string hp = peername.substr(3);
    const size_t colon = hp.rfind(':');
    if (colon == std::string::npos)
        return false;
    in_addr a{};
    // Only IPv4 addresses parse here, matching the IPv4 listener and the /proc/net/tcp table read
    // below.
    if (inet_pton(AF_INET, hp.substr(0, colon).c_str(), &a) != 1)
        return false;
    const int client_port = std::atoi(hp.c_str() + colon + 1);
    in_addr server{};
    inet_pton(AF_INET, "127.0.0.1", &server);
    // Opened for each request, because the kernel writes the table at the time of reading and the
    // client's connection may be new.
    std::ifstream table("/proc/net/tcp");
    uint32_t uid = 0;
    // The client's end is given first and slapd's second. A connection has a row for either end,
    // so the order decides whose user id is compared. A client that has already disconnected may
    // not be found and is refused.
    if (!orvl::peerdir::find_tcp_owner(
            table, orvl::peerdir::tcp_table_address4(a.s_addr, uint16_t(client_port)),
            orvl::peerdir::tcp_table_address4(server.s_addr, uint16_t(port)), &uid))
        return false;
    return uid == getuid();
}

std::string answer(Directory& dir, const SockRequest& req, int port) {
    // Refuses binds and changes before anything is looked up. The peer is checked next, so the
    // provider is not asked on behalf of another account.
    if (req.verb != "SEARCH")
        return result_text(LDAP_UNWILLING_TO_PERFORM, "the directory is read-only");
    if (!own_peer(req.get("peername"), port))
        return result_text(LDAP_INSUFFICIENT_ACCESS);
    std::vector<LdapEntry> entries;
    // A missing scope reads as 0, a search of the base alone, and a missing base stays empty and
    // gives "no such object".
    const int rc = dir.search(req.get("base"), std::atoi(req.get("scope").c_str()),
                              req.get("filter"), entries);
    std::string out;
    // search() may fail after adding some entries; these are dropped, so the client gets either
    // the full result or just the error code.
    if (rc == LDAP_SUCCESS)
        for (const LdapEntry& e : entries)
            out += to_ldif(e);
    return out + result_text(rc);
}

// Reads one request (up to the blank line) from a connection.
bool read_request(int fd, std::string* text) {
    char buf[4096];
    while (text->find("\n\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // Ten seconds is the limit for each wait and not for the whole request. On a timeout the
        // connection is closed without an answer.
        if (poll(&p, 1, 10000) <= 0)
            return false;
        const ssize_t n = read(fd, buf, sizeof buf);
        // The sender may close its side without a blank line. What came so far then goes to
        // parse_request(), which decides whether it is usable.
        if (n <= 0)
            return !text->empty();
        text->append(buf, size_t(n));
        if (text->size() > 64 * 1024)
            return false;
    }
    return true;
}

void write_all(int fd, const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
        // A socket may take just part of the data, so the rest is sent in further rounds. An error
        // ends the answer quietly, as there is no one left to tell.
        const ssize_t n = write(fd, s.data() + at, s.size() - at);
        if (n <= 0)
            return;
        at += size_t(n);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Without this, a write to a connection slapd has closed would end the process; now write()
    // fails and write_all() returns.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = [](int) { g_stop = 1; };
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    int port = ReadProfileInt("Address Directory", "Port", 40389);
    std::string slapd = "/usr/sbin/slapd";
    // Options come in pairs and override the profile. An unknown pair is skipped, and so is a last
    // option without a value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--slapd") == 0)
            slapd = argv[i + 1];
    }
    openlog("abdirectory", LOG_PID, LOG_USER);
    // The logon shows no dialog: none can appear without a display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    // Declared before logon so that it is destroyed after it; the logon comes from this provider.
    Ref<ABProvider> provider;
    Ref<ABLogon> logon;
    if (open_session(provider, logon) != S_OK) {
        std::fprintf(stderr, "abdirectory: the login failed\n");
        return 2;
    }
    Directory dir(logon.get());

    const std::string run = orvl::instance::path(orvl::instance::Folder::Run);
    const std::string home = run + "/abdirectory";
    // The result is not looked at because the folder exists from the second run on. If it could
    // not be made, bind() below fails and reports it.
    mkdir(home.c_str(), 0700);
    const std::string sock = home + "/backsock";
    const std::string ldapi = run + "/ldapi";
    // A socket file left by an earlier run would make bind() fail with "address in use".
    unlink(sock.c_str());
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal length is too long as well, since strcpy() also writes the final zero.
    if (sock.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "abdirectory: socket path too long\n");
        return 2;
    }
    std::strcpy(addr.sun_path, sock.c_str());
    // The socket listens before slapd is started, so a search arriving early waits in the queue
    // instead of being refused.
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 64) != 0) {
        std::perror("abdirectory: back-sock socket");
        return 2;
    }
    const std::string conf = home + "/slapd.conf";
    {
        // The inner block closes the file, and so writes it out, before slapd reads it. The
        // "extensions" line makes slapd send the peername that own_peer() needs; without it each
        // search would be refused.
        std::ofstream c(conf);
        c << "include /etc/ldap/schema/core.schema\n"
             "include /etc/ldap/schema/cosine.schema\n"
             "include /etc/ldap/schema/inetorgperson.schema\n"
             "modulepath /usr/lib/ldap\n"
             "moduleload back_sock\n"
          << "pidfile " << home << "/slapd.pid\n"
          << "argsfile " << home << "/slapd.args\n"
          << "database sock\n"
             "suffix \"o=Orvella\"\n"
             "readonly on\n"
             "limits anonymous size=unlimited\n"
          << "socketpath " << sock << "\n"
          << "extensions binddn peername\n";
    }
    const std::string urls =
        "ldap://127.0.0.1:" + std::to_string(port) + "/ ldapi://" + url_escape(ldapi) + "/";
    // "-d" keeps slapd in the foreground even at level 0. Otherwise it would detach, and child
    // would name a process that ends at once.
    std::vector<std::string> args{slapd, "-d", "0", "-f", conf, "-h", urls};
    // The pointers refer to the strings in args, which must not change until posix_spawn() has
    // returned. The list ends with a null pointer, as exec requires.
    std::vector<char*> av;
    for (auto& a : args)
        av.push_back(a.data());
    av.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, av[0], nullptr, nullptr, av.data(), environ) != 0) {
        std::fprintf(stderr, "abdirectory: slapd did not start\n");
        return 2;
    }
    // Ready once slapd accepts on the ldapi socket.
    bool ready = false;
    // Up to 600 tries 50 ms apart, about 30 seconds. The child is checked first in each round, so
    // a slapd that gives up, for instance over a port in use, is reported at once.
    for (int i = 0; i < 600 && !ready && !g_stop; ++i) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "abdirectory: slapd ended at start\n");
            return 3;
        }
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un la{};
        la.sun_family = AF_UNIX;
        std::strncpy(la.sun_path, ldapi.c_str(), sizeof la.sun_path - 1);
        ready = connect(s, reinterpret_cast<sockaddr*>(&la), sizeof la) == 0;
        close(s);
        if (!ready)
            usleep(50000);
    }
    // Also reached when a stop signal came during the wait. Waiting after the kill leaves no
    // zombie.
    if (!ready) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return 3;
    }
    // A pipe on stdin (a parent process) stops the directory when it closes.
    struct stat in {};
    // Other kinds of stdin are not watched: /dev/null, for one, reads as closed from the start and
    // would end the directory right away.
    const bool watch_stdin = fstat(0, &in) == 0 && S_ISFIFO(in.st_mode);
    std::printf("READY %d\n", port);
    // Output to a pipe is buffered in full, so a parent waiting for the READY line would not see
    // it without the flush.
    std::fflush(stdout);
    int rc = 0;
    while (!g_stop) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            syslog(LOG_ERR, "slapd ended; the directory stops");
            std::fprintf(stderr, "abdirectory: slapd ended\n");
            // The process has been reaped, so its number may be reused; -1 keeps the cleanup below
            // from signalling a stranger.
            child = -1;
            rc = 3;
            break;
        }
        // poll() skips an entry with a negative descriptor, which turns off the stdin part. The
        // 500 ms limit sets how soon an ended slapd is noticed while no requests come in.
        pollfd p[2] = {{listener, POLLIN, 0}, {watch_stdin ? 0 : -1, POLLIN, 0}};
        if (poll(p, 2, 500) <= 0)
            continue;
        if (p[1].revents & (POLLIN | POLLHUP)) {
            char b[64];
            // Input from the parent is read and thrown away; just the end of the pipe, or a read
            // error, stops the loop.
            if (read(0, b, sizeof b) <= 0)
                break;
        }
        if (!(p[0].revents & POLLIN))
            continue;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::string text;
        SockRequest req;
        // Requests are answered one after another on this thread, so dir and the logon need no
        // lock here. A request that is cut off or malformed gets no answer, just the close.
        if (read_request(fd, &text) && parse_request(text, &req))
            write_all(fd, answer(dir, req, port));
        close(fd);
    }
    // slapd goes first, so that no new searches arrive while the socket is removed and the logon
    // is ended.
    if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
    close(listener);
    unlink(sock.c_str());
    logon->Logoff(0);
    return rc;
}
