// Test carrier feeding the server side of the transport directly.
#include "loopback_carrier.h"

namespace orvltest {

LoopbackCarrier::LoopbackCarrier(orvl::indexwire::ReplyStorage* storage,
                                 orvl::indexwire::SessionKey session, int32_t max,
                                 orvl::indexwire::RequestAnswer answer)
    : max_(max), storage_(storage), session_(session), answer_(std::move(answer)) {}

// The copy shares the reply storage, session, limit and answer function, but its sent list is
// empty and serverHandle, failAfter and replyLimit are back at their defaults, so settings changed
// on the original must be set again on the copy.
IsrCSSender* LoopbackCarrier::Duplicate() {
    return new LoopbackCarrier(storage_, session_, max_, answer_);
}

IsrDefs::ISTAT LoopbackCarrier::Transmit(const void* message, int32_t length, const void** reply,
                                         int32_t* replyLength) {
    *reply = nullptr;
    *replyLength = 0;
    if (length > max_)
        return IsrDefs::PARAMETER_ERROR;
    const auto* p = static_cast<const uint8_t*>(message);
    IsrCSDecodeMsg request(message, length);
    sent.push_back({request.opcode, length, std::vector<uint8_t>(p, p + length)});
    // The message is already recorded here, so a failing call counts too: with failAfter 2 the
    // first two calls go through and the third fails.
    if (failAfter >= 0 && static_cast<int>(sent.size()) > failAfter)
        return IsrDefs::CS_CONNECTION_FAILURE;
    orvl::indexwire::TransportContext context;
    context.storage = storage_;
    context.session = session_;
    context.handle = serverHandle;
    context.replyLimit = replyLimit < 0 ? max_ : replyLimit;
    IsrCSEncodeMsg out(IsrCSMsgHeader::kNoMessage, 0, 0);
    orvl::indexwire::TransportRespond(context, &request, &out, answer_);
    // The encoder dies on return, so its bytes move to a member; the caller's pointer holds until
    // the next Transmit or the carrier's end.
    reply_.assign(out.GetBuffer(), out.GetBuffer() + out.GetUsedDataSize());
    *reply = reply_.data();
    *replyLength = static_cast<int32_t>(reply_.size());
    return IsrDefs::OK_STATUS;
}

} // namespace orvltest
