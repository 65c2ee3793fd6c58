// dsalogin: the login front end of the client API.
//
// NuLogin picks the server (the one already used on this workstation, kept in
// crossproc's shared record, else the workstation's server connections with a
// selection dialog), logs in through DsaLoginHYL, checks the rights the
// program asks for and takes the matching permission. The library also sets
// up a new server database (NuInitializeDB), adds and deletes users with their
// folders and address-book entries, and finds well-known users, folders and
// address books.
//
// Dialogs are Qt widgets whose object names are the resource numbers. They
// need a display (or QT_QPA_PLATFORM); without one they fail as if cancelled.
// Every function runs on the caller's thread.
#pragma once

#include "dsa/dsa.h"
#include "peerdir/peerdir.h"

#include <stdint.h>

extern "C" {

// Login flags.
enum : uint16_t {
    NU_LOGIN_ADMIN = 1,     // administrator rights, permission 1 held until NuLogout
    NU_LOGIN_FAXCLERK = 2,  // fax-clerk rights, permission 2
    NU_LOGIN_LOCAL = 4,     // on the server's own machine: no shared state, no default server
    NU_LOGIN_NO_UNREACH = 8 // no message when the server can not be reached
};

// Results of NuLogin and NuSelectFromHYLServerDialog.
enum : uint16_t {
    NUERR_NULL_OUT = 1,
    NUERR_CANNOT_START = 2,
    NUERR_REFUSED = 4,
    NUERR_NO_MEMORY = 5,
    NUERR_NOS_FAILED = 6,
    NUERR_NO_RIGHTS = 10,
    NUERR_PERMISSION = 11,
    NUERR_UNREACHABLE = 12,
    NUERR_NOS_INFO = 14,
    NUERR_CANCELLED = 15,
    NUERR_USER_RECORD = 16,
    NUERR_SHUTTING_DOWN = 17,
};

// The login block handed out by NuLogin.
typedef struct NuLoginHandle {
    uint16_t signature; // DSA_SIG_NU_LOGIN while valid
    uint16_t flags;
    DsaPermission* permission;
} NuLoginHandle;

// One network connection: server name (64) and the user's network name.
typedef NosConnectionRecord NuConnectionEntry;

// Entries NuSelectFromHYLServerDialog's buffer holds; at most 63 are offered.
#define NU_MAX_CONNECTIONS 64

// Dialogs and controls (object names are these numbers in decimal).
enum : int {
    NU_IDD_LOGIN = 122,
    NU_IDI_LOGIN = 123,
    NU_IDD_SELECT = 124,
    NU_IDC_PASSWORD = 1106,
    NU_IDC_LOGIN_TEXT = 1105,
    NU_IDC_USER_NAME = 1107,
    NU_IDC_SERVER_LIST = 1108,
    NU_IDOK = 1,
    NU_IDCANCEL = 2,
};

uint16_t NuLogin(uint32_t* user_id, NuLoginHandle** out, uint16_t flags);
uint16_t NuLogout(NuLoginHandle* handle);

uint16_t NuSelectFromHYLServerDialog(const char* preferred, NuConnectionEntry* entries,
                                     uint32_t* chosen);
uint32_t NuSelectHYLServerDialog(NuConnectionEntry* entries, uint32_t count, uint32_t preselected,
                                 uint32_t* chosen);
uint32_t NuLoginNovellDialog(const char* server_name, char* user_name, uint32_t max_length,
                             uint32_t user_editable);

uint32_t NuInitializeDB(void);
uint32_t NuAddUser(const DsaUserRecord* record, uint32_t* user_id);
uint32_t NuDeleteUser(uint32_t user_id);
uint32_t NuGetUserByType(uint32_t user_type, uint32_t* user_id);
uint32_t NuGetUserFolderByType(uint32_t user_id, uint32_t folder_type, uint32_t* folder_id);
uint32_t NuGetTempTempFolder(uint32_t* folder_id);
uint32_t NuGetUserAddressBook(uint32_t user_id, uint32_t* book_id);
uint32_t NuGetPrivateAddressBook(uint32_t user_id, uint32_t* book_id);
uint32_t NuGetPublicAddressBook(uint32_t* book_id);
uint32_t NuInEdmsScope(uint32_t object_id, uint16_t* in_scope, uint32_t flags);

// The text of a string of this library; "" for an unknown number.
const char* NuLoadString(int id);

} // extern "C"
