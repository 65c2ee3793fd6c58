// The document server as a child process for tests and benchmarks:
// dsa_server_host on a free port, with this instance's client settings
// pointed at it; this machine's name and the build's programs.
#pragma once

#include "childproc.h"
#include "osglue/profile.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace orvltest {

// This machine's name as the server list gives it.
inline std::string host_name() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return std::string(host).substr(0, 47);
}

// A program of the build.
inline std::string bin_path(const std::string& name) {
    return std::string(ORVL_BINARY_DIR) + "/bin/" + name;
}

// Starts the server (dsa_server_host, or the command given, which must run
// it) and points the client settings at it, with a reply wait of 20 s; the
// port, or 0 when the server did not start.
inline uint16_t start_server_host(std::unique_ptr<Child>& server,
                                  std::vector<std::string> argv = {}) {
    if (argv.empty())
        argv.push_back(bin_path("dsa_server_host"));
    server = std::make_unique<Child>(std::move(argv));
    const std::string line = server->line();
    if (line.rfind("PORT ", 0) != 0)
        return 0;
    const int port = std::stoi(line.substr(5));
    WrtProfileInt("Orvella Network Services", "Port", port);
    WrtProfileInt("Object API", "Timeout", 20);
    return uint16_t(port);
}

} // namespace orvltest
