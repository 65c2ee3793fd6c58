// Client side of the indexing transport. A subclass supplies the carrier
// (its largest message M and the exchange of one message); Send cuts a
// request longer than M into chunks (opcodes 24, 25, 26) and fetches a reply
// the server had to store (notice opcode 28, fetches with opcode 27).
//
// M must be larger than 20 bytes: every chunk carries at most M - 12 request
// bytes and every fetched piece at most M - 16 reply bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "isrdefs/isrdefs.h"
#include "indexwire/isrcsmsg.h"

class IsrCSSender {
public:
    virtual ~IsrCSSender() = default;
    IsrCSSender(const IsrCSSender&) = delete;
    IsrCSSender& operator=(const IsrCSSender&) = delete;

    // The carrier's largest message in bytes (0 or less: none usable).
    virtual int32_t GetMaxTransferSize() = 0;
    // A new sender of the same kind over the same carrier, owned by the caller.
    virtual IsrCSSender* Duplicate() = 0;

    // Sends the request and leaves `reply` reading the server's reply behind
    // its status word; returns that status, or a transport status:
    //   21  the carrier has no usable maximum (20 bytes or less),
    //   20  a reply too short for its status, token or notice, or a stored
    //       reply whose pieces do not add up,
    //    6  a fetch answered without data (also a failed transmission then),
    //   or the status of a failed Transmit / a server status of a chunk.
    // On any non-zero result the position of `reply` is not defined. A
    // fetched reply stays readable until the next one or until the sender is
    // destroyed.
    virtual IsrDefs::ISTAT Send(const IsrCSEncodeMsg* request, IsrCSDecodeMsg* reply);

    // Sends one message of at most M bytes; the reply bytes stay valid until
    // the next Transmit on this sender.
    virtual IsrDefs::ISTAT Transmit(const void* message, int32_t length, const void** reply,
                                    int32_t* replyLength) = 0;

protected:
    IsrCSSender() = default;

private:
    IsrDefs::ISTAT transmit_into(const IsrCSEncodeMsg& msg, IsrCSDecodeMsg* reply);
    IsrDefs::ISTAT send_chunked(const IsrCSEncodeMsg* request, int32_t max, IsrCSDecodeMsg* reply);
    IsrDefs::ISTAT fetch_stored(uint32_t handle, int32_t max, IsrCSDecodeMsg* reply);

    std::vector<uint8_t> reassembly_; // the last reply fetched from the storage
};
