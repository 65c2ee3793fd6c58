// EventFunc (opcode 19): registrations of the session with the event
// manager, their handles, and the query of fired registrations.
#include "corekit/byteorder.h"
#include "reqengine/handlers.h"
#include "reqengine/handletab.h"

#include "signalhub/signalhub.h"

#include <algorithm>

namespace orvl::reqengine {

namespace {

// Registers a session's events with the event manager, unregisters them and asks which have fired.
// OpEventFunc reads the function and a count, then passes both on. Registering puts each manager
// id into the shared handle table and gives the client the handle instead; unregistering and the
// end of a session go back from handle to id. Table entry, port attachment and manager
// registration belong together, so the code that removes one has to remove the others.
constexpr uint16_t kSpecSize = 10;

void drop_registration(uint32_t handle) {
    // Taking the entry decides who unregisters: if the handle was already taken elsewhere, nothing
    // is left to do here.
    std::optional<HandleEntry> e = handles().take_any(handle);
    if (!e)
        return;
    const uint32_t id = uint32_t(e->value);
    EMEventsUnRegister(1, &id);
}

void reply_words(Call& c, uint16_t status, const std::vector<uint32_t>& words) {
    // The count stands at 16 and the words start at 18, so three words make a reply of 30 bytes.
    std::vector<uint8_t> reply = BeginReply(uint16_t(18 + 4 * words.size()));
    corekit::store_le16(reply, 16, uint16_t(words.size()));
    for (size_t i = 0; i < words.size(); ++i)
        corekit::store_le32(reply, 18 + 4 * i, words[i]);
    FinishReply(c, status, reply);
}

void do_register(Call& c, uint16_t count) {
    if (uint32_t(20) + uint32_t(count) * kSpecSize > c.length) {
        SendStatusReply(c, ST_MALFORMED); // the list runs past the packet
        return;
    }
    std::vector<EMRegistrationSpec> specs(count);
    for (uint16_t i = 0; i < count; ++i) {
        // Each spec is packed into 10 bytes: a 16-bit word at 0 and 32-bit words at 2 and 6. Five
        // specs need a request of 70 bytes.
        const uint8_t* p = c.data + 20 + i * kSpecSize;
        specs[i] = {corekit::load_le16({p, 2}), corekit::load_le32({p, 6}, 2),
                    corekit::load_le32({p, 10}, 6)};
    }
    std::vector<uint32_t> ids(count);
    uint16_t n = 0;
    if (EMEventsRegister(c.client, count, specs.data(), &n, ids.data()) != EM_OK) {
        // Refused part way: what was made has no handle and would only
        // keep the events-pending bit set, so it goes again.
        if (n != 0)
            EMEventsUnRegister(std::min(n, count), ids.data());
        SendStatusReply(c, ST_EVENTS);
        return;
    }
    ids.resize(n);
    std::vector<uint32_t> made;
    for (uint32_t id : ids) {
        HandleEntry e;
        e.kind = HandleKind::Registration;
        e.owner = c.client;
        e.value = id;
        const uint32_t h = handles().add(e);
        // Registration is all or nothing. If the third of five ids gets no handle, the two handles
        // already made are taken back and detached, and all five ids are unregistered. The failing
        // handle was never attached, so it only leaves the table.
        if (h == 0 || c.port.attach(h, drop_registration) != 0) {
            if (h)
                handles().take_any(h);
            for (uint32_t m : made) {
                handles().take_any(m);
                c.port.remove(m);
            }
            EMEventsUnRegister(uint16_t(ids.size()), ids.data());
            SendStatusReply(c, ST_NO_HANDLE);
            return;
        }
        made.push_back(h);
    }
    reply_words(c, ST_OK, made);
}

void do_unregister(Call& c, uint16_t count) {
    if (uint32_t(20) + uint32_t(count) * 4 > c.length) {
        SendStatusReply(c, ST_MALFORMED);
        return;
    }
    uint16_t status = ST_OK;
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t h = c.u32(20 + 4 * i);
        std::optional<HandleEntry> e = handles().take(h, HandleKind::Registration, c.client);
        if (!e) {
            // A bad handle doesn't stop the list: the others are still unregistered and the last
            // failure is the status. A handle listed twice fails the second time, as the first
            // took it.
            status = ST_BAD_HANDLE;
            continue;
        }
        c.port.remove(h);
        const uint32_t id = uint32_t(e->value);
        if (EMEventsUnRegister(1, &id) != EM_OK)
            status = ST_EVENTS;
    }
    reply_words(c, status, {});
}

void do_query(Call& c, uint16_t count) {
    const uint16_t p = c.port.max_packet_len();
    // Four bytes a word after the 18-byte header: a packet of 1024 has room for 251 words.
    const uint16_t room = p > 18 ? uint16_t((p - 18) / 4) : 0;
    const uint16_t maximum = std::min(count, room);
    std::vector<uint32_t> words(maximum);
    uint16_t n = 0, collector = 0;
    if (EMEventsQuery(c.client, maximum, &n, words.data(), &collector) != EM_OK) {
        SendStatusReply(c, ST_EVENTS);
        return;
    }
    words.resize(std::min(n, maximum));
    // Without a collector the words are manager ids, which the client doesn't know, so they are
    // turned into its handles. With one they go out unchanged.
    if (!collector)
        for (uint32_t& w : words)
            w = handles().find_registration(c.client, w);
    reply_words(c, ST_OK, words);
}

} // namespace

void OpEventFunc(Call& c) {
    if (!GetRequestOfLength(c, 20))
        return;
    const uint16_t function = c.u16(16), count = c.u16(18);
    switch (function) {
    case 1:
        do_register(c, count);
        break;
    case 2:
        do_unregister(c, count);
        break;
    case 3:
        do_query(c, count);
        break;
    default:
        SendStatusReply(c, ST_MALFORMED);
    }
}

} // namespace orvl::reqengine
