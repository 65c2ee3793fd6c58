// The compiled database as the walk sees it: read-only tables, each bounds-
// checked on every use. The family's tables are generated from its readable
// description (family/*.family) by tablegen.py; tests build their own.
#pragma once

#include "depdbu/depdb.h"

#include <cstdint>
#include <span>

namespace orvl::depdb {

// Cell types (top byte of a cell's first word).
enum CellType : uint32_t {
    kBytes = 1,
    kU32 = 2,
    kS8 = 3,
    kS16 = 4,
    kU8 = 5,
    kU16 = 6,
    kWideText = 7,
    kList = 8,
    kKeyedList = 9,
    kKeyedMember = 10,
    kNumSwitch = 11,
    kStrSwitch = 12,
    kPrinterSwitch = 13,
    kCountrySwitch = 14,
    kCase = 15,
    kStrCase = 16,
    kDefault = 17,
    kGenerated = 18,
    kMaskSwitch = 19,
    kMask = 20,
    kRangeCase = 21,
};

// Sizes of the parameter-set records.
inline constexpr uint32_t kComSize = 48, kColorSize = 40, kUiSize = 36, kOtherSize = 48;
inline constexpr uint32_t kParmSetAnswer = 192;

struct Tables {
    std::span<const uint16_t> keyId;            // api_keyTable_key
    std::span<const uint32_t> keyIndex;         // api_keyTable_index
    std::span<const uint32_t> cellTree;         // two words per cell
    std::span<const uint8_t> data8;             // api_data8
    std::span<const uint16_t> data16;           // api_data16
    std::span<const uint32_t> data32;           // api_data32
    std::span<const char> text2;                // two-letter codes
    std::span<const uint16_t> commandRefType;   // the command item
    std::span<const uint16_t> commandRefNumber; // how many cells it joins
    std::span<const uint32_t> commandRefIndex;  // where its cells start
    std::span<const uint32_t> commandTable;     // cell indexes
    std::span<const uint16_t> rcIDRefType;      // choice kind
    std::span<const uint16_t> rcIDRefNumber;    // options of the kind
    std::span<const uint32_t> rcIDRefIndex;     // where they start
    std::span<const uint32_t> rcIDTableOption;
    std::span<const uint32_t> rcIDTableRcID;
    std::span<const uint32_t> dwParmTable; // nine words per entry: five keys, four indexes
    std::span<const uint8_t> dwComSystem;
    std::span<const uint8_t> dwColorSystem;
    std::span<const uint8_t> dwUiSystem;
    std::span<const uint8_t> dwOtherSystem;

    size_t cells() const { return cellTree.size() / 2; }
};

// The printer family's compiled tables.
const Tables& FamilyTables();

// The accesses over given tables (the exported functions use FamilyTables()).
// `first` and `last` bound the function's id range.
int32_t AccessRange(const Tables& t, uint16_t id, uint16_t first, uint16_t last,
                    const VPDContext* ctx, uint32_t size, void* buffer, uint32_t* outSize);
int32_t AccessDrv(const Tables& t, uint16_t id, const VPDContext* ctx, uint32_t size, void* buffer,
                  uint32_t* outSize);

} // namespace orvl::depdb
