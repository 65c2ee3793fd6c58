// Data syncs started before they are needed: a file whose contents are final
// is synced on a background thread while other work goes on, and the sync
// that must precede its publication waits for that one instead of issuing
// its own.
#pragma once

#include <string>

namespace orvl::folio {

// Starts syncing the data of the file at `path`, whose contents are final:
// nothing writes it again (renaming it is fine). Without a thread, a
// descriptor or memory for it nothing is started, and the later sync does
// all the work as before.
void sync_data_ahead(const std::string& path);

// Whether a sync of the file open as `fd` was started ahead and not yet
// taken; does not wait.
bool synced_ahead_known(int fd);

// For the file open as `fd`: when a sync of it was started ahead, waits for
// that sync and answers whether it took the file's data to the disk as the
// file is now (same size and last write). False when none was started, it
// failed or the file changed since; the caller then syncs it itself. Either
// way the file is forgotten.
bool take_synced_ahead(int fd);

} // namespace orvl::folio
