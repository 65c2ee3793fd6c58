// sockline: the KVLN message transport of the object protocol.
//
// Whole messages ("frames") travel over TCP connections (Unix-domain sockets
// in server mode 0) between the client processes and the document server;
// the server's side also answers the UDP server probe. Transport threads
// (epoll loops, "Event Threads" of them, by default one per processor; in
// a process that establishes a service, up to 64) do the socket work. Each
// connection is served by one of them for its whole life, the least loaded
// when it is made; the listening and probe sockets are served by the first.
//
// Callbacks: connect, accept, drop and receive completions run on a
// transport thread; a send the socket takes whole completes on the thread
// that called NetSend, before NetSend returns; completions made by NetCancel,
// NetTerminateConnection, NetShutdown and by calls on a connection that is
// not connected run on the caller's thread (but on the connection's transport
// thread when the caller is itself inside a callback of a connection served
// by a later transport thread and the first is calling back just then, and
// for NetListen whenever that thread is calling back just then).
// The callbacks of one connection run one at a time, in order (a callback
// lock per transport thread, shared by the connections it serves, taken
// again freely by the thread holding it); callbacks of connections on
// different threads may run at the same time. No callback runs while the transport holds its own
// locks, so they may call any function here. They must not block waiting for transport work, and a
// caller must not hold a lock of its own around a Net* call that one of its callbacks also takes.
//
// All functions return a u16 code (NETERR_*), 0 for success, unless said
// otherwise. Before NetInitialize (and after the last NetShutdown) the calls
// do nothing and answer 0, but NetSend, NetListen and NetGetIPByConnHandle
// answer 1: no connection handle is live then.
//
// Settings, read from [Orvella Network Services]: "Server Mode" (0 local
// sockets), "Port" (40739), "Listen Addresses" (127.0.0.1), "Event Threads"
// (transport threads, 1 to 64; when absent, the number of processors, and
// 64 once a service is established, fewer where the loops' descriptors
// would take more than an eighth of the process's).
#pragma once

#include "corekit/intlist.h"

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Result codes.
enum : uint16_t {
    NET_OK = 0,
    NETERR_INVALID_CONN_HANDLE = 1,    // null handle or not a live connection
    NETERR_INVALID_PARAMETER = 2,      // missing callback, or a frame over the maximum
    NETERR_START_FAILED = 3,           // the transport thread or sockets could not start
    NETERR_SERVICE_IN_USE = 5,         // a service of that name is published already
    NETERR_SERVICE_NOT_IN_USE = 6,     // no service of that name to withdraw
    NETERR_OUT_OF_MEMORY = 8,          // no memory; NetConnectToService at 24 connections
    NETERR_INTERNAL_FAULT = 9,         // no single server; ByAddress at 24 connections
    NETERR_CONNECTION_TERMINATED = 10, // the connection is not connected
    NETERR_CANCEL_FAILED = 17,         // the block is not queued
    NETERR_NAME_TOO_LONG = 18,         // service name of 32 characters or more
    NETERR_NETWORK_FAILURE = 19,       // the listening sockets could not be set up
    NETERR_CONNECT_FAILURE = 20,       // the connect could not be started
};

enum : uint16_t {
    NET_MAX_CONNECTION_COUNT = 24, // outgoing connects are refused at this many connections
    NET_DEFAULT_PORT = 40739,
    NET_DEFAULT_MAX_PAYLOAD = 4096,
    NET_SERVICE_NAME_SIZE = 32,
};

// Block flags: both set while the block is queued or posted.
enum : uint16_t {
    NET_BCB_QUEUED = 0x0001,
    NET_BCB_POSTED = 0x0002,
};

// Block completion states.
enum : uint16_t {
    NET_BCB_PENDING = 0,
    NET_BCB_COMPLETED = 1,       // status 0
    NET_BCB_COMPLETED_ERROR = 2, // any other status
};

// Block statuses.
enum : uint16_t {
    NET_STATUS_OK = 0,
    NET_STATUS_TERMINATED = 10, // the connection closed or dropped
    NET_STATUS_CANCELLED = 22,  // taken back by NetCancel
};

// Connection states.
enum : uint8_t {
    NET_CONN_CONNECTING = 1,
    NET_CONN_CONNECTED = 3,
    NET_CONN_DROPPED = 4,
};

// The transport's connection handle.
typedef struct NetConnection NetConnection;
typedef struct BufferControlBlock BufferControlBlock;

typedef void (*NetConnectCallback)(NetConnection* connection); // null: the connect failed
typedef void (*NetAcceptCallback)(NetConnection* connection);
typedef void (*NetDropCallback)(NetConnection* connection);
typedef void (*NetCompletionCallback)(BufferControlBlock* block);

typedef struct NetSegment {
    void* data;
    uint16_t length;
} NetSegment;

// Caller-owned descriptor of one frame to send or to receive. The caller
// keeps the block and its segments alive until the block completes.
struct BufferControlBlock {
    ListEntry link;                 // used by the transport while queued
    uint16_t flags;                 // NET_BCB_QUEUED | NET_BCB_POSTED while queued
    uint16_t completion_state;      // NET_BCB_PENDING, _COMPLETED, _COMPLETED_ERROR
    uint16_t status;                // NET_STATUS_*
    NetCompletionCallback callback; // called with the block when it completes (may be null)
    uint16_t segment_count;         // 0 to 4
    uint32_t bytes_transferred;     // receive: payload bytes stored; send: frame length
    NetSegment segments[4];
    void* owner; // the caller's; never touched by the transport
};

// Starts the transport (reference counted).
uint16_t NetInitialize(void);
// The last call closes every connection and service and stops the thread.
uint16_t NetShutdown(void);

// Publishes a service (accept callback called on a transport thread with
// each accepted connection), or withdraws it when the callback is null.
uint16_t NetEstablishService(const char* name, NetAcceptCallback accept);
uint16_t NetEstablishServiceByName(const char* name, NetAcceptCallback accept);

// Connects to the first server of the network services' list (the name is
// not used). The connection reaches the caller through the callback only.
uint16_t NetConnectToService(const char* name, NetConnectCallback connected);
// Connects to the address part of a server-list entry: a u16 length (16)
// followed by a 16-byte IPv4 socket address (NosServerEntry from offset 48).
uint16_t NetConnectToServiceByAddress(NetConnectCallback connected, const void* address);

// Closes and frees a connection; queued blocks complete with status 10 on
// the calling thread; the drop callback is not called.
uint16_t NetTerminateConnection(NetConnection* connection);
// Called when the peer drops the connection; at once if it is dropped already.
uint16_t NetRegisterDropCallback(NetConnection* connection, NetDropCallback dropped);

// Largest payload of one frame on the connection (0 for a bad handle).
uint16_t NetGetMaxPacketLen(NetConnection* connection);
uint16_t NetSetMaxPacketLen(NetConnection* connection, uint16_t length);

// Sends the block's segments as one frame. 0: sent (the block has completed
// before the call returns), or queued behind earlier frames or a full socket
// with its remaining bytes copied (the segments may be reused at once; the
// block completes later on a transport thread). 10 when not connected
// (the block completed with 10), also when the peer has left 16 MiB of
// earlier frames unread: the connection is then dropped on the calling
// thread (drop callback included); 2 when the segments exceed the maximum
// payload (nothing sent, the block untouched); 9 when the socket failed (the
// block stays queued and completes with 10 when the drop follows).
uint16_t NetSend(NetConnection* connection, BufferControlBlock* block);
// Posts a block for the next frame; it completes on a transport thread
// with the payload stored in its segments in order and bytes_transferred
// set. A frame waits in the socket while no block is posted. A frame longer
// than the connection's maximum payload drops the connection; one longer
// than the posted segments fills them, completes the block and then drops
// the connection.
uint16_t NetListen(NetConnection* connection, BufferControlBlock* block);
// Waits for a block posted by NetListen without a completion callback, at
// most `timeout_ms` of the process clock (negative: without limit). When no
// other thread reads the connection and the block is the first posted, the
// frame is read on the calling thread (the transport thread keeps off the
// connection meanwhile); otherwise the transport thread fills it. Drop
// callbacks and completions of other blocks met on the way still run on the
// transport thread. Once a frame was taken so, later frames wait in the
// socket for the caller's next NetWaitBlock while only blocks without a
// callback are posted (a hang-up of the peer is still met by the transport
// thread, which then fills the posted blocks and drops the connection); a
// block posted with a callback, a wait that ends unfilled or a second waiter
// gives the reading back to the transport thread.
// 0 once the block has completed (its completion state and status tell how)
// or the time is up (the block is still posted, pending); 1 for a handle
// that is not live (a block posted there has completed); 2 for a block with
// a callback or one not posted on the connection.
uint16_t NetWaitBlock(NetConnection* connection, BufferControlBlock* block, int32_t timeout_ms);
// Takes a queued or posted block back; it completes with status 22.
uint16_t NetCancel(NetConnection* connection, BufferControlBlock* block);

// IPv4 addresses (4 bytes, network order) of the peer and the local end.
uint16_t NetGetIPByConnHandle(NetConnection* connection, uint8_t* peer, uint8_t* local);
// Does nothing; 0.
uint16_t NetCopyBcb(NetConnection* connection, BufferControlBlock* block);

// The port a published service listens on (useful with "Port" 0).
uint16_t NetGetServicePort(const char* name, uint16_t* port);
// The user id of the process at the other end of a local (mode 0) or
// loopback TCP connection, looked up on the first call and kept (later
// calls, also after a drop, give the same answer); 9 where the socket kind
// cannot tell or the connection was closed before the first call.
uint16_t NetGetPeerUid(NetConnection* connection, uint32_t* uid);

} // extern "C"
