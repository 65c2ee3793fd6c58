// Child processes of the client API's tests, and the permission holder's
// command line (the server itself: serverfixture.h).
#pragma once

#include "childproc.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dsatest {

using Child = orvltest::Child;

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
