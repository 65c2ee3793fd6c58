// Shared pieces of the indexing server's files (not exported).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "indexstore/dbconnection.h"
#include "indexwire/isrserver.h"
#include "isrdefs/isrdefs.h"

class IsrHostDocHandle;

namespace orvl::indexwire::server {

// A new connection closed when its last user lets go; null with the status
// of the opening on failure.
std::shared_ptr<CDatabase> open_connection(IsrDefs::ISTAT* status);
// A registered connection and the lock that lets one request at a time
// work on it.
struct Connection {
    std::shared_ptr<CDatabase> db;
    std::shared_ptr<std::mutex> serial;
};
// Registers a connection under a new non-zero handle owned by the session
// (0: the server's own callers).
uint32_t register_connection(std::shared_ptr<CDatabase> db, SessionKey owner);
// The registered connection of the handle when the session owns it; empty
// for a handle not registered or registered by another session.
Connection lookup_connection(uint32_t handle, SessionKey session);
// Removes and closes the session's handle: 0; 4 when the handle is not
// registered or belongs to another session (left as it is).
IsrDefs::ISTAT release_connection(uint32_t handle, SessionKey session);
// Opens and registers a connection for the session: its handle, or 0 with
// the status of the opening.
uint32_t new_handle_for(SessionKey owner, IsrDefs::ISTAT* status);

// Removes the searches the session started (it ended), stopping a running
// one.
void drop_session_jobs(SessionKey session);

// Whether the job id is one the session may see: an automatic indexing job,
// or a search the session started.
bool job_visible_to(int32_t job, SessionKey session);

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
