// Scanner commands (LUN 0x20): scan mode, scanner unit settings, scanning
// window, status, and the scanned page's image data.
#include "emulator/command.h"

#include <algorithm>

namespace orvl::emulator {

namespace {

// Size of a scanned page until the scanner engine renders real pages.
constexpr std::uint32_t kScanPageBytes = 2048;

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
        const std::uint16_t dpi = get_u16(p, at) & 0x0FFF;
        if (dpi > st.model->max_dpi)
            return Outcome::fail(5, sense::kBadParameter, dpi);
    }
    if (p[24] == 8 && !st.model->colour_scan)
        return Outcome::fail(5, sense::kBadParameter, p[24]);
    st.scanner.window.assign(cmd.payload.begin(), cmd.payload.begin() + 45);
    return {};
}

Outcome get_scanner_status(DeviceState& st, const Command& cmd) {
    const Scanner& sc = st.scanner;
    std::vector<std::uint8_t> r(12, 0);
    r[0] = sc.scanning ? 1 : 0;
    r[1] = sc.status_bits;
    put_u16(r, 2, sc.docs);
    r[4] = sc.mode;
    return fixed_reply(cmd, std::move(r), 12);
}

} // namespace

Outcome scan_image_chunk(DeviceState& st, std::uint16_t size) {
    Scanner& sc = st.scanner;
    if (!sc.scanning) {
        if (sc.docs == 0)
            return Outcome::fail(3, sense::kNoDocument);
        sc.scanning = true;
        sc.sent = 0;
    }
    const std::uint32_t n = std::min<std::uint32_t>(size, kScanPageBytes - sc.sent);
    Outcome o;
    o.data.assign(4, 0);
    put_u16(o.data, 2, static_cast<std::uint16_t>(n));
    for (std::uint32_t i = 0; i < n; ++i)
        o.data.push_back(static_cast<std::uint8_t>((sc.sent + i) / 64 % 2 ? 0xFF : 0x00));
    sc.sent += n;
    if (sc.sent == kScanPageBytes) {
        sc.scanning = false;
        sc.sent = 0;
        --sc.docs;
        o.data[0] = sc.docs == 0 ? 0x03 : 0x01; // end of page, and of the document
    }
    return o;
}

void register_scanner_commands(Dispatcher& d) {
    const Luns scn{0x20};
    d.add(0xDB, params_cmd("DetailedScan", scn, 0, detailed_scan, kAnyVariant));
    d.add(0xDD, params_cmd("SetScannerUnit", scn, 10, set_scanner_unit));
    d.add(0xDE, params_cmd("SetScanningWindow", scn, 46, set_scanning_window));
    d.add(0xF3, read_cmd("GetScannerStatus", scn, get_scanner_status));
}

} // namespace orvl::emulator
