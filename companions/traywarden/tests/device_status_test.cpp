// Device status read from a device object on the real server, written by the
// independent object-protocol client.
#include "monitor_fixture.h"

namespace monitortest {

namespace {

struct Write {
    uint32_t attr;
    uint32_t index;
    std::string hex; // raw record (type 5) when set, else `value` as u32
    uint32_t value = 0;
};

struct StatusCase {
    const char* what;
    std::vector<Write> writes;
    const char* line1;
    const char* line2;
    int frames;
};

Write u(uint32_t attr, uint32_t value, uint32_t index = 0) {
    return {attr, index, "", value};
}
Write rec(uint32_t index, const std::string& hex) {
    return {6505, index, hex, 0};
}

} // namespace

class DeviceStatusTest : public MonitorServerTest {
protected:
    void apply(const std::vector<Write>& writes) {
        for (const Write& x : writes) {
            if (x.hex.empty())
                u32(device, x.attr, x.index, x.value);
            else
                raw(device, x.attr, x.index, x.hex);
        }
    }
};

TEST_F(DeviceStatusTest, LinesFromTheDeviceObject) {
    const StatusCase cases[] = {
        {"idle", {u(1033, 0)}, "Vantor FAX Status Monitor (Idle...)  ", "", 1},
        {"downloading user settings", {u(1033, 128)}, "Downloading user settings...", "", 1},
        {"uploading received faxes", {u(1033, 8)}, "Uploading incoming fax(es) to Inbox...", "", 7},
        {"sub-state 10, no number",
         {u(1033, 1024), rec(0, status_record(4, 10, 0))},
         "Wait for the connection ...",
         "",
         7},
        {"sub-state 10 with number",
         {u(1033, 1024), rec(0, status_record(4, 10, 0, "5551234"))},
         "Wait for the connection to 5551234...",
         "",
         7},
        {"page 2 of total 0",
         {u(1033, 1024), rec(0, status_record(0x4000000, 2, 2, "", "REMOTE"))},
         "Sending   to REMOTE",
         "Page 2",
         7},
        {"receiving from index 1",
         {u(1033, 2048), rec(1, status_record(8, 2, 4, "777"))},
         "Receiving...   from 777",
         "Page 4",
         7},
        {"copying", {u(1033, 2048), rec(1, status_record(0x10000000, 2, 0))}, "Copying...", "", 7},
        {"scanner cover",
         {u(1033, 0), u(6503, 5)},
         "Attention:  Scanner cover is open.",
         "Please close the cover.",
         2},
        {"sheet feeder jam", {u(6503, 4)}, "Warning:  Scanner paper jam.", "Please check.", 2},
        {"1036 all bits: bit 0 first",
         {u(6503, 0), u(1036, 0xFFFFFFFF)},
         "Warning:  Printer paper jam.",
         "Please check.",
         2},
        {"1036 bit 1",
         {u(1036, 2)},
         "Attention:  Printer cover is open.",
         "Please close the cover.",
         2},
        {"1036 bit 3",
         {u(1036, 8)},
         "Attention:  Please check printer cartridge, ",
         "and/or close cover.",
         2},
        {"trays 0 and 2 open",
         {u(1036, 0), u(1034, 3, 0), u(1034, 1, 1), u(1034, 3, 2)},
         "Attention:  Tray number 3 - Cassette is open.",
         "Please check.",
         2},
        // The open tray's problem wins; the warning of 1036 keeps its prefix.
        {"tray open wins over 1036",
         {u(1036, 1)},
         "Warning:  Tray number 3 - Cassette is open.",
         "Please check.",
         2},
        {"wrong device",
         {u(1045, 1)},
         "Wrong device. Attach correct device",
         "and right-click to Reconnect.",
         2},
    };
    for (const StatusCase& c : cases) {
        apply(c.writes);
        MonitorState s = refresh();
        EXPECT_EQ(s.line1, c.line1) << c.what;
        EXPECT_EQ(s.line2, c.line2) << c.what;
        EXPECT_EQ(s.frames, c.frames) << c.what;
    }
    EXPECT_TRUE(status->reconnect_enabled());
    EXPECT_EQ(host.tool_box, 0);
}

TEST_F(DeviceStatusTest, ScanButtonStartsTheToolBoxOnce) {
    u32(device, 1033, 0, 0x10);
    MonitorState s = refresh();
    EXPECT_EQ(host.tool_box, 1);
    EXPECT_EQ(s.line1, "Scan Push Button is clicked ...");
    // Bit 4 is cleared on the server: the next poll starts nothing.
    EXPECT_EQ(w("get " + std::to_string(device) + " 1033 0"), "OK 00000000");
    s = refresh();
    EXPECT_EQ(host.tool_box, 1);
    EXPECT_EQ(s.line1, "Vantor FAX Status Monitor (Idle...)  ");
    // Printing-only mode: the tool box starts, the lines stay.
    settings.printing_only = true;
    status = std::make_unique<DeviceStatus>(access, host, settings);
    status->set_device(device);
    refresh();
    u32(device, 1033, 0, 0x10);
    s = refresh();
    EXPECT_EQ(host.tool_box, 2);
    EXPECT_EQ(s.line1, "Vantor FAX Status Monitor (Idle...)  ");
}

TEST_F(DeviceStatusTest, BadValuesReadAsAbsent) {
    // A status record under 76 bytes counts as the zero record: no sending.
    u32(device, 1033, 0, 0);
    refresh();
    u32(device, 1033, 0, 1024);
    raw(device, 6505, 0, status_record(4, 10, 0, "", "", 40));
    MonitorState s = refresh();
    EXPECT_FALSE(s.has(kSending));
    EXPECT_EQ(s.line1, "Vantor FAX Status Monitor (Idle...)  ") << "lines kept";
    // Unreadable activity flags (a 2-byte value): idle.
    raw(device, 1033, 0, "1000");
    s = refresh();
    EXPECT_TRUE(s.has(kIdle));
    // A job id that cannot be read: the family's error as a warning.
    u32(device, 1033, 0, 2);
    // (no 1038 was ever written)
    s = refresh();
    EXPECT_EQ(s.line1, "Warning:  Printer error.");
    EXPECT_EQ(status->watched_job(Family::Print), 0u);
    // 300 trays, the last one open.
    u32(device, 1033, 0, 0);
    for (uint32_t i = 0; i < 300; ++i)
        u32(device, 1034, i, i == 299 ? 3 : 1);
    s = refresh();
    EXPECT_EQ(s.line1, "Attention:  Tray number 300 - Cassette is open.");
}

TEST_F(DeviceStatusTest, UnknownDeviceWarnsOnceAfterTheMaximum) {
    settings.max_failed_connects = 3;
    status = std::make_unique<DeviceStatus>(access, host, settings);
    status->set_device(device);
    // An unreadable device type (a text) means no device.
    text(device, 1045, "five");
    MonitorState s = refresh();
    EXPECT_FALSE(status->device_known());
    EXPECT_EQ(s.line1, "Warning:  Device unavailable. ");
    EXPECT_EQ(host.info_closed, 1);
    ASSERT_TRUE(host.timer_running(5));
    EXPECT_EQ(host.timers[5], 1500);
    // Timer 5: one failed connect per tick, then refresh.
    for (int tick = 0; tick < 10; ++tick) {
        status->CountFailedConnect();
        refresh();
    }
    EXPECT_EQ(host.hardware_warnings, 1) << "once per stretch of unavailability";
    EXPECT_FALSE(host.timer_running(5));
    // The device comes back: the warning is armed again.
    u32(device, 1045, 0, 5);
    s = refresh();
    EXPECT_TRUE(status->device_known());
    EXPECT_EQ(s.line1, "Vantor FAX Status Monitor (Idle...)  ");
    EXPECT_TRUE(host.registered);
    // A device no longer listed on the server: forgotten, looked up again.
    ok("unlist " + std::to_string(device));
    refresh();
    EXPECT_FALSE(status->device_known());
    EXPECT_FALSE(host.registered);
    EXPECT_EQ(host.find_device_calls, 1);
}

} // namespace monitortest
