// Hooks for tests of the network services: other sources for the mount
// table and the user and group databases, a failing buffer allocation and
// lost probes.
#pragma once

#include <functional>
#include <string>

namespace orvl::peerdir::testhooks {

// Empty restores the system's source.
void set_mount_table(const std::string& path);
void set_passwd_file(const std::string& path);
void set_group_file(const std::string& path);
// The next allocation of the enumeration buffer fails.
void fail_next_enum_buffer();
// The network user name of the workstation; empty: the process's user.
void set_workstation_user(const std::string& name);
// Asked before each probe with the server's name: false loses the probe
// as the network would (the server counts as not answering). Null: every
// probe goes out.
void set_probe_filter(std::function<bool(const std::string& server)> filter);

} // namespace orvl::peerdir::testhooks
