// reqengine: the server's request engine. Requests that arrive on the
// sessions of linkkeeper are queued, taken by a pool of workers, serialised
// per workstation (client word), dispatched by opcode to their handlers and
// answered exactly once each; every reply tells whether events wait for the
// client. Short requests (reads of in-memory objects) of a session with
// nothing else outstanding, whose workstation is not busy, are answered on
// the transport's thread where they arrived, without the hand-off to a
// worker. It also starts and stops the server's core modules.
//
//   reqengine.h     start and stop, the dispatcher and the request port
//   status.h        the statuses of the object protocol (ObjApiStatus)
//
// Settings, section "Request Processing Subsystem": "Max Clients" (105),
// "Max Requests" (1), "Max Request Threads" (6).
#pragma once

#include "linkkeeper/linkkeeper.h"

#include <stdint.h>

// RPSInitialize results.
enum : uint16_t {
    RPS_OK = 0,
    RPS_CREATE_FAILED = 2,
    RPS_RUNNING = 3, // already running, or a module failed to start
    RPS_QUEUE_EXISTS = 4,
    RPS_THREAD_TIMEOUT = 5, // RPSShutdown: a thread did not end in time
};

uint16_t RPSInitialize();
uint16_t RPSShutdown();

namespace orvl::reqengine {

// The "Server" object's mode word (u16, from "Server Mode" at start): 0 or 1
// stand-alone, other values network.
inline constexpr uint32_t kServerModeAttribute = 6011;

// One request as the dispatcher sees it. The server's sessions provide it
// through linkkeeper; tests and the fuzz target provide their own.
class RequestPort {
public:
    virtual ~RequestPort() = default;
    // The received packet; false when there is none.
    virtual bool packet(const uint8_t** data, uint16_t* length) = 0;
    // Hands the buffer back without a reply.
    virtual void release() = 0;
    // Sends one reply frame and hands the buffer back.
    virtual uint16_t send(const uint8_t* reply, uint16_t length) = 0;
    virtual uint16_t max_packet_len() = 0;
    virtual uint16_t nego_packet_len(uint16_t wanted, uint16_t* granted) = 0;
    // The session's number (never 0).
    virtual uint32_t client() = 0;
    virtual uint16_t set_watch_flag(uint16_t state) = 0;
    virtual uint16_t attach(uint32_t value, SMHandleDropCallback dropped) = 0;
    virtual uint16_t remove(uint32_t value) = 0;
    virtual SMPeerInfo peer() = 0;
    // The session is one of the server's own clients: it does not count
    // against Max Clients.
    virtual uint16_t set_own_client() { return 0; }
    // The session proved the password of `account`: it counts against that
    // account's cap of sessions from now on. 0, or non-zero when the account
    // holds its cap already.
    virtual uint16_t count_for_account(const char* account) {
        (void)account;
        return 0;
    }
};

// Checks, serialises and answers one request (reqengine must be started,
// or the modules opened with StartModules for a port without sessions).
void DispatchRequest(RequestPort& port);
// Answers the request with ST_NO_MEMORY without allocating (a request
// there was no memory to queue); a packet without a valid header is handed
// back unanswered, as DispatchRequest does.
void DispatchNoMemory(RequestPort& port);
// Answers the request at once, on the calling thread, when it is a short
// one (it reads in-memory state only) and its workstation is not busy with
// another request; false when it must go the way of the queue (nothing was
// answered). The caller makes sure no earlier request of the same session
// is still waiting.
bool DispatchQuickRequest(RequestPort& port);

// The core modules without sessions and workers (the fuzz target and
// tests of the handlers); true when all started.
bool StartModules();
void StopModules();

} // namespace orvl::reqengine
