// Peer accounts, administrators and the login check.
#include "reqengine/security.h"

#include "corekit/byteorder.h"
#include "osglue/profile.h"
#include "peerdir/accountname.h"
#include "peerdir/peerdir.h"
#include "reqengine/netlogin.h"
#include "reqengine/serverstate.h"
#include "vaultkeep/vaultkeep.h"

#include "remoteobj/attrids.h"
#include "remoteobj/objids.h"

#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <vector>

namespace orvl::reqengine {

namespace {

bool peer_is_admin(const SMPeerInfo& p) {
    return PeerIsAdministrator(p);
}

// Reads a stored user's attribute; false when it cannot be read.
bool read_user_attr(uint32_t user, uint32_t attr, std::vector<uint8_t>* value) {
    if (ObjIdClass(user) != OBJ_CLASS_USER)
        return false;
    StoreHandle h = nullptr;
    if (SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, OBJ_CLASS_USER, user, 0, SM_RIGHT_READ, 0) !=
        SM_OK)
        return false;
    value->assign(256, 0);
    uint8_t type = 0;
    uint16_t len = 0;
    const bool ok = SM_OVObjReadAttribute(nullptr, h, attr, 0, uint16_t(value->size() - 1), &type,
                                          &len, value->data()) == SM_OK;
    SM_OVObjCloseObject(nullptr, h);
    if (ok)
        value->resize(std::min<size_t>(len, value->size() - 1));
    return ok;
}

// The account a user object names (2000), "" when none or not a user.
std::string user_account(uint32_t user) {
    std::vector<uint8_t> v;
    if (!read_user_attr(user, OVAID_USER_NOS_NAME, &v))
        return "";
    return std::string(reinterpret_cast<const char*>(v.data()),
                       strnlen(reinterpret_cast<const char*>(v.data()), v.size()));
}

} // namespace

std::string AccountName(uint32_t uid) {
    return orvl::peerdir::account_name(uid);
}

bool PeerIsOwnProcess(const SMPeerInfo& p) {
    return p.uid_known && (p.uid == 0 || p.uid == uint32_t(geteuid()));
}

bool PeerIsAdministrator(const SMPeerInfo& p) {
    return p.uid_known && (PeerIsOwnProcess(p) || p.administrator);
}

bool LoginLendsRights(Call& c, uint32_t user) {
    const SMPeerInfo p = c.port.peer();
    if (peer_is_admin(p))
        return true;
    if (!user)
        return false;
    if (!p.uid_known)
        return SessionUserProved(c.client, user);
    const std::string name = user_account(user);
    return !name.empty() && name == AccountName(p.uid);
}

bool SessionIsAdministrator(Call& c) {
    if (peer_is_admin(c.port.peer()))
        return true;
    const uint32_t user = SessionUser(c.client);
    std::vector<uint8_t> v;
    if (!user || !read_user_attr(user, OVAID_USER_ATTRIBUTES, &v) || v.empty() || !(v[0] & 1))
        return false;
    return LoginLendsRights(c, user);
}

bool LoginAllowed(Call& c, uint32_t user, uint8_t operation, const uint8_t* value, uint16_t length,
                  bool* proved) {
    *proved = false;
    const SMPeerInfo p = c.port.peer();
    if (peer_is_admin(p))
        return true;
    if (!p.uid_known) {
        // A logout ends only what this session logged in.
        if (operation == 3)
            return SessionHasUser(c.client, user);
        const std::string name = user_account(user);
        if (name.empty())
            return false;
        const char* password = length > 4 ? reinterpret_cast<const char*>(value + 4) : nullptr;
        *proved = ProvePassword(p.ip, name, password, length > 4 ? length - 4u : 0u);
        // A proved account's sessions from afar count against its cap
        // with those of this machine.
        if (*proved && c.port.count_for_account(name.c_str()) != 0)
            *proved = false;
        return *proved;
    }
    const std::string name = user_account(user);
    if (name.empty())
        return false;
    const int mode =
        ReadProfileInt("Orvella Network Services", "Server Mode", NOS_MODE_SHARED_USER);
    if (mode <= NOS_MODE_SHARED_USER && strcasecmp(name.c_str(), NOS_BUILTIN_USER) == 0)
        return true; // every account works as the built-in user in these modes
    // Account names are compared exactly: "Bob" and "bob " are not "bob".
    return name == AccountName(p.uid);
}

} // namespace orvl::reqengine

namespace orvl::reqengine {

namespace {

// The first user above the object (the user itself for a user object); 0
// when none lies above it. Read from the store each time, never kept: the
// server's own jobs move objects outside the requests.
uint32_t owner_of(uint32_t id) {
    ObjectId owner = 0;
    return SM_OVObjGetOwner(nullptr, id, &owner) == SM_OK ? owner : 0;
}

// The user that made a job, document or log entry (1026), 0 when it names
// none or cannot be read.
uint32_t creator_of(uint32_t id) {
    StoreHandle h = nullptr;
    if (SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, id, 0, SM_RIGHT_READ, 0) != SM_OK)
        return 0;
    uint8_t v[4] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    const bool ok =
        SM_OVObjReadAttribute(nullptr, h, OVAID_CREATOR_ID, 0, sizeof v, &type, &len, v) == SM_OK &&
        len == 4;
    SM_OVObjCloseObject(nullptr, h);
    const uint32_t creator = ok ? corekit::load_le32({v, 4}) : 0;
    return ObjIdClass(creator) == OBJ_CLASS_USER ? creator : 0;
}

// Objects of the shared folders that one user made for itself: jobs and
// documents of the shared boxes and the fax-log entries.
bool made_by_one_user(uint8_t cls) {
    return cls == OBJ_CLASS_DOCUMENT || cls == OBJ_CLASS_LOG_ENTRY || cls == OBJ_CLASS_STREAM_JOB;
}

// The system user (type 1 in 2003), whose address book is the public one.
bool is_system_user(uint32_t user) {
    std::vector<uint8_t> v;
    return user && read_user_attr(user, OVAID_USER_TYPE, &v) && v.size() >= 4 &&
           corekit::load_le32({v.data(), 4}) == 1;
}

// A contact or group of the public book (`owner` is the first user above
// it); these are changed, made and deleted by administrators only.
bool public_book_entry(uint8_t cls, uint32_t owner) {
    return (cls == OBJ_CLASS_CONTACT || cls == OBJ_CLASS_GROUP) && is_system_user(owner);
}

} // namespace

uint16_t OpenAllowed(Call& c, uint8_t mode, uint8_t cls, uint32_t id, uint8_t access) {
    const SMPeerInfo peer = c.port.peer();
    if (peer_is_admin(peer))
        return ST_OK;
    // The class byte of an open by id is a hint: the id's own class counts.
    if (mode == SM_OPEN_BY_ID || cls == OBJ_CLASS_ANY || cls == OBJ_CLASS_COPY_SOURCE)
        cls = ObjIdClass(id);
    const bool reading = (access & ~SM_RIGHT_READ) == 0;
    const uint32_t user = SessionUser(c.client);
    if (mode == 3)
        return ST_WRITE_FAILED; // jobs are handed to the device side only
    if (cls == OBJ_CLASS_USER) {
        if (mode == SM_OPEN_BY_ID && reading)
            return ST_OK;
        if (mode == SM_OPEN_BY_ID && user && id == user &&
            (access & ~(SM_RIGHT_READ | SM_RIGHT_WRITE)) == 0 && LoginLendsRights(c, user))
            return ST_OK;
        return SessionIsAdministrator(c) ? ST_OK : ST_WRITE_FAILED;
    }
    if (!user)
        return mode == SM_OPEN_BY_ID && reading && id == OBJID_ROOT ? ST_OK : ST_WRITE_FAILED;
    if (mode != SM_OPEN_BY_ID)
        return ST_OK; // a new object belongs to whoever files it
    const uint32_t owner = owner_of(id);
    if (!reading && public_book_entry(cls, owner))
        return SessionIsAdministrator(c) ? ST_OK : ST_WRITE_FAILED;
    if (owner == user)
        return ST_OK;
    if (owner == 0 || owner == OBJID_USER_MAIN || owner == OBJID_USER_HOLD) {
        // Shared folders stay shared for reading; another user's job or log
        // entry in them is changed, stopped or deleted by that user or an
        // administrator only.
        if (reading || !made_by_one_user(cls))
            return ST_OK;
        const uint32_t creator = creator_of(id);
        if (creator == 0 || creator == user)
            return ST_OK;
    }
    return SessionIsAdministrator(c) ? ST_OK : ST_WRITE_FAILED;
}

uint16_t ParentAllowed(Call& c, uint32_t parent) {
    if (peer_is_admin(c.port.peer()))
        return ST_OK;
    const uint32_t user = SessionUser(c.client);
    const uint32_t owner = owner_of(parent);
    // The public book takes new entries from administrators only.
    const bool public_book = ObjIdClass(parent) == OBJ_CLASS_ADDRESS_BOOK && is_system_user(owner);
    if (user && !public_book &&
        (owner == 0 || owner == user || owner == OBJID_USER_MAIN || owner == OBJID_USER_HOLD))
        return ST_OK;
    return SessionIsAdministrator(c) ? ST_OK : ST_WRITE_FAILED;
}

uint16_t UserWriteAllowed(Call& c, uint32_t user, uint32_t attr) {
    if (SessionIsAdministrator(c))
        return ST_OK;
    if (user != SessionUser(c.client) || !LoginLendsRights(c, user))
        return ST_WRITE_FAILED;
    if (attr == OVAID_USER_NOS_NAME || attr == OVAID_USER_ATTRIBUTES || attr == OVAID_USER_TYPE)
        return ST_WRITE_FAILED;
    return ST_OK;
}

} // namespace orvl::reqengine
