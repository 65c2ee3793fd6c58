// NW_ObjClient: the client-session object (class 1) a program logs in with.
#include "remotewrap/remotewrap.h"

// Login creates a session object and writes the client type into it, and Logout closes it; the
// destructor logs out before the base class gives up its connection.
NW_ObjClient::~NW_ObjClient() {
    if (logged_in_)
        Logout();
}

uint16_t NW_ObjClient::Login(uint32_t client_type) {
    uint16_t rc = OpenNew(OBJ_CLASS_CLIENT, 3, OBJ_OPEN_FLAGS_DEFAULT);
    if (rc != OBJ_OK)
        return rc;
    rc = WriteAttrDword(OVAID_CLIENT_TYPE, 0, client_type);
    if (rc != OBJ_OK) {
        // A session whose type could not be written is closed at once, so logged_in_ stays unset
        // by this call.
        Close();
        return rc;
    }
    logged_in_ = 1;
    return OBJ_OK;
}

uint16_t NW_ObjClient::Logout() {
    logged_in_ = 0;
    return Close();
}
