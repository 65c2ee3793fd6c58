// The instance directory: every file the system keeps lives below one folder,
// so that tests and several installations run side by side.
//
//   $ORVL_HOME (default $XDG_DATA_HOME/orvella, else ~/.local/share/orvella)
//     windows/  registry/  root/  root/tmp/  server/  log/  run/
//
// run/ moves to $XDG_RUNTIME_DIR/orvella when that is set and ORVL_HOME is not.
#pragma once

#include <string>

namespace orvl::instance {

enum class Folder {
    Home,     // the instance folder itself
    Windows,  // ini files that belong in the Windows directory
    Registry, // key store files
    Root,     // the [Common] "Root Directory"
    Tmp,      // private temporary files (root/tmp)
    Server,   // the server's database root
    Log,      // debug-log files and diagnostics
    Run,      // sockets, locks and shared sections
};

// Absolute path of the folder, without a trailing slash. The folder is
// created (mode 0700, parents as needed) on first use; an empty string means
// it could not be created.
std::string path(Folder f);

// Same, without creating anything.
std::string path_no_create(Folder f);

// A short name that differs between instances, for objects that live in a
// system-wide namespace (POSIX shared memory, bus names).
std::string key();

} // namespace orvl::instance
