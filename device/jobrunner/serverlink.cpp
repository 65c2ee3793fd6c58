// The server side of the job loop: connecting, the device object, the
// settings left by setup, event registrations and disconnecting.
#include "corekit/byteorder.h"
#include "jobrunner/executor.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "remotewrap/remotewrap.h"

#include <cstring>
#include <strings.h>
#include <vector>

namespace orvl::jobrunner {

namespace clk = orvl::osglue::clock;

// ---- "Device" and server helpers -------------------------------------------

bool dev_read_u32(uint32_t id, uint32_t* value) {
    uint8_t b[4] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    if (ASReadAttribute(ex().dev_update, id, 0, 4, &type, &len, b) != AS_OK)
        return false;
    // Builds the value from the bytes that came, lowest first, so a shorter attribute works too:
    // the two bytes 0x34 0x12 give 0x1234. On a failed read *value is left as it was.
    uint32_t v = 0;
    for (int i = 0; i < len && i < 4; ++i)
        v |= uint32_t(b[i]) << (8 * i);
    *value = v;
    return true;
}

bool dev_read_text(uint32_t id, char* buffer, uint16_t size) {
    uint8_t type = 0;
    uint16_t len = 0;
    // Cleared first because callers such as connect_server ignore the result and only look whether
    // the first character is 0.
    std::memset(buffer, 0, size);
    if (ASReadAttribute(ex().dev_update, id, 0, size, &type, &len, buffer) != AS_OK)
        return false;
    // A value that fills the whole buffer may come without a terminator; its last byte is given up
    // for one. size must be at least 1.
    buffer[size - 1] = 0;
    return true;
}

// Stores the value as four little-endian bytes on any host, the form dev_read_u32 puts together
// again.
void dev_write_u32(uint32_t id, uint32_t value) {
    uint8_t b[4];
    corekit::store_le32(b, 0, value);
    ASWriteAttribute(ex().dev_update, id, 0, OV_TYPE_DWORD, 4, b);
}

// size counts the terminator, so at most size - 1 characters are kept and size must not be 0. The
// zero-filled buffer guarantees the end of a cut text. Only the used part is written: an empty
// text goes out as a single byte.
void dev_write_text(uint32_t id, const char* text, uint16_t size) {
    std::vector<char> buf(size, 0);
    std::strncpy(buf.data(), text, size - 1);
    ASWriteAttribute(ex().dev_update, id, 0, OV_TYPE_STRING, uint16_t(std::strlen(buf.data()) + 1),
                     buf.data());
}

// Works on the executor's current connection. Code on a job's thread has its own connection in the
// job record and uses the _on form with it.
uint16_t srv_read_u32(ObjectHandle h, uint32_t id, uint32_t index, uint32_t* value) {
    return srv_read_u32_on(ex().conn, h, id, index, value);
}

uint16_t srv_write_u32(ObjectHandle h, uint32_t id, uint32_t index, uint32_t value) {
    return srv_write_u32_on(ex().conn, h, id, index, value);
}

uint16_t srv_read_u32_on(OBJ_CONN_HANDLE c, ObjectHandle h, uint32_t id, uint32_t index,
                         uint32_t* value) {
    uint8_t b[4] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    const uint16_t rc = NW_OVObjReadAttribute(c, h, id, index, 4, &type, &len, b);
    if (rc != OBJ_OK)
        return rc;
    // Unlike dev_read_u32, this accepts no shorter value; any other length is a bad reply, and
    // *value stays unchanged.
    if (len != 4)
        return OBJERR_BAD_REPLY;
    *value = corekit::load_le32(b, 0);
    return OBJ_OK;
}

uint16_t srv_write_u32_on(OBJ_CONN_HANDLE c, ObjectHandle h, uint32_t id, uint32_t index,
                          uint32_t value) {
    uint8_t b[4];
    corekit::store_le32(b, 0, value);
    return NW_OVObjWriteAttribute(c, h, 1, OV_TYPE_DWORD, id, index, 4, b);
}

uint16_t srv_write_text(ObjectHandle h, uint32_t id, uint32_t index, const char* text) {
    return NW_OVObjWriteAttribute(ex().conn, h, 1, OV_TYPE_STRING, id, index,
                                  uint16_t(std::strlen(text) + 1), text);
}

namespace {

// Sets the caller's handle to 0, so dropping it a second time, or dropping one that was never
// opened, does nothing.
void drop(OBJ_CONN_HANDLE c, ObjectHandle& h) {
    if (h)
        NW_OVObjCloseObject(c, h);
    h = 0;
}

// Looks the name up in the network's server list, ignoring case, and connects to the first match.
// The lookup session is closed before the search, as the entries are already in the local list.
// server_name is set even if the connection then fails; connect_server clears it at its next try.
bool connect_named(const char* wanted, OBJ_CONN_HANDLE* c) {
    NosSession* nos = nullptr;
    if (NosInitialize(&nos) != 0)
        return false;
    std::vector<NosServerEntry> list(32);
    uint16_t count = 0;
    const uint16_t rc = NosGetServers(nos, list.data(), 32, &count);
    NosShutdown(nos);
    if (rc != 0)
        return false;
    // The second bound keeps the loop inside the 32 entries of the list should count report more.
    for (uint16_t i = 0; i < count && i < 32; ++i) {
        if (strcasecmp(list[i].name, wanted) == 0) {
            ex().server_name = list[i].name;
            return NW_OVObjConnectNamedServer(c, &list[i]) == OBJ_OK;
        }
    }
    return false;
}

// Connects to the default server first, because the list of servers is read over that connection.
// Without a wanted name this connection is kept, even when its own name can't be read.
bool connect_local(OBJ_CONN_HANDLE* c) {
    Executor& e = ex();
    if (NW_OVObjConnectServer(c) != OBJ_OK)
        return false;
    char wanted[48] = {};
    dev_read_text(OVAID_DEV_SERVER_WANTED, wanted, sizeof wanted);
    NosServerEntry entry{};
    if (wanted[0] == 0) {
        if (NW_OVObjGetServerByIndex(*c, 0, &entry) == OBJ_OK)
            e.server_name = entry.name;
        return true;
    }
    for (uint16_t i = 0;; ++i) {
        // The list ends at the first index that can't be read. The wanted server was not found
        // then, and the default connection is given up rather than used in its place.
        if (NW_OVObjGetServerByIndex(*c, i, &entry) != OBJ_OK) {
            NW_OVObjDisconnectServer(*c);
            *c = nullptr;
            return false;
        }
        if (strcasecmp(entry.name, wanted) != 0)
            continue;
        e.server_name = entry.name;
        // Index 0 is taken as the server already connected, so a match there keeps the connection.
        // For a later index it is replaced by a new connection made from the entry.
        if (i == 0)
            return true;
        NW_OVObjDisconnectServer(*c);
        *c = nullptr;
        return NW_OVObjConnectNamedServer(c, &entry) == OBJ_OK;
    }
}

// Time of the last server event; nothing depends on it.
std::atomic<uint64_t> g_last_event{0};
void on_event(OBJ_CONN_HANDLE) {
    g_last_event = clk::now_ms();
}

} // namespace

// Builds the connection and session in local variables and stores them in the executor only when
// every step has worked, so a failed try leaves no half-made connection in e.conn.
bool connect_server() {
    Executor& e = ex();
    OBJ_CONN_HANDLE c = nullptr;
    char network[48] = {};
    e.server_name.clear();
    dev_read_text(OVAID_DEV_NETWORK_SERVER, network, sizeof network);
    const bool ok = network[0] ? connect_named(network, &c) : connect_local(&c);
    if (!ok || !c)
        return false;
    ObjectHandle session = 0;
    const uint8_t one[4] = {1, 0, 0, 0};
    // These calls pass c themselves, since srv_write_u32 would use e.conn, which is not set yet.
    // If a step fails, the session is closed before the connection it belongs to.
    if (NW_OVObjOpenObject(c, &session, 1, OBJ_CLASS_CLIENT, 0, 0, 3, 4) != OBJ_OK ||
        NW_OVObjWriteAttribute(c, session, 1, OV_TYPE_DWORD, OVAID_CLIENT_TYPE, 0, 4, one) !=
            OBJ_OK ||
        OVObjNegoPacketLen(c) != OBJ_OK) {
        drop(c, session);
        NW_OVObjDisconnectServer(c);
        return false;
    }
    e.conn = c;
    e.session = session;
    return true;
}

namespace {

// The id of the first class-14 child of the root whose 1029 equals `mac`.
ObjectId find_device_object(const uint8_t mac[18]) {
    Executor& e = ex();
    ObjectHandle root = 0;
    if (NW_OVObjOpenObject(e.conn, &root, 2, OBJ_CLASS_ROOT, OBJID_ROOT, 0, 1, 0) != OBJ_OK)
        return 0;
    uint32_t en = 0;
    ObjectId found = 0;
    if (NW_OVObjBeginEnum(e.conn, root, OBJ_ENUM_CHILDREN, OBJ_CLASS_DEVICE, 0, 0, 0, &en) ==
        OBJ_OK) {
        // Each read brings a block of entries. The loop ends on a match, an error or the end flag,
        // and after 10000 blocks at the latest, should the end flag never come.
        for (int guard = 0; guard < 10000 && !found; ++guard) {
            uint8_t buf[256];
            uint16_t flags = 0, n = 0, size = 0;
            if (NW_OVObjReadEnum(e.conn, root, en, sizeof buf, &flags, nullptr, &n, &size, buf) !=
                OBJ_OK)
                break;
            // size is the length of one entry, whose first four bytes are the id. The last test
            // keeps the whole entry inside the buffer: with size 8, entry 31 ends at byte 256 and
            // entry 32 is not read. An entry shorter than an id ends the loop.
            for (uint16_t i = 0; i < n && size >= 4 && size_t(i + 1) * size <= sizeof buf; ++i) {
                const ObjectId id = corekit::load_le32(buf, size_t(i) * size);
                ObjectHandle h = 0;
                // A device object that can't be opened is skipped, so it doesn't end the search
                // for the others.
                if (NW_OVObjOpenObject(e.conn, &h, 2, OBJ_CLASS_DEVICE, id, 0, 1, 0) != OBJ_OK)
                    continue;
                uint8_t other[18] = {};
                uint8_t type = 0;
                uint16_t len = 0;
                if (NW_OVObjReadAttribute(e.conn, h, OVAID_MAC_ADDRESS, 0, 18, &type, &len,
                                          other) == OBJ_OK &&
                    len == 18 && std::memcmp(other, mac, 18) == 0)
                    found = id;
                NW_OVObjCloseObject(e.conn, h);
                if (found)
                    break;
            }
            // Tested after the entries, because the block that carries the end flag can hold
            // entries as well.
            if (flags & OBJ_ENUM_END)
                break;
        }
        NW_OVObjEndEnum(e.conn, root, en);
    }
    NW_OVObjCloseObject(e.conn, root);
    return found;
}

// Copies a text from "Device" to the server's device object, so e.device_object must already be
// set. An attribute that is missing or not a string is left out without an error.
void copy_text_to_server(uint32_t id) {
    Executor& e = ex();
    char text[256];
    uint8_t type = 0;
    uint16_t len = 0;
    if (ASReadAttribute(e.dev_update, id, 0, sizeof text, &type, &len, text) != AS_OK ||
        type != OV_TYPE_STRING)
        return;
    text[sizeof text - 1] = 0;
    srv_write_text(e.device_object, id, 0, text);
}

const char* const kInstallKeys[6] = {"ReceivedFaxes", "CoverPageCompany", "Prefix",
                                     "FaxHeading",    "FaxNumber",        "AnswerMode"};

// The settings come from one of two places. If setup left all six keys, they are written to the
// server's device object; otherwise, even if only one is missing, that object's values are used.
// Both ways end with the same six values written to "Device".
void sync_settings() {
    Executor& e = ex();
    char fax_number[33] = {}, heading[49] = {}, prefix[33] = {};
    uint32_t recv_on = 0, recv_off = 0, answer = 0;
    bool all = true;
    for (const char* k : kInstallKeys)
        all = all && ProfileKeyExist("InstallReg", k);
    if (all) {
        char received[49] = {}, company[49] = {};
        // Up to 48 or 32 characters: the sizes count the terminator.
        ReadProfileStr("InstallReg", "ReceivedFaxes", received, sizeof received, "");
        ReadProfileStr("InstallReg", "CoverPageCompany", company, sizeof company, "");
        ReadProfileStr("InstallReg", "Prefix", prefix, sizeof prefix, "");
        ReadProfileStr("InstallReg", "FaxHeading", heading, sizeof heading, "");
        ReadProfileStr("InstallReg", "FaxNumber", fax_number, sizeof fax_number, "");
        // A number; text that is none reads as 0, and a negative one (no
        // answer mode) is taken as 0 rather than wrapped to a huge mode.
        const int mode = ReadProfileInt("InstallReg", "AnswerMode", 0);
        answer = mode < 0 ? 0 : uint32_t(mode);
        // Removed once their values are in the local buffers. With the keys gone, the next
        // connection reads the settings back from the server, so setup's values don't overwrite
        // later changes there.
        for (const char* k : kInstallKeys)
            DeleteProfileKey("InstallReg", k);
        NW_ObjWriteRscString(e.conn, 5, 0, company);
        NW_ObjWriteRscString(e.conn, 6, 0, fax_number);
        // The comparison is exact, including case: "Local" gives 1 and any other text 0.
        recv_on = std::strcmp(received, "Local") == 0 ? 1 : 0;
        recv_off = 1;
        srv_write_u32(e.device_object, 11102, 0, recv_on);
        srv_write_u32(e.device_object, 11103, 0, recv_off);
        srv_write_text(e.device_object, 11006, 0, prefix);
        srv_write_text(e.device_object, 11004, 0, heading);
        srv_write_text(e.device_object, 11003, 0, fax_number);
        srv_write_u32(e.device_object, 11104, 0, answer);
    } else {
        uint16_t st[6] = {};
        auto text = [&](uint32_t id, char* buf, uint16_t size) -> uint16_t {
            uint8_t type = 0;
            uint16_t len = 0;
            const uint16_t rc =
                NW_OVObjReadAttribute(e.conn, e.device_object, id, 0, size, &type, &len, buf);
            // An attribute of the wrong type gets 0xFFFF, so the check below treats it like a
            // failed read.
            return rc != OBJ_OK ? rc : (type == OV_TYPE_STRING ? 0 : 0xFFFF);
        };
        auto num = [&](uint32_t id, uint32_t* v) -> uint16_t {
            uint8_t b[4] = {};
            uint8_t type = 0;
            uint16_t len = 0;
            const uint16_t rc =
                NW_OVObjReadAttribute(e.conn, e.device_object, id, 0, 4, &type, &len, b);
            if (rc != OBJ_OK)
                return rc;
            if (type != OV_TYPE_DWORD || len != 4)
                return 0xFFFF;
            *v = corekit::load_le32(b, 0);
            return 0;
        };
        st[0] = num(11102, &recv_on);
        st[1] = num(11103, &recv_off);
        st[2] = text(11006, prefix, sizeof prefix);
        st[3] = text(11004, heading, sizeof heading);
        st[4] = text(11003, fax_number, sizeof fax_number);
        st[5] = num(11104, &answer);
        // All six are read before the check, so the log shows each result. A single failure
        // returns before the writes below, and "Device" keeps its former values instead of a
        // mixture.
        for (uint16_t s : st) {
            if (s != 0) {
                LogPrintf(e.log, "    Failed to read attributes from the device object.\n");
                LogPrintf(e.log, "    sts1=%d, sts2=%d, sts3=%d, sts4=%d, sts5=%d, sts6=%d\n",
                          st[0], st[1], st[2], st[3], st[4], st[5]);
                return;
            }
        }
    }
    dev_write_u32(11102, recv_on);
    dev_write_u32(11103, recv_off);
    dev_write_text(11006, prefix, 33);
    dev_write_text(11004, heading, 49);
    dev_write_text(11003, fax_number, 33);
    dev_write_u32(11104, answer);
}

} // namespace

// Finds the server's device object by this device's MAC address or creates it, then links it to
// the session and fills it. It needs the connection and session from connect_server. On failure
// e.device_object is not set, and the functions that depend on it test for that.
void establish_device_object() {
    Executor& e = ex();
    uint8_t mac[18] = {};
    {
        uint8_t type = 0;
        uint16_t len = 0;
        uint8_t buf[18] = {};
        if (ASReadAttribute(e.dev_update, OVAID_MAC_ADDRESS, 0, 18, &type, &len, buf) == AS_OK &&
            type == OV_TYPE_STRUCT && len == 18)
            std::memcpy(mac, buf, 18);
    }
    ObjectHandle h = 0;
    const ObjectId existing = find_device_object(mac);
    if (existing) {
        if (NW_OVObjOpenObject(e.conn, &h, 2, OBJ_CLASS_DEVICE, existing, 0, 3, 4) != OBJ_OK)
            h = 0;
    } else if (NW_OVObjOpenObject(e.conn, &h, 1, OBJ_CLASS_DEVICE, 0, 0, 3, 4) == OBJ_OK) {
        // The address is written at once, since find_device_object recognises the object by it at
        // the next connection. If that fails, the new object is not used.
        if (NW_OVObjWriteAttribute(e.conn, h, 1, OV_TYPE_STRUCT, OVAID_MAC_ADDRESS, 0, 18, mac) !=
            OBJ_OK)
            drop(e.conn, h);
    } else {
        h = 0;
    }
    if (!h)
        return;
    ObjectId id = 0;
    // The id is entered in the session under itself as index; disconnect_server uses the same id
    // to take it out again.
    if (NW_OVObjGetId(e.conn, h, &id) != OBJ_OK ||
        srv_write_u32(e.session, OVAID_DEVICE_ID, id, id) != OBJ_OK) {
        drop(e.conn, h);
        return;
    }
    // The activity flags start cleared before a job can see the object, so
    // that the clearing never overwrites the mark of a job already running.
    srv_write_u32(h, OVAID_ACTIVITY_FLAGS, 0, 0);
    log_activity(0);
    // Must be set before the calls below: copy_text_to_server and sync_settings write through
    // e.device_object.
    e.device_object = h;
    e.device_object_id = id;
    copy_text_to_server(OVAID_GIVEN_NAME);
    copy_text_to_server(OVAID_COMMENTS);

    ObjectHandle server = 0;
    uint8_t when[16] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    // The server's time is passed on to "Device" as the 16 bytes it came in. A failure is only
    // logged, and the settings are still synchronised.
    if (NW_OVObjOpenObject(e.conn, &server, 2, OBJ_CLASS_SERVER, OBJID_SERVER, 0, 1, 0) == OBJ_OK &&
        NW_OVObjReadAttribute(e.conn, server, OVAID_CURRENT_DATE_TIME, 0, 16, &type, &len, when) ==
            OBJ_OK)
        ASWriteAttribute(e.dev_update, OVAID_DEV_SERVER_TIME, 0, OV_TYPE_STRUCT, 16, when);
    else
        LogPrintf(e.log, "    Failed to get server date/time.\n");
    drop(e.conn, server);
    sync_settings();
}

void register_events() {
    Executor& e = ex();
    // The callback is set before the registration, so an event that arrives right after it already
    // has a receiver.
    NW_OVObjSetEventCallback(e.conn, on_event);
    OVObjEventKey keys[2] = {{2, OBJID_ROOT, OBJ_CLASS_USER}, {1, e.device_object_id, 0}};
    // Without a device object its id is 0, so the second key is left out and only the one for the
    // root is registered.
    const uint16_t count = e.device_object ? 2 : 1;
    uint16_t returned = 0;
    uint32_t handles[2] = {0, 0};
    if (NW_OVObjEventFunc(e.conn, 1, count, keys, &returned, handles) == OBJ_OK) {
        // Limited to the two handles there is room for; disconnect_server passes this count on
        // when it takes the registrations back.
        e.event_reg_count = returned > 2 ? 2 : returned;
        e.event_regs[0] = handles[0];
        e.event_regs[1] = handles[1];
        LogPrintf(e.log, "Registered for event notification.\n");
    } else {
        LogPrintf(e.log, "Failed to register for event notification.\n");
    }
}

void copy_country_id() {
    Executor& e = ex();
    uint32_t country = 0;
    if (!e.device_object || !dev_read_u32(OVAID_DEV_COUNTRY_CODE, &country))
        return;
    // The flag is set only when the server accepted the value, so a failed copy can be told from a
    // finished one and tried again. disconnect_server clears it, as a new connection may lead to
    // another server.
    if (srv_write_u32(e.device_object, OVAID_COUNTRY_ID, 0, country) == OBJ_OK)
        e.country_copied = true;
}

void disconnect_server() {
    Executor& e = ex();
    if (e.conn) {
        LogPrintf(e.log, "Disconnect from Server.\n");
        // Taken down in reverse: callback and registrations first, then the device id in the
        // session while that is still open, then the two objects, and last the connection that all
        // of these calls need.
        NW_OVObjSetEventCallback(e.conn, nullptr);
        if (e.event_reg_count) {
            uint16_t returned = 0;
            NW_OVObjEventFunc(e.conn, 2, e.event_reg_count, e.event_regs, &returned, nullptr);
        }
        if (e.device_object_id && e.session)
            NW_OVObjWriteAttribute(e.conn, e.session, 3, OV_TYPE_DWORD, OVAID_DEVICE_ID,
                                   e.device_object_id, 0, nullptr);
        drop(e.conn, e.device_object);
        drop(e.conn, e.session);
        NW_OVObjDisconnectServer(e.conn);
    }
    // Reset even when there was no connection, so a second call finds nothing left to close and
    // just reports the disconnected state to "Device" again.
    e.conn = nullptr;
    e.session = 0;
    e.device_object = 0;
    e.device_object_id = 0;
    e.event_reg_count = 0;
    e.event_regs[0] = e.event_regs[1] = 0;
    e.country_copied = false;
    e.server_name.clear();
    dev_write_u32(OVAID_DEV_CONNECTED, 2);
    dev_write_text(OVAID_DEV_SERVER_NAME, "", 48);
}

bool device_type_is_one() {
    uint8_t b[2] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    if (ASReadAttribute(ex().dev_update, OVAID_DEVICE_TYPE, 0, 2, &type, &len, b) != AS_OK)
        return false;
    // Reads two little-endian bytes, so 1 and 0 in that order count as one. A failed read has
    // already answered false.
    return corekit::load_le16(b, 0) == 1;
}

// Blocks until the server's reconnect byte reads 1, a read fails or a stop is requested. It
// returns at once if there is no connection or the server object can't be opened. The stop flag is
// looked at once per round, so a stop can take up to one tick to be noticed.
void wait_for_user_request(int64_t tick) {
    Executor& e = ex();
    LogPrintf(e.log, "WaitForUserRequest...\n");
    ObjectHandle server = 0;
    if (!e.conn ||
        NW_OVObjOpenObject(e.conn, &server, 2, OBJ_CLASS_SERVER, OBJID_SERVER, 0, 3, 0) != OBJ_OK)
        return;
    while (!e.stop_requested.load()) {
        uint8_t v = 0;
        uint8_t type = 0;
        uint16_t len = 0;
        if (NW_OVObjReadAttribute(e.conn, server, OVAID_SRV_RECONNECT, 0, 1, &type, &len, &v) !=
                OBJ_OK ||
            v == 1)
            break;
        LogPrintf(e.log, "  no reconnect request\n");
        clk::sleep_ms(tick);
    }
    const uint8_t zero = 0;
    // Cleared on every way out of the loop, so a request already answered doesn't end the next
    // wait at once.
    NW_OVObjWriteAttribute(e.conn, server, 1, OV_TYPE_BYTE, OVAID_SRV_RECONNECT, 0, 1, &zero);
    NW_OVObjCloseObject(e.conn, server);
}

} // namespace orvl::jobrunner
