// Test carrier: a sender whose Transmit hands each message straight to the
// server side of the transport (reply storage, chunk handlers, parking) in
// the same process, with a small answer function standing in for the
// indexing server. Every transmitted message is recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "indexwire/indexwire.h"

namespace orvltest {

struct Sent {
    int32_t opcode;
    int32_t length;
    std::vector<uint8_t> bytes;
};

class LoopbackCarrier : public IsrCSSender {
public:
    LoopbackCarrier(orvl::indexwire::ReplyStorage* storage, orvl::indexwire::SessionKey session,
                    int32_t max, orvl::indexwire::RequestAnswer answer);

    int32_t GetMaxTransferSize() override { return max_; }
    IsrCSSender* Duplicate() override;
    IsrDefs::ISTAT Transmit(const void* message, int32_t length, const void** reply,
                            int32_t* replyLength) override;

    std::vector<Sent> sent;
    int32_t max_;
    uint32_t serverHandle = 0x51; // the handle the server puts in replies
    int failAfter = -1;           // Transmit fails (21) from this call on
    int32_t replyLimit = -1;      // the server's parking limit; -1: the carrier's maximum

private:
    orvl::indexwire::ReplyStorage* storage_;
    orvl::indexwire::SessionKey session_;
    orvl::indexwire::RequestAnswer answer_;
    std::vector<uint8_t> reply_;
};

} // namespace orvltest
