// T.4 / T.6 code tables, written in the standard's notation (first bit
// transmitted on the left) and turned once into writing codes and reading
// lookup tables.
#include "pagecodec/faxcodes.h"

#include <cstring>

namespace orvl::pagecodec {

namespace {

// Terminating codes, run lengths 0 to 63.
const char* const kWhiteTerm[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};

// Indexed by run length like the white table. The longest codes here have 12 bits, which counts
// for the packed entries built below.
const char* const kBlackTerm[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};

// Make-up codes for 64 to 1728 (index run / 64 - 1).
const char* const kWhiteMakeup[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};

// Codes of up to 13 bits, the longest in any run table: the primary and secondary index bits
// together must cover at least 13.
const char* const kBlackMakeup[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101"};

// Extended make-up codes shared by both colours, 1792 to 2560.
const char* const kExtMakeup[13] = {"00000001000",  "00000001100",  "00000001101",  "000000010010",
                                    "000000010011", "000000010100", "000000010101", "000000010110",
                                    "000000010111", "000000011100", "000000011101", "000000011110",
                                    "000000011111"};

// Two-dimensional mode codes.
const char* const kPass = "0001";
// Followed in the data by two run codes, the first in the current colour and the second in the
// other.
const char* const kHoriz = "001";
// The index less 3 is the offset of the changing element from the reference one: 0 is three to the
// left, 3 is straight below (the one-bit code), 6 is three to the right. Decoder entries carry
// this index, not the signed offset.
const char* const kVertical[7] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};

// Puts the first transmitted bit into bit 0, so codes are joined by shifting the later one up and
// read by shifting right. "0001" gives bits 8 and length 4. The length has to be kept because
// leading zeros of the code do not show in the value "0" bits leave behind.
FaxCode Parse(const char* s) {
    FaxCode c{0, 0};
    for (; *s; ++s, ++c.len)
        if (*s == '1')
            c.bits |= static_cast<uint16_t>(1u << c.len);
    return c;
}

FaxEncodeTables BuildEncode() {
    FaxEncodeTables t{};
    for (int i = 0; i < 64; ++i) {
        t.whiteTerm[i] = Parse(kWhiteTerm[i]);
        t.blackTerm[i] = Parse(kBlackTerm[i]);
    }
    // Make-up codes are indexed by run / 64, hence from 1; index 0 stays an empty code of length
    // 0.
    for (int i = 1; i <= 27; ++i) {
        t.whiteMakeup[i] = Parse(kWhiteMakeup[i - 1]);
        t.blackMakeup[i] = Parse(kBlackMakeup[i - 1]);
    }
    // 1792 / 64 is 28 and 2560 / 64 is 40, so the shared codes continue both colours without a
    // gap.
    for (int i = 28; i <= 40; ++i)
        t.whiteMakeup[i] = t.blackMakeup[i] = Parse(kExtMakeup[i - 28]);
    t.pass = Parse(kPass);
    t.horizontal = Parse(kHoriz);
    for (int i = 0; i < 7; ++i)
        t.vertical[i] = Parse(kVertical[i]);
    // A white run and the black run after it as one write: the bits from bit 0, the total length
    // from bit 24. At most 8 + 12 = 20 bits are used, so they stay clear of the length. White 2
    // ("0111", bits 14) and black 3 ("10", bits 1) give 14 + (1 << 4) = 30 with length 6.
    for (int w = 0; w < 64; ++w)
        for (int b = 0; b < 64; ++b) {
            const FaxCode cw = t.whiteTerm[w];
            const FaxCode cb = t.blackTerm[b];
            t.termPair[w * 64 + b] = (uint32_t(cw.bits) | (uint32_t(cb.bits) << cw.len)) |
                                     (uint32_t(cw.len + cb.len) << 24);
        }
    // The complete code of one run, make-up first. The longest is 13 + 12 = 25 bits, so the length
    // starts at bit 25, not 24 as in termPair. White 100 is make-up 64 (5 bits) and terminating 36
    // (8 bits), length 13. Make-up codes end at index 40, so kRunCodes may not go beyond 2624.
    for (uint32_t r = 0; r < FaxEncodeTables::kRunCodes; ++r)
        for (int black = 0; black < 2; ++black) {
            const FaxCode term = black ? t.blackTerm[r % 64] : t.whiteTerm[r % 64];
            FaxCode makeup{0, 0};
            // Below 64 the make-up stays empty and adds nothing. An exact multiple of 64 still
            // gets the terminating code for 0, which must close every make-up.
            if (r >= 64)
                makeup = black ? t.blackMakeup[r / 64] : t.whiteMakeup[r / 64];
            t.run[black][r] = (uint32_t(makeup.bits) | (uint32_t(term.bits) << makeup.len)) |
                              (uint32_t(makeup.len + term.len) << 25);
        }
    return t;
}

// Fills one run table of two levels. subs counts the secondary blocks handed out, so a builder
// serves one table only and starts at 0.
struct RunTableBuilder {
    FaxRunTable& t;
    unsigned subs = 0;

    // Enters one code so that a lookup by the next bits finds it whatever follows the code. Both
    // levels store the full code length, so a reader never adds up two lengths.
    void Put(const char* code, uint8_t kind, uint16_t value) {
        const FaxCode c = Parse(code);
        const FaxDecEntry e{value, c.len, kind};
        constexpr unsigned P = FaxRunTable::kPrimaryBits;
        constexpr unsigned S = FaxRunTable::kSecondaryBits;
        if (c.len <= P) {
            // The bits above the code belong to what comes next, so each of their values gets the
            // same entry. Black 2 ("11") fills indexes 3, 7, 11 and so on.
            for (unsigned ext = 0; ext < (1u << (P - c.len)); ++ext)
                t.primary[c.bits | (ext << c.len)] = e;
            return;
        }
        const unsigned prefix = c.bits & ((1u << P) - 1);
        FaxDecEntry& p = t.primary[prefix];
        // The first long code with this prefix takes the next free block, and later ones share it.
        // No short code can be overwritten here, because no code is the beginning of another. The
        // secondary table needs a block for each distinct prefix.
        if (p.kind != kDecSub) {
            p = FaxDecEntry{static_cast<uint16_t>(subs << S), P, kDecSub};
            ++subs;
        }
        const unsigned rest = c.bits >> P;
        const unsigned restLen = c.len - P;
        // The rest of the code indexes the block and is repeated like a short code. It must not be
        // longer than the secondary index, or the shift count would wrap around.
        for (unsigned ext = 0; ext < (1u << (S - restLen)); ++ext)
            t.secondary[p.value + (rest | (ext << restLen))] = e;
    }
};

// The error fill has to come first: bits that match no code then give an error of length 1 instead
// of an old entry.
void BuildRunTable(FaxRunTable& t, bool white) {
    for (auto& e : t.primary)
        e = FaxDecEntry{0, 1, kDecError};
    for (auto& e : t.secondary)
        e = FaxDecEntry{0, 1, kDecError};
    RunTableBuilder b{t};
    const char* const* term = white ? kWhiteTerm : kBlackTerm;
    const char* const* makeup = white ? kWhiteMakeup : kBlackMakeup;
    for (int i = 0; i < 64; ++i)
        b.Put(term[i], kDecTerm, static_cast<uint16_t>(i));
    // Index 0 stands for 64 and index 26 for 1728.
    for (int i = 0; i < 27; ++i)
        b.Put(makeup[i], kDecMakeup, static_cast<uint16_t>((i + 1) * 64));
    for (int i = 0; i < 13; ++i)
        b.Put(kExtMakeup[i], kDecMakeup, static_cast<uint16_t>(1792 + i * 64));
    // Runs of zeros: eight zeros and a one is the extension prefix in a white
    // run and an error in a black run; nine or ten zeros and a one are
    // errors; eleven zeros are an EOL.
    b.Put("000000001", white ? kDecExt : kDecError, 0);
    b.Put("0000000001", kDecError, 0);
    b.Put("00000000001", kDecError, 0);
    // Takes the eleven zeros only; the one that ends the EOL is left in the data.
    b.Put("00000000000", kDecEol, 0);
}

// The caller's array must hold 512 entries, one for each value of the next nine bits. One level is
// enough, as no code entered here is longer than nine bits.
void BuildModeTable(FaxDecEntry* mode) {
    for (unsigned i = 0; i < 512; ++i)
        mode[i] = FaxDecEntry{0, 1, kDecError};
    auto put = [&](const char* code, uint8_t kind, uint16_t value) {
        const FaxCode c = Parse(code);
        for (unsigned ext = 0; ext < (1u << (9 - c.len)); ++ext)
            mode[c.bits | (ext << c.len)] = FaxDecEntry{value, c.len, kind};
    };
    put(kPass, kDecPass, 0);
    put(kHoriz, kDecHoriz, 0);
    for (uint16_t i = 0; i < 7; ++i)
        put(kVertical[i], kDecVert, i);
    // Six or seven zeros and a one are errors that take their whole 7 or 8 bits. With these, the
    // extension and the all-zero entry, every one of the 512 indexes is set.
    put("0000001", kDecError, 0);
    put("00000001", kDecError, 0);
    put("000000001", kDecExt, 0);
    // Eight zeros are an EOL; only the eight zeros are taken.
    mode[0] = FaxDecEntry{0, 8, kDecEol};
}

// The entry of a run table for the code at the start of bits (bits beyond
// the ones known read as 0).
FaxDecEntry Lookup(const FaxRunTable& t, uint32_t bits) {
    // The primary entry either answers directly or gives the start of a secondary block, which the
    // following bits index.
    FaxDecEntry e = t.primary[bits & ((1u << FaxRunTable::kPrimaryBits) - 1)];
    if (e.kind == kDecSub)
        e = t.secondary[e.value + ((bits >> FaxRunTable::kPrimaryBits) &
                                   ((1u << FaxRunTable::kSecondaryBits) - 1))];
    return e;
}

// Decodes up to three whole terminating runs of alternating colour from one window. Bits 0 to 3
// hold the bits used, the count starts at bit 4, and bytes 1 to 3 hold the running ends, at most 3
// * 63 = 189. White 2, black 3, white 4 ("0111", "10", "1011") use 10 bits and give ends 2, 5 and
// 9.
void BuildBatchTable(FaxBatchTable& b, const FaxRunTable& white, const FaxRunTable& black,
                     bool blackFirst) {
    constexpr unsigned K = FaxBatchTable::kBits;
    for (uint32_t i = 0; i < (1u << K); ++i) {
        unsigned used = 0;
        unsigned count = 0;
        uint32_t end = 0;
        uint32_t entry = 0;
        bool isBlack = blackFirst;
        while (count < 3) {
            const FaxDecEntry e = Lookup(isBlack ? black : white, i >> used);
            // Make-up codes, special codes and zero runs end the batch. The length test is needed
            // because bits past the window read as 0 and could pass for part of a code.
            if (e.kind != kDecTerm || e.value == 0 || used + e.len > K)
                break;
            used += e.len;
            end += e.value;
            ++count;
            entry |= end << (8 * count);
            isBlack = !isBlack;
        }
        // 0 means that not even one run fits, so no batch step can be taken from this window.
        b.entry[i] = count ? entry | used | (count << 4) : 0;
    }
}

// One mode code per window, with both runs if it is horizontal. Bits 0 to 3 are the length and
// bits 4 and 5 the kind: 1 vertical, 2 pass, 3 horizontal, 0 no entry.
void BuildTwoDimTable(FaxTwoDimTable& t, const FaxDecEntry* mode, const FaxRunTable& first,
                      const FaxRunTable& second) {
    constexpr unsigned K = FaxTwoDimTable::kBits;
    for (uint32_t i = 0; i < (1u << K); ++i) {
        const FaxDecEntry m = mode[i & 511];
        uint32_t entry = 0;
        if (m.kind == kDecVert) {
            entry = m.len | (1u << 4) | (uint32_t(m.value) << 6);
        } else if (m.kind == kDecPass) {
            entry = m.len | (2u << 4);
        } else if (m.kind == kDecHoriz) {
            const FaxDecEntry r1 = Lookup(first, i >> m.len);
            const unsigned used1 = m.len + r1.len;
            // Runs have five bits each, so 32 and above leave the entry 0, as do make-up codes and
            // zero runs. With white first, "001", "0111", "10" means runs 2 and 3 in 9 bits: 9 +
            // 48 + 128 + 6144 = 6329.
            if (r1.kind == kDecTerm && r1.value != 0 && r1.value < 32 && used1 <= K) {
                const FaxDecEntry r2 = Lookup(second, i >> used1);
                const unsigned used = used1 + r2.len;
                if (r2.kind == kDecTerm && r2.value != 0 && r2.value < 32 && used <= K)
                    entry =
                        used | (3u << 4) | (uint32_t(r1.value) << 6) | (uint32_t(r2.value) << 11);
            }
        }
        t.entry[i] = static_cast<uint16_t>(entry);
    }
}

// Two terminating runs in 16 bits: length in 4, then 6 for each run, enough for 63. White 2 and
// black 3 give 6 + (2 << 4) + (3 << 10) = 3110. If either is zero, no terminating code or cut off
// by the window, the entry is 0.
void BuildPairTable(FaxPairTable& t, const FaxRunTable& first, const FaxRunTable& second) {
    constexpr unsigned K = FaxPairTable::kBits;
    for (uint32_t i = 0; i < (1u << K); ++i) {
        uint32_t entry = 0;
        const FaxDecEntry r1 = Lookup(first, i);
        if (r1.kind == kDecTerm && r1.value != 0 && r1.len <= K) {
            const FaxDecEntry r2 = Lookup(second, i >> r1.len);
            const unsigned used = r1.len + r2.len;
            if (r2.kind == kDecTerm && r2.value != 0 && used <= K)
                entry = used | (uint32_t(r1.value) << 4) | (uint32_t(r2.value) << 10);
        }
        t.entry[i] = static_cast<uint16_t>(entry);
    }
}

// Two mode codes at once, each vertical or pass. Six bits hold the total length, four the first
// code's own length, and three each value. Two "1" codes give 2 + (1 << 6) + (3 << 10) + (3 << 13)
// = 27714. 7 is free for pass because vertical values end at 6.
void BuildVerticalPairTable(FaxVerticalPairTable& t, const FaxDecEntry* mode) {
    constexpr unsigned K = FaxVerticalPairTable::kBits;
    for (uint32_t i = 0; i < (1u << K); ++i) {
        t.entry[i] = 0;
        // A pass code as the value 7.
        auto value = [](const FaxDecEntry& m) { return m.kind == kDecPass ? 7u : m.value; };
        auto paired = [](const FaxDecEntry& m) { return m.kind == kDecVert || m.kind == kDecPass; };
        const FaxDecEntry m1 = mode[i & 511];
        if (!paired(m1))
            continue;
        const FaxDecEntry m2 = mode[(i >> m1.len) & 511];
        const unsigned used = m1.len + m2.len;
        if (paired(m2) && used <= K)
            t.entry[i] =
                static_cast<uint16_t>(used | (m1.len << 6) | (value(m1) << 10) | (value(m2) << 13));
    }
}

// The order matters: the combined tables are worked out from the finished run and mode tables.
// Index 0 of each array of tables starts with a white run and index 1 with a black one. The tables
// are static, so the pointer stays valid after the return.
FaxDecodeTables* BuildDecode() {
    static FaxDecodeTables t;
    BuildRunTable(t.white, true);
    BuildRunTable(t.black, false);
    BuildBatchTable(t.batch[0], t.white, t.black, false);
    BuildBatchTable(t.batch[1], t.white, t.black, true);
    BuildModeTable(t.mode);
    BuildTwoDimTable(t.twoDim[0], t.mode, t.white, t.black);
    BuildTwoDimTable(t.twoDim[1], t.mode, t.black, t.white);
    BuildPairTable(t.pair[0], t.white, t.black);
    BuildPairTable(t.pair[1], t.black, t.white);
    BuildVerticalPairTable(t.verticalPair, t.mode);
    return &t;
}

} // namespace

// Built on the first call. C++ initialises a local static once even when threads arrive together,
// so the callers share one finished table.
const FaxEncodeTables& EncodeTables() {
    static const FaxEncodeTables t = BuildEncode();
    return t;
}

// The same one-time set-up guards BuildDecode, which writes to its static tables without a lock
// and so must be reached only from here.
const FaxDecodeTables& DecodeTables() {
    static const FaxDecodeTables* t = BuildDecode();
    return *t;
}

// Lists the four values of two index bits in reversed order: 0, 2, 1, 3 times the weight at the
// other end of the byte. R4 and R6 do the same for the next pairs of bits. Arguments are expanded
// without brackets, which works as long as they are only added to.
#define R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define R4(n) R2(n), R2(n + 2 * 16), R2(n + 1 * 16), R2(n + 3 * 16)
#define R6(n) R4(n), R4(n + 2 * 4), R4(n + 1 * 4), R4(n + 3 * 4)
// The outermost step gives the index's top two bits the lowest weights. Index 1 becomes 128, index
// 4 becomes 32 and index 6 becomes 96.
const uint8_t kReverseBits[256] = {R6(0), R6(2), R6(1), R6(3)};
#undef R2
#undef R4
#undef R6

} // namespace orvl::pagecodec
