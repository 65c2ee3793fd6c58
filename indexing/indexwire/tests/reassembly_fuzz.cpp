// Fuzz target: the server's reassembly of chunked requests and the fetches
// of stored replies. The input is a run of messages, each a session byte, a
// 16-bit little-endian length and that many bytes, answered in order by one
// reply storage; the first byte sets the reply size limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "indexwire/indexwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    orvl::indexwire::ReplyStorage storage;
    const int32_t limit = static_cast<int32_t>(data[0]) * 4;
    size_t pos = 1;
    auto echo = [](IsrCSDecodeMsg* request, IsrCSEncodeMsg* reply) {
        const void* rest = nullptr;
        int32_t n = 0;
        request->PopRawRestOfData(&rest, &n);
        reply->Push(0);
        reply->PushRawData(rest, n);
    };
    for (int count = 0; count < 256 && pos + 3 <= size; ++count) {
        uint8_t session = data[pos];
        size_t n = static_cast<size_t>(data[pos + 1]) | (static_cast<size_t>(data[pos + 2]) << 8);
        pos += 3;
        if (n > size - pos)
            n = size - pos;
        std::vector<uint8_t> message(data + pos, data + pos + n);
        pos += n;
        orvl::indexwire::TransportContext ctx{&storage, static_cast<uint64_t>(session % 4), 0,
                                              limit};
        IsrCSDecodeMsg request(message.empty() ? nullptr : message.data(), static_cast<int32_t>(n));
        IsrCSEncodeMsg reply(IsrCSMsgHeader::kNoMessage, 0, 0);
        orvl::indexwire::TransportRespond(ctx, &request, &reply, echo);
        // A parked reply leaves only the notice.
        if (limit > 20 && reply.GetUsedDataSize() > limit && request.opcode != 27)
            std::abort();
        IsrCSDecodeMsg back(reply.GetBuffer(), reply.GetUsedDataSize());
        if (back.opcode != request.opcode && back.opcode != 28 &&
            !(request.opcode == 26 && back.opcode != 26))
            std::abort();
    }
    return 0;
}
