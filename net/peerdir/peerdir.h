// peerdir: the network services. Which document servers can be reached
// (configured servers and mounted "VANTOR_HYL" shares, each confirmed by the
// UDP server probe), which users exist (NSS), who is logged on and whether
// that user is an administrator (membership of an administrators' group),
// and the local host name. Share logins and share creation have no meaning
// on this platform: they answer success and leave a debug line.
//
// All functions return u16 codes (NOSERR_*), 0 for success.
//
// Settings, read from [Orvella Network Services]: "Server Mode" (1; above 3
// read as 1), "Port" (40739), "Listen Addresses" (127.0.0.1), "Servers"
// (host[:port] entries separated by commas, semicolons or blanks), "Admin
// Group" (group names; default the first of sudo, wheel, admin with members).
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

enum : uint16_t {
    NOS_OK = 0,
    NOSERR_BAD_PARAMETER = 1, // bad session or parameter
    NOSERR_START_FAILED = 2,
    NOSERR_NOT_INITIALIZED = 3,
    NOSERR_NO_MEMORY = 5,
    NOSERR_NOT_NT = 7,
    NOSERR_NO_LOCAL_ADDRESS = 8,
    NOSERR_NO_MORE_CONNECTIONS = 12,
    NOSERR_NO_MORE_USERS = 13,
    NOSERR_HOST_NAME = 14,
    NOSERR_SERVER_NOT_LISTED = 15,
    NOSERR_USER_QUERY = 16,
    NOSERR_NO_MORE_SERVERS = 18,
    NOSERR_LOGIN_FAILED = 19,
    NOSERR_LOGOUT_FAILED = 20,
};

// Server modes.
enum : uint16_t {
    NOS_MODE_LOCAL = 0,        // no network, local sockets, the local host only
    NOS_MODE_SHARED_USER = 1,  // network, every workstation works as "Orvella"
    NOS_MODE_SERVER_USERS = 2, // network with the users of the server PC
    NOS_MODE_DOMAIN_USERS = 3, // network with the users of the domain
};

#define NOS_SHARE_NAME "VANTOR_HYL"
#define NOS_BUILTIN_USER "Orvella"

// One server of the list as handed to callers and carried by the object
// protocol: name, u16 address length (16), and an IPv4 socket address (u16
// little-endian family 2, port and address in network order, 8 zero bytes).
#pragma pack(push, 1)
typedef struct NosServerEntry {
    char name[48];
    uint16_t address_length;
    uint8_t address[16];
} NosServerEntry;

typedef struct NosConnectionRecord {
    char display_name[64];
    char user_name[64];
    uint16_t connected;
} NosConnectionRecord;

typedef struct NosUserRecord {
    char user_name[64];
    uint32_t user_type; // 1 administrator, 0 other
} NosUserRecord;
#pragma pack(pop)

typedef struct NosSession NosSession;

uint16_t NosInitialize(NosSession** session);
uint16_t NosShutdown(NosSession* session);

uint16_t NosGetServers(NosSession* session, NosServerEntry* entries, uint16_t max_entries,
                       uint16_t* count);
uint16_t NosRefreshServerList(void);
// Names are written into 48-byte buffers.
uint16_t NosGetFirstServer(NosSession* session, char* name);
uint16_t NosGetNextServer(NosSession* session, char* name);
uint16_t NosGetFirstConnection(NosSession* session, NosConnectionRecord* record);
uint16_t NosGetNextConnection(NosSession* session, NosConnectionRecord* record);

// User names are written into 64-byte buffers.
uint16_t NosGetFirstUserName(NosSession* session, const char* server, char* user);
uint16_t NosGetNextUserName(NosSession* session, char* user);
uint16_t NosGetUserAttributes(NosSession* session, const char* server, const char* user,
                              NosUserRecord* record);

uint16_t NosLogin(NosSession* session, const char* server, const char* user, const char* password);
uint16_t NosLogOut(NosSession* session, const char* server);

// Writes 1 on Windows 9x, so always 0 here.
uint16_t NosGetServerVersion(NosSession* session, const void* reserved, uint16_t* version);
uint16_t NosGetLocalHostName(NosSession* session, char* buffer, uint16_t size);

uint16_t NosShareDirectory(NosSession* session, const char* directory, const char* share,
                           const char* remark);
uint16_t NosUnShareDirectory(NosSession* session, const char* share);
uint16_t NosMapShare(unsigned long reserved, void* window);

// 1 when the named account of this machine is an administrator (the
// superuser or a member of an administrators' group, as above), else 0.
int NosIsAccountAdmin(const char* account);

// Outputs are 64-byte buffers.
uint16_t NosIsUserLocalAdmin(NosSession* session, char* logon_server, char* user_name,
                             uint16_t* is_admin);
uint16_t NosGetDomainInfo(NosSession* session, char* logon_domain, char* logon_server,
                          char* user_name, char* local_host, uint16_t* is_controller,
                          uint16_t* is_admin);

// The 16-byte socket address of an entry from an IPv4 address and a port
// (host byte order), and back; decoding fails (0) for another family.
void NosEncodeSockAddr(uint32_t ip, uint16_t port, uint8_t out[16]);
int NosDecodeSockAddr(const uint8_t in[16], uint32_t* ip, uint16_t* port);

} // extern "C"
