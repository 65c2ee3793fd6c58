// The independent redirector peer (tests/peers/relaypeer) listening on this
// instance's redirector slot, for the tests of the fax programs that hand
// work to the redirector.
#pragma once

#include "childproc.h"
#include "relaychannel/relaychannel.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvltest {

inline std::string relay_peer_path() {
    return std::string(ORVL_SOURCE_DIR) + "/tests/peers/relaypeer/relay_peer.py";
}

// The peer receiving on the slot for up to two minutes once its port is
// read; `fields` makes it report each block's fields.
inline std::unique_ptr<Child> relay_peer_receiving(const std::string& home, bool fields) {
    FxDsShut(FxDsEstablish(FXDS_SERVER, "probe.mso")); // the slot table exists
    std::vector<std::string> argv = {kPython, relay_peer_path(), "recv",
                                     home,    "relaydesk.mso",   "120"};
    if (fields)
        argv.push_back("fields");
    auto peer = std::make_unique<Child>(argv);
    EXPECT_EQ(peer->line().rfind("PORT ", 0), 0u);
    return peer;
}

// run/relaydesk.lock held by another process for as long as the child
// lives, so that a redirector seems to run.
inline std::unique_ptr<Child> redirector_lock_elsewhere(const std::string& run) {
    auto lock = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/flock", run + "/relaydesk.lock", "/bin/sh", "-c", "echo held; read x"});
    EXPECT_EQ(lock->line(), "held");
    return lock;
}

// This process as the redirector with the peer on its slot.
struct PeerSlot {
    std::unique_ptr<Child> peer;
    explicit PeerSlot(const std::string& home) {
        EXPECT_TRUE(orvl::relaychannel::claim_redirector_lock());
        peer = relay_peer_receiving(home, true);
    }
};

} // namespace orvltest
