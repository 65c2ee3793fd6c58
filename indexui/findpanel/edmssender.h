// EdmsSender: carries each encoded indexing request to the server with the
// client document API's DsaEdmsRequest and keeps the reply in its buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "indexwire/isrcssender.h"

namespace orvl::findpanel {

class EdmsSender : public IsrCSSender {
public:
    EdmsSender() = default;
    ~EdmsSender() override = default;

    // The connection's largest data block (DsaGetMaxTransferSize); 0 when
    // that call fails.
    int32_t GetMaxTransferSize() override;
    // A new sender with a buffer of the same size.
    IsrCSSender* Duplicate() override;
    // 4 when the request does not fit the buffer (nothing sent), 21 when
    // the client document API fails.
    IsrDefs::ISTAT Transmit(const void* message, int32_t length, const void** reply,
                            int32_t* replyLength) override;

private:
    std::vector<uint8_t> buffer_;
};

namespace testhooks {
// Messages handed to DsaEdmsRequest by every sender of the process.
int transmissions();
// The opcode of each message handed over, oldest first.
std::vector<int32_t> opcodes();
void reset_transmissions();
// Replaces DsaEdmsRequest for the tests of scripted replies (empty: the
// real call); answers 0 and fills the reply like the real call.
using Carrier = std::function<int(const void* request, uint16_t length, void* reply,
                                  uint16_t capacity, uint16_t* reply_length)>;
void set_carrier(Carrier carrier, uint16_t max_transfer);
} // namespace testhooks

} // namespace orvl::findpanel
