// Sending the server's user list to the device (device management, request
// bit 1): the names of the users under the root, sorted ignoring case.
#include "jobrunner/handlers.h"

#include "corekit/byteorder.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace orvl::jobrunner {

namespace {

enum : uint32_t {
    MPARMID_MNGMT_REQUEST_DONE = 500,
    MPARMID_MNGMT_USER_NAME = 510,
    DEV_MNGMT_USER_LIST = 1,
};

struct User {
    ObjectId id;
    char name[32]; // up to 31 characters
};

// The ids of the root's children of class 5.
std::vector<ObjectId> user_ids(OBJ_CONN_HANDLE conn, ObjectHandle root) {
    std::vector<ObjectId> ids;
    uint32_t en = 0;
    if (NW_OVObjBeginEnum(conn, root, OBJ_ENUM_CHILDREN, OBJ_CLASS_USER, 0, 0, 0, &en) != OBJ_OK)
        return ids;
    // The bound ends the loop even if the server never sets the end flag.
    for (int guard = 0; guard < 100000; ++guard) {
        uint8_t buf[256];
        uint16_t flags = 0, n = 0, size = 0;
        if (NW_OVObjReadEnum(conn, root, en, sizeof buf, &flags, nullptr, &n, &size, buf) != OBJ_OK)
            break;
        // `size` is the length of one entry and the id is its first four bytes. An entry must end
        // inside the buffer: with size 4, entry 63 ends at byte 256 and is the last one taken.
        for (uint16_t i = 0; i < n && size >= 4 && size_t(i + 1) * size <= sizeof buf; ++i) {
            ids.push_back(corekit::load_le32(buf, size_t(i) * size));
        }
        // Tested after the ids are stored, since the batch that carries the end flag can hold
        // entries too.
        if (flags & OBJ_ENUM_END)
            break;
    }
    NW_OVObjEndEnum(conn, root, en);
    return ids;
}

} // namespace

uint16_t SendUserList(MasterJob& m) {
    // The request is reported done before the server is asked, so the device gets this answer even
    // when the root cannot be opened and no names follow.
    MfdSetParam(m.mfd_job, MPARMID_MNGMT_REQUEST_DONE, DEV_MNGMT_USER_LIST, 0);
    ObjectHandle root = 0;
    const uint16_t rc = NW_OVObjOpenObject(m.conn, &root, 2, OBJ_CLASS_ROOT, OBJID_ROOT, 0, 1, 0);
    if (rc != OBJ_OK)
        return server_to_job(rc, 13);
    std::vector<User> users;
    users.reserve(20);
    for (ObjectId id : user_ids(m.conn, root)) {
        ObjectHandle h = 0;
        // A user who cannot be opened or has no string name is left out, and the others are still
        // sent.
        if (NW_OVObjOpenObject(m.conn, &h, 2, OBJ_CLASS_USER, id, 0, 1, 0) != OBJ_OK)
            continue;
        // At most 80 bytes are read into 81 zeroed ones, so the name is terminated whatever the
        // server returns.
        char name[81] = {};
        uint8_t type = 0;
        uint16_t len = 0;
        if (NW_OVObjReadAttribute(m.conn, h, OVAID_USER_NOS_NAME, 0, 80, &type, &len, name) ==
                OBJ_OK &&
            type == OV_TYPE_STRING) {
            User u{id, {}};
            // A name of 40 characters keeps its first 31, which leaves room for the terminating
            // zero.
            const size_t n = strnlen(name, sizeof u.name - 1); // cut to the record's field
            std::memcpy(u.name, name, n);
            u.name[n] = '\0';
            if (users.size() == users.capacity())
                users.reserve(users.size() + 20);
            users.push_back(u);
        }
        NW_OVObjCloseObject(m.conn, h);
    }
    NW_OVObjCloseObject(m.conn, root);
    // Stable, so names that differ only in case, such as "Anna" and "anna", stay in the server's
    // order.
    std::stable_sort(users.begin(), users.end(),
                     [](const User& a, const User& b) { return strcasecmp(a.name, b.name) < 0; });
    // The device is handed pointers into `users`, so the vector must not change until the loop is
    // over.
    for (const User& u : users)
        MfdSetParam(m.mfd_job, MPARMID_MNGMT_USER_NAME, reinterpret_cast<uintptr_t>(u.name), 0);
    // A null name closes the list; with no users it is the only name call made.
    MfdSetParam(m.mfd_job, MPARMID_MNGMT_USER_NAME, 0, 0);
    return 0;
}

} // namespace orvl::jobrunner
