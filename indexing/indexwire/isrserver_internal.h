// Shared pieces of the indexing server's files (not exported).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "isrdefs/isrdefs.h"
#include "indexstore/dbconnection.h"
#include "indexwire/isrserver.h"

class IsrHostDocHandle;

namespace orvl::indexwire::server {

// A new connection closed when its last user lets go; null with the status
// of the opening on failure.
std::shared_ptr<CDatabase> open_connection(IsrDefs::ISTAT* status);
// Registers a connection under a new non-zero handle.
uint32_t register_connection(std::shared_ptr<CDatabase> db);
// The registered connection of the handle, or null.
std::shared_ptr<CDatabase> lookup_connection(uint32_t handle);

// Runs the automatic indexing of the document with the indexer (or the
// runner a test installed): through the handle when one is given, else by
// id. A stop flag that is set ends the run before its next page.
IsrDefs::ISTAT run_auto_index(IsrIndexingInterface& indexer, CDatabase* db, int32_t document,
                              int32_t mask, IsrHostDocHandle* handle,
                              const std::atomic<bool>* stop);
// [EDMS] "Snapshot Doc For OCR", read at every use.
bool snapshot_for_ocr();

// Queues an automatic indexing job (merged into a live record of the same
// document): 0, or 6 when no record could be made.
IsrDefs::ISTAT queue_auto_index(int32_t document, int32_t mask);

} // namespace orvl::indexwire::server
