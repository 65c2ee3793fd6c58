// What the server status window reads of the Server object and the lines it
// draws and prints from it (no user interface here).
#pragma once

#include "osglue/ovtime.h"
#include "remoteobj/remoteobj.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvl::hostwatch {

// `CStatusEntry`: a device or user with its connection or login time.
struct StatusEntry {
    uint32_t id = 0;
    OvDatetime when{}; // month 0: no date
    std::string name;
};

struct ServerStatus {
    OvDatetime start{};
    std::vector<StatusEntry> devices;
    int device_count = 0; // -1 after a failed read
    std::string version;
    std::vector<StatusEntry> users;
    int user_count = 0; // -1 after a failed read
    std::string administrator = "None";
    std::string fax_clerk = "None";
};

// The step that failed, with its status (0 when every step succeeded).
struct ReadFailure {
    int step = 0; // string number of the item: 61227 .. 61233
    uint16_t status = 0;
};

// `ReadServerStatus` on the connection and the opened Server object. Items
// read before a failure are updated, later ones keep their values.
ReadFailure ReadServerStatus(OBJ_CONN_HANDLE c, ObjectHandle server, ServerStatus* s);

// The connection or login time of a 6004 or 6005 record of `len` bytes;
// month 0 (no date) for a record shorter than the 22 bytes that hold it.
OvDatetime LoginRecordWhen(const uint8_t* value, size_t len);

// The text of string `id` (61206 to 61233).
std::string HostString(int id);

struct DrawOptions {
    bool login_times = false;
    bool server_version = false;
    std::string version_setting; // [Common] "Version"
};

// The lines of the view (line 2 onwards, as drawn; empty texts for spacing).
std::vector<std::string> StatusLines(const ServerStatus& s, const DrawOptions& o);

// A date-time as the regional settings show it; "" without a date.
std::string FormatWhen(const OvDatetime& when);

} // namespace orvl::hostwatch
