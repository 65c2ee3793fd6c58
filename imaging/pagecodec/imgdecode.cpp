// ImgDecode: table-driven decoding of MH, MR, MMR, the device raster coding
// and uncompressed rows into change lists, with EOL resynchronisation.
//
// A line is decoded as one unit from the queued input: when the input runs
// out inside a line the line is started again once more input has come, so
// no partial line state is kept between calls. The states between lines
// (EOL search and end-of-page check) count zero bits and resume anywhere.
#include "pagecodec/imgdecode.h"

#include "boundary/boundary.h"
#include "pagecodec/bitreverse.h"
#include "pagecodec/faxcodes.h"
#include "pagecodec/refstep.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace orvl::pagecodec; // NOLINT: the library's own helpers

namespace {

constexpr size_t kPad = 16; // zero bytes kept behind the queued data
constexpr uint32_t kZeroCap = 1u << 20;

// The next 57 bits of the stream at bit position pos, first bit in bit 0.
inline uint64_t Peek(const uint8_t* p, uint64_t pos) {
    uint64_t v;
    std::memcpy(&v, p + (pos >> 3), 8);
    return v >> (pos & 7);
}

inline uint64_t LowMask(unsigned k) {
    return k >= 64 ? ~0ull : (1ull << k) - 1;
}

// Result of reading one run: kDecTerm with the run length, another kind for
// a special or invalid code, or kNeedData when the code is not all there.
constexpr int kNeedData = -1;
constexpr int kPastWidth = -2;

// Reads make-up codes and one terminating code. On success pos is behind
// the terminating code; on an invalid code pos is unchanged.
inline int ReadRun(const FaxRunTable& t, const uint8_t* p, uint64_t& pos, uint64_t limit,
                   uint32_t room, uint32_t& run, uint32_t& codes) {
    run = 0;
    for (;;) {
        const uint64_t bits = Peek(p, pos);
        FaxDecEntry e = t.primary[bits & ((1u << FaxRunTable::kPrimaryBits) - 1)];
        if (e.kind == kDecSub)
            e = t.secondary[e.value + ((bits >> FaxRunTable::kPrimaryBits) &
                                       ((1u << FaxRunTable::kSecondaryBits) - 1))];
        if (pos + e.len > limit)
            return kNeedData;
        if (e.kind == kDecTerm) {
            pos += e.len;
            ++codes;
            run += e.value;
            return run > room ? kPastWidth : kDecTerm;
        }
        if (e.kind != kDecMakeup)
            return e.kind;
        pos += e.len;
        ++codes;
        run += e.value;
        if (run > room)
            return kPastWidth;
    }
}

// State of a line shared between the general decoding loops and the fast
// ones below. (Whether a line has read any code is all that is asked of its
// code count, so the fast loops leave the count to their caller.)
struct FastState {
    uint64_t pos;
    int64_t a0;
    uint32_t n;
    uint32_t rc[2]; // one-dimensional: rc[0] counts the runs
};

inline bool RunInWindow(const FaxRunTable& t, uint64_t bits, unsigned& used, uint32_t& run);

// One-dimensional runs, up to three at once from a window of bits, while
// they are terminating codes above 0 that stay inside the line. The window
// is refilled after every four lookups (at most 48 of its 57 bits), not
// when its bits run low: when that is can not be guessed, and a refill
// costs less than a wrong guess. Stops where the general loop must go on.
__attribute__((noinline)) void FastOneDim(const FaxDecodeTables& T, const uint8_t* p,
                                          uint64_t limit, uint32_t w, uint32_t* cur,
                                          FastState& st) {
    uint64_t pos = st.pos;
    uint32_t a0 = static_cast<uint32_t>(st.a0);
    uint32_t n = st.n;
    uint32_t runs = st.rc[0];
    // Every run taken here is at least one pixel long, so runs - a0 never
    // grows; while it is at most 2, a line of runs ending before w stays
    // within the w + 1 runs a line may have, and no step need count them.
    // (More only after runs of length 0, read one at a time below.)
    if (runs > a0 + 2)
        return;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
#endif
    for (;;) {
        if (limit - pos < 64)
            break;
        uint64_t win = Peek(p, pos);
        bool stop = false;
        bool single = false;
#pragma GCC unroll 4
        for (int step = 0; step < 4; ++step) {
            const uint32_t be = T.batch[n & 1].entry[win & 4095];
            const uint32_t count = (be >> 4) & 3;
            if (count == 0) {
                single = true;
                break;
            }
            const uint32_t end = a0 + ((be >> (8 * count)) & 255);
            if (end >= w) {
                stop = true;
                break;
            }
#if defined(__SSE2__)
            // The three ends widened to 32 bits and moved by a0 in one
            // register: one store of four entries (the fourth, behind the
            // changes, is garbage and lies inside the line's room).
            const __m128i ends = _mm_srli_si128(_mm_cvtsi32_si128(static_cast<int>(be)), 1);
            const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(ends, zero), zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + n),
                             _mm_add_epi32(wide, _mm_set1_epi32(static_cast<int>(a0))));
#else
            cur[n] = a0 + ((be >> 8) & 255);
            cur[n + 1] = a0 + ((be >> 16) & 255);
            cur[n + 2] = a0 + (be >> 24);
#endif
            n += count;
            const unsigned len = be & 15;
            win >>= len;
            pos += len;
            runs += count;
            a0 = end;
        }
        if (stop)
            break;
        if (single) {
            // A run with a make-up code or a long terminating code (the
            // white margins and gaps of a text page): one run read from a
            // window of its own, while it stays inside the line.
            if (limit - pos < 64)
                break;
            const uint64_t bits = Peek(p, pos);
            unsigned took = 0;
            uint32_t run = 0;
            if (!RunInWindow((n & 1) ? T.black : T.white, bits, took, run) || run == 0 ||
                a0 + run >= w)
                break;
            a0 += run;
            cur[n++] = a0;
            ++runs;
            pos += took;
        }
    }
    st.pos = pos;
    st.a0 = a0;
    st.n = n;
    st.rc[0] = runs;
}

// One run of at most one make-up code and a terminating code from bit
// `used` of bits (which holds at least 57 valid bits); false for anything
// else.
inline bool RunInWindow(const FaxRunTable& t, uint64_t bits, unsigned& used, uint32_t& run) {
    run = 0;
    for (int k = 0; k < 2; ++k) {
        const uint64_t at = bits >> used;
        FaxDecEntry e = t.primary[at & ((1u << FaxRunTable::kPrimaryBits) - 1)];
        if (e.kind == kDecSub)
            e = t.secondary[e.value + ((at >> FaxRunTable::kPrimaryBits) &
                                       ((1u << FaxRunTable::kSecondaryBits) - 1))];
        if (e.kind != kDecTerm && (e.kind != kDecMakeup || k == 1))
            return false;
        used += e.len;
        run += e.value;
        if (e.kind == kDecTerm)
            return true;
    }
    return false;
}

// A horizontal code at bit pos whose runs take make-up codes or long
// terminating codes (at most 53 bits in all): its length and both runs.
inline bool LongHorizontal(const FaxDecodeTables& T, const uint8_t* p, uint64_t pos, uint64_t limit,
                           uint32_t colour, unsigned& len, uint32_t& r1, uint32_t& r2) {
    const uint64_t bits = Peek(p, pos);
    unsigned used = 3;
    if (!RunInWindow(colour ? T.black : T.white, bits, used, r1) ||
        !RunInWindow(colour ? T.white : T.black, bits, used, r2))
        return false;
    len = used;
    return r1 != 0 && r2 != 0 && pos + used <= limit;
}

// The reference cursor behind a vertical code at b1 = ref[j] with
// a1 - b1 + 3 = d: back one entry when a1 lies left of b1 (and j > 0), else
// on one. Worked out without a selection: which way it goes can not be
// guessed on a halftone page, and the cursor is on the chain from code to
// code. Only j = 0 (the first codes of a line) takes a branch, seldom
// taken and kept a branch (not a selection on that chain).
inline uint32_t StepAfterVertical(uint32_t j, uint32_t d) {
    uint32_t next = j + 1 - 2 * uint32_t(d < 3);
    if (__builtin_expect(next == UINT32_MAX, 0)) {
        asm volatile("");
        next = 1;
    }
    return next;
}

// One code of a pair: vertical with d = a1 - b1 + 3, or a pass with d = 7
// (a0 moves to b2, no change). False, with nothing changed, when the change
// would not lie behind a0 inside the line. Which of the two it is (a pass
// is one code in six of a halftone page's pairs) is taken by selections
// and arithmetic, not by a branch.
inline bool PairCode(const uint32_t* ref, uint32_t& j, int64_t& a0, uint32_t* cur, uint32_t& n,
                     uint32_t d, uint32_t w) {
    uint32_t k = j;
    const int64_t b1 = StepToB1(ref, k, a0);
    const int64_t b2 = ref[k + 1];
    const uint32_t pass = d == 7;
    const int64_t a1 = pass ? b2 : b1 + int64_t(d) - 3;
    if (a1 <= a0 || a1 > w) {
        j = k; // the search only moved on
        return false;
    }
    cur[n] = static_cast<uint32_t>(a1);
    n += 1 - pass;
    a0 = a1;
    // Vertical as StepAfterVertical; a pass on two (d = 7 never steps back).
    j = StepAfterVertical(k, d) + pass;
    return true;
}

// Two-dimensional codes, one lookup each (or one for two vertical codes)
// from a window of bits refilled every few codes, while they are vertical,
// pass or short horizontal codes that give valid changes inside the line.
// True when the line is complete.
__attribute__((noinline)) bool FastTwoDim(const FaxDecodeTables& T, const uint8_t* p,
                                          uint64_t limit, uint32_t w, uint32_t* cur,
                                          const uint32_t* ref, FastState& st) {
    uint64_t pos = st.pos;
    if (limit - pos < 64)
        return false;
    // Both colours' tables in one array each: index colour * 4096 + bits.
    static_assert(sizeof(T.twoDim[0]) == 4096 * sizeof(uint16_t) &&
                  sizeof(T.pair[0]) == 4096 * sizeof(uint16_t));
    const uint16_t* const twoDim = T.twoDim[0].entry;
    const uint16_t* const pair = T.pair[0].entry;
    const uint16_t* const verticalPair = T.verticalPair.entry;
    int64_t a0 = st.a0;
    uint32_t n = st.n;
    // One reference cursor, at the entry where the search for the next
    // code's b1 begins (its parity is the colour of a0). Behind a vertical
    // code at b1 = ref[j] that search begins at j + 1, or at j - 1 when a1
    // lies left of b1; behind a pass at j + 2; behind a horizontal code at
    // j. Everything two entries before the cursor lies at or before a0.
    uint32_t j = st.rc[n & 1];
    uint64_t win = Peek(p, pos);
    unsigned used = 0; // bits of win taken since pos
    bool done = false;
    for (;;) {
        if (used > 57 - 3 - FaxPairTable::kBits) {
            pos += used;
            used = 0;
            if (limit - pos < 64)
                break;
            win = Peek(p, pos);
        }
        // A run of vertical 0 codes ("1" each): behind b1 = ref[j] the next
        // code's b1 is ref[j + 1], so the run copies entries of the
        // reference line, up to the end of the line. (The window's bits
        // beyond the valid ones are 0, so the run ends inside them.)
        if ((win & 3) == 3) {
            StepToB1(ref, j, a0);
            const unsigned m = static_cast<unsigned>(__builtin_ctzll(~win | (1ull << 63)));
            unsigned i = 0;
            uint32_t e;
            do {
                e = ref[j + i];
                cur[n + i] = e;
                ++i;
            } while (i < m && e < w);
            n += i;
            j += i;
            a0 = e;
            win >>= i;
            used += i;
            if (a0 >= w) {
                done = true;
                break;
            }
            continue;
        }
        // Two vertical or pass codes at once where the bits begin with two
        // (the common case of a halftone page, where a pass is one code in
        // ten and a branch between this path and the one below would often
        // be guessed wrong): one lookup for both, then each code's change.
        if (const uint32_t vp = verticalPair[win & 4095]) {
            const unsigned len1 = (vp >> 6) & 15;
            if (!PairCode(ref, j, a0, cur, n, (vp >> 10) & 7, w))
                break;
            if (a0 >= w) {
                // The line ends with the first code.
                win >>= len1;
                used += len1;
                done = true;
                break;
            }
            if (!PairCode(ref, j, a0, cur, n, vp >> 13, w)) {
                // The general path takes the second code.
                win >>= len1;
                used += len1;
                break;
            }
            win >>= vp & 15; // both codes
            used += vp & 15;
            if (a0 >= w) {
                done = true;
                break;
            }
            continue;
        }
        const uint32_t colour = n & 1;
        // Vertical 0, the commonest code, without the table.
        const uint32_t me =
            (win & 1) ? FaxTwoDimTable::kVertical0 : twoDim[(colour << 12) | (win & 4095)];
        uint32_t kind = (me >> 4) & 3;
        unsigned len = me & 15;
        uint32_t field = (me >> 6) & 31; // vertical: a1 - b1 + 3; horizontal: the first run
        uint32_t second = me >> 11;      // horizontal: the second run
        if (kind == 0) {
            // A horizontal code whose runs do not fit the bits of the table:
            // the runs from the bits behind "001", or from a window of their
            // own.
            if ((win & 7) != 4)
                break;
            const uint32_t pe = pair[(colour << 12) | ((win >> 3) & 4095)];
            if (pe != 0) {
                len = 3 + (pe & 15);
                field = (pe >> 4) & 63;
                second = pe >> 10;
            } else if (!LongHorizontal(T, p, pos + used, limit, colour, len, field, second)) {
                break;
            }
            kind = 3;
        }
        // b1 and b2 for vertical and pass codes (for a horizontal code the
        // cursor only moves on, as the next code would move it). The walks
        // need no bound: they stop at the sentinels, as the bounded walk of
        // the general path does.
        const int64_t b1 = StepToB1(ref, j, a0);
        const int64_t b2 = ref[j + 1];
        const int64_t base = a0 < 0 ? 0 : a0;
        // Vertical: a1 = b1 + d; pass: a0 moves to b2; horizontal: a1 and
        // a2 behind a0 by the two runs.
        int64_t v1 = base + field;
        v1 = kind == 1 ? b1 + int64_t(field) - 3 : v1;
        v1 = kind == 2 ? b2 : v1;
        const int64_t v2 = v1 + second;               // 0 but for a horizontal code
        const int64_t lim = int64_t(w) - (kind == 3); // a horizontal pair ends short of the width
        if (v1 <= a0 || v2 > lim)
            break;
        cur[n] = static_cast<uint32_t>(v1);
        cur[n + 1] = static_cast<uint32_t>(v2);
        const uint32_t add = (0x84u >> (2 * kind)) & 3; // 1, 0, 2 changes
        n += add;
        a0 = v2;
        j = kind == 1 ? StepAfterVertical(j, field) : kind == 2 ? j + 2 : j;
        win >>= len;
        used += len;
        if (a0 >= w) {
            done = true;
            break;
        }
    }
    st.pos = pos + used;
    st.a0 = a0;
    st.n = n;
    // The other colour's cursor one entry before: everything before it of
    // its colour lies at or before a0.
    st.rc[n & 1] = j;
    st.rc[(n & 1) ^ 1] = j > 0 ? j - 1 : 1;
    return done;
}

} // namespace

ImgDecode::~ImgDecode() = default;

void ImgDecode::ReleaseInput() {
    std::vector<uint8_t>().swap(buf_);
    len_ = 0;
    bitpos_ = 0;
}

int ImgDecode::InitializePage(IMG_ENCODING encoding, uint32_t width, IMG_BIT_ORDER bitOrder,
                              ImgLine& line) {
    ReleaseInput();
    dropped_ = 0;
    ended_ = false;
    state_ = kIdle;
    line_ = nullptr;
    const uint32_t base = encoding & IMG_ENC_BASE_MASK;
    if (width == 0 || line.Width() != width)
        return 0;
    tables_ = &DecodeTables();
    encoding_ = base;
    bitOrder_ = bitOrder;
    width_ = width;
    line_ = &line;
    oneIsWhite_ = base == 265;
    mask_ = (base == 260 || base == 261) ? 255 : 15;
    zeros_ = 0;
    codes_ = 0;
    badLines_ = 0;
    const uint64_t w = width;
    switch (base) {
    case 257:
        worst_ = static_cast<uint32_t>((9 * w + 15) / 16);
        state_ = kSearch;
        mode_ = kOneDim;
        break;
    case 258:
        worst_ = static_cast<uint32_t>((13 * w + 15) / 16);
        state_ = kSearch;
        mode_ = kOneDim;
        break;
    case 259:
        worst_ = static_cast<uint32_t>((13 * w + 15) / 16);
        state_ = kLine;
        mode_ = kTwoDim;
        break;
    case 260:
    case 261:
        worst_ = static_cast<uint32_t>((w + 19) / 8);
        state_ = kSearch;
        mode_ = kOneDim;
        break;
    case 262:
    case 265:
        worst_ = static_cast<uint32_t>((w + 7) / 8);
        state_ = kLine;
        mode_ = kRaw;
        break;
    default:
        line_ = nullptr;
        return 0;
    }
    line.InitializeReferenceLine();
    line.InitializeLine();
    inverted_ = false;
    refForm_ = kRefWhite;
    return 1;
}

void ImgDecode::SetInvertedOutput(bool inverted) {
    // Raw rows have their own polarity (262 and 265).
    inverted_ = inverted && mode_ != kRaw;
}

int ImgDecode::ProcessInputBuffer(const void* data, uint32_t length) {
    if (state_ == kIdle)
        return 0;
    if (state_ == kEnded || state_ == kAbandoned || ended_)
        return 1;
    if (!data || length == 0) {
        ended_ = true;
        return 1;
    }
    return orvl::boundary::guarded(
        [&]() -> int {
            // Drop the consumed bytes, then append the block.
            const size_t consumed = static_cast<size_t>(bitpos_ / 8);
            const size_t keep = len_ - consumed;
            const size_t need = keep + length + kPad;
            if (need > buf_.size()) {
                std::vector<uint8_t> grown(std::max(need, buf_.size() * 2));
                if (keep)
                    std::memcpy(grown.data(), buf_.data() + consumed, keep);
                buf_.swap(grown);
            } else if (consumed) {
                std::memmove(buf_.data(), buf_.data() + consumed, keep);
            }
            bitpos_ -= uint64_t(consumed) * 8;
            dropped_ += uint64_t(consumed) * 8;
            len_ = keep;
            const uint8_t* src = static_cast<const uint8_t*>(data);
            if (bitOrder_ == IMG_BO_MSB_FIRST) {
                ReverseBytesInto(src, buf_.data() + len_, length);
            } else {
                std::memcpy(buf_.data() + len_, src, length);
            }
            len_ += length;
            std::memset(buf_.data() + len_, 0, kPad);
            return 1;
        },
        [] { return 0; });
}

int ImgDecode::EndPage(int& error) {
    error = IMG_ERR_NONE;
    ReleaseInput();
    state_ = kIdle;
    line_ = nullptr;
    return 1;
}

void ImgDecode::Finish(uint32_t state) {
    state_ = state;
    ReleaseInput();
}

int ImgDecode::Process(IMG_PROCESS_STS& status) {
    if (state_ == kIdle || !line_)
        return 0;
    // Decoding starts only with a worst-case line of input at hand.
    if (state_ != kEnded && state_ != kAbandoned && !ended_ &&
        (buf_.empty() || Available() < worst_)) {
        status = IMG_STS_NEED_INPUT;
        return 1;
    }
    for (;;) {
        if (state_ == kEnded) {
            status = IMG_STS_PAGE_END;
            return 1;
        }
        if (state_ == kAbandoned) {
            status = IMG_STS_DATA_ERROR;
            return 1;
        }
        if (buf_.empty()) {
            // The input ended without any data.
            Finish(kEnded);
            continue;
        }
        int r;
        switch (state_) {
        case kSearch:
        case kSearchTag:
            r = Search();
            break;
        case kAfter:
        case kAfterTag:
            r = After();
            break;
        case kEop:
        case kEopTag:
            r = EndOfPage();
            break;
        case kLine: {
            // The line handed out last (inverted) is the reference now:
            // the decoder needs it as coded.
            if (inverted_ && refForm_ == kRefHandedOut) {
                line_->InvertReferenceLine();
                refForm_ = kRefAsCoded;
            }
            const LineResult lr = DecodeLine();
            if (lr == kOk) {
                if (inverted_) {
                    line_->InvertCurrentLine();
                    if (refForm_ == kRefAsCoded)
                        line_->InvertReferenceLine(); // as the caller's coder saw it
                    // The caller makes this line the reference next.
                    refForm_ = kRefHandedOut;
                }
                if (encoding_ == 259 || encoding_ == 262 || encoding_ == 265)
                    state_ = kLine;
                else
                    state_ = kAfter;
                zeros_ = 0;
                status = IMG_STS_LINE_READY;
                return 1;
            }
            if (lr == kNeed) {
                if (!ended_) {
                    status = IMG_STS_NEED_INPUT;
                    return 1;
                }
                // A line cut off by the end of the input is dropped.
                const bool t6OrRaw = encoding_ == 259 || encoding_ == 262 || encoding_ == 265;
                Finish(t6OrRaw && codes_ > 0 ? kAbandoned : kEnded);
                continue;
            }
            if (lr == kEmpty) {
                Finish(kEnded);
                continue;
            }
            if (lr == kEolAtStart) {
                state_ = kEop;
                continue;
            }
            BadLine();
            continue;
        }
        default:
            return 0;
        }
        if (r == 0) {
            // Input used up between lines.
            if (!ended_) {
                status = IMG_STS_NEED_INPUT;
                return 1;
            }
            Finish(kEnded);
        }
    }
}

void ImgDecode::BadLine() {
    ++badLines_;
    if (encoding_ == 259 || encoding_ == 262 || encoding_ == 265) {
        Finish(kAbandoned);
        return;
    }
    state_ = kSearch;
}

// Counts zero bits from pos; true with pos at the next 1 bit, false with pos
// at the end of the data.
bool ImgDecode::ScanZeros(uint64_t& pos) {
    const uint64_t limit = uint64_t(len_) * 8;
    while (pos < limit) {
        const uint64_t avail = std::min<uint64_t>(57, limit - pos);
        const uint64_t v = Peek(buf_.data(), pos) & LowMask(static_cast<unsigned>(avail));
        if (v) {
            const unsigned t = static_cast<unsigned>(__builtin_ctzll(v));
            zeros_ = std::min(zeros_ + t, kZeroCap);
            pos += t;
            return true;
        }
        zeros_ = std::min(zeros_ + static_cast<uint32_t>(avail), kZeroCap);
        pos += avail;
    }
    return false;
}

bool ImgDecode::ReadBit(uint32_t& bit) {
    if (bitpos_ >= uint64_t(len_) * 8)
        return false;
    bit = static_cast<uint32_t>(Peek(buf_.data(), bitpos_) & 1);
    ++bitpos_;
    return true;
}

// Searching: zeros and a 1 after at least 11 of them make an EOL; MR and the
// device raster coding then need the tag bit 1. Returns 1 when the next line
// may start, 0 when the input is used up.
int ImgDecode::Search() {
    for (;;) {
        if (state_ == kSearchTag) {
            uint32_t tag;
            if (!ReadBit(tag))
                return 0;
            if (tag == 1) {
                mode_ = kOneDim;
                state_ = kLine;
                return 1;
            }
            state_ = kSearch;
            zeros_ = 0;
            continue;
        }
        uint64_t pos = bitpos_;
        const bool found = ScanZeros(pos);
        bitpos_ = pos;
        if (!found)
            return 0;
        ++bitpos_; // the 1 bit
        const bool eol = zeros_ >= 11;
        zeros_ = 0;
        if (!eol)
            continue;
        if (encoding_ == 257) {
            mode_ = kOneDim;
            state_ = kLine;
            return 1;
        }
        state_ = kSearchTag;
    }
}

// The EOL after a line: any number of zeros, at least 11, then a 1; MR and
// the device raster coding read the tag bit that chooses the next line's mode.
int ImgDecode::After() {
    if (state_ == kAfter) {
        uint64_t pos = bitpos_;
        const bool found = ScanZeros(pos);
        bitpos_ = pos;
        if (!found)
            return 0;
        ++bitpos_;
        const bool eol = zeros_ >= 11;
        zeros_ = 0;
        if (!eol) {
            BadLine();
            return 1;
        }
        if (encoding_ == 257) {
            mode_ = kOneDim;
            state_ = kLine;
            return 1;
        }
        state_ = kAfterTag;
    }
    uint32_t tag;
    if (!ReadBit(tag))
        return 0;
    mode_ = tag ? kOneDim : kTwoDim;
    state_ = kLine;
    return 1;
}

// An EOL where a line should begin: two EOLs in a row end an MH page, two
// EOL-plus-1 codes an MR or device raster page, one EOL a T.6 page.
int ImgDecode::EndOfPage() {
    if (state_ == kEop) {
        const uint64_t start = bitpos_;
        const uint32_t before = zeros_;
        uint64_t pos = bitpos_;
        const bool found = ScanZeros(pos);
        if (zeros_ > 12) {
            // A 0 after a count of 12.
            bitpos_ = start + (13 - std::min<uint32_t>(before, 12));
            zeros_ = 0;
            BadLine();
            return 1;
        }
        bitpos_ = pos;
        if (!found)
            return 0;
        ++bitpos_;
        const uint32_t z = zeros_;
        zeros_ = 0;
        if (z < 11) {
            BadLine();
            return 1;
        }
        if (z == 12 || encoding_ == 257 || encoding_ == 259) {
            Finish(kEnded);
            return 1;
        }
        state_ = kEopTag;
    }
    uint32_t bit;
    if (!ReadBit(bit))
        return 0;
    if (bit) {
        Finish(kEnded);
        return 1;
    }
    BadLine();
    return 1;
}

// Completes the line of n changes decoded up to pos: three copies of the
// width stop the reference walk, the cursors restart.
inline ImgDecode::LineResult ImgDecode::EndLine(uint32_t n, uint64_t pos) {
    const uint32_t w = width_;
    uint32_t* cur = line_->cur_;
    cur[n] = cur[n + 1] = cur[n + 2] = w;
    line_->count_ = n;
    line_->read_ = 0;
    line_->position_ = w;
    line_->complete_ = true;
    line_->refCursor_[0] = 0;
    line_->refCursor_[1] = 1;
    bitpos_ = pos;
    return kOk;
}

// The line can not be read: the search for the next EOL goes on at pos.
inline ImgDecode::LineResult ImgDecode::Fail(uint64_t pos) {
    bitpos_ = pos;
    zeros_ = 0;
    return kError;
}

// The input ends inside the line; codes tells whether any code was read.
inline ImgDecode::LineResult ImgDecode::NeedMore(uint32_t codes) {
    codes_ = codes;
    return kNeed;
}

// Decodes one line from bitpos_. On kOk the line is complete in the bound
// ImgLine and bitpos_ is behind it; on kNeed nothing is consumed; on kError
// and kEolAtStart bitpos_ is where the search goes on.
ImgDecode::LineResult ImgDecode::DecodeLine() {
    codes_ = 0;
    if (mode_ == kRaw)
        return DecodeRawLine();
    if (mode_ == kOneDim)
        return DecodeOneDimLine();
    return DecodeTwoDimLine();
}

// An uncompressed row of the page (262, 265).
ImgDecode::LineResult ImgDecode::DecodeRawLine() {
    const uint8_t* p = buf_.data();
    const uint64_t limit = uint64_t(len_) * 8;
    const uint64_t pos = bitpos_;
    const uint32_t w = width_;
    if (pos >= limit)
        return kEmpty;
    // At the end of the input, zero bits short of a line that end the
    // stream on the next 16-bit boundary are the fill behind the last row.
    const uint64_t left = limit - pos;
    const uint64_t at = dropped_ + pos;
    if (ended_ && left < w && at % 16 != 0 && (at + 15) / 16 * 16 == dropped_ + limit &&
        (Peek(p, pos) & LowMask(static_cast<unsigned>(left))) == 0)
        return kEmpty;
    return DecodeRawAfterCode(pos);
}

// An uncompressed line announced by an extension code (or a raw row): the
// input ending inside it counts as a line begun.
ImgDecode::LineResult ImgDecode::DecodeRawAfterCode(uint64_t pos) {
    uint32_t n = 0;
    const LineResult r = DecodeRaw(pos, n);
    if (r == kNeed)
        codes_ = 1;
    return r;
}

// A one-dimensional (MH, or MR tag 1) line: runs of alternating colours
// from white.
ImgDecode::LineResult ImgDecode::DecodeOneDimLine() {
    const FaxDecodeTables& T = *tables_;
    const uint8_t* p = buf_.data();
    const uint64_t limit = uint64_t(len_) * 8;
    const uint32_t w = width_;
    uint32_t* cur = line_->cur_;
    uint64_t pos = bitpos_;
    uint32_t n = 0;
    uint32_t codes = 0;
    uint32_t a0 = 0;
    // A line of w pixels has at most w + 1 runs; more can only be runs of
    // length 0 that never end the line.
    uint32_t runs = 0;
    for (;;) {
        {
            // Short runs several at a time; the rest one run at a time below.
            FastState st{pos, a0, n, {runs, 0}};
            FastOneDim(T, p, limit, w, cur, st);
            codes += st.pos != pos;
            pos = st.pos;
            a0 = static_cast<uint32_t>(st.a0);
            n = st.n;
            runs = st.rc[0];
        }
        uint32_t run;
        const int k = ReadRun((n & 1) ? T.black : T.white, p, pos, limit, w - a0, run, codes);
        if (k != kDecTerm) {
            if (k == kNeedData)
                return NeedMore(codes);
            if (k == kPastWidth)
                return Fail(pos);
            // pos is at the special or invalid code.
            if (k == kDecEol) {
                bitpos_ = pos + 11;
                zeros_ = 11;
                return codes == 0 ? kEolAtStart : kError;
            }
            if (k == kDecExt && codes == 0 && mask_ == 255)
                return DecodeRawAfterCode(pos + 9);
            return Fail(pos);
        }
        if (++runs > w + 1)
            return Fail(pos);
        const uint32_t e = a0 + run;
        if (run == 0 && n > 0)
            --n; // a zero run cancels the change before it
        else
            cur[n++] = e;
        a0 = e;
        if (e == w)
            return EndLine(n, pos);
    }
}

// A two-dimensional (MR tag 0, MMR) line: codes relative to the reference
// line, with horizontal codes carrying two runs.
ImgDecode::LineResult ImgDecode::DecodeTwoDimLine() {
    const FaxDecodeTables& T = *tables_;
    const uint8_t* p = buf_.data();
    const uint64_t limit = uint64_t(len_) * 8;
    const uint32_t w = width_;
    uint32_t* cur = line_->cur_;
    const uint32_t* ref = line_->ref_;
    uint64_t pos = bitpos_;
    uint32_t n = 0;
    uint32_t codes = 0;
    int64_t a0 = -1;
    uint32_t rc[2] = {0, 1};
    const uint32_t refLast = w + 12; // index of the first sentinel
    for (;;) {
        // The common codes at speed; anything else takes the general path
        // below, one code.
        FastState st{pos, a0, n, {rc[0], rc[1]}};
        const bool done = FastTwoDim(T, p, limit, w, cur, ref, st);
        codes += st.pos != pos;
        pos = st.pos;
        a0 = st.a0;
        n = st.n;
        rc[0] = st.rc[0];
        rc[1] = st.rc[1];
        if (done)
            break;
        const uint64_t start = pos;
        const FaxDecEntry e = T.mode[Peek(p, pos) & 511];
        if (pos + e.len > limit)
            return NeedMore(codes);
        pos += e.len;
        const uint32_t kind = e.kind;
        if (kind == kDecVert || kind == kDecPass) {
            const uint32_t colour = n & 1;
            uint32_t j = rc[colour];
            while (static_cast<int64_t>(ref[j]) <= a0 && j < refLast)
                j += 2;
            rc[colour] = j;
            const int64_t b1 = ref[j];
            const int64_t b2 = ref[j + 1];
            ++codes;
            if (kind == kDecPass) {
                if (b2 <= a0 || b2 > w)
                    return Fail(pos);
                a0 = b2;
            } else {
                const int64_t a1 = b1 + int64_t(e.value) - 3;
                if (a1 <= a0 || a1 > w)
                    return Fail(pos);
                cur[n++] = static_cast<uint32_t>(a1);
                a0 = a1;
            }
        } else if (kind == kDecHoriz) {
            ++codes;
            const LineResult r = DecodeHorizontal(pos, n, a0, codes);
            if (r != kOk)
                return r;
        } else if (kind == kDecEol) {
            bitpos_ = pos;
            zeros_ = 8;
            return codes == 0 ? kEolAtStart : kError;
        } else if (kind == kDecExt && codes == 0 && mask_ == 255) {
            return DecodeRawAfterCode(pos);
        } else {
            return Fail(start);
        }
        if (a0 >= w)
            break;
    }
    // A pass to the end leaves the last run open: close it at the width.
    if (n == 0 || cur[n - 1] != w)
        cur[n++] = w;
    return EndLine(n, pos);
}

// The two runs of a horizontal code from pos (behind the code), appended to
// the line; kOk with pos, n and a0 behind them, else the line's result.
ImgDecode::LineResult ImgDecode::DecodeHorizontal(uint64_t& pos, uint32_t& n, int64_t& a0,
                                                  uint32_t& codes) {
    const FaxDecodeTables& T = *tables_;
    const uint8_t* p = buf_.data();
    const uint64_t limit = uint64_t(len_) * 8;
    const uint32_t w = width_;
    uint32_t* cur = line_->cur_;
    const uint32_t colour = n & 1;
    const uint32_t base = a0 < 0 ? 0 : static_cast<uint32_t>(a0);
    uint32_t r1;
    int k = ReadRun(colour ? T.black : T.white, p, pos, limit, w - base, r1, codes);
    if (k != kDecTerm)
        return k == kNeedData ? NeedMore(codes) : Fail(pos);
    const uint32_t a1 = base + r1;
    uint32_t r2;
    if (a1 == w) {
        // The line is complete; a second code that can not be read is let
        // pass.
        const uint64_t save = pos;
        k = ReadRun(colour ? T.white : T.black, p, pos, limit, 0, r2, codes);
        if (k == kNeedData && !ended_)
            return NeedMore(codes);
        if (k == kPastWidth)
            return Fail(pos);
        if (k != kDecTerm)
            pos = save;
        cur[n++] = w;
        a0 = w;
        return kOk;
    }
    k = ReadRun(colour ? T.white : T.black, p, pos, limit, w - a1, r2, codes);
    if (k != kDecTerm)
        return k == kNeedData ? NeedMore(codes) : Fail(pos);
    const uint32_t a2 = a1 + r2;
    if (static_cast<int64_t>(a2) <= a0)
        return Fail(pos);
    // Zero-length runs cancel the change before them.
    if (n > 0 && cur[n - 1] == a1)
        --n;
    else
        cur[n++] = a1;
    if (a2 < w && n > 0 && cur[n - 1] == a2)
        --n;
    else
        cur[n++] = a2;
    a0 = a2;
    return kOk;
}

// An uncompressed line of width bits from pos (1 = black, or 1 = white for
// 265); each run of equal bits becomes one change.
ImgDecode::LineResult ImgDecode::DecodeRaw(uint64_t pos, uint32_t& n) {
    const uint64_t limit = uint64_t(len_) * 8;
    const uint32_t w = width_;
    if (limit < pos || limit - pos < w)
        return kNeed;
    const uint8_t* p = buf_.data();
    uint32_t* cur = line_->cur_;
    const uint64_t invert = oneIsWhite_ && mode_ == kRaw ? ~0ull : 0;
    uint64_t colour = 0;
    n = 0;
    for (uint32_t x = 0; x < w;) {
        const unsigned k = std::min<uint32_t>(57, w - x);
        const uint64_t mask = LowMask(k);
        const uint64_t v = (Peek(p, pos) ^ invert) & mask; // set bit: black pixel
        uint64_t diff = (v ^ colour) & mask;
        while (diff) {
            const unsigned t = static_cast<unsigned>(__builtin_ctzll(diff));
            cur[n++] = x + t;
            colour = ~colour;
            diff = (v ^ colour) & mask & (~0ull << t);
        }
        x += k;
        pos += k;
    }
    cur[n++] = w;
    return EndLine(n, pos);
}
