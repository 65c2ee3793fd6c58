// Server side of the indexing transport: the reply storage that keeps partly
// received chunked requests and replies too long for the carrier, each under
// a token, until they are complete and taken or fetched.
//
// Every stored buffer belongs to the session that made it: a token given by
// another session answers as unknown (4). One storage serves a server
// process; all operations run under one lock, held only for the list
// operation and the copy.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "isrdefs/isrdefs.h"

namespace orvl::indexwire {

// Identifies the client session a request came by (the server's own key for
// the object-protocol connection; any value the server chooses).
using SessionKey = uint64_t;

class ReplyStorage {
public:
    ReplyStorage() = default;
    ReplyStorage(const ReplyStorage&) = delete;
    ReplyStorage& operator=(const ReplyStorage&) = delete;

    // A new buffer for `total` bytes (a total outside 0..16,777,215 becomes
    // 0) with the next token: 0, or 19 when it cannot be allocated.
    IsrDefs::ISTAT Create(SessionKey session, int32_t total, uint32_t* token);
    // Fills the next n bytes: 4 unknown token; 5 when the buffer is complete
    // or fewer than n bytes are left to fill. Reaching the total completes it.
    IsrDefs::ISTAT Append(SessionKey session, uint32_t token, const void* bytes, int32_t n);
    // Copies up to `max` bytes from the read position of a complete buffer
    // into *out: 4 unknown; 5 when not complete or already read to the end.
    // The buffer is removed once its last byte is read.
    IsrDefs::ISTAT Read(SessionKey session, uint32_t token, int32_t max, std::vector<uint8_t>* out);
    // Removes the buffer: when complete its bytes go to *data (0); when not,
    // 5 and the bytes are dropped. 4 for an unknown token.
    IsrDefs::ISTAT Take(SessionKey session, uint32_t token, std::vector<uint8_t>* data);
    // Removes a buffer whatever its state (0, or 4 when unknown).
    IsrDefs::ISTAT Remove(SessionKey session, uint32_t token);
    // Drops every buffer idle for longer than 300 s of the process clock: 0,
    // or 6 when the list holds an empty entry.
    IsrDefs::ISTAT Expire();
    // Drops every buffer.
    void Clear();
    // Drops every buffer of the session (it ended).
    void RemoveSession(SessionKey session);

    // Number of stored buffers.
    size_t Count() const;
    // Sets the token the next Create hands out (tests of the wrap).
    void SetNextTokenForTest(uint32_t token);

private:
    struct Stored {
        SessionKey session = 0;
        uint32_t token = 0;
        int32_t total = 0;
        int32_t position = 0;
        bool complete = false;
        uint64_t lastUseMs = 0;
        std::vector<uint8_t> data;
    };
    using List = std::list<std::unique_ptr<Stored>>;
    List::iterator find(SessionKey session, uint32_t token);

    mutable std::mutex mutex_;
    List buffers_;
    uint32_t nextToken_ = 1;
};

// The storage of this server process (made at first use, emptied when the
// library is unloaded).
ReplyStorage& process_reply_storage();

} // namespace orvl::indexwire
