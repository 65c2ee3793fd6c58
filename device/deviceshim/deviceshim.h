// deviceshim: the thin layer between the job executor and a device module.
// It keeps a table of registered device modules, opens a device by its index
// in that table and forwards every device and job operation to the routines
// the module placed in the device record and the job record. Where a module
// left a routine out, a fixed code answers, or (for job parameters) a generic
// slot of the job record keeps the value.
//
// This header is also the contract a device module is written against: the
// two records, their routine slots, the device-settings slots, the result
// codes and the device function bits.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "attrstash/attrstash.h"
#include "osglue/syssync.h"

struct MfdDeviceRecord;
struct MfdJobRecord;
struct ZCBuffer;

// MfdResult codes.
inline constexpr uint16_t MFD_OK = 0;
inline constexpr uint16_t MFDERR_TOO_MANY_DEVICES = 1;
inline constexpr uint16_t MFDERR_NO_DEVICE = 2;
inline constexpr uint16_t MFDERR_UNKNOWN_DEVICE = 3;
inline constexpr uint16_t MFDERR_INVALID_HANDLE = 4;
inline constexpr uint16_t MFDERR_INVALID_PARAMETER = 5;
inline constexpr uint16_t MFDERR_OUT_OF_MEMORY = 6;
inline constexpr uint16_t MFDERR_OUT_OF_RESOURCES = 7;
inline constexpr uint16_t MFDERR_INTERNAL_FAULT = 8;
inline constexpr uint16_t MFDERR_DEVICE_ERROR = 9;
inline constexpr uint16_t MFDERR_ABORT = 10;
inline constexpr uint16_t MFDERR_CAP_NOT_RECOGNIZED = 11;
inline constexpr uint16_t MFDERR_CAP_NOT_SUPPORTED = 12;
inline constexpr uint16_t MFDERR_CAP_READ_ONLY = 13;
inline constexpr uint16_t MFDERR_CAP_OVERFLOW = 14;
inline constexpr uint16_t MFDERR_STAT_NOT_RECOGNIZED = 15;
inline constexpr uint16_t MFDERR_STAT_NOT_SUPPORTED = 16;
inline constexpr uint16_t MFDERR_STAT_OVERFLOW = 17;
inline constexpr uint16_t MFDERR_FNC_NOT_SUPPORTED = 18;
inline constexpr uint16_t MFDERR_FNC_BUSY = 19;
inline constexpr uint16_t MFDERR_BUSY = 20;
inline constexpr uint16_t MFDERR_PARAM_NOT_RECOGNIZED = 21;
inline constexpr uint16_t MFDERR_PARAM_NOT_SUPPORTED = 22;
inline constexpr uint16_t MFDERR_PARAM_READ_ONLY = 23;
inline constexpr uint16_t MFDERR_PARAM_RANGE_ERROR = 24;
inline constexpr uint16_t MFDERR_PAGE_NESTING_FAULT = 25;
inline constexpr uint16_t MFDERR_DATA_FAULT = 26;
inline constexpr uint16_t MFDERR_DEVICE_OFF_LINE = 27;
inline constexpr uint16_t MFDERR_PRINTER_WARMUP = 28;
inline constexpr uint16_t MFDERR_DOOR_OPEN_OR_NO_CART = 29;
inline constexpr uint16_t MFDERR_NO_PAPER = 30;
inline constexpr uint16_t MFDERR_OUT_OF_TONER = 31;
inline constexpr uint16_t MFDERR_PAPER_JAM = 32;
inline constexpr uint16_t MFDERR_WRONG_PAPER_SIZE = 33;
inline constexpr uint16_t MFDERR_CASSETTE_ERROR = 34;
inline constexpr uint16_t MFDERR_GENERAL_PRINT_FAULT = 35;
inline constexpr uint16_t MFDERR_PAGE_TOO_LONG = 36;
inline constexpr uint16_t MFDERR_NO_FAX_RESPONSE = 37;
inline constexpr uint16_t MFDERR_GENERAL_FAX_FAULT = 38;
inline constexpr uint16_t MFDERR_SPEED_DIAL_FAULT = 39;
inline constexpr uint16_t MFDERR_SUB_ADDRESS_FAULT = 40;
inline constexpr uint16_t MFDERR_FAX_REJECTED = 41;
inline constexpr uint16_t MFDERR_FAX_MEMORY_FULL = 42;
inline constexpr uint16_t MFDERR_FAX_CLEARED = 43;
inline constexpr uint16_t MFDERR_DEVICE_REBOOTED = 44;
inline constexpr uint16_t MFDERR_PAGE_TOO_LARGE = 45;
inline constexpr uint16_t MFDERR_OUTPUT_TRAY_FULL = 46;

// Device functions (DevFunction), one bit each.
enum : uint32_t {
    DEV_FUNC_RASTER_PRINT = 0x1,
    DEV_FUNC_PDL_PRINT = 0x2,
    DEV_FUNC_SEND_FAX = 0x4,
    DEV_FUNC_RECV_FAX = 0x8,
    DEV_FUNC_HOST_SCAN = 0x10,
    DEV_FUNC_DEV_SCAN = 0x20,
    DEV_FUNC_HANDSET = 0x40,
    DEV_FUNC_PRINTER_QUERY = 0x80,
    DEV_FUNC_SCANNER_QUERY = 0x100,
    DEV_FUNC_DW_PRINT = 0x200,
    DEV_FUNC_PSF_PRINT = 0x400,
    DEV_FUNC_LOCAL_SEND_FAX = 0x04000000,
    DEV_FUNC_LOCAL_PRINT = 0x08000000,
    DEV_FUNC_COPY = 0x10000000,
    DEV_FUNC_EVENT_MANAGEMENT = 0x20000000,
    DEV_FUNC_HOST_MANAGEMENT = 0x40000000,
    DEV_FUNC_DEV_MANAGEMENT = 0x80000000,
};

// Status ids the job executor asks.
enum : uint16_t {
    MDEV_STATID_CONNECTION = 10,
    MDEV_STATID_AVAILABLE_FUNCS = 50,
    MDEV_STATID_PENDING_FUNCS = 51,
    MDEV_STATID_MANAGEMENT_REQUEST = 52,
};

// Attribute of the "Device" object naming the open device record.
enum : uint32_t { OVAID_DEVICE_RECORD = 10024 };

// Routines a module places in the records.
typedef uint16_t (*MfdOpenRoutine)(MfdDeviceRecord* device, uint32_t argument);
typedef uint16_t (*MfdCloseDevFn)(MfdDeviceRecord* device);
typedef uint16_t (*MfdQueryDevCapFn)(MfdDeviceRecord* device, uint16_t id, void* buffer,
                                     uint16_t size, uint16_t* out_length);
typedef uint16_t (*MfdSetDevCapFn)(MfdDeviceRecord* device, uint16_t id, const void* value,
                                   uint16_t size);
typedef uint16_t (*MfdQueryStatusFn)(MfdDeviceRecord* device, uint16_t id, void* buffer,
                                     uint16_t size, uint16_t* out_length);
typedef uint16_t (*MfdOpenJobFn)(MfdJobRecord* job);
typedef uint16_t (*MfdJobFn)(MfdJobRecord* job);
// value: a number, or the address of a text or record; value2: a second number.
typedef uint16_t (*MfdSetParamFn)(MfdJobRecord* job, uint32_t id, uintptr_t value,
                                  uintptr_t value2);
// out: where a number (always written as u32) or a text goes; out2: the
// address of a second u32 output, or a text buffer's capacity in characters.
typedef uint16_t (*MfdGetParamFn)(MfdJobRecord* job, uint32_t id, void* out, uintptr_t out2);
typedef uint16_t (*MfdTransferDataFn)(MfdJobRecord* job, ZCBuffer* ring);
typedef uint16_t (*MfdQueryJobStatusFn)(MfdJobRecord* job, uint16_t id, void* buffer, uint16_t size,
                                        uint16_t* out_length);

// ---- device-settings slots --------------------------------------------------
// Kept in the device record in this order; MfdSetParam with the setting's id
// fills them, the module reads them when it commits settings to the device.
enum : uint8_t {
    MFD_SETTING_U8 = 1,
    MFD_SETTING_U32 = 2,
    MFD_SETTING_TEXT = 3,
    MFD_SETTING_RAW = 4
};

struct MfdSettingSlot {
    uint32_t id;
    uint8_t kind;
    uint8_t size; // bytes; a text's capacity with its terminator
};

inline constexpr MfdSettingSlot kMfdSettingSlots[] = {
    {11003, MFD_SETTING_TEXT, 129}, {11004, MFD_SETTING_TEXT, 31}, {11006, MFD_SETTING_TEXT, 129},
    {11005, MFD_SETTING_U8, 1},     {11047, MFD_SETTING_U8, 1},    {11007, MFD_SETTING_U32, 4},
    {11008, MFD_SETTING_U32, 4},    {11009, MFD_SETTING_U8, 1},    {11010, MFD_SETTING_U8, 1},
    {11011, MFD_SETTING_U8, 1},     {11012, MFD_SETTING_U32, 4},   {11013, MFD_SETTING_U32, 4},
    {11014, MFD_SETTING_U32, 4},    {11015, MFD_SETTING_U32, 4},   {11016, MFD_SETTING_U32, 4},
    {11017, MFD_SETTING_U32, 4},    {11018, MFD_SETTING_U32, 4},   {11019, MFD_SETTING_U32, 4},
    {11020, MFD_SETTING_U8, 1},     {11021, MFD_SETTING_U8, 1},    {11022, MFD_SETTING_U32, 4},
    {11023, MFD_SETTING_U32, 4},    {11024, MFD_SETTING_U8, 1},    {11025, MFD_SETTING_U32, 4},
    {11026, MFD_SETTING_U8, 1},     {11027, MFD_SETTING_U32, 4},   {11028, MFD_SETTING_U8, 1},
    {11029, MFD_SETTING_U32, 4},    {11030, MFD_SETTING_U32, 4},   {11031, MFD_SETTING_U32, 4},
    {11032, MFD_SETTING_U8, 1},     {11033, MFD_SETTING_U8, 1},    {11034, MFD_SETTING_U8, 1},
    {11035, MFD_SETTING_U32, 4},    {11036, MFD_SETTING_U32, 4},   {11037, MFD_SETTING_U32, 4},
    {11038, MFD_SETTING_U32, 4},    {11039, MFD_SETTING_U8, 1},    {11040, MFD_SETTING_U32, 4},
    {11041, MFD_SETTING_U32, 4},    {11043, MFD_SETTING_RAW, 16},  {11042, MFD_SETTING_U8, 1},
    {11109, MFD_SETTING_U32, 4},    {11110, MFD_SETTING_U32, 4},   {11105, MFD_SETTING_U32, 4},
    {11111, MFD_SETTING_U32, 4},    {11104, MFD_SETTING_U32, 4},   {11142, MFD_SETTING_U32, 4},
    {11107, MFD_SETTING_U32, 4},    {11100, MFD_SETTING_U32, 4},   {11101, MFD_SETTING_U32, 4},
    {11143, MFD_SETTING_U8, 1},     {11108, MFD_SETTING_U8, 1},    {11114, MFD_SETTING_U8, 1},
    {11106, MFD_SETTING_U8, 1},     {11112, MFD_SETTING_U8, 1},    {11115, MFD_SETTING_U8, 1},
    {11116, MFD_SETTING_U8, 1},     {11117, MFD_SETTING_U32, 4},   {11118, MFD_SETTING_TEXT, 25},
    {11119, MFD_SETTING_TEXT, 21},  {11120, MFD_SETTING_U8, 1},    {11121, MFD_SETTING_U32, 4},
    {11122, MFD_SETTING_TEXT, 25},  {11123, MFD_SETTING_TEXT, 21}, {11124, MFD_SETTING_U8, 1},
    {11125, MFD_SETTING_U32, 4},    {11126, MFD_SETTING_TEXT, 25}, {11127, MFD_SETTING_TEXT, 21},
    {11128, MFD_SETTING_U8, 1},     {11129, MFD_SETTING_U32, 4},   {11130, MFD_SETTING_TEXT, 25},
    {11131, MFD_SETTING_TEXT, 21},  {11132, MFD_SETTING_U8, 1},    {11133, MFD_SETTING_U32, 4},
    {11134, MFD_SETTING_TEXT, 25},  {11135, MFD_SETTING_TEXT, 21}, {11137, MFD_SETTING_U32, 4},
    {11138, MFD_SETTING_U8, 1},     {11151, MFD_SETTING_TEXT, 21}, {11141, MFD_SETTING_U8, 1},
    {11140, MFD_SETTING_TEXT, 5},   {11139, MFD_SETTING_U8, 1},    {11149, MFD_SETTING_TEXT, 21},
    {11150, MFD_SETTING_TEXT, 21},  {11160, MFD_SETTING_U32, 4},   {11161, MFD_SETTING_U32, 4},
    {11162, MFD_SETTING_U8, 1},     {11163, MFD_SETTING_U32, 4},   {11164, MFD_SETTING_U32, 4},
    {11165, MFD_SETTING_U32, 4},    {11166, MFD_SETTING_U8, 1},    {11167, MFD_SETTING_U8, 1},
    {11102, MFD_SETTING_U32, 4},    {11103, MFD_SETTING_U32, 4},
};

inline constexpr size_t MfdSettingsBytes() {
    size_t n = 0;
    for (const auto& s : kMfdSettingSlots)
        n += s.size;
    return n;
}

// The slot of a setting id and its offset in the settings area; null when
// the id is not a device setting.
inline const MfdSettingSlot* MfdFindSetting(uint32_t id, size_t* offset) {
    size_t at = 0;
    for (const auto& s : kMfdSettingSlots) {
        if (s.id == id) {
            if (offset)
                *offset = at;
            return &s;
        }
        at += s.size;
    }
    return nullptr;
}

// Size of the module's tail area in the device record.
enum : size_t { MFD_MODULE_TAIL_BYTES = 256 };

// One per opened device; owned by deviceshim from MfdOpenDev to MfdCloseDev.
struct MfdDeviceRecord {
    SysMutex mutex;    // for the module's own serialisation; deviceshim never takes it
    void* module_data; // the module's per-device data
    ASHandle attr;     // deviceshim's handle of the attrstash object "Device"
    MfdCloseDevFn CloseDev;
    MfdQueryDevCapFn QueryDevCap;
    MfdSetDevCapFn SetDevCap;
    MfdQueryStatusFn QueryStatus;
    MfdOpenJobFn OpenJob;
    uint8_t settings[MfdSettingsBytes()];
    alignas(16) unsigned char tail[MFD_MODULE_TAIL_BYTES]; // the module's per-device flags

    // deviceshim's bookkeeping.
    uint32_t record_id; // the id written to attribute 10024
    // Set by the module's CloseDev when a thread of the module still uses the
    // record: MfdCloseDev then leaves the record, its mutex and its attribute
    // handle alone, and the module calls release(record) once that thread
    // has ended.
    uint8_t kept_by_module;
    void (*release)(MfdDeviceRecord* device);
};

// Device-setting accessors for the module.
inline uint32_t MfdSettingU32(const MfdDeviceRecord* d, uint32_t id) {
    size_t at = 0;
    const MfdSettingSlot* s = MfdFindSetting(id, &at);
    if (!s)
        return 0;
    if (s->kind == MFD_SETTING_U8)
        return d->settings[at];
    if (s->kind != MFD_SETTING_U32)
        return 0;
    uint32_t v;
    memcpy(&v, d->settings + at, 4);
    return v;
}
inline void MfdSetSettingU32(MfdDeviceRecord* d, uint32_t id, uint32_t v) {
    size_t at = 0;
    const MfdSettingSlot* s = MfdFindSetting(id, &at);
    if (s && s->kind == MFD_SETTING_U8)
        d->settings[at] = uint8_t(v);
    else if (s && s->kind == MFD_SETTING_U32)
        memcpy(d->settings + at, &v, 4);
}
// The text (or raw bytes) of a setting, null for a number or an unknown id.
inline const char* MfdSettingText(const MfdDeviceRecord* d, uint32_t id) {
    size_t at = 0;
    const MfdSettingSlot* s = MfdFindSetting(id, &at);
    if (!s || s->kind == MFD_SETTING_U8 || s->kind == MFD_SETTING_U32)
        return nullptr;
    return reinterpret_cast<const char*>(d->settings + at);
}

// One per job; owned by deviceshim from MfdOpenJob to MfdCloseJob.
struct MfdJobRecord {
    MfdDeviceRecord* device;
    uint32_t kind;         // the DevFunction bit of the job
    uint16_t module_flags; // the module's job flags
    void* module_data;     // the job kind's private data
    MfdJobFn CloseJob;
    MfdSetParamFn SetParam;
    MfdGetParamFn GetParam;
    MfdJobFn StartPage;
    MfdJobFn EndPage;
    MfdTransferDataFn TransferData;
    MfdQueryJobStatusFn QueryJobStatus;
    MfdJobFn AbortJob;

    // Generic parameter slots.
    uint32_t p1, p2, p3, p4;
    uint32_t p100[2], p101[2], p102[2];
    uint8_t p40;
    char text105[129]; // ids 105 and 200; the u32 slots 300-307 lie over its first 32 bytes
    char text201[31];  // id 201; its first two bytes are the u16 slot 106
    char text204[31];
    char text205[21];
    char text209[21];
    char text206[21];
    char text202[11];
    uint16_t p208;
    uint8_t p207;
    uint32_t p203;
};

// Byte offset of u32 slot 300 + n (n 0..7) inside text105.
inline constexpr size_t kMfdOverlayOffset[8] = {0, 4, 8, 16, 24, 28, 12, 20};

#ifdef __cplusplus
extern "C" {
#endif

uint16_t MfdInitialize(void);
uint16_t MfdShutdown(void);
uint16_t MfdRegisterDevice(MfdOpenRoutine open, uint32_t argument);
uint16_t MfdOpenDev(uint16_t index, MfdDeviceRecord** out);
uint16_t MfdCloseDev(MfdDeviceRecord* device);
uint16_t MfdQueryDevCap(MfdDeviceRecord* device, uint16_t id, void* buffer, uint16_t size,
                        uint16_t* out_length);
uint16_t MfdSetDevCap(MfdDeviceRecord* device, uint16_t id, const void* value, uint16_t size);
uint16_t MfdQueryStatus(MfdDeviceRecord* device, uint16_t id, void* buffer, uint16_t size,
                        uint16_t* out_length);
uint16_t MfdOpenJob(MfdDeviceRecord* device, uint32_t kind, MfdJobRecord** out);
uint16_t MfdCloseJob(MfdJobRecord* job);
uint16_t MfdSetParam(MfdJobRecord* job, uint32_t id, uintptr_t value, uintptr_t value2);
uint16_t MfdGetParam(MfdJobRecord* job, uint32_t id, void* out, uintptr_t out2);
uint16_t MfdStartPage(MfdJobRecord* job);
uint16_t MfdEndPage(MfdJobRecord* job);
uint16_t MfdTransferData(MfdJobRecord* job, ZCBuffer* ring);
uint16_t MfdQueryJobStatus(MfdJobRecord* job, uint16_t id, void* buffer, uint16_t size,
                           uint16_t* out_length);
uint16_t MfdAbortJob(MfdJobRecord* job);

#ifdef __cplusplus
}
#endif
