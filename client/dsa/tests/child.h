// Child processes of the client API's tests, and the permission holder's
// command line.
#pragma once

#include "childproc.h"
#include "osglue/profile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dsatest {

using Child = orvltest::Child;

// Starts the test server (dsa_server_host) of this instance on a free port
// and points the client settings at it, with a reply wait of 20 s; the
// port, or 0 when the server did not start.
inline uint16_t start_server_host(std::unique_ptr<Child>& server) {
    server = std::make_unique<Child>(
        std::vector<std::string>{std::string(ORVL_BINARY_DIR) + "/bin/dsa_server_host"});
    const std::string line = server->line();
    if (line.rfind("PORT ", 0) != 0)
        return 0;
    const int port = std::stoi(line.substr(5));
    WrtProfileInt("Orvella Network Services", "Port", port);
    WrtProfileInt("Object API", "Timeout", 20);
    return uint16_t(port);
}

// The permission holder (perm_holder.cpp) for the named server.
// With `anonymous` it logs in without a user name; with `hold` it holds that
// object open instead of taking a permission.
inline std::vector<std::string> holder_argv(const std::string& server, uint16_t kind,
                                            bool other_workstation, bool anonymous = false,
                                            uint32_t hold = 0) {
    std::vector<std::string> argv = {std::string(ORVL_BINARY_DIR) + "/bin/dsa_perm_holder", server,
                                     std::to_string(kind)};
    if (other_workstation)
        argv.push_back("other");
    if (anonymous)
        argv.push_back("anonymous");
    if (hold)
        argv.push_back("hold=" + std::to_string(hold));
    return argv;
}

} // namespace dsatest
