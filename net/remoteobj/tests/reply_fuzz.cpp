// Feeds arbitrary bytes to the reply checks and decoders as if they had
// arrived for a request: the first byte picks the request, the rest is the
// reply frame's payload.
#include "remoteobj/wire.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

using namespace orvl::remoteobj::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t pick = data[0];
    const uint8_t* reply = data + 1;
    const uint32_t got = uint32_t(size - 1);
    // The fixed part lands in a reply buffer of 92 bytes, as in a request;
    // each decoder sees the bytes behind its own fixed reply length.
    std::vector<uint8_t> fixed(reply, reply + std::min<uint32_t>(got, kMaxFixedReply));
    fixed.resize(kMaxFixedReply, 0);
    auto behind = [&](uint32_t fixed_len) { return got > fixed_len ? got - fixed_len : 0u; };

    ReplyHeader h;
    uint16_t seq = uint16_t(pick * 257);
    uint16_t fixed_len = uint16_t(16 + pick % 77);
    check_reply(fixed.data(), got, fixed_len + 64u, fixed_len + 128u, seq, &h);
    if (got >= 16)
        check_reply(fixed.data(), got, got, got, orvl::corekit::load_le16(fixed, 8), &h);

    uint8_t type = 0;
    uint16_t a = 0, b = 0, c = 0, d = 0;
    parse_read_attribute(fixed.data(), behind(27), uint16_t(pick * 3), &type, &a);
    parse_read_data(fixed.data(), behind(20), uint16_t(pick * 5), &a, &b);
    parse_read_enum(fixed.data(), behind(24), uint16_t(pick * 7), &a, &b, &c, &d);
    parse_event_reply(fixed.data(), behind(18), uint16_t(pick % 11), uint16_t(1 + pick % 3), &a);
    parse_length_reply(fixed.data(), behind(18), &a);

    char name[17];
    copy_name(name, sizeof name, fixed.data() + 28, 64);
    if (strlen(name) >= sizeof name)
        __builtin_trap();
    std::vector<uint8_t> rest(reply + (got - behind(22)), reply + got);
    std::vector<char> text(rest.begin(), rest.end());
    text.resize(std::max<size_t>(text.size(), 1));
    terminate_text(text.data(), text.size(), rest.size());
    if (!memchr(text.data(), 0, text.size()))
        __builtin_trap();

    NosServerEntry entry;
    decode_server_entry(fixed.data() + 16, &entry);
    if (!memchr(entry.name, 0, sizeof entry.name))
        __builtin_trap();

    // Multi-attribute reply items against descriptors with small buffers.
    uint8_t values[4][8];
    uint8_t status[4];
    uint16_t lengths[4];
    OVObjReadItem items[5] = {};
    for (int i = 0; i < 4; ++i) {
        items[i].attribute = uint32_t(100 + i);
        items[i].flags = uint8_t((pick >> i) & 1);
        items[i].size = uint16_t(1 + i * 2);
        items[i].status = &status[i];
        items[i].length = &lengths[i];
        items[i].value = values[i];
    }
    ReadDelivery delivery;
    uint16_t returned = orvl::corekit::load_le16(fixed, 20);
    deliver_read_items(rest.data(), uint32_t(rest.size()), returned, items, 0, 4, &delivery);
    for (size_t i = 0; i < delivery.answered; ++i) {
        if (lengths[i] > items[i].size)
            __builtin_trap();
    }
    return 0;
}
