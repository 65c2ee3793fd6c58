// The nine model variants, identification of the device from its IEEE 1284
// id and the model letter of the installation, and the busy masks and
// job-open routines of the three families.
#include "unitrelix/module.h"

#include "osglue/profile.h"

#include <cstring>
#include <strings.h>

namespace orvl::unitrelix {

namespace {

constexpr uint32_t BW = DEV_COLORTYPE_BW;

// RelixVariant carries a bare pointer plus fax_format_count, so the array's length is lost there.
// The four rows here must agree with the 4 written in ta_variant, and a row added here stays
// unseen until that count grows too.
const RelixFaxFormat kSetA[] = {
    {0x2, 0x2, 1728, BW, "B&W Fine"},
    {0x2, 0x1, 1728, BW, "B&W Standard"},
    {0x80, 0x200, 1728, BW, "B&W Standard"},
    {0x80, 0x400, 1728, BW, "B&W Fine"},
};
// Five rows, matching the 5 in sv_variant. The pair 0x2, 0x2 occurs twice, once in black and white
// and once as JPEG Lab, so the first two numbers don't identify a row without the colour type.
const RelixFaxFormat kSetB[] = {
    {0x2, 0x2, 1728, BW, "B&W Fine"},
    {0x2, 0x1, 1728, BW, "B&W Standard"},
    {0x2, 0x2, 1728, DEV_COLORTYPE_JPEG_LAB, "Color Fine"},
    {0x80, 0x200, 1728, BW, "B&W Standard"},
    {0x80, 0x400, 1728, BW, "B&W Fine"},
};
// Six rows, matching the 6 that hq_variant sets. The last row is the one with 3456 in its third
// field, so 1728 can't be assumed as a constant across the sets.
const RelixFaxFormat kSetC[] = {
    {0x2, 0x2, 1728, BW, "B&W Fine"},         {0x2, 0x1, 1728, BW, "B&W Standard"},
    {0x80, 0x200, 1728, BW, "B&W Standard"},  {0x80, 0x400, 1728, BW, "B&W Fine"},
    {0x80, 0x800, 1728, BW, "B&W Superfine"}, {0x100, 0x800, 3456, BW, "B&W Ultrafine"},
};

constexpr uint32_t kFuncsTA = 0xA00003DC;
// Has the bits of kFuncsTA plus 0x1C000000.
constexpr uint32_t kFuncsSV = 0xBC0003DC;
// The XD-RM also prints the pages of a server document (raster print): its
// printer takes page images through the printer unit like the print stream.
constexpr uint32_t kFuncsRM = kFuncsTA | DEV_FUNC_RASTER_PRINT;

// A TA-family variant (the XD-RM's printer included); the rows differ only
// in these fields.
constexpr RelixVariant ta_variant(uint16_t code, const char* name, Family family,
                                  uint32_t supported, uint32_t max_scan_dpi, bool colour_scan,
                                  bool dw_needs_idle) {
    // Job family and busy family start out equal; hq_variant is the caller that separates them
    // afterwards. The partition count must match the entries listed in partitions, here three.
    return {
        .code = code,
        .name = name,
        .job_family = family,
        .busy_family = family,
        .poll_flags = 3,
        .status_channel = false,
        .fax_formats = kSetA,
        .fax_format_count = 4,
        .settings_memory = 0,
        .printer_words = 1,
        .supported = supported,
        .partitions = {4, 1, 5},
        .partition_count = 3,
        .memory_class = 2,
        .max_scan_dpi = max_scan_dpi,
        .colour_scan = colour_scan,
        .dw_needs_idle = dw_needs_idle,
    };
}

// An SV-family variant; the rows differ only in their settings memory.
constexpr RelixVariant sv_variant(uint16_t code, const char* name, uint32_t settings_memory) {
    // The trailing 0 in partitions fills the array up and lies beyond partition_count, so it isn't
    // an entry.
    return {
        .code = code,
        .name = name,
        .job_family = FAMILY_SV,
        .busy_family = FAMILY_SV,
        .poll_flags = 3,
        .status_channel = true,
        .fax_formats = kSetB,
        .fax_format_count = 5,
        .settings_memory = settings_memory,
        .printer_words = 1,
        .supported = kFuncsSV,
        .partitions = {1, 5, 0},
        .partition_count = 2,
        .memory_class = 5,
        .max_scan_dpi = 600,
        .colour_scan = true,
        .dw_needs_idle = false,
    };
}

// The XD-HQ: the RM family's jobs with the SV family's busy masks and
// functions, the status channel polled, a third fax format set.
constexpr RelixVariant hq_variant() {
    // Starts from the TA row and overrides what differs, so the partitions {4, 1, 5} and the zero
    // settings memory come from ta_variant. A change made there reaches this model as well.
    RelixVariant v = ta_variant(17, "XD-HQ", FAMILY_RM, kFuncsSV, 600, false, false);
    // Must follow the call, because ta_variant puts the one family it is given, here FAMILY_RM,
    // into both family fields.
    v.busy_family = FAMILY_SV;
    v.poll_flags = 7;
    // Pointer and count change together. With the count left at 4, the superfine and ultrafine
    // rows would be out of reach.
    v.fax_formats = kSetC;
    v.fax_format_count = 6;
    v.printer_words = 2;
    v.memory_class = 0x80;
    return v;
}

// FindVariant takes the first row with a matching code, so the codes must stay unique. They are
// the same 11 to 19 that the letter table in IdentifyDevice hands out, and a model added to one
// table needs its entry in the other.
const RelixVariant kVariants[] = {
    ta_variant(11, "XD-TA1", FAMILY_TA, kFuncsTA, 600, true, true),
    ta_variant(12, "XD-TA3", FAMILY_TA, kFuncsTA, 600, true, true),
    ta_variant(13, "XD-TA4", FAMILY_TA, kFuncsTA, 400, false, true),
    ta_variant(14, "XD-RM", FAMILY_RM, kFuncsRM, 600, false, false),
    sv_variant(15, "XD-SV1", 0x638000),
    sv_variant(16, "XD-SV2", 0x38000),
    hq_variant(),
    sv_variant(18, "XD-WE", 0),
    sv_variant(19, "XD-SVU", 0x38000),
};

constexpr uint32_t ALL = 0xFFFFFFFF;

// An unknown function gets the widest mask and a log line, rather than 0, which would claim no
// busy bits at all. The family label goes in front of the text, as in "TAn_BusyMask".
uint32_t unsupported(const char* family, uint32_t function) {
    char n[NAME_TEXT_SIZE];
    LogPrintf(ModuleLog(), "%s_BusyMask (%s) unsupported.", family, DescribeFunction(function, n));
    return ALL;
}

// The mask routines ask this in their default branch before they log a function as unsupported,
// and open_job uses it to send all three kinds to OpenManagementJob.
bool is_management(uint32_t f) {
    return f == DEV_FUNC_EVENT_MANAGEMENT || f == DEV_FUNC_HOST_MANAGEMENT ||
           f == DEV_FUNC_DEV_MANAGEMENT;
}

// Chooses the routine by job kind and returns whatever that routine returns. Fax, scan and handset
// hooks are common to the families; the two print routines come from the caller. A family that
// passes no raster routine thereby refuses raster jobs.
uint16_t open_job(MfdJobRecord* job, const char* family, MfdOpenJobFn print,
                  MfdOpenJobFn raster = nullptr) {
    const ModuleHooks& h = Hooks();
    MfdOpenJobFn fn = nullptr;
    switch (job->kind) {
    case DEV_FUNC_SEND_FAX:
        fn = h.fax_send;
        break;
    case DEV_FUNC_RECV_FAX:
        fn = h.fax_receive;
        break;
    case DEV_FUNC_HOST_SCAN:
        fn = h.scan;
        break;
    case DEV_FUNC_HANDSET:
        fn = h.handset;
        break;
    case DEV_FUNC_DW_PRINT:
        fn = print;
        break;
    case DEV_FUNC_RASTER_PRINT:
        fn = raster;
        break;
    default:
        if (is_management(job->kind))
            fn = OpenManagementJob;
        break;
    }
    // One check covers a kind without a case, a missing raster routine and a hook pointer that is
    // null, so none of them leads to a call through a null pointer.
    if (!fn) {
        LogPrintf(ModuleLog(), "  %s unsupported job type 0x%lx.", family,
                  (unsigned long)job->kind);
        return MFDERR_INTERNAL_FAULT;
    }
    return fn(job);
}

} // namespace

// The result points into the constant table, so it stays valid and must not be freed. An unknown
// code gives nullptr, which the caller has to check.
const RelixVariant* FindVariant(uint16_t code) {
    for (const auto& v : kVariants)
        if (v.code == code)
            return &v;
    return nullptr;
}

// Of the three management kinds, DEV_MANAGEMENT alone counts as started at the device; event and
// host management don't.
bool IsDeviceInitiated(uint32_t f) {
    return f == DEV_FUNC_RECV_FAX || f == DEV_FUNC_DEV_SCAN || f == DEV_FUNC_LOCAL_SEND_FAX ||
           f == DEV_FUNC_LOCAL_PRINT || f == DEV_FUNC_COPY || f == DEV_FUNC_DEV_MANAGEMENT;
}

uint32_t BusyMaskTA(uint32_t f) {
    switch (f) {
    case DEV_FUNC_RASTER_PRINT:
    case DEV_FUNC_PRINTER_QUERY:
        return 0x81;
    case DEV_FUNC_SEND_FAX:
    case DEV_FUNC_RECV_FAX:
    case DEV_FUNC_HANDSET:
        return 0x4C;
    case DEV_FUNC_HOST_SCAN:
    case DEV_FUNC_DEV_SCAN:
    case DEV_FUNC_SCANNER_QUERY:
        return 0x130;
    // Here a DW print takes every bit, while the RM and SV routines give it a narrow mask. The
    // XD-TA rows of kVariants correspondingly have dw_needs_idle set.
    case DEV_FUNC_DW_PRINT:
        return ALL;
    default:
        return is_management(f) ? ALL : unsupported("TAn", f);
    }
}

// Fax and scan masks equal those of BusyMaskTA. The print masks differ: both print kinds share
// 0x201, and the printer query has its own 0x80.
uint32_t BusyMaskRM(uint32_t f) {
    switch (f) {
    case DEV_FUNC_RASTER_PRINT:
    case DEV_FUNC_DW_PRINT:
        return 0x201;
    case DEV_FUNC_SEND_FAX:
    case DEV_FUNC_RECV_FAX:
    case DEV_FUNC_HANDSET:
        return 0x4C;
    case DEV_FUNC_HOST_SCAN:
    case DEV_FUNC_DEV_SCAN:
    case DEV_FUNC_SCANNER_QUERY:
        return 0x130;
    case DEV_FUNC_PRINTER_QUERY:
        return 0x80;
    default:
        return is_management(f) ? ALL : unsupported("RM", f);
    }
}

// The masks overlap where functions share bits. Copy, 0x18000230, contains the whole print mask
// 0x08000200 and also meets the scan mask 0x130 in 0x30. A local fax send, 0x0400007C, is the fax
// mask plus those same 0x30 bits. Changing one value therefore changes what it has in common with
// the others.
uint32_t BusyMaskSV(uint32_t f) {
    switch (f) {
    case DEV_FUNC_SEND_FAX:
    case DEV_FUNC_RECV_FAX:
    case DEV_FUNC_HANDSET:
        return 0x0400004C;
    case DEV_FUNC_HOST_SCAN:
    case DEV_FUNC_DEV_SCAN:
        return 0x130;
    case DEV_FUNC_PRINTER_QUERY:
        return 0x80;
    case DEV_FUNC_SCANNER_QUERY:
        return 0x100;
    case DEV_FUNC_DW_PRINT:
    case DEV_FUNC_LOCAL_PRINT:
        return 0x08000200;
    case DEV_FUNC_LOCAL_SEND_FAX:
        return 0x0400007C;
    case DEV_FUNC_COPY:
        return 0x18000230;
    default:
        return is_management(f) ? ALL : unsupported("SVn", f);
    }
}

uint16_t OpenJobTA(MfdJobRecord* job) {
    return open_job(job, "TAn", Hooks().native_print);
}
// The one family that hands over a raster routine; in the other two the parameter stays null.
uint16_t OpenJobRM(MfdJobRecord* job) {
    return open_job(job, "RM", Hooks().stream_print, Hooks().raster_print);
}
uint16_t OpenJobSV(MfdJobRecord* job) {
    return open_job(job, "SV", Hooks().queue_print);
}

// The device's id serves as a gate, and the model code itself comes from the configured letter.
// Manufacturer and model must match the stored id before the letter is looked at. The description
// is filled before that comparison, so it can be set even when the result is RELIX_MODEL_REJECTED.
uint16_t IdentifyDevice(const char* id, size_t size, std::string* description) {
    LogHandle log = ModuleLog();
    char printable[300];
    // The first two bytes hold the length, high byte first and counting themselves: 0x01 0x2C
    // means 300, so 298 bytes of text. The uint8_t casts keep a byte above 0x7F from being
    // sign-extended. An id shorter than two bytes gets length 0 and is rejected below without
    // being read.
    const size_t len = size >= 2 ? (size_t(uint8_t(id[0])) << 8 | uint8_t(id[1])) : 0;
    if (len < 2 || len > size) {
        LogPrintf(log, "Device ID length %ld does not fit its %ld bytes.", long(len), long(size));
        return RELIX_MODEL_REJECTED;
    }
    PrintableCopy(id + 2, len - 2, printable, sizeof printable);
    LogPrintf(log, "DeviceID =");
    LogPrintf(log, "%s", printable);

    std::string value;
    if (description) {
        // Cleared first, so an id without either description key leaves an empty string and not
        // the caller's old text.
        description->clear();
        if (DeviceIdField(id, size, "DES", &value) ||
            DeviceIdField(id, size, "DESCRIPTION", &value))
            *description = value.substr(0, 255);
    }

    // The stored id of the installation, a plain key:value; text.
    char stored[256] = {};
    ReadProfileStr("setup", "Device ID", stored, 255, "");
    // DeviceIdField is also used on the raw device id, so the stored text gets the same two-byte
    // length in front. The bytes are filled in after the text is appended because the length
    // includes them: 30 characters give a size of 32, stored as 0x00 0x20.
    std::string stored_id(2, '\0');
    stored_id += stored;
    stored_id[0] = char((stored_id.size() >> 8) & 0xFF);
    stored_id[1] = char(stored_id.size() & 0xFF);
    std::string want_mfg, want_mdl;
    const char* s = stored_id.c_str();
    const size_t sn = stored_id.size();
    if (!(DeviceIdField(s, sn, "MFG", &want_mfg) ||
          DeviceIdField(s, sn, "MANUFACTURER", &want_mfg)) ||
        !(DeviceIdField(s, sn, "MDL", &want_mdl) || DeviceIdField(s, sn, "MODEL", &want_mdl))) {
        LogPrintf(log, "No device id entry in the Registry.");
        return RELIX_MODEL_REJECTED;
    }
    std::string mfg, mdl;
    const bool have =
        (DeviceIdField(id, size, "MFG", &mfg) || DeviceIdField(id, size, "MANUFACTURER", &mfg)) &&
        (DeviceIdField(id, size, "MDL", &mdl) || DeviceIdField(id, size, "MODEL", &mdl));
    // Both fields must be present before they are compared, and letter case is ignored.
    if (!have || strcasecmp(mfg.c_str(), want_mfg.c_str()) != 0 ||
        strcasecmp(mdl.c_str(), want_mdl.c_str()) != 0) {
        LogPrintf(log, "Expecting MFG \"%s\" & MDL \"%s\".  Device Id doesn't match.",
                  want_mfg.c_str(), want_mdl.c_str());
        return RELIX_MODEL_REJECTED;
    }

    char letter[256] = {};
    // The default begins with "<", which no key below does, so an installation without a model
    // letter ends in the rejection.
    ReadProfileStr("Common", "Model ID", letter, sizeof letter, "<uninitialized>");
    LogPrintf(log, "Product Model = \"%s\".", letter);
    static const struct {
        const char* key;
        uint16_t code;
    } keys[] = {{"G", 11}, {"K", 12}, {"J", 13}, {"H", 14}, {"L", 15},
                {"M", 16}, {"N", 17}, {"P", 18}, {"Q", 19}};
    // Compares just the key's length and ignores case, so "G", "g" and "G2" all give 11. The keys
    // have distinct first letters, so their order doesn't matter yet; a longer key sharing a first
    // letter would have to come before the short one.
    for (const auto& k : keys)
        if (strncasecmp(letter, k.key, std::strlen(k.key)) == 0)
            return k.code;
    return RELIX_MODEL_REJECTED;
}

} // namespace orvl::unitrelix
