// Copying the device object's settings and speed dials to the device
// (`CopyParamsToDevice`), through the table of the device settings.
#include "jobrunner/handlers.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvl::jobrunner {

namespace {

// Sends a device object's configuration to the device as an ordered run of parameter calls on the
// management job. CopyParamsToDevice drives it: 500 with 2 opens the run, settings_to_device walks
// the table, 512 follows the settings, 500 with 4 precedes the speed dials and 513 with 0 ends
// them. Both helpers read over the job's server connection, through an object handle that
// CopyParamsToDevice opens and closes. Once that object is open, a failed setting or dial does not
// stop the run.
struct Entry {
    uint8_t type; // AttributeValueType
    uint32_t id;
    // Sent when the attribute cannot be read or has another type. Only B and D rows use it: T rows
    // fall back to a literal and R rows are skipped.
    uint32_t def;
};

constexpr uint8_t T = OV_TYPE_STRING, B = OV_TYPE_BYTE, D = OV_TYPE_DWORD, R = OV_TYPE_STRUCT;

// In the order the device takes them; the parameter id is the attribute id.
constexpr Entry kSettings[] = {
    {T, 11003, 0}, {T, 11004, 0},  {T, 11006, 0}, {B, 11005, 1},  {B, 11047, 0}, {D, 11007, 2},
    {D, 11008, 2}, {D, 11009, 0},  {B, 11010, 0}, {B, 11011, 1},  {D, 11012, 2}, {D, 11013, 2},
    {D, 11014, 1}, {D, 11015, 1},  {D, 11016, 0}, {D, 11017, 0},  {D, 11018, 4}, {D, 11019, 2},
    {B, 11020, 1}, {B, 11021, 1},  {D, 11022, 0}, {D, 11023, 0},  {B, 11024, 1}, {D, 11025, 1},
    {B, 11026, 1}, {D, 11027, 1},  {B, 11028, 0}, {D, 11029, 0},  {D, 11030, 0}, {D, 11031, 4},
    {B, 11032, 1}, {B, 11033, 0},  {B, 11034, 1}, {D, 11035, 15}, {D, 11036, 2}, {D, 11037, 25},
    {D, 11038, 1}, {B, 11039, 1},  {D, 11040, 0}, {D, 11041, 0},  {R, 11043, 0}, {B, 11042, 0},
    {D, 11109, 8}, {D, 11110, 15}, {D, 11105, 2}, {D, 11111, 1},  {D, 11104, 0}, {D, 11142, 1},
    {D, 11107, 1}, {D, 11100, 2},  {D, 11101, 2}, {B, 11143, 0},  {B, 11108, 0}, {B, 11114, 0},
    {B, 11106, 0}, {B, 11112, 1},  {B, 11115, 0}, {B, 11116, 0},  {D, 11117, 0}, {T, 11118, 0},
    {T, 11119, 0}, {B, 11120, 0},  {D, 11121, 1}, {T, 11122, 0},  {T, 11123, 0}, {B, 11124, 0},
    {D, 11125, 0}, {T, 11126, 0},  {T, 11127, 0}, {B, 11128, 0},  {D, 11129, 0}, {T, 11130, 0},
    {T, 11131, 0}, {B, 11132, 0},  {D, 11133, 0}, {T, 11134, 0},  {T, 11135, 0}, {D, 11160, 0},
    {D, 11161, 0}, {B, 11162, 0},  {D, 11163, 0}, {D, 11164, 0},  {D, 11165, 0}, {D, 11138, 0},
    {D, 11137, 0}, {T, 11151, 0},  {D, 11141, 0}, {T, 11140, 0},  {D, 11139, 0}, {T, 11149, 0},
    {T, 11150, 0}, {B, 11166, 1},  {B, 11167, 0}, {D, 11102, 1},  {D, 11103, 1},
};
// Catches a row lost or added by accident; change the count together with the table.
static_assert(sizeof kSettings / sizeof kSettings[0] == 95, "95 device settings");

// Builds the number least significant byte first, whatever the host's byte order. Bytes 0F 00 give
// 15, a length of 0 gives 0, and bytes after the fourth are ignored.
uint32_t le(const uint8_t* b, uint16_t len) {
    uint32_t v = 0;
    for (uint16_t i = 0; i < len && i < 4; ++i)
        v |= uint32_t(b[i]) << (8 * i);
    return v;
}

// The settings of the device object to the device.
uint16_t settings_to_device(MasterJob& m, ObjectHandle object) {
    Executor& e = ex();
    for (const Entry& s : kSettings) {
        // One byte more than the 256 requested, so a string that fills the read still has room for
        // its terminator.
        uint8_t value[257] = {};
        uint8_t type = 0;
        uint16_t len = 0;
        const uint16_t rc = NW_OVObjReadAttribute(m.conn, object, s.id, 0, 256, &type, &len, value);
        // v holds either a number or an address cast to an integer, so value must stay in scope
        // until MfdSetParam has been called.
        uintptr_t v = s.def, v2 = 0;
        // A value of the wrong type counts as missing: 11035 stored as a string still sends its
        // default, 15.
        if (rc != OBJ_OK || type != s.type) {
            if (s.type == R)
                continue;
            if (s.type == T)
                v = reinterpret_cast<uintptr_t>("");
        } else if (s.type == T) {
            value[256] = 0;
            v = reinterpret_cast<uintptr_t>(value);
        } else if (s.type == R) {
            v = reinterpret_cast<uintptr_t>(value);
            v2 = len;
        } else {
            v = le(value, len);
        }
        // The prefix is also written to the attribute store, cut to 32 characters. With 40
        // characters, the store gets 32 plus the terminator, while v still points at all 40 for
        // the device.
        if (s.id == 11006) {
            char prefix[33] = {};
            const char* text = reinterpret_cast<const char*>(v);
            std::memcpy(prefix, text, std::min<size_t>(32, std::strlen(text)));
            LogPrintf(e.log, "**** Prefix = %s ****\n", prefix);
            if (ASWriteAttribute(e.dev_update, 11006, 0, OV_TYPE_STRING,
                                 uint16_t(std::strlen(prefix) + 1), prefix) != AS_OK)
                LogPrintf(e.log, "Failed to write prefix to Attrstash.\n");
        }
        MfdSetParam(m.mfd_job, s.id, v, v2); // no setting is fatal
    }
    return 0;
}

// Works in two passes: it gathers the indexes and ends the enumeration, then reads and sends each
// dial.
void speed_dials(MasterJob& m, ObjectHandle object) {
    Executor& e = ex();
    uint32_t en = 0;
    // Key form 8: every index the attribute has (form 0 names no search, and
    // the server found nothing, so no speed dial ever reached the device).
    constexpr uint16_t kEveryIndex = 8;
    if (NW_OVObjBeginEnum(m.conn, object, OBJ_ENUM_BY_KEY, 0, kEveryIndex, 11044, 0, &en) != OBJ_OK)
        return;
    std::vector<uint32_t> indexes;
    // Bounds the loop should the end flag never arrive.
    for (int guard = 0; guard < 10000; ++guard) {
        uint8_t buf[240];
        uint16_t flags = 0, n = 0, size = 0;
        if (NW_OVObjReadEnum(m.conn, object, en, sizeof buf, &flags, nullptr, &n, &size, buf) !=
            OBJ_OK)
            break;
        // The index sits at offset 8 of each record, hence the minimum size of 12. The last test
        // keeps records inside the buffer: at 12 bytes each, at most 20 are taken.
        for (uint16_t i = 0; i < n && size >= 12 && size_t(i + 1) * size <= sizeof buf; ++i)
            indexes.push_back(le(buf + size_t(i) * size + 8, 4));
        // Tested after the records are stored, so those arriving with the end flag are kept.
        if (flags & OBJ_ENUM_END)
            break;
    }
    NW_OVObjEndEnum(m.conn, object, en);
    for (uint32_t index : indexes) {
        uint8_t dial[181] = {};
        uint8_t type = 0;
        uint16_t len = 0;
        if (NW_OVObjReadAttribute(m.conn, object, 11044, index, sizeof dial, &type, &len, dial) !=
                OBJ_OK ||
            len != sizeof dial)
            continue;
        // The call carries no length, which is why only reads of exactly 181 bytes get here.
        const uint16_t rc = MfdSetParam(m.mfd_job, 513, reinterpret_cast<uintptr_t>(dial), 0);
        if (rc)
            LogPrintf(e.log, "MfdSetParam(particular speeddial) failed with %d\n", rc);
        else
            LogPrintf(e.log, "MfdSetParam(particular speeddial) was OK\n");
    }
}

} // namespace

uint16_t CopyParamsToDevice(MasterJob& m) {
    Executor& e = ex();
    if (!m.conn)
        return OVJERR_INTERNAL_FAULT;
    MfdSetParam(m.mfd_job, 500, 2, 0);
    ObjectHandle server = 0;
    uint8_t when[16] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    if (NW_OVObjOpenObject(m.conn, &server, 2, OBJ_CLASS_SERVER, OBJID_SERVER, 0, 1, 0) == OBJ_OK) {
        // The clock is optional: if either server call fails, parameter 10 is left out and the
        // copy goes on.
        if (NW_OVObjReadAttribute(m.conn, server, OVAID_CURRENT_DATE_TIME, 0, 16, &type, &len,
                                  when) == OBJ_OK)
            MfdSetParam(m.mfd_job, 10, reinterpret_cast<uintptr_t>(when), 0);
        NW_OVObjCloseObject(m.conn, server);
    }
    ObjectId id = 0;
    {
        // Held only to copy the id, not during the server calls that follow.
        std::lock_guard<std::recursive_mutex> g(e.loop_mutex);
        id = e.device_object_id;
    }
    ObjectHandle object = 0;
    // An id of 0 means there is no object to open, so rc becomes 1 and takes the failure path.
    uint16_t rc = id ? NW_OVObjOpenObject(m.conn, &object, 2, OBJ_CLASS_DEVICE, id, 0, 1, 0) : 1;
    if (rc == OBJ_OK)
        rc = settings_to_device(m, object);
    else
        rc = server_to_job(rc, 13);
    if (rc) {
        LogPrintf(e.log, "CopyParamsToDevice Failed! %d\n", rc);
        if (object)
            NW_OVObjCloseObject(m.conn, object);
        return rc;
    }
    const uint16_t commit = MfdSetParam(m.mfd_job, 512, 0, 0);
    if (commit)
        LogPrintf(e.log, "MfdSetParam (MPARMID_MNGMT_COMMIT_SETTINGS) returned %d\n", commit);
    else
        LogPrintf(e.log, "MfdSetParam (MPARMID_MNGMT_COMMIT_SETTINGS) was OK\n");
    const uint16_t start = MfdSetParam(m.mfd_job, 500, 4, 0);
    if (start)
        LogPrintf(e.log, "MfdSetParam(DEV_MNGMT_SPEED_DIALS) was failed with %d\n", start);
    speed_dials(m, object);
    NW_OVObjCloseObject(m.conn, object);
    // Sent even when no dial was found or the start call failed. Its result becomes the return
    // value, whereas commit and start failures are only logged.
    rc = MfdSetParam(m.mfd_job, 513, 0, 0);
    if (rc) {
        LogPrintf(e.log, "MfdSetParam(End DEV_MNGMT_SPEED_DIALS) was NOT OK %d\n", rc);
        LogPrintf(e.log, "MngmtSpeedDials returned NOT OK %d\n", rc);
    }
    return rc;
}

} // namespace orvl::jobrunner
