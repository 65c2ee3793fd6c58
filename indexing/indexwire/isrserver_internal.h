// Shared pieces of the indexing server's files (not exported).
#pragma once

#include <cstdint>
#include <memory>

#include "indexfaults/isrdefs.h"
#include "indexstore/dbconnection.h"
#include "indexwire/isrserver.h"

namespace orvl::indexwire::server {

// A new connection closed when its last user lets go; null with the status
// of the opening on failure.
std::shared_ptr<CDatabase> open_connection(IsrDefs::ISTAT* status);
// Registers a connection under a new non-zero handle.
uint32_t register_connection(std::shared_ptr<CDatabase> db);
// The registered connection of the handle, or null.
std::shared_ptr<CDatabase> lookup_connection(uint32_t handle);

// Runs the installed automatic indexing runner.
IsrDefs::ISTAT run_auto_index(CDatabase* db, int32_t document, int32_t mask);

// Queues an automatic indexing job (merged into a live record of the same
// document): 0, or 6 when no record could be made.
IsrDefs::ISTAT queue_auto_index(int32_t document, int32_t mask);

} // namespace orvl::indexwire::server
