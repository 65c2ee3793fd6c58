// Set-up, upgrade, capabilities and conversion entries of the fax driver.
#include "tcpanel/printerservices.h"

#include "corekit/byteorder.h"
#include "keystore/keystore.h"
#include "osglue/profile.h"
#include "tcraster/devmode.h"

#include <cstring>

namespace orvl::tcpanel {

using namespace faxdevmode;
namespace ks = keystore;

namespace {

// One code per thread, set for rejected parameters and short buffers. A success or a failed write
// to the key store leaves the earlier code in place.
thread_local uint32_t g_last_error = 0;

std::string printer_key(const std::string& printer) {
    return "Printers\\" + printer;
}
std::string data_key(const std::string& printer) {
    return printer_key(printer) + "\\PrinterDriverData";
}

// The same default serves a queue without a device mode, the target of an upgrade, the base for
// the capabilities and mode 4 of the conversion, so a change here reaches all of them.
std::vector<uint8_t> default_devmode(const std::string& name) {
    std::vector<uint8_t> dm(kDevModeSize);
    SetDefaultDevMode(dm, name.c_str(), nullptr, IsMetricCountry());
    return dm;
}

} // namespace

uint32_t last_error() {
    return g_last_error;
}

// A number in the store comes back as decimal text, so 32 reads as "32"; other types give their
// data unchanged. On failure `*bytes` keeps what it had.
bool read_printer_data(const std::string& printer, const std::string& name, std::string* bytes) {
    ks::Value v;
    if (ks::get_value(ks::Part::Machine, data_key(printer), name, &v) != ks::Status::Ok)
        return false;
    *bytes = v.type == ks::Type::Number ? std::to_string(v.number) : v.data;
    return true;
}

bool write_printer_data(const std::string& printer, const std::string& name,
                        const std::string& bytes, bool text) {
    // The key is created first so that a queue without printer data can take its first value; when
    // that fails, the value is not tried.
    return ks::create_key(ks::Part::Machine, data_key(printer)) == ks::Status::Ok &&
           ks::set_value(ks::Part::Machine, data_key(printer), name,
                         text ? ks::Value::string(bytes) : ks::Value::binary(bytes)) ==
               ks::Status::Ok;
}

std::string printer_devmode(const std::string& printer) {
    ks::Value v;
    if (ks::get_value(ks::Part::Machine, printer_key(printer), "Default DevMode", &v) !=
        ks::Status::Ok)
        return {};
    return v.data;
}

bool set_printer_devmode(const std::string& printer, const std::string& bytes) {
    return ks::create_key(ks::Part::Machine, printer_key(printer)) == ks::Status::Ok &&
           ks::set_value(ks::Part::Machine, printer_key(printer), "Default DevMode",
                         ks::Value::binary(bytes)) == ks::Status::Ok;
}

int DrvPrinterEvent(const std::string& printer, int event, uint32_t, void*) {
    // Events other than 3 and 5 store nothing and report success as well.
    if (event != 3 && event != 5)
        return 1;
    // The spooler-side library and the default device mode of the queue;
    // failures change nothing of the result.
    write_printer_data(printer, "SPLUserModePrinterDriver", kSpoolerLibrary, true);
    const std::vector<uint8_t> dm = default_devmode(kDefaultDeviceName);
    // The iterator pair keeps zero bytes inside the device mode; a string built from a plain
    // pointer would end at the first one.
    write_printer_data(printer, "ui2gx_DevMode", std::string(dm.begin(), dm.end()), false);
    return 1;
}

int DrvUpgradePrinter(uint32_t level, const std::string& printer) {
    if (level != 1 || printer.empty()) {
        g_last_error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    // Printer properties: a record older than version 2 becomes one of 32
    // bytes, version 2.
    std::string record;
    // Under 4 bytes there is no room for the two 16-bit words at offsets 0 and 2, so such a record
    // counts as missing.
    if (!read_printer_data(printer, "PrinterData", &record) || record.size() < 4)
        record.clear();
    std::string upgraded(32, '\0');
    uint16_t version = 2;
    if (!record.empty()) {
        // The target is zero-filled and the copy limited to 32 bytes: a record of 20 bytes keeps
        // them all and gains 12 zeros, one of 40 loses its last 8.
        std::memcpy(upgraded.data(), record.data(), std::min<size_t>(record.size(), 32));
        version = corekit::load_le16(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(record.data()), 2), 0);
    }
    std::span<uint8_t> u(reinterpret_cast<uint8_t*>(upgraded.data()), 32);
    // Just bytes 0 to 3 are rewritten, so the flags at offset 4 and the bytes after them survive
    // the upgrade. A record of version 2 or later keeps its own first words.
    if (record.empty() || version < 2) {
        corekit::store_le16(u, 0, 2);
        corekit::store_le16(u, 2, 32);
    }
    const uint32_t flags = corekit::load_le32(u, 4);
    // PrinterHT is bit 1 of the flags as text: flags 6 give (6 >> 1) & 1 = 1, flags 4 give 0. A
    // failed write skips the ones after it.
    bool ok = write_printer_data(printer, "PrinterHT", std::to_string((flags >> 1) & 1), true) &&
              write_printer_data(printer, "PrinterDataSize", "32", true) &&
              write_printer_data(printer, "PrinterData", upgraded, false);
    // The queue's device mode: a missing one gets the default, an older one
    // is converted into the default.
    std::vector<uint8_t> dm = default_devmode(printer);
    const std::string current = printer_devmode(printer);
    if (current.empty()) {
        // The write stands before `&& ok`, so the device mode is stored even when the printer data
        // failed, and the earlier failure still decides the result.
        ok = set_printer_devmode(printer, std::string(dm.begin(), dm.end())) && ok;
    } else {
        const std::span<const uint8_t> cur(reinterpret_cast<const uint8_t*>(current.data()),
                                           current.size());
        const uint32_t v = CheckDevmodeVersion(cur);
        // The stored device mode is left alone when it has version 0x401 and driver version 2. The
        // size test guards the read: one too short to hold the driver version is judged by 0x401
        // alone.
        if (v != 0x401 || (cur.size() >= kDriverVersion + 2 && get16(cur, kDriverVersion) != 2)) {
            // `dm` already holds the defaults when it becomes the target. If the conversion fails,
            // the queue keeps its old device mode and the upgrade reports 0.
            if (ConvertDevmode(cur, dm) < 0)
                ok = false;
            else
                ok = set_printer_devmode(printer, std::string(dm.begin(), dm.end())) && ok;
        }
    }
    return ok ? 1 : 0;
}

int32_t DrvDeviceCapabilities(const std::string& printer, const std::string& device,
                              uint16_t capability, std::vector<uint8_t>* out,
                              std::span<const uint8_t> devmode) {
    (void)printer;
    std::vector<uint8_t> dm = default_devmode(device);
    // Checked before the capability is looked at, so a refused device mode gives -1 even where the
    // answer is a fixed number.
    if (!ValidateSetDevMode(dm, devmode, nullptr))
        return -1;
    // This writer and the next two do nothing without `out`, so a caller can ask for the count
    // alone. With it, they replace its old contents and size.
    auto put16 = [&](std::initializer_list<uint16_t> v) {
        if (out) {
            out->assign(v.size() * 2, 0);
            size_t i = 0;
            for (uint16_t x : v)
                corekit::store_le16(*out, 2 * i++, x);
        }
    };
    auto put32 = [&](std::initializer_list<uint32_t> v) {
        if (out) {
            out->assign(v.size() * 4, 0);
            size_t i = 0;
            for (uint32_t x : v)
                corekit::store_le32(*out, 4 * i++, x);
        }
    };
    // Each name fills a slot of `width` bytes. The copy stops at width - 1 and the zero fill
    // supplies the end mark, so a slot of 24 holds at most 23 bytes of text.
    auto names = [&](std::initializer_list<const char*> v, size_t width) {
        if (out) {
            out->assign(v.size() * width, 0);
            size_t i = 0;
            for (const char* n : v)
                std::memcpy(out->data() + width * i++, n, std::min(std::strlen(n), width - 1));
        }
    };
    switch (capability) {
    case 1:
        return static_cast<int32_t>(get32(dm, kFields));
    case 2:
        // Letter, Legal and A4, with the same size numbers as the paper table of the setup page.
        // The measures of case 3 and the names of case 16 follow this order, so the three lists
        // have to change together.
        put16({1, 5, 9});
        return 3;
    case 3:
        // Width and length alternate in tenths of a millimetre. The result counts papers and not
        // numbers: six values, result 3.
        put32({2159, 2794, 2159, 3556, 2100, 2970});
        return 3;
    case 6:
        put16({7});
        return 1;
    case 7:
        return 0;
    case 8:
        return get16(dm, kSize);
    case 9:
        return get16(dm, kDriverExtra);
    case 10:
        return get16(dm, kSpecVersion);
    case 11:
        return get16(dm, kDriverVersion);
    case 12:
        names({"Auto Feed"}, 24);
        return 1;
    case 13:
        // Two pairs, 200 by 100 and 200 by 200, the same choices as on the setup page; the result
        // counts the pairs.
        put32({200, 100, 200, 200});
        return 2;
    case 14:
        if (out)
            out->assign(2, 0);
        return 0;
    case 15:
        return 0;
    case 16:
        names({"Letter (8\xC2\xBD x 11 in)", "Legal (8\xC2\xBD x 14 in)", "A4 (210 x 297 mm)"}, 64);
        return 3;
    case 17:
        return 270;
    case 18:
        return 1;
    default:
        return -1;
    }
}

int DrvConvertDevMode(const std::string& printer, std::span<const uint8_t> in, uint8_t* out,
                      uint32_t* size, uint32_t mode) {
    if (!size) {
        g_last_error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    switch (mode) {
    case 1: {
        // The buffer must reach past the driver-extra word, because both length words are read
        // from it before anything is written.
        if (!out || *size < kDriverExtra + 2) {
            g_last_error = ERROR_INVALID_PARAMETER;
            return 0;
        }
        std::span<uint8_t> o(out, *size);
        // In mode 1 the caller's own header says how large the result is to be: a size of 220 and
        // an extra of 240 need 460 bytes, and a buffer of 459 is refused.
        const uint32_t need = get16(o, kSize) + get16(o, kDriverExtra);
        if (*size < need || ConvertDevmode(in, o.first(need)) < 0) {
            g_last_error = ERROR_INVALID_PARAMETER;
            return 0;
        }
        *size = need;
        return 1;
    }
    case 2: {
        // A missing or short buffer gets the needed size back, so a caller can ask with null,
        // allocate and call again. Mode 4 answers in the same way.
        if (!out || *size < 188) {
            *size = 188;
            g_last_error = ERROR_INSUFFICIENT_BUFFER;
            return 0;
        }
        std::span<uint8_t> o(out, 188);
        std::memset(out, 0, 188);
        // Mode 2 describes its target itself, whatever the buffer held before: 188 bytes,
        // specification version 0x320 and no driver extra.
        set16(o, kSpecVersion, 0x320);
        set16(o, kSize, 188);
        set16(o, kDriverVersion, 0);
        set16(o, kDriverExtra, 0);
        if (ConvertDevmode(in, o) < 0) {
            g_last_error = ERROR_INVALID_PARAMETER;
            return 0;
        }
        *size = 188;
        return 1;
    }
    case 4: {
        if (!out || *size < kDevModeSize) {
            *size = kDevModeSize;
            g_last_error = ERROR_INSUFFICIENT_BUFFER;
            return 0;
        }
        // Mode 4 does not look at `in`; the result is the default made for the queue's name.
        const std::vector<uint8_t> dm = default_devmode(printer);
        std::memcpy(out, dm.data(), kDevModeSize);
        *size = kDevModeSize;
        return 1;
    }
    default:
        g_last_error = ERROR_INVALID_PARAMETER;
        return 0;
    }
}

bool colour_allowed() {
    // Three characters and the end mark are enough, since just the first is tested: "1" and "yes"
    // allow colour, "0", "01" and an empty value do not.
    char value[4] = {};
    ReadProfileStr("Common", "ColorSendFax", value, sizeof value, "0");
    return value[0] != '\0' && value[0] != '0';
}

std::string GetModelString() {
    char key[16] = {};
    ReadProfileStr("Common", "Model Key", key, sizeof key, "0Z");
    // The first character picks the name, and the second is read for H and N alone: "H4" and "H1"
    // differ, "J4" and "J1" do not. The default "0Z" ends in the last branch.
    switch (key[0]) {
    case 'H':
        return key[1] == '4' ? "Vantor JHX-Q27" : "Vantor Orvella Q24";
    case 'J':
        return "Vantor Orvella Q25";
    case 'K':
        return "Vantor Orvella Q26";
    case 'L':
        return "Vantor Orvella Q29";
    case 'M':
        return "Vantor Orvella Q30";
    case 'N':
        return key[1] == '4' ? "Vantor Serivo Q28" : "Vantor Orvella HQ Q31";
    case 'P':
        return "Vantor Orvella WE Device";
    default:
        return "Vantor Orvella Device";
    }
}

} // namespace orvl::tcpanel
