// Hooks for tests of the network services: other sources for the mount
// table and the user and group databases, and a failing buffer allocation.
#pragma once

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

} // namespace orvl::peerdir::testhooks
