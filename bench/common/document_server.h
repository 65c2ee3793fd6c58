// The document server of a benchmark: the server host program in a process
// of its own on a free port, with this instance's client settings pointed at
// it. Programs that include this have tests/support on their include path.
#pragma once

#include "childproc.h"
#include "osglue/profile.h"
#include "peerdir/peerdir.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace benchsupport {

// Starts `program` (it prints "PORT n" once it listens); the port, or 0 when
// it did not start (said on stderr).
inline uint16_t start_document_server(std::unique_ptr<orvltest::Child>& server,
                                      const char* program) {
    server = std::make_unique<orvltest::Child>(std::vector<std::string>{program});
    const std::string line = server->line();
    if (line.rfind("PORT ", 0) != 0) {
        std::fprintf(stderr, "the server did not start: %s\n", line.c_str());
        return 0;
    }
    const uint16_t port = uint16_t(std::stoi(line.substr(5)));
    WrtProfileInt("Orvella Network Services", "Port", port);
    WrtProfileInt("Object API", "Timeout", 60);
    NosRefreshServerList();
    return port;
}

} // namespace benchsupport
