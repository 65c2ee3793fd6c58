// Scanner commands (LUN 0x20): scan mode, scanner unit settings, scanning
// window, status, and the scanned page's image data.
#include "emulator/command.h"
#include "emulator/scanner_engine.h"

#include <algorithm>

namespace orvl::emulator {

namespace {

Outcome detailed_scan(DeviceState& st, const Command& cmd) {
    st.scanner.mode = cmd.variant();
    return {};
}

Outcome set_scanner_unit(DeviceState& st, const Command& cmd) {
    std::copy_n(cmd.payload.begin(), 5, st.scanner.unit.begin());
    return {};
}

Outcome set_scanning_window(DeviceState& st, const Command& cmd) {
    // P4-5 and P6-7 the resolutions in dpi with bit 0x1000 set, P24 the
    // image mode (8 colour): the model's scanner limits apply.
    const auto& p = cmd.payload;
    for (std::size_t at : {4u, 6u}) {
        const std::uint16_t dpi = load_be16(p, at) & 0x0FFF;
        if (dpi > st.model->max_dpi)
            return Outcome::fail(5, sense::kBadParameter, dpi);
    }
    if (p[24] == 8 && !st.model->colour_scan)
        return Outcome::fail(5, sense::kBadParameter, p[24]);
    st.scanner.window.assign(cmd.payload.begin(), cmd.payload.begin() + 45);
    st.scanner.scanning = false;
    st.scanner.sent = 0;
    return {};
}

Outcome get_scanner_status(DeviceState& st, const Command& cmd) {
    const Scanner& sc = st.scanner;
    std::vector<std::uint8_t> r(12, 0);
    r[0] = sc.scanning ? 1 : 0;
    // Bit 0x01: no document in the feeder, besides what is scripted.
    r[1] = std::uint8_t(sc.status_bits | (feeder_pages(st) == 0 ? 0x01 : 0));
    store_be16(r, 2, sc.docs);
    r[4] = sc.mode;
    return fixed_reply(cmd, std::move(r), 12);
}

} // namespace

void register_scanner_commands(Dispatcher& d) {
    const Luns scn{0x20};
    d.add(0xDB, params_cmd("DetailedScan", scn, 0, detailed_scan, kAnyVariant));
    d.add(0xDD, params_cmd("SetScannerUnit", scn, 10, set_scanner_unit));
    d.add(0xDE, params_cmd("SetScanningWindow", scn, 46, set_scanning_window));
    d.add(0xF3, read_cmd("GetScannerStatus", scn, get_scanner_status));
}

} // namespace orvl::emulator
