// The server object (class 2): the attribute-store object "Server" with the
// shut-down state, the version texts, the roles, the login and the
// workstation records. Administrator attributes need an administrator; the
// records that other operations own cannot be written through it.
#include "reqengine/objrecord.h"
#include "reqengine/security.h"
#include "reqengine/serverstate.h"

#include "osglue/ovtime.h"
#include "remoteobj/attrids.h"
#include "signalhub/signalhub.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace orvl::reqengine {

namespace {

// Written only by the operations that own them: workstation records (102),
// login records (6004, 6005) and the server mode (6011).
bool owned_elsewhere(uint32_t attr) {
    return attr == OVAID_IP_ADDRESS || attr == OVAID_USER_ID || attr == OVAID_DEVICE_ID ||
           attr == kServerModeAttribute;
}

bool needs_administrator(uint32_t attr) {
    return attr == OVAID_SHUT_DOWN || attr == OVAID_ADMIN_ID || attr == OVAID_FAX_CLERK_ID;
}

// The attribute store's enumeration slots are shared by the whole process
// (20), and a begin that finds none waits up to a minute on its worker. One
// session may hold at most kEnumerationsPerSession through its server
// objects, and all sessions together kEnumerationsOfSessions (the rest stay
// for the server's own modules); a further begin is answered 0x8005 at
// once, so no client, nor a few together, can starve the others.
constexpr uint32_t kEnumerationsPerSession = 4;
constexpr uint32_t kEnumerationsOfSessions = 16;

struct SessionEnumerations {
    std::mutex mu;
    std::unordered_map<uint32_t, uint32_t> held; // session -> enumerations
    uint32_t total = 0;
};

SessionEnumerations& session_enumerations() {
    static SessionEnumerations s;
    return s;
}

bool take_enumeration(uint32_t session) {
    SessionEnumerations& s = session_enumerations();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.total >= kEnumerationsOfSessions)
        return false;
    uint32_t& n = s.held[session];
    if (n >= kEnumerationsPerSession)
        return false;
    ++n;
    ++s.total;
    return true;
}

void give_back_enumerations(uint32_t session, uint32_t count) {
    if (count == 0)
        return;
    SessionEnumerations& s = session_enumerations();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.held.find(session);
    if (it == s.held.end())
        return;
    const uint32_t given = std::min(count, it->second);
    s.total -= std::min(given, s.total);
    it->second -= given;
    if (it->second == 0)
        s.held.erase(it);
}

struct ServerRecord : ObjectRecord {
    ASHandle as = nullptr; // its own handle: closing it ends its enumerations
    bool referenced = false;
    uint32_t id = 0;
    uint32_t enumerations = 0; // begun through this record and not ended

    uint16_t release() {
        give_back_enumerations(owner, enumerations);
        enumerations = 0;
        uint16_t rc = ST_OK;
        if (referenced && EMCloseObject(id) != EM_OK)
            rc = ST_EVENTS;
        referenced = false;
        if (as)
            ASCloseObject(as);
        as = nullptr;
        return rc;
    }
    bool quick() const override { return true; }
    void Drop() override { release(); }
    uint16_t Close(Call&) override { return release(); }

    uint16_t WriteAttribute(Call& c, uint8_t operation, uint8_t type, uint32_t attr, uint32_t index,
                            uint16_t length, const uint8_t* value) override {
        if (owned_elsewhere(attr))
            return ST_WRITE_FAILED;
        if (needs_administrator(attr) && !SessionIsAdministrator(c))
            return ST_WRITE_FAILED;
        const uint16_t rc = operation == 3 ? ASDeleteAttribute(as, attr, index)
                                           : ASWriteAttribute(as, attr, index, type, length, value);
        if (rc != AS_OK)
            return ST_WRITE_FAILED;
        return SignalServerChanged();
    }
    uint16_t ReadAttribute(Call&, uint32_t attr, uint32_t index, uint16_t maximum, uint16_t* length,
                           uint8_t* type, uint8_t* buffer) override {
        if (attr == OVAID_CURRENT_DATE_TIME) {
            if (index != 0 || maximum == 0)
                return ST_MALFORMED;
            if (maximum < 16)
                return ST_READ_FAILED;
            const CUTime now = GetCurrentCUTime();
            OvDatetime dt{};
            ConvertToOvDatetime(&dt, &now);
            OvDatetimePack(&dt, buffer);
            *type = 5;
            *length = 16;
            return ST_OK;
        }
        if (attr == OVAID_IP_ADDRESS)
            FlushWorkstation(index); // its time is stored when it is read
        uint16_t len = 0;
        const uint16_t rc = ASReadAttribute(as, attr, index, maximum, type, &len, buffer);
        if (rc == AS_NOT_FOUND)
            return ST_NOT_FOUND;
        if (rc != AS_OK)
            return ST_READ_FAILED;
        *length = len > maximum ? maximum : len;
        return ST_OK;
    }
    uint16_t BeginEnum(Call&, uint8_t type, uint8_t value, uint16_t caller, uint32_t id_filter,
                       uint32_t index_filter, uintptr_t* token) override {
        if (!take_enumeration(owner))
            return ST_SERVER_FAILURE;
        ASEnum e = nullptr;
        if (ASObjBeginEnum(as, type, value, caller, id_filter, index_filter, &e) != AS_OK) {
            give_back_enumerations(owner, 1);
            return ST_SERVER_FAILURE;
        }
        ++enumerations;
        *token = reinterpret_cast<uintptr_t>(e);
        return ST_OK;
    }
    uint16_t EndEnum(uintptr_t token) override {
        if (ASObjEndEnum(as, reinterpret_cast<ASEnum>(token)) != AS_OK)
            return ST_SERVER_FAILURE;
        if (enumerations > 0) {
            --enumerations;
            give_back_enumerations(owner, 1);
        }
        return ST_OK;
    }
    uint16_t ReadEnum(uintptr_t token, uint16_t maximum, uint16_t* flags, uint16_t* word,
                      uint16_t* count, uint16_t* size, uint8_t* buffer) override {
        return ASObjReadEnum(as, reinterpret_cast<ASEnum>(token), maximum, flags, word, count, size,
                             buffer) == AS_OK
                   ? ST_OK
                   : ST_SERVER_FAILURE;
    }
};

} // namespace

uint16_t NewServerRecord(Call& c, uint32_t id, std::shared_ptr<ObjectRecord>* out) {
    auto r = std::make_shared<ServerRecord>();
    if (ASOpenObject(kServerObjectName, &r->as) != AS_OK)
        return ST_SERVER_FAILURE;
    if (EMOpenObject(id, 0, nullptr) != EM_OK) {
        ASCloseObject(r->as);
        r->as = nullptr;
        return ST_EVENTS;
    }
    r->referenced = true;
    r->id = id;
    r->owner = c.client;
    *out = r;
    return ST_OK;
}

} // namespace orvl::reqengine
