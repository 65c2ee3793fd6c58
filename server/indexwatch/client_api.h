// What the monitor asks of the client API (the well-known ids and the
// user's folder of a type) and of the server's event registrations. The
// client API plugs in behind ClientApi once it exists; until then the
// monitor answers these over its own connection (ObjectApiClient in
// monitor.h).
#pragma once

#include "remoteobj/objids.h"

#include <stdint.h>

namespace orvl::indexwatch {

// Selectors of DsaGetWellKnownId the monitor uses.
enum : uint32_t {
    WK_ROOT = 0,
    WK_SYSTEM_USER = 10,
    WK_SECOND_USER = 11,
};

// Folder type of the Public folder.
enum : uint16_t { FOLDER_PUBLIC = 5 };

class ClientApi {
public:
    virtual ~ClientApi() = default;
    // 0 with the id, or 1 for an unknown selector (id 0).
    virtual uint16_t DsaGetWellKnownId(uint32_t selector, ObjectId* id) = 0;
    // Non-zero when the user has a folder of that type.
    virtual int NuGetUserFolderByType(ObjectId user, uint16_t folder_type, ObjectId* folder) = 0;
};

// One collector registration: {kind 3, object, class}, its query and its
// removal. Results are 0 for success.
class EventCollector {
public:
    virtual ~EventCollector() = default;
    virtual uint16_t Register(ObjectId object, uint32_t cls, uint32_t* handle) = 0;
    // Up to `maximum` words: (object id, event bits) pairs.
    virtual uint16_t Query(uint16_t maximum, uint32_t* words, uint16_t* count) = 0;
    virtual uint16_t Unregister(uint32_t handle) = 0;
};

} // namespace orvl::indexwatch
