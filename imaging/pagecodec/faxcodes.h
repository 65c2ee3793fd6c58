// Code tables of ITU-T T.4 / T.6 for the line coders: the run-length codes
// for writing and the lookup tables for reading. Internal to pagecodec.
#pragma once

#include <cstdint>

namespace orvl::pagecodec {

// A code in transmission order: its first bit is bit 0 of `bits`.
struct FaxCode {
    uint16_t bits;
    uint8_t len;
};

struct FaxEncodeTables {
    FaxCode whiteTerm[64];
    FaxCode blackTerm[64];
    // Make-up codes by run / 64 (1 to 40); 28 to 40 are the shared extended codes.
    FaxCode whiteMakeup[41];
    FaxCode blackMakeup[41];
    FaxCode pass;
    FaxCode horizontal;
    FaxCode vertical[7]; // index a1 - b1 + 3
    // A white and a black run of 0 to 63 by white * 64 + black: both
    // terminating codes in one, bits 0-23 the bits, bits 24-31 the length.
    uint32_t termPair[64 * 64];
    // Whole runs below kRunCodes (white 0, black 1): the make-up code if
    // any and the terminating code in one, bits 0-24 the bits, bits 25-29
    // the length.
    static constexpr uint32_t kRunCodes = 41 * 64;
    uint32_t run[2][kRunCodes];
};

// Kinds of a decoding table entry.
enum : uint8_t {
    kDecTerm = 0,   // terminating code: run value, the run ends
    kDecMakeup = 1, // make-up code: run value, the run goes on
    kDecSub = 2,    // look up the following bits in the secondary table
    kDecEol = 3,    // eleven (run tables) or eight (mode table) zeros
    kDecExt = 4,    // eight zeros and a one
    kDecError = 5,  // no valid code
    kDecPass = 6,
    kDecHoriz = 7,
    kDecVert = 8, // value = a1 - b1 + 3
};

struct FaxDecEntry {
    uint16_t value;
    uint8_t len;
    uint8_t kind;
};

// Run tables: a primary table indexed by the next kPrimaryBits bits, whose
// kDecSub entries point (value) into the secondary table indexed by the
// kSecondaryBits bits after them.
struct FaxRunTable {
    static constexpr unsigned kPrimaryBits = 9;
    static constexpr unsigned kSecondaryBits = 4;
    FaxDecEntry primary[1u << kPrimaryBits];
    FaxDecEntry secondary[32u << kSecondaryBits];
};

// One-dimensional runs several at a time: indexed by the next kBits bits, an
// entry holds up to three terminating codes of runs above 0 that lie wholly
// in those bits, colours alternating from the table's colour. Bits 0-3: the
// bits taken (0: no code fits, decode one run at a time); bits 4-5: the
// number of runs; bytes 1 to 3: the ends of the runs, from the start.
struct FaxBatchTable {
    static constexpr unsigned kBits = 12;
    uint32_t entry[1u << kBits];
};

// Two-dimensional codes by the next kBits bits, for a0 of one colour. Bits
// 0-3: the bits taken (0: decode the code through the mode table); bits
// 4-5: 1 vertical (bits 6-8: a1 - b1 + 3), 2 pass, 3 horizontal with both
// runs terminating codes of 1 to 31 inside those bits (bits 6-10 and 11-15:
// the runs). Two bytes an entry keep the tables small in the cache.
struct FaxTwoDimTable {
    static constexpr unsigned kBits = 12;
    // The entry of every index whose first bit is 1 (vertical 0, code "1").
    static constexpr uint16_t kVertical0 = 1 | (1u << 4) | (3u << 6);
    uint16_t entry[1u << kBits];
};

// The two runs of a horizontal code, by the kBits bits after the code
// "001", for a0 of one colour: both terminating codes of runs 1 to 63 that
// lie wholly in those bits. Bits 0-3: the bits of the two run codes (0: they
// do not fit); bits 4-9 and 10-15: the runs.
struct FaxPairTable {
    static constexpr unsigned kBits = 12;
    uint16_t entry[1u << kBits];
};

// Two vertical or pass codes by the next kBits bits (these codes are the
// same for either colour): bits 0-3 both codes' length, bits 4-5 zero (a
// shift by the entry is a shift by that length), bits 6-9 the first code's
// length, bits 10-12 and 13-15 their a1 - b1 + 3, or 7 for a pass. 0 where
// the bits do not begin with two such codes.
struct FaxVerticalPairTable {
    static constexpr unsigned kBits = 12;
    uint16_t entry[1u << kBits];
};

struct FaxDecodeTables {
    FaxBatchTable batch[2];            // white first, black first
    FaxVerticalPairTable verticalPair; // either colour
    FaxTwoDimTable twoDim[2];          // a0 white, a0 black
    FaxPairTable pair[2];              // a0 white, a0 black
    FaxRunTable white;
    FaxRunTable black;
    // Two-dimensional modes, indexed by the next 9 bits.
    FaxDecEntry mode[512];
};

const FaxEncodeTables& EncodeTables();
const FaxDecodeTables& DecodeTables();

// 0 1 2 ... 255 with the bit order of each byte reversed.
extern const uint8_t kReverseBits[256];

} // namespace orvl::pagecodec
