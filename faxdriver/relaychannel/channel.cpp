// Relay channels: establishing, writing, polling, reading and shutting.
#include "channelobj.h"
#include "slottable.h"

#include "corekit/byteorder.h"
#include "localsock/dgraminfo.h"
#include "localsock/localsock.h"
#include "msgbus/msgbus.h"
#include "osglue/boundary.h"
#include "osglue/sysclock.h"

#include <QCoreApplication>

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

using namespace orvl::relaychannel;

namespace {

// Carries messages between processes as single datagrams, with the slot table translating slot
// names into ports. FxDsEstablish makes a channel and, unless it is a send-only client, tries to
// give it a receive socket. FxDsWrite opens a short-lived client socket for one message,
// FxIsDataToBeRead polls the receive socket, and FxDsRead moves one accepted message into the
// channel, where the accessors find it until the next read, a release or FxDsShut. The channels of
// a process share the port counter and the record of the last message read.
constexpr uint16_t kFirstPort = 45000;
constexpr uint16_t kPortCount = 8000;
constexpr int64_t kFullSlotWaitMs = 1000;

const SockApi* api() {
    return LocalSockApi();
}

// The last message read by this process, shared by all its channels: a
// repeat of both MessageID and sender is a duplicate.
struct LastRead {
    // These defaults are not a usable record by themselves; the flag below tells whether a message
    // has been recorded yet.
    uint32_t message_id = 0;
    int32_t pid = 0;
    uint16_t port = 0;
    bool any = false;
};
// Guards g_last, so that comparing with the last message and recording the new one form one step
// when channels are read on different threads.
std::mutex g_last_mutex;
LastRead g_last;

// A datagram socket bound to a free relay port; -1 when none.
int bind_free_port(uint16_t* port) {
    // Starting from the process id spreads processes over the range: pid 1000 gives 131000, which
    // modulo 8000 is 3000, so its first try is port 48000. The counter moves on with each try, so
    // successive sockets of one process get different ports until the range wraps.
    static std::atomic<uint32_t> next{static_cast<uint32_t>(getpid()) * 131u};
    int s = api()->socket(SOCK_DGRAM);
    if (s < 0)
        return -1;
    for (int tries = 0; tries < kPortCount; ++tries) {
        uint16_t p = static_cast<uint16_t>(kFirstPort + next.fetch_add(1) % kPortCount);
        // A port still listed in the table is passed over even if it could be bound, because its
        // entry would then lead to the wrong socket.
        if (slottable::in_use(p))
            continue;
        if (api()->bind(s, SockAddr4{0, p}) == 0) {
            *port = p;
            return s;
        }
        // A port taken by someone else is worth another try; a different bind error would meet the
        // next port too, so the search ends. The port output is set on success alone.
        if (errno != EADDRINUSE)
            break;
    }
    api()->closesocket(s);
    return -1;
}

// MyCreateMailslot: a receive socket registered under `name`.
int MyCreateMailslot(const std::string& name, uint16_t* port) {
    int s = bind_free_port(port);
    if (s < 0) {
        detail::LogLine("MyCreateMailslot: no socket for " + name, true);
        return -1;
    }
    // Asked for before the name is registered, so that a writer who finds the slot cannot send
    // before sender details are requested. FxDsRead needs them for its account and duplicate
    // checks.
    localsock::enable_sender_credentials(s);
    if (!slottable::add(*port, 0, name)) {
        detail::LogLine("MyCreateMailslot: AddMailSlot failed for " + name);
        api()->closesocket(s);
        return -1;
    }
    return s;
}

void MyCloseHandle(int s, uint16_t port) {
    if (s < 0)
        return;
    // The table entry goes before the socket, so that the name does not lead writers to a port
    // that is already closed.
    slottable::remove(port);
    api()->closesocket(s);
}

// Sends one datagram; while the slot's queue is full, waits for room up to
// kFullSlotWaitMs of the process clock (the reader drains it), then gives up.
ssize_t send_waiting(int s, const std::vector<uint8_t>& frame, const SockPeer& to) {
    // Connecting fixes the destination, so the send calls in the loop need no address.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to.addr), to.length) != 0)
        return -1;
    const auto deadline = orvl::osglue::clock::deadline_after_ms(kFullSlotWaitMs);
    for (;;) {
        // The send itself does not block; a full queue comes back as EAGAIN, and the waiting is
        // left to the poll below, where the deadline can be kept.
        ssize_t n = ::send(s, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0 || (errno != EAGAIN && errno != EINTR))
            return n;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - orvl::osglue::clock::RealClock::now());
        if (left.count() <= 0)
            return -1;
        pollfd p{s, POLLOUT, 0};
        // Each wait is at most 50 ms and no longer than the time left, after which the send is
        // tried again whatever poll answered. With 20 ms left it waits 20 ms.
        poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)));
    }
}

bool live(const IPC_OBJ* ch) {
    return ch && ch->object_type == 1;
}

// Invalidates pointers from held_payload and the packet accessors. Clearing the flag matters as
// much as the bytes, since the accessors test it first.
void release(IPC_OBJ* ch) {
    ch->receive.clear();
    ch->holding = false;
    ch->message_length = 0;
    ch->payload_length = 0;
}

} // namespace

extern "C" {

IPC_OBJ* FxDsEstablish(uint32_t flags, const char* name) {
    detail::LogLine(std::string("FxDsEstablish ") + (name ? name : "(null)"));
    if (!name)
        return nullptr;
    auto ch = orvl::osglue::guarded([] { return std::make_unique<IPC_OBJ>(); },
                                    [] { return std::unique_ptr<IPC_OBJ>(); });
    if (!ch) {
        detail::LogLine("FxDsEstablish: out of memory");
        return nullptr;
    }
    // The id names a reply slot: the pause keeps ids of channels made one
    // after the other apart (the table makes them unique in any case).
    if ((flags & FXDS_CLIENT) && !(flags & FXDS_SEND_ONLY))
        orvl::osglue::clock::sleep_ms(1);
    // The first tick serves as the id and also starts the time-out period. The id is passed by
    // address to the table below, which may settle on another value.
    ch->channel_id = ch->last_activity = detail::tick();
    if (flags & FXDS_CLIENT) {
        // Checked before a socket is opened, so this early return has just the channel object to
        // free, which the unique_ptr does.
        if (!redirector_running()) {
            detail::prompt("The Orvella printer cannot process your document because the Orvella "
                           "Status Monitor is not open. \n\n Please start the Orvella Status "
                           "Monitor.\n");
            return nullptr;
        }
        ch->server_slot_name = std::string(kSlotPrefix) + name;
        if (!(flags & FXDS_SEND_ONLY)) {
            uint16_t port = 0;
            int s = bind_free_port(&port);
            if (s >= 0) {
                localsock::enable_sender_credentials(s);
                // A reply slot that cannot be made does not fail the call: the channel can still
                // write, its receive socket stays -1, and owns_slot answers false. A caller that
                // expects an answer has to check that.
                if (slottable::add_reply(port, &ch->channel_id, kSlotPrefix, ".SRV",
                                         &ch->reply_slot_name)) {
                    ch->hFile_MeAsAServer = s;
                    ch->server_port = port;
                } else {
                    detail::LogLine("FxDsEstablish: AddMailSlot failed for the reply slot");
                    api()->closesocket(s);
                }
            } else {
                detail::LogLine("FxDsEstablish: no socket for the reply slot", true);
            }
        }
        if ((flags & FXDS_NOTIFY) && QCoreApplication::instance())
            ch->redirector_window = orvl::msgbus::find_window(nullptr, kRedirectorTitle);
    } else if (flags & FXDS_SERVER) {
        ch->server_slot_name = std::string(kSlotPrefix) + name;
        ch->hFile_MeAsAServer = MyCreateMailslot(ch->server_slot_name, &ch->server_port);
    }
    ch->flags = flags;
    // Set last, because live() accepts the channel from here on. The caller now owns it and ends
    // it with FxDsShut.
    ch->object_type = 1;
    return ch.release();
}

int FxDsWrite(IPC_OBJ* ch, uint32_t length, const void* data) {
    if (!live(ch) || !(ch->flags & FXDS_CLIENT)) {
        detail::LogLine("FxDsWrite: not a live client channel");
        return 0;
    }
    if (length == 0 || length > kPacketSize || !data) {
        detail::LogLine("FxDsWrite: length " + std::to_string(length) + " refused");
        return 0;
    }
    // MyCreateFile: the slot's receive port, and a client socket of our own.
    const uint16_t slot_port = slottable::find_server(ch->server_slot_name);
    if (slot_port == 0) {
        detail::LogLine("FxDsWrite: no slot " + ch->server_slot_name);
        return 0;
    }
    uint16_t client_port = 0;
    ch->hFile_MeAsAClient = bind_free_port(&client_port);
    if (ch->hFile_MeAsAClient < 0) {
        detail::LogLine("FxDsWrite: no client socket", true);
        return 0;
    }
    // The client port takes a table entry of its own for the length of the write, so a full table
    // stops the write even though the server's slot exists.
    if (!slottable::add(client_port, slot_port, ch->server_slot_name)) {
        detail::LogLine("FxDsWrite: AddMailSlot failed (table full)");
        // Closed directly and not through MyCloseHandle, since there is no table entry to remove.
        api()->closesocket(ch->hFile_MeAsAClient);
        ch->hFile_MeAsAClient = -1;
        return 0;
    }
    // MyWriteFile: u16 L, u32 MessageID, payload, as one datagram.
    const uint32_t message_id = detail::tick();
    // Six header bytes precede the payload. A 724-byte request makes a frame of 730 bytes with L =
    // 728; an 8-byte error packet makes 14 bytes with L = 12. L counts the MessageID and payload
    // but not itself.
    std::vector<uint8_t> frame(6 + length);
    orvl::corekit::store_le16(frame, 0, static_cast<uint16_t>(length + 4));
    orvl::corekit::store_le32(frame, 2, message_id);
    std::memcpy(frame.data() + 6, data, length);
    SockPeer to;
    ssize_t sent = -1;
    if (api()->peer_of(SockAddr4{0, slot_port}, &to) == 0)
        sent = send_waiting(ch->hFile_MeAsAClient, frame, to);
    // Done before the result is examined, so that success and failure alike give back the socket
    // and the table entry.
    MyCloseHandle(ch->hFile_MeAsAClient, client_port);
    ch->hFile_MeAsAClient = -1;
    if (sent != static_cast<ssize_t>(frame.size())) {
        // EAGAIN: the slot holds all the unread messages it can take.
        detail::LogLine("FxDsWrite: send to " + ch->server_slot_name + " failed: ", true);
        return 0;
    }
    // Leaves out the two bytes of L: a full request reports 728. The notification carries this
    // same number.
    const int64_t written = sent - 2;
    char line[96];
    std::snprintf(line, sizeof(line), "FxDsWrite: MessageID %X, %u bytes, %lld written", message_id,
                  length, static_cast<long long>(written));
    detail::LogLine(line);
    ch->last_activity = detail::tick();
    // Sent after the datagram is queued, so the message is already there when the window hears of
    // it. The outcome is ignored because the write has succeeded by then.
    if ((ch->flags & FXDS_NOTIFY) && ch->redirector_window && QCoreApplication::instance()) {
        std::int64_t result = 0;
        orvl::msgbus::send(ch->redirector_window, kNotifyMsg, 0, written, 100, &result);
    }
    return 1;
}

// Answers 1 when a message waits, 0 when none does and -1 on a time-out. The socket is looked at
// first, so a waiting message wins over an expired period.
int FxIsDataToBeRead(IPC_OBJ* ch) {
    if (!live(ch))
        return 0;
    const bool send_only = (ch->flags & FXDS_CLIENT) && (ch->flags & FXDS_SEND_ONLY);
    if (!send_only && ch->hFile_MeAsAServer >= 0) {
        pollfd p{ch->hFile_MeAsAServer, POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN))
            return 1;
    }
    const uint32_t now = detail::tick();
    // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFF00 to 0x00000100 is 512
    // ms.
    if (now - ch->last_activity >= kSlotTimeoutMs) {
        detail::LogLine("FxIsDataToBeRead: time-out on " + ch->server_slot_name);
        // Restarts the period, so the time-out is reported once per 180 seconds and not on each
        // later poll.
        ch->last_activity = now;
        return -1;
    }
    return 0;
}

int FxDsRead(IPC_OBJ* ch) {
    if (!live(ch))
        return 0;
    // The old message goes first, so a read that finds nothing leaves the channel empty instead of
    // showing the previous request again.
    release(ch);
    // Returns 1 without a message, as an empty queue does below; callers tell the cases apart by
    // held_payload, not by the result.
    if (ch->hFile_MeAsAServer < 0)
        return 1;
    // The spare byte exposes oversized datagrams: one that fills all 731 bytes cannot match L + 2,
    // which is at most 730.
    uint8_t buffer[2 + kMaxFrameLength + 1];
    for (;;) {
        localsock::DgramSender from;
        ssize_t n =
            localsock::recvfrom_sender(ch->hFile_MeAsAServer, buffer, sizeof(buffer), &from);
        if (n < 0)
            return 1; // nothing waits
        const std::span<const uint8_t> bytes(buffer, sizeof(buffer));
        // L is read only when both its bytes arrived; otherwise the buffer holds nothing
        // meaningful and 0 makes the next test fail.
        const uint32_t length = n >= 2 ? orvl::corekit::load_le16(bytes, 0) : 0;
        if (n < 6 || length < 4 || length > kMaxFrameLength ||
            static_cast<size_t>(n) != length + 2u) {
            detail::LogLine("FxDsRead: malformed frame of " + std::to_string(n) + " bytes dropped");
            continue;
        }
        // Comes before the duplicate check, so a foreign frame cannot replace the record of the
        // last accepted message.
        if (from.uid != static_cast<uint32_t>(getuid())) {
            detail::LogLine("FxDsRead: frame of another account dropped");
            continue;
        }
        const uint32_t message_id = orvl::corekit::load_le32(bytes, 2);
        {
            std::lock_guard<std::mutex> guard(g_last_mutex);
            // The port is compared because two quick writes of one process can share a tick; their
            // client ports differ, so both are kept. One message is remembered, so a repeat after
            // another message has been read is accepted.
            if (g_last.any && g_last.message_id == message_id && g_last.pid == from.pid &&
                g_last.port == from.port) {
                char line[64];
                std::snprintf(line, sizeof(line), "FxDsRead: duplicate MessageID %X", message_id);
                detail::LogLine(line);
                continue;
            }
            g_last = LastRead{message_id, from.pid, from.port, true};
        }
        // Copies from the MessageID onwards, leaving out L. The payload therefore starts at offset
        // 4 of the held bytes, which the packet accessors rely on.
        ch->receive.assign(buffer + 2, buffer + 2 + length);
        ch->holding = true;
        ch->message_length = length;
        ch->payload_length = length - 4;
        return 1;
    }
}

// Accepts null. Packet blocks, field texts and slot names obtained from the channel end with it.
int FxDsShut(IPC_OBJ* ch) {
    if (!ch)
        return 1;
    MyCloseHandle(ch->hFile_MeAsAServer, ch->server_port);
    if (ch->hFile_MeAsAClient >= 0)
        api()->closesocket(ch->hFile_MeAsAClient);
    ch->object_type = 0;
    delete ch;
    return 1;
}

void FxDsReleaseReceive(IPC_OBJ* ch) {
    if (ch)
        release(ch);
}

} // extern "C"

namespace orvl::relaychannel {

uint32_t channel_id(const IPC_OBJ* ch) {
    return ch ? ch->channel_id : 0;
}
// Gives null, not an empty text, when there is no reply slot. The pointer belongs to the channel.
const char* reply_slot_name(const IPC_OBJ* ch) {
    return ch && !ch->reply_slot_name.empty() ? ch->reply_slot_name.c_str() : nullptr;
}
const char* server_slot_name(const IPC_OBJ* ch) {
    return ch && !ch->server_slot_name.empty() ? ch->server_slot_name.c_str() : nullptr;
}
bool owns_slot(const IPC_OBJ* ch) {
    return ch && ch->hFile_MeAsAServer >= 0;
}
int readiness_fd(const IPC_OBJ* ch) {
    return ch && ch->hFile_MeAsAServer >= 0 ? localsock::readiness_fd(ch->hFile_MeAsAServer) : -1;
}
// The length is written even when nothing is held, as 0, so a caller need not preset it.
const uint8_t* held_payload(const IPC_OBJ* ch, uint32_t* length) {
    if (length)
        *length = ch && ch->holding ? ch->payload_length : 0;
    return ch && ch->holding ? ch->receive.data() + 4 : nullptr;
}

} // namespace orvl::relaychannel
