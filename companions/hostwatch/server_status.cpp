// Reading the Server object's status and composing the lines of the view.
#include "hostwatch/server_status.h"

#include "corekit/byteorder.h"
#include "remoteobj/objids.h"
#include "widgetkit/widgetkit.h"

#include <map>

namespace orvl::hostwatch {

namespace {

// "Attribute does not exist", from the server object and stored objects.
bool absent(uint16_t rc) {
    return rc == 32788 || rc == 19;
}

// Stops at the first zero byte, at len or at the buffer's size, whichever comes first, so a value
// without a closing zero stays within the buffer. The bytes "anna" and a zero with len 5 give four
// characters.
std::string text_of(const uint8_t* buf, uint16_t len, uint16_t size) {
    size_t n = 0;
    const size_t most = len < size ? len : size;
    while (n < most && buf[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(buf), n);
}

// Attribute 1014 or 2000 of an object opened by id; "" when unreadable.
std::string object_name(OBJ_CONN_HANDLE c, uint32_t id, uint8_t cls, uint32_t attr) {
    ObjectHandle h = 0;
    // An object that cannot be opened yields an empty name, not an error, so the caller still
    // lists and counts its entry.
    if (NW_OVObjOpenObject(c, &h, 2, cls, id, 0, 1, 0) != OBJ_OK)
        return {};
    uint8_t buf[256] = {};
    uint16_t len = 0;
    std::string name;
    if (NW_OVObjReadAttribute(c, h, attr, 0, sizeof buf, nullptr, &len, buf) == OBJ_OK)
        name = text_of(buf, len, sizeof buf);
    // Reached whether or not the read worked, so the handle is not left open.
    NW_OVObjCloseObject(c, h);
    return name;
}

// The instances of a login-record attribute (6004 users, 6005 devices).
uint16_t read_records(OBJ_CONN_HANDLE c, ObjectHandle server, uint32_t attr, uint8_t cls,
                      uint32_t name_attr, std::vector<StatusEntry>* out) {
    // The old entries go first; a failure further on can leave a partly filled list, which
    // ReadServerStatus then clears.
    out->clear();
    uint32_t e = 0;
    uint16_t rc = NW_OVObjBeginEnum(c, server, OBJ_ENUM_BY_KEY, 0, 4, attr, 0, &e);
    // A server without this attribute has no such records: success with an empty list, which the
    // caller counts as 0.
    if (rc != OBJ_OK)
        return absent(rc) ? 0 : rc;
    // The bound ends the loop even if the end flag never arrives.
    for (int guard = 0; guard < 100000; ++guard) {
        uint8_t key[12] = {};
        uint16_t flags = 0, n = 0;
        rc = NW_OVObjReadEnum(c, server, e, sizeof key, &flags, nullptr, &n, nullptr, key);
        if (rc != OBJ_OK)
            break;
        if (n >= 1) {
            // The instance id is the last four of the key's 12 bytes, low byte first. It names
            // both the record and the user or device object.
            const uint32_t id = corekit::load_le32(key, 8);
            uint8_t value[256] = {};
            uint16_t len = 0;
            // The enumeration was asked for keys alone, so the record itself takes a second read.
            const uint16_t r =
                NW_OVObjReadAttribute(c, server, attr, id, sizeof value, nullptr, &len, value);
            if (r == OBJ_OK) {
                StatusEntry entry;
                entry.id = id;
                entry.when = LoginRecordWhen(value, len);
                entry.name = object_name(c, id, cls, name_attr);
                // A record that is gone by the time of this second read, as after a logout in
                // between, is skipped. Other errors end the loop and are handed to the caller
                // through rc.
                out->push_back(std::move(entry));
            } else if (!absent(r)) {
                rc = r;
                break;
            }
        }
        // Tested after the record is handled, because the flag can come together with the last
        // key.
        if (flags & OBJ_ENUM_END)
            break;
    }
    // Runs after errors as well, so a begun enumeration is ended. An error from the loop takes
    // precedence over the one from ending it.
    const uint16_t end = NW_OVObjEndEnum(c, server, e);
    return rc != OBJ_OK ? rc : end;
}

// Three outcomes: the user's name, "None" when no one is set, or an empty text that the view shows
// as a failed read.
std::string role(OBJ_CONN_HANDLE c, ObjectHandle server, uint32_t attr, uint16_t* rc) {
    uint8_t v[4] = {};
    uint16_t len = 0;
    *rc = NW_OVObjReadAttribute(c, server, attr, 0, sizeof v, nullptr, &len, v);
    // Having no holder is a normal state, so the status is reset and the caller goes on to the
    // next item.
    if (absent(*rc)) {
        *rc = 0;
        return HostString(61217);
    }
    // A value of the wrong length also gives an empty text but leaves the status at OBJ_OK; the
    // view then shows the failure without stopping the refresh.
    if (*rc != OBJ_OK || len != 4)
        return {};
    return object_name(c, corekit::load_le32(v), OBJ_CLASS_USER, 2000);
}

} // namespace

// The packed date-time takes 16 bytes, and 6 + 16 = 22. With 21 bytes its last byte would lie
// outside the value, so the result keeps month 0.
OvDatetime LoginRecordWhen(const uint8_t* value, size_t len) {
    OvDatetime when{};
    // The date-time sits at offset 6 of a whole record only.
    if (value && len >= 22)
        OvDatetimeUnpack(value + 6, &when);
    return when;
}

std::string HostString(int id) {
    // Built once, on the first call. The callers replace the placeholders in 61213 and 61226 by
    // searching for them, so those texts must keep them.
    static const std::map<int, const char*> t = {
        {61206, "Failed to open object API.  There is probably a missing DLL or .INI file."},
        {61207, "Failed to register for events.  There is probably a missing DLL or .INI file."},
        {61208, "Running since "},
        {61209, "Faild to read information from server."},
        {61210, "NID:"},
        {61211, "connected since "},
        {61212, "Not connected."},
        {61213, "Version: %s"},
        {61214, "Number of logged-in users: "},
        {61216, "Current users:"},
        {61217, "None"},
        {61218, "Current administrator:"},
        {61219, "Current fax clerk         :"},
        {61220, "Shut down Quaddle server?"},
        {61221, "Users are logged-in. Shut down Quaddle server anyway?"},
        {61222, "Quaddle Server status screen has lost communication with the server. The "
                "application will now exit."},
        {61224, "Server cannot be shut down from Quaddle Server Status Screen.\nPlease shut down "
                "the server manually."},
        {61226, "Internal Quaddle server error(%d)-failed to read %s. Please shut down the Quaddle "
                "server and try again."},
        {61227, "Start time"},
        {61228, "NID"},
        {61229, "Version"},
        {61231, "Users"},
        {61232, "Administrator"},
        {61233, "Fax Clerk"},
    };
    auto it = t.find(id);
    // An unknown id gives an empty text.
    return it == t.end() ? std::string() : it->second;
}

// Reads in a fixed order and returns at the first real failure, so a refresh can mix new and old
// items: when the devices fail, the start time is new while version, users and roles are from the
// last good read. Missing attributes do not count as failures.
ReadFailure ReadServerStatus(OBJ_CONN_HANDLE c, ObjectHandle server, ServerStatus* s) {
    uint8_t buf[256] = {};
    uint16_t len = 0;
    // 1. Start time.
    uint16_t rc = NW_OVObjReadAttribute(c, server, 1008, 0, sizeof buf, nullptr, &len, buf);
    // Cleared before the status is looked at, so a failed, missing or short value shows as no date
    // instead of the previous one.
    s->start = OvDatetime{};
    if (rc == OBJ_OK && len >= 16)
        OvDatetimeUnpack(buf, &s->start);
    if (rc != OBJ_OK && !absent(rc))
        return {61227, rc};
    // 2. Devices.
    rc = read_records(c, server, 6005, OBJ_CLASS_DEVICE, 1014, &s->devices);
    if (rc != OBJ_OK) {
        s->devices.clear();
        // -1 keeps "could not be read" apart from 0, "none connected"; StatusLines words the two
        // differently.
        s->device_count = -1;
        return {61228, rc};
    }
    s->device_count = int(s->devices.size());
    // 3. Version.
    rc = NW_OVObjReadAttribute(c, server, 6000, 0, sizeof buf, nullptr, &len, buf);
    // A missing version attribute leaves an empty text and the reading goes on.
    s->version = rc == OBJ_OK ? text_of(buf, len, sizeof buf) : std::string();
    if (rc != OBJ_OK && !absent(rc))
        return {61229, rc};
    // 4. Users.
    rc = read_records(c, server, 6004, OBJ_CLASS_USER, 2000, &s->users);
    if (rc != OBJ_OK) {
        s->users.clear();
        s->user_count = -1;
        return {61231, rc};
    }
    s->user_count = int(s->users.size());
    // 5 and 6. Roles.
    s->administrator = role(c, server, 6006, &rc);
    if (rc != OBJ_OK)
        return {61232, rc};
    s->fax_clerk = role(c, server, 6007, &rc);
    if (rc != OBJ_OK)
        return {61233, rc};
    return {};
}

std::string FormatWhen(const OvDatetime& when) {
    // Month 0 marks a date that was never filled in, so it must not reach the conversion.
    if (when.month == 0)
        return {};
    char out[UI_FORMAT_TIME_SIZE] = {};
    UIFormatTime(out, ConvertToCUTime(&when));
    return out;
}

// Index 0 holds start time and version, and blank lines separate the items. With up to one device
// the user count is at index 4; each further device adds two lines, so three devices move it to
// index 8.
std::vector<std::string> StatusLines(const ServerStatus& s, const DrawOptions& o) {
    std::vector<std::string> lines;
    const std::string failed = HostString(61209);
    std::string first =
        HostString(61208) + " : " + (s.start.month != 0 ? FormatWhen(s.start) : failed);
    std::string version = HostString(61213);
    version.replace(version.find("%s"), 2, o.version_setting);
    // With setting "5.1" and server version "5.2" this reads "Version: 5.1 5.2". Without a server
    // version the failure text replaces the label and the setting as well.
    if (o.server_version)
        version = s.version.empty() ? failed : version + " " + s.version;
    lines.push_back(first + "    " + version);
    lines.push_back("");
    if (s.device_count == 0) {
        lines.push_back(HostString(61210) + " " + HostString(61212));
    } else if (s.device_count < 0) {
        lines.push_back(HostString(61210) + " " + failed);
    } else {
        for (size_t i = 0; i < s.devices.size(); ++i) {
            // The blank line goes between devices, not before the first.
            if (i)
                lines.push_back("");
            const StatusEntry& d = s.devices[i];
            lines.push_back(HostString(61210) + " " + d.name + " " + HostString(61211) + " " +
                            FormatWhen(d.when));
        }
    }
    lines.push_back("");
    // The string ends in its own blank.
    lines.push_back(HostString(61214) + (s.user_count < 0 ? failed : std::to_string(s.user_count)));
    lines.push_back("");
    lines.push_back(HostString(61218) + " " + (s.administrator.empty() ? failed : s.administrator));
    lines.push_back("");
    lines.push_back(HostString(61219) + " " + (s.fax_clerk.empty() ? failed : s.fax_clerk));
    lines.push_back("");
    // A count of -1 takes the "None" branch too; the failure itself is told by the count line
    // above.
    if (s.user_count > 0) {
        lines.push_back(HostString(61216));
        lines.push_back("");
        // The blank, tab and blank form a marker that Draw widens to four blanks. A user without a
        // date keeps the marker with nothing after it.
        for (const StatusEntry& u : s.users)
            lines.push_back(o.login_times ? u.name + " \t " + FormatWhen(u.when) : u.name);
    } else {
        lines.push_back(HostString(61216) + " " + HostString(61217));
    }
    return lines;
}

} // namespace orvl::hostwatch
