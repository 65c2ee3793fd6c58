// Name texts of the device codes, the code conversions and the Relix failure
// mapping.
#include "unitrelix/names.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace orvl::unitrelix {

namespace {

// Holds LOG_HANDLE_OFF while no log is open. It is atomic because ModuleLog may be read while
// another thread swaps the handle.
std::atomic<LogHandle> g_log{LOG_HANDLE_OFF};

struct Named {
    uint32_t code;
    const char* name;
};

// Linear scan by code, so a table may have gaps and its row order does not matter as long as codes
// are unique. Null means the code has no row, and the caller picks the fallback text.
const char* find(const Named* table, size_t n, uint32_t code) {
    for (size_t i = 0; i < n; ++i)
        if (table[i].code == code)
            return table[i].name;
    return nullptr;
}

// Writes the name, or the fallback, into the caller's buffer, which must hold NAME_TEXT_SIZE
// bytes. The fallback is itself used as a printf format and so must take exactly one long-sized
// argument. N comes from the array type, so rows can be added without touching a count.
template <size_t N>
const char* name_or(const Named (&table)[N], uint32_t code, char* out, const char* fallback) {
    if (const char* n = find(table, N, code))
        std::snprintf(out, NAME_TEXT_SIZE, "%s", n);
    else
        std::snprintf(out, NAME_TEXT_SIZE, fallback, (unsigned long)code);
    return out;
}

const Named kResults[] = {
    {0, "MFD_OK"},
    {1, "MFDERR_TOO_MANY_DEVICES"},
    {2, "MFDERR_NO_DEVICE"},
    {3, "MFDERR_UNKNOWN_DEVICE"},
    {4, "MFDERR_INVALID_HANDLE"},
    {5, "MFDERR_INVALID_PARAMETER"},
    {6, "MFDERR_OUT_OF_MEMORY"},
    {7, "MFDERR_OUT_OF_RESOURCES"},
    {8, "MFDERR_INTERNAL_FAULT"},
    {9, "MFDERR_DEVICE_ERROR"},
    {10, "MFDERR_ABORT"},
    {11, "MFDERR_CAP_NOT_RECOGNIZED"},
    {12, "MFDERR_CAP_NOT_SUPPORTED"},
    {13, "MFDERR_CAP_READ_ONLY"},
    {14, "MFDERR_CAP_OVERFLOW"},
    {15, "MFDERR_STAT_NOT_RECOGNIZED"},
    {16, "MFDERR_STAT_NOT_SUPPORTED"},
    {17, "MFDERR_STAT_OVERFLOW"},
    {18, "MFDERR_FNC_NOT_SUPPORTED"},
    {19, "MFDERR_FNC_BUSY"},
    {20, "MFDERR_BUSY"},
    {21, "MFDERR_PARAM_NOT_RECOGNIZED"},
    {22, "MFDERR_PARAM_NOT_SUPPORTED"},
    {23, "MFDERR_PARAM_READ_ONLY"},
    {24, "MFDERR_PARAM_RANGE_ERROR"},
    {25, "MFDERR_PAGE_NESTING_FAULT"},
    {26, "MFDERR_DATA_FAULT"},
    {27, "MFDERR_DEVICE_OFF_LINE"},
    {28, "MFDERR_PRINTER_WARMUP"},
    {29, "MFDERR_DOOR_OPEN_OR_NO_CART"},
    {30, "MFDERR_NO_PAPER"},
    {31, "MFDERR_OUT_OF_TONER"},
    {32, "MFDERR_PAPER_JAM"},
    {33, "MFDERR_WRONG_PAPER_SIZE"},
    {34, "MFDERR_CASSETTE_ERROR"},
    {35, "MFDERR_GENERAL_PRINT_FAULT"},
    {36, "MFDERR_PAGE_TOO_LONG"},
    {37, "MFDERR_NO_FAX_RESPONSE"},
    {38, "MFDERR_GENERAL_FAX_FAULT"},
    {39, "MFDERR_SPEED_DIAL_FAULT"},
    {40, "MFDERR_SUB_ADDRESS_FAULT"},
    {41, "MFDERR_FAX_REJECTED"},
    {42, "MFDERR_FAX_MEMORY_FULL"},
    {43, "MFDERR_FAX_CLEARED"},
    {44, "MFDERR_DEVICE_REBOOTED"},
    {45, "MFDERR_PAGE_TOO_LARGE"},
    {46, "MFDERR_OUTPUT_TRAY_FULL"},
};

// Each code is a single bit and the lookup compares whole values, so a combination has no name:
// 0xC (send and receive) prints as "DEV_FUNC 0xc".
const Named kFunctions[] = {
    {0x1, "DEV_FUNC_RASTER_PRINT"},
    {0x4, "DEV_FUNC_SEND_FAX"},
    {0x8, "DEV_FUNC_RECV_FAX"},
    {0x10, "DEV_FUNC_HOST_SCAN"},
    {0x20, "DEV_FUNC_DEV_SCAN"},
    {0x40, "DEV_FUNC_HANDSET"},
    {0x80, "DEV_FUNC_PRINTER_QUERY"},
    {0x100, "DEV_FUNC_SCANNER_QUERY"},
    {0x200, "DEV_FUNC_DW_PRINT"},
    {0x04000000, "DEV_FUNC_LOCAL_SEND_FAX"},
    {0x08000000, "DEV_FUNC_LOCAL_PRINT"},
    {0x10000000, "DEV_FUNC_COPY"},
    {0x20000000, "DEV_FUNC_EVENT_MANAGEMENT"},
    {0x40000000, "DEV_FUNC_HOST_MANAGEMENT"},
    {0x80000000, "DEV_FUNC_DEV_MANAGEMENT"},
};

// One resolution in its forms: the code used by callers, the dpi number, the text for display and
// the word given to the device. A dpi of 0 marks a row that has no dpi value, which lookups by dpi
// must skip.
struct Resolution {
    uint32_t code;
    const char* name;
    uint32_t dpi;
    // Set only for the per-millimetre rows; null lets ResolutionDisplayText build the text from
    // the dpi.
    const char* display;
    // For the dpi rows this is 0x1000 plus the dpi: 300 is 0x12C, giving 0x112C. The dots/mm rows
    // add the count to 0x2000 in the same way, so 8 dots/mm is 0x2008.
    uint16_t word;
};

const Resolution kResolutions[] = {
    {0x0, "DEV_RES_DEFAULT", 0, nullptr, 0},
    {0x1, "DEV_RES_100_DPI", 100, nullptr, 0x1064},
    {0x2, "DEV_RES_200_DPI", 200, nullptr, 0x10C8},
    {0x4, "DEV_RES_240_DPI", 240, nullptr, 0x10F0},
    {0x8, "DEV_RES_300_DPI", 300, nullptr, 0x112C},
    {0x10, "DEV_RES_360_DPI", 360, nullptr, 0x1168},
    {0x20, "DEV_RES_400_DPI", 400, nullptr, 0x1190},
    {0x40, "DEV_RES_600_DPI", 600, nullptr, 0x1258},
    {0x80, "DEV_RES_8_DPMM", 0, "8 dots/mm", 0x2008},
    {0x100, "DEV_RES_16_DPMM", 0, "16 dots/mm", 0x2010},
    {0x200, "DEV_RES_3_LPMM", 0, "3.35 lines/mm", 0x4001},
    {0x400, "DEV_RES_7_LPMM", 0, "7.7 lines/mm", 0x4002},
    {0x800, "DEV_RES_15_LPMM", 0, "15.4 lines/mm", 0x4004},
};

// Matches table codes exactly. A code in the dpi form is not found here, even when its dpi has a
// row; find_dpi_form covers that case.
const Resolution* find_res(uint32_t code) {
    for (const auto& r : kResolutions)
        if (r.code == code)
            return &r;
    return nullptr;
}

// A dpi form (0x80000000 + dpi) of one of the table's dpi values.
const Resolution* find_dpi_form(uint32_t code) {
    if (!(code & DEV_RES_DPI_FORM))
        return nullptr;
    // Removing the flag leaves the plain dpi: 0x8000012C becomes 0x12C, or 300, and finds the
    // DEV_RES_300_DPI row. A bare flag leaves 0, which the r.dpi test below keeps from matching
    // the default row.
    uint32_t dpi = code & ~DEV_RES_DPI_FORM;
    for (const auto& r : kResolutions)
        if (r.dpi && r.dpi == dpi)
            return &r;
    return nullptr;
}

// What one colour type means to each consumer: log name, device format word, bits per pixel and
// fax data formats. A 0 in either fax column means the type has no format for that direction.
struct Colour {
    uint32_t type;
    const char* name;
    uint16_t word;
    uint32_t bpp;
    uint32_t fax_send;
    uint32_t fax_receive;
};

// The words are not unique: Grayscale and Color share 0x8100, and JPEG/YCbCr and JPEG/Grayscale
// share 0x502. A word therefore cannot be turned back into a type by searching this table.
// JPEG/L*a*b is the one row whose send and receive formats differ.
const Colour kColours[] = {
    {0x1, "B&W", 0x1000, 1, DEV_DFMT_VANTOR_TYPE_1, DEV_DFMT_VANTOR_TYPE_1},
    {0x2, "Grayscale", 0x8100, 8, 0, 0},
    {0x4, "Color", 0x8100, 24, 0, 0},
    {0x8, "JPEG/YCbCr", 0x502, 24, 0, 0},
    {0x10, "JPEG/L*a*b", 0x501, 24, DEV_DFMT_JPEG_LAB, DEV_DFMT_JPEG_LAB_UNFIXED},
    {0x20, "JPEG/Grayscale", 0x502, 8, 0, 0},
};

const Colour* find_colour(uint32_t type) {
    for (const auto& c : kColours)
        if (c.type == type)
            return &c;
    return nullptr;
}

const Named kDataFormats[] = {
    {0x1, "DEV_DFMT_TIFF"},
    {0x2, "DEV_DFMT_MH"},
    {0x4, "DEV_DFMT_MR"},
    {0x8, "DEV_DFMT_MMR"},
    {0x10, "DEV_DFMT_VANTOR_TYPE_1"},
    {0x20, "DEV_DFMT_VANTOR_TYPE_2"},
    {0x40, "DEV_DFMT_RASTER"},
    {0x80, "DEV_DFMT_LRI"},
    {0x100, "DEV_DFMT_ANNOTATION"},
    {0x200, "DEV_DFMT_IMPORT_TIFF"},
    {0x400, "DEV_DFMT_GRAYSCALE_RAW"},
    {0x800, "DEV_DFMT_GRAYSCALE_DPCM"},
    {0x1000, "DEV_DFMT_ALL"},
    {0x2000, "DEV_DFMT_IMAGE_DC"},
    {0x4000, "DEV_DFMT_RGB24_RAW"},
    {0x10000, "DEV_DFMT_JPEG"},
    {0x20000, "DEV_DFMT_BMP"},
    {0x40000, "DEV_DFMT_FPX"},
    {0x80000, "DEV_DFMT_PCX"},
    {0x100000, "DEV_DFMT_JPEG_LAB"},
    {0x200000, "DEV_DFMT_JPEG_UNFIXED"},
    {0x400000, "DEV_DFMT_JPEG_LAB_UNFIXED"},
};

// There is no row for 9, so that code prints as "INK_CARTRIDGE 0x9".
const Named kInk[] = {
    {0, "INK_CARTRIDGE_UNKNOWN"},         {1, "INK_CARTRIDGE_MISSING"},
    {2, "INK_CARTRIDGE_BLACK"},           {3, "INK_CARTRIDGE_COLOR"},
    {4, "INK_CARTRIDGE_PHOTOCOLOR"},      {5, "INK_CARTRIDGE_MULTIDROP_COLOR"},
    {6, "INK_CARTRIDGE_MULTIDROP_PHOTO"}, {7, "INK_CARTRIDGE_PIGMENT_BLACK"},
    {8, "INK_CARTRIDGE_EMPTY"},           {10, "INK_CARTRIDGE_MULTIDROP_BLACK"},
};
const Named kSheetFeeder[] = {
    {0, "SHEET_FEEDER_UNKNOWN"},
    {1, "SHEET_FEEDER_NOT_EMPTY"},
    {2, "SHEET_FEEDER_EMPTY"},
    {3, "SHEET_FEEDER_ERROR"},
};
const Named kAdf[] = {
    {0, "ADF_UNINITIALIZED"}, {1, "ADF_NO_DOCUMENT"}, {2, "ADF_DOCUMENT_READY"}, {3, "ADF_IN_USE"},
    {4, "ADF_PAPER_JAM"},     {5, "ADF_DOOR_OPEN"},   {6, "ADF_GENERAL_ERROR"},
};
// The numbering is the reverse of kReceiveSettings: 0 is "Print" here but "Memory" there. A value
// must be described with the table of its own kind.
const Named kReceiveModes[] = {{0, "Print"}, {1, "Memory"}, {2, "Print&Memory"}};
const Named kReceiveSettings[] = {{0, "Memory"}, {1, "Print"}};

// Indexed directly by the Relix error number, so position is meaning. The null entries at 0 and 12
// to 21 keep later texts in place: "  Scanner door open" must stay at 22 and "  Line in use" at
// 50. Inserting or removing an entry would shift the texts after it.
const char* const kRelixErrorTexts[] = {
    nullptr,
    "  No device",
    "  Invalid handle",
    "  Invalid parameter(s)",
    "  Out of memory",
    "  Internal fault",
    "  Command not implemented",
    "  Relix error",
    "  Xport error",
    "  Checksum error",
    "  Underrun error",
    "  Overrun error",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "  Scanner door open",
    "  Scanner not ready",
    "  Printer warming up",
    "  No cartridge",
    "  Printer error",
    "  Can't delete file",
    "  No document in ADF",
    "  Paper jam",
    "  ADF error",
    "  No paper in printer tray",
    "  No ink/Toner low",
    "  Wrong size paper",
    "  Printer output tray full",
    "  Medium error",
    "  Hardware error",
    "  Software error",
    "  File not accessible",
    "  Stop key pressed",
    "  File not found",
    "  Page file not found",
    "  Data not found",
    "  Unknown error",
    "  Unknown ID",
    "  File out of range",
    "  Forced interruption",
    "  Device busy",
    "  Paper jam in ADF",
    "  Line has already been released",
    "  Line in use",
};

} // namespace

LogHandle ModuleLog() {
    return g_log.load();
}

// Calling again while a log is open keeps the current handle instead of opening a second one.
void OpenModuleLog() {
    if (g_log.load() == LOG_HANDLE_OFF)
        g_log.store(LogOpen("MfdRelix"));
}

void CloseModuleLog() {
    // The exchange takes the handle and marks the log off in one step, so of several callers only
    // one gets the handle and closes it. A later OpenModuleLog can open the log again.
    LogHandle h = g_log.exchange(LOG_HANDLE_OFF);
    if (h != LOG_HANDLE_OFF)
        LogClose(h);
}

// Returns the caller's buffer so that the call can stand directly in a log argument list. Codes 49
// to 51, which MapRelixFailure passes through, have no row and print as "MFDERR 49" and so on.
const char* DescribeResult(uint32_t code, char* out) {
    if (const char* n = find(kResults, std::size(kResults), code))
        std::snprintf(out, NAME_TEXT_SIZE, "%s", n);
    else
        std::snprintf(out, NAME_TEXT_SIZE, "MFDERR %ld", long(code));
    return out;
}

const char* DescribeFunction(uint32_t function, char* out) {
    return name_or(kFunctions, function, out, "DEV_FUNC 0x%lx");
}

// The table is tried first, then the dpi form, then plain hex. 0x80000096 has no row and carries
// 0x96, so it prints as "DEV_RES 150 DPI".
const char* DescribeResolution(uint32_t code, char* out) {
    if (const Resolution* r = find_res(code))
        std::snprintf(out, NAME_TEXT_SIZE, "%s", r->name);
    else if (code & DEV_RES_DPI_FORM)
        std::snprintf(out, NAME_TEXT_SIZE, "DEV_RES %ld DPI", long(code & ~DEV_RES_DPI_FORM));
    else
        std::snprintf(out, NAME_TEXT_SIZE, "DEV_RES 0x%lx", (unsigned long)code);
    return out;
}

const char* ResolutionDisplayText(uint32_t code, char* out) {
    const Resolution* r = find_res(code);
    if (r && r->display) {
        std::snprintf(out, NAME_TEXT_SIZE, "%s", r->display);
        return out;
    }
    // Takes the dpi from the row, or from the code itself in the dpi form. 0 means there is no
    // number to show, as for DEV_RES_DEFAULT, and the symbolic name is used instead.
    uint32_t dpi = r ? r->dpi : ((code & DEV_RES_DPI_FORM) ? code & ~DEV_RES_DPI_FORM : 0);
    if (dpi) {
        std::snprintf(out, NAME_TEXT_SIZE, "%ld dpi", long(dpi));
        return out;
    }
    return DescribeResolution(code, out);
}

const char* DescribeColorType(uint32_t type, char* out) {
    if (const Colour* c = find_colour(type))
        std::snprintf(out, NAME_TEXT_SIZE, "%s", c->name);
    else
        std::snprintf(out, NAME_TEXT_SIZE, "DEV_COLORTYPE 0x%lx.", (unsigned long)type);
    return out;
}

const char* DescribeDataFormat(uint32_t format, char* out) {
    return name_or(kDataFormats, format, out, "DEV_DFMT 0x%lx");
}
const char* DescribeInk(uint32_t code, char* out) {
    return name_or(kInk, code, out, "INK_CARTRIDGE 0x%lx");
}
const char* DescribeSheetFeeder(uint32_t state, char* out) {
    return name_or(kSheetFeeder, state, out, "SHEET_FEEDER 0x%lx");
}
const char* DescribeAdf(uint32_t state, char* out) {
    return name_or(kAdf, state, out, "ADF 0x%lx");
}
const char* DescribeReceiveMode(uint32_t mode, char* out) {
    return name_or(kReceiveModes, mode, out, "ARECVMODE %ld");
}
const char* DescribeReceiveSetting(uint32_t mode, char* out) {
    return name_or(kReceiveSettings, mode, out, "RSC_xxx_MODE %ld");
}

// The per-millimetre codes and the default have no dpi in their rows, so they fall through both
// tests, are logged and give 0. Callers must be ready for 0 before dividing by the result.
uint32_t CvtRes2Dpi(uint32_t code) {
    if (const Resolution* r = find_res(code); r && r->dpi)
        return r->dpi;
    if (code & DEV_RES_DPI_FORM)
        return code & ~DEV_RES_DPI_FORM;
    LogPrintf(ModuleLog(), "CvtRes2Dpi (DEV_RES_xxx = 0x%lx) is not supported.",
              (unsigned long)code);
    return 0;
}

// Prefers the table's code and otherwise builds the dpi form: 300 gives 0x8, while 150 gives
// 0x80000096. CvtRes2Dpi turns either back into the same dpi. The dpi must stay below 0x80000000
// or the addition overflows the flag bit.
uint32_t CvtDpi2Res(uint32_t dpi) {
    for (const auto& r : kResolutions)
        if (r.dpi && r.dpi == dpi)
            return r.code;
    return DEV_RES_DPI_FORM + dpi;
}

// Accepts both forms of a tabled resolution, so 0x8 and 0x8000012C both give 0x112C. An untabled
// dpi such as 150 gives 0, the same word as the default, and nothing is logged.
uint16_t CvtRes2RelixRes(uint32_t code) {
    if (const Resolution* r = find_res(code))
        return r->word;
    if (const Resolution* r = find_dpi_form(code))
        return r->word;
    return 0;
}

// Both word 0 and an unknown word give 0, so the caller cannot tell the default from an
// unrecognised resolution.
uint32_t CvtRelixRes2Res(uint16_t word) {
    if (word == 0)
        return 0;
    for (const auto& r : kResolutions)
        if (r.word == word)
            return r.code;
    return 0;
}

// Fax widths are expressed in dots/mm: 200 dpi goes out as 0x2008 instead of 0x10C8. Only the
// table codes are replaced; 200 dpi in the dpi form still converts to 0x10C8, and other
// resolutions pass through unchanged.
uint16_t CvtFaxHorzRes(uint32_t code) {
    if (code == DEV_RES_200_DPI)
        code = DEV_RES_8_DPMM;
    else if (code == DEV_RES_400_DPI)
        code = DEV_RES_16_DPMM;
    return CvtRes2RelixRes(code);
}

// The vertical counterpart uses lines/mm and also replaces 100 dpi, which CvtFaxHorzRes leaves
// alone. 100, 200 and 400 dpi become 0x4001, 0x4002 and 0x4004.
uint16_t CvtFaxVertRes(uint32_t code) {
    if (code == DEV_RES_100_DPI)
        code = DEV_RES_3_LPMM;
    else if (code == DEV_RES_200_DPI)
        code = DEV_RES_7_LPMM;
    else if (code == DEV_RES_400_DPI)
        code = DEV_RES_15_LPMM;
    return CvtRes2RelixRes(code);
}

uint16_t CvtColorType2ActFmt(uint32_t type) {
    if (const Colour* c = find_colour(type))
        return c->word;
    char n[NAME_TEXT_SIZE];
    LogPrintf(ModuleLog(), "CvtColorType2ActFmt (%s) not supported.", DescribeColorType(type, n));
    return 0;
}

// Not a full inverse of CvtColorType2ActFmt. 0x502 comes back as YCbCr even if it was made from
// JPEG/Grayscale, and 0x8100, shared by two types, is logged and gives 0. 0x511 is accepted as
// L*a*b although the table does not produce it.
uint32_t CvtActFmt2ColorType(uint16_t word) {
    switch (word) {
    case 0x501:
    case 0x511:
        return DEV_COLORTYPE_JPEG_LAB;
    case 0x502:
        return DEV_COLORTYPE_JPEG_YCBCR;
    case 0x1000:
        return DEV_COLORTYPE_BW;
    default:
        LogPrintf(ModuleLog(), "CvtActFmt2ColorType (AFMT 0x%lx) not supported.",
                  (unsigned long)word);
        return 0;
    }
}

uint32_t ColorTypeBitsPerPixel(uint32_t type) {
    const Colour* c = find_colour(type);
    // An unknown type counts as one bit per pixel, without a log line.
    return c ? c->bpp : 1;
}

// A known type with 0 in the send column is refused just like an unknown one: logged, with 0 as
// the answer.
uint32_t CvtColorType2TxFaxFormat(uint32_t type) {
    const Colour* c = find_colour(type);
    if (c && c->fax_send)
        return c->fax_send;
    char n[NAME_TEXT_SIZE];
    LogPrintf(ModuleLog(), "CvtColorType2TxFaxFormat (%s) unsupported.",
              DescribeColorType(type, n));
    return 0;
}

// Reads the receive column, so JPEG/L*a*b gives the unfixed format here, where
// CvtColorType2TxFaxFormat gives DEV_DFMT_JPEG_LAB.
uint32_t CvtColorType2FaxFormat(uint32_t type) {
    const Colour* c = find_colour(type);
    if (c && c->fax_receive)
        return c->fax_receive;
    char n[NAME_TEXT_SIZE];
    LogPrintf(ModuleLog(), "CvtColorType2FaxFormat (%s) unsupported.", DescribeColorType(type, n));
    return 0;
}

uint8_t CvtPrintQuality(uint32_t quality) {
    return quality == 1 ? 0x80 : quality == 2 ? 0x7F : 0;
}

uint8_t CvtPaperSource(uint16_t model, uint32_t source) {
    // Model 17 numbers its sources differently: source 2 gives 2 and source 3 gives 1, where the
    // other models give 1 and 2. Source 1 gives 0 on model 17 but 2 elsewhere.
    if (model == 17)
        return source == 2 ? 2 : source == 3 ? 1 : 0;
    return (source == 1 || source == 3) ? 2 : source == 2 ? 1 : 0;
}

uint16_t CvtPaperSize(uint32_t size) {
    static const struct {
        uint32_t size;
        uint16_t word;
    } table[] = {{0, 0},         {0x1, 0x1},    {0x2, 0x2},   {0x4, 0x4},     {0x8, 0x1001},
                 {0x10, 0x1002}, {0x20, 0x11},  {0x40, 0x12}, {0x80, 0x1011}, {0x100, 0x41},
                 {0x200, 0x42},  {0x400, 0x44}, {0x800, 0x48}};
    for (const auto& e : table)
        if (e.size == size)
            return e.word;
    // No row uses 0x8000, so an unknown size stays distinguishable from size 0, whose word is 0.
    return 0x8000;
}

// The halftone flag matters only for black and white. Types without a case, JPEG/L*a*b among them,
// get mode 1.
uint8_t CvtColorType2ImageMode(uint32_t type, bool halftone) {
    switch (type) {
    case DEV_COLORTYPE_BW:
        return halftone ? 2 : 1;
    case DEV_COLORTYPE_GRAY:
    case DEV_COLORTYPE_JPEG_GRAY:
        return 4;
    case DEV_COLORTYPE_COLOR:
    case DEV_COLORTYPE_JPEG_YCBCR:
        return 8;
    default:
        return 1;
    }
}

// Takes an image mode such as CvtColorType2ImageMode returns (1, 2, 4 or 8), not a colour type;
// 0x20 is accepted as well.
uint8_t Ta1DensityCurve(uint32_t mode) {
    switch (mode) {
    case 1:
        return 1;
    case 2:
    case 4:
    case 8:
    case 0x20:
        return 255;
    default:
        LogPrintf(ModuleLog(), "Ta1DensityCurve (ImageMode = 0x%lx).  Unknown ImageMode.",
                  (unsigned long)mode);
        return 0;
    }
}

uint8_t LevelByte(uint32_t value) {
    return uint8_t(value & 0xFF);
}
uint8_t OffsetByte(uint32_t value) {
    // Moves a value centred on 0 to one centred on 127: 0 gives 127, 128 gives 255, and -127
    // passed as unsigned wraps to 0. Values outside -127 to 128 wrap around instead of being
    // clamped.
    return uint8_t((value + 127) & 0xFF);
}
uint32_t ScannableWidth(uint32_t dpi) {
    // Multiplying first keeps the precision: 200 dpi gives 510400 / 300 = 1701, whereas 200 / 300
    // would already be 0. The fraction is dropped.
    return dpi * 2552 / 300;
}
uint32_t ScannableLength(uint32_t dpi) {
    return dpi * 11811 / 300;
}

void LogRelixError(uint16_t e) {
    if (e == 0)
        return;
    // The bounds test must come before the index. Numbers past the table, such as 51, and the null
    // entries both end in the numeric line.
    const char* t = e < std::size(kRelixErrorTexts) ? kRelixErrorTexts[e] : nullptr;
    if (t)
        LogPrintf(ModuleLog(), "%s", t);
    else
        LogPrintf(ModuleLog(), "  RELIXERR %ld", long(e));
}

// Logs the failed call and then the indented error text, and returns the matching MFDERR code. A
// null name leaves out the first line only, and error 0 logs nothing.
uint16_t MapRelixFailure(uint16_t e, const char* name) {
    if (e != 0 && name)
        LogPrintf(ModuleLog(), "%s failed, error = %ld.", name, long(e));
    LogRelixError(e);
    switch (e) {
    case 0:
        return MFD_OK;
    case 1:
        return MFDERR_NO_DEVICE;
    case 2:
        return MFDERR_INVALID_HANDLE;
    case 3:
        return MFDERR_INVALID_PARAMETER;
    case 4:
        return MFDERR_OUT_OF_MEMORY;
    case 5:
    case 37:
        return MFDERR_INTERNAL_FAULT;
    case 22:
    case 25:
        return MFDERR_DOOR_OPEN_OR_NO_CART;
    case 24:
        return MFDERR_PRINTER_WARMUP;
    case 26:
        return MFDERR_GENERAL_PRINT_FAULT;
    // Error 28 is an empty ADF and 31 an empty printer tray. Both become MFDERR_NO_PAPER, so only
    // the log tells them apart.
    case 28:
    case 31:
        return MFDERR_NO_PAPER;
    case 29:
    case 48:
        return MFDERR_PAPER_JAM;
    case 32:
        return MFDERR_OUT_OF_TONER;
    case 33:
    case 35:
        return MFDERR_WRONG_PAPER_SIZE;
    case 34:
        return MFDERR_OUTPUT_TRAY_FULL;
    case 39:
    case 46:
        return MFDERR_ABORT;
    case 47:
        return MFDERR_BUSY;
    // These pass through unchanged. They lie above the last named result, 46, so a caller can
    // still recognise them, for example 50 for a line in use.
    case 49:
    case 50:
    case 51:
        return e;
    default:
        return MFDERR_DEVICE_ERROR;
    }
}

uint16_t CopyOut(void* buffer, uint16_t buffer_size, uint16_t* out_length, const void* data,
                 uint16_t length) {
    // Set before the checks, so a caller whose buffer is null or too small still learns the length
    // needed. In both cases nothing is copied, not even a part.
    if (out_length)
        *out_length = length;
    if (!buffer)
        return MFDERR_INVALID_PARAMETER;
    if (buffer_size < length)
        return MFDERR_STAT_OVERFLOW;
    // Lets an empty value come with a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (length)
        std::memcpy(buffer, data, length);
    return MFD_OK;
}

} // namespace orvl::unitrelix
