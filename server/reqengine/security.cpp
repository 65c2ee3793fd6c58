// Peer accounts, administrators and the login check.
#include "reqengine/security.h"

#include "osglue/profile.h"
#include "peerdir/peerdir.h"
#include "reqengine/serverstate.h"
#include "vaultkeep/vaultkeep.h"

#include <pwd.h>
#include <string.h>
#include <strings.h>

#include <vector>

namespace orvl::reqengine {

namespace {

bool peer_is_admin(const SMPeerInfo& p) {
    if (!p.uid_known)
        return false;
    if (p.uid == 0)
        return true;
    const std::string name = AccountName(p.uid);
    return !name.empty() && NosIsAccountAdmin(name.c_str()) == 1;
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

} // namespace

std::string AccountName(uint32_t uid) {
    passwd pw;
    passwd* res = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) != 0 || !res)
        return {};
    return pw.pw_name;
}

bool SessionIsAdministrator(Call& c) {
    if (peer_is_admin(c.port.peer()))
        return true;
    const uint32_t user = SessionUser(c.client);
    std::vector<uint8_t> v;
    if (!user || !read_user_attr(user, OVAID_USER_ATTRIBUTES, &v) || v.empty())
        return false;
    return (v[0] & 1) != 0;
}

bool LoginAllowed(Call& c, uint32_t user) {
    const SMPeerInfo p = c.port.peer();
    if (!p.uid_known || peer_is_admin(p))
        return true;
    std::vector<uint8_t> v;
    if (!read_user_attr(user, OVAID_USER_NOS_NAME, &v))
        return false;
    const std::string name(reinterpret_cast<const char*>(v.data()),
                           strnlen(reinterpret_cast<const char*>(v.data()), v.size()));
    if (name.empty())
        return false;
    const int mode =
        ReadProfileInt("Orvella Network Services", "Server Mode", NOS_MODE_SHARED_USER);
    if (mode <= NOS_MODE_SHARED_USER && strcasecmp(name.c_str(), NOS_BUILTIN_USER) == 0)
        return true; // every account works as the built-in user in these modes
    return strcasecmp(name.c_str(), AccountName(p.uid).c_str()) == 0;
}

} // namespace orvl::reqengine
