// linkkeeper: the server's client sessions. It publishes the "Orvella Object
// API" service on sockline, makes a session for each accepted connection
// (up to Max Clients), keeps Max Requests + 1 receive buffers posted per
// session, hands every received frame to the request engine, sends the
// replies one at a time per session, drops idle sessions and, when a
// session ends, releases what requests tied to it (attached handles).
//
// A session stays allocated until the last request a worker holds has been
// handed back, so a worker never touches freed memory when a client leaves
// in the middle of a request.
//
// Settings, section "Session": "Session Check Interval" (seconds, 1),
// "Session Alive Interval" (seconds, 300; 0 switches the idle drop off),
// "Max Sessions Per Account" (16; 0 for no cap): connections of one peer
// account beyond it are refused, but for root, the server's own account
// and administrators of the machine; a peer whose account is not known
// counts once it proves an account's password (SMCountForAccount). A
// refused connection is a session
// marked over its cap (SMPeerInfo::over_cap) whose first request is
// answered with the refusal; it ends after that reply, or at the next idle
// check when it sends nothing. At most as many refused sessions as the cap
// wait for their answer at once; the others are closed unanswered.
#pragma once

#include <stdint.h>

// Results of the SM functions.
enum : uint16_t {
    SMR_OK = 0,
    SMR_BAD_FIRST = 1,    // bad first argument
    SMR_BAD_ARGUMENT = 2, // bad other argument
    SMR_NO_MEMORY = 3,
    SMR_SYNC_FAILED = 4, // a lock, queue or thread failed
    SMR_TRANSPORT = 9,   // transport failure
    SMR_SEND_LOCK = 11,  // send lock not had within 60000 ms
    SMR_NOTHING_TO_SEND = 12,
    SMR_TOO_MANY_SEGMENTS = 13,
    SMR_NO_SESSION = 14,
};

// Session states.
enum : uint16_t { SM_STATE_WATCHED = 1, SM_STATE_EXEMPT = 2 };

#define SM_SERVICE_NAME "Orvella Object API"

// One receive buffer of a session; between its arrival and SMSendReply or
// SMReleaseRequest it belongs to the request engine.
struct SMRequest;

// Called with each received request, on the transport's thread; false when
// the queue is full (the request is then handed back unanswered). A sink
// may also answer the request before it returns (short requests): the
// reply is then handed to the transport without waiting for it to go out.
typedef bool (*SMRequestSink)(SMRequest* request, void* context);
// Called with an attached value when its session ends.
typedef void (*SMHandleDropCallback)(uint32_t value);

// What the server knows of the process at the other end.
struct SMPeerInfo {
    bool uid_known = false; // the transport told the peer's user id
    uint32_t uid = 0;
    bool loopback = false; // a Unix socket or a 127.0.0.0/8 peer
    uint8_t ip[4] = {};    // the peer's IPv4 address (network order)
    // The account is root, the server's own or an administrator of this
    // machine; decided once, when the session is made.
    bool administrator = false;
    // The account held its cap of sessions when this one came: every
    // request is answered with a refusal and the session ends after it.
    bool over_cap = false;
};

uint16_t SMInitialize(SMRequestSink sink, void* context, uint16_t max_clients,
                      uint16_t max_requests);
uint16_t SMShutdown();

uint16_t SMGetRequestBfr(SMRequest* request, uint8_t** buffer, uint16_t* length);
uint16_t SMReleaseRequest(SMRequest* request);
// The buffer must stay valid until SMSendReply returns (the transport
// copies what it cannot send at once).
uint16_t SMAppendReply(SMRequest* request, const void* buffer, uint16_t length);
uint16_t SMSendReply(SMRequest* request);
uint16_t SMGetMaxPacketLen(SMRequest* request);
uint16_t SMNegoPacketLen(SMRequest* request, uint16_t wanted, uint16_t* granted);
// The number that names the session to the other modules (never 0 for a
// request, never reused).
uint32_t SMGetClientHandle(SMRequest* request);
uint16_t SMSetSessionWatchFlag(SMRequest* request, uint16_t state);
uint16_t SMAttachHandle(SMRequest* request, uint32_t value, SMHandleDropCallback dropped);
uint16_t SMRemoveHandle(SMRequest* request, uint32_t value);
uint16_t SMGetPeerInfo(SMRequest* request, SMPeerInfo* out);
// Marks the request's session as one of the server's own clients (the
// document router, the indexing monitor): it no longer counts against Max
// Clients, so every one of the Max Clients slots is left to workstations.
uint16_t SMSetOwnClient(SMRequest* request);
// The request's session proved the password of `account` (a peer whose
// account the transport could not tell): from now on it counts against
// that account's cap of sessions, together with the account's sessions of
// this machine. SMR_OK, also when the account has no cap (root, the
// server's own, the machine's administrators) or the session counts for it
// already; SMR_BAD_ARGUMENT when the account holds its cap (nothing is
// changed).
uint16_t SMCountForAccount(SMRequest* request, const char* account);
// True when no other request of the request's session is with the request
// engine (a request answered at once then keeps the session's order).
bool SMIsOnlyRequest(SMRequest* request);

// The port the service listens on (TCP, or the Unix socket's number in
// mode 0); 0 when it is not published.
uint16_t SMGetServicePort();
// Why the last SMInitialize could not listen: the port, the protocol and
// the system's cause ("port 40739 (TCP on 127.0.0.1): Address already in
// use"), cut to fit `size` bytes with its terminator; the full length, 0
// when the last start listened.
uint16_t SMGetStartFailure(char* text, uint16_t size);
// Number of live sessions.
uint16_t SMGetSessionCount();
