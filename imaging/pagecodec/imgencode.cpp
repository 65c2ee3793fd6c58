// ImgEncode: line coding for MH, MR, MMR, the device raster coding and the
// uncompressed encodings, with a threshold-driven output buffer.
#include "pagecodec/imgencode.h"

#include "boundary/boundary.h"
#include "pagecodec/bitreverse.h"
#include "pagecodec/faxcodes.h"
#include "pagecodec/rowbytes.h"

#include <algorithm>
#include <cstring>

using namespace orvl::pagecodec; // NOLINT: the library's own helpers

namespace {

constexpr uint32_t kEol = 1u << 11;                      // 000000000001
constexpr uint32_t kEolOneDim = (1u << 11) | (1u << 12); // EOL + 1
constexpr uint32_t kEolTwoDim = 1u << 11;                // EOL + 0 (13 bits)
constexpr uint32_t kExtension = 1u << 8;                 // 000000001

inline void Store32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline void Store64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, 8);
}
inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

bool KnownBase(uint32_t base) {
    switch (base) {
    case 257:
    case 258:
    case 259:
    case 260:
    case 261:
    case 262:
    case 263:
    case 265:
    case 266:
    case 2053:
        return true;
    default:
        return false;
    }
}

} // namespace

ImgEncode::~ImgEncode() {
    Terminate();
}

int ImgEncode::InitializePage(uint32_t width, IMG_ENCODING encoding, IMG_BIT_ORDER bitOrder,
                              uint32_t threshold, int& error) {
    Terminate();
    error = IMG_ERR_NONE;
    const uint32_t base = encoding & IMG_ENC_BASE_MASK;
    if (!KnownBase(base) || width == 0 || width > IMG_MAX_LINE_WIDTH) {
        error = IMG_ERR_RANGE;
        return 0;
    }
    return orvl::boundary::guarded(
        [&]() -> int {
            threshold_ = std::max<uint32_t>(threshold, 2);
            const bool raw = base == 262 || base == 265;
            // Room for one worst-case line behind the threshold: at most 7 bits per
            // pixel for the two-dimensional modes, plus the line's control codes.
            const size_t worst = raw ? (width + 7) / 8 + 2 : size_t(width) + 64;
            const size_t lineCap = size_t(width) + 12;
            buf_.assign(size_t(threshold_) + worst + 64, 0);
            lineBlock_.resize(lineCap * 2);
            rowWords_.assign(size_t((width + 63) / 64), 0);
            lineA_ = lineBlock_.data();
            lineB_ = lineBlock_.data() + lineCap;
            for (int i = 0; i < 4; ++i)
                lineB_[i] = width;
            width_ = width;
            encoding_ = encoding;
            base_ = base;
            oneIsWhite_ = base == 265;
            bitOrder_ = bitOrder;
            // Byte-aligned uncompressed rows are the whole stream: they are built
            // in the output's bit order and handed out without a reversal.
            preordered_ = raw && bitOrder == IMG_BO_MSB_FIRST && width % 8 == 0;
            pending_ = nullptr;
            out_ = 0;
            acc_ = 0;
            accBits_ = 0;
            bitBase_ = 0;
            k_ = 0;
            lines_ = 0;
            bytesOut_ = 0;
            firstLine_ = true;
            tables_ = &EncodeTables();
            state_ = 1;

            lineLimit_ = 0;
            if (base == 261) {
                lineLimit_ = (width + 7) / 8;
            } else if (base == 260) {
                switch (encoding) {
                case IMG_ENC_RASTER_L1:
                    lineLimit_ = 50;
                    break;
                case IMG_ENC_RASTER_L2:
                    lineLimit_ = 100;
                    break;
                case IMG_ENC_RASTER_L3:
                    lineLimit_ = (width + 7) / 8;
                    break;
                case IMG_ENC_RASTER_L4:
                    lineLimit_ = width <= 2400 ? 216 : width <= 4800 ? 318 : 380;
                    break;
                default:
                    lineLimit_ = encoding;
                    break;
                }
            }
            return 1;
        },
        [&] {
            Terminate();
            error = IMG_ERR_MEMORY;
            return 0;
        });
}

void ImgEncode::SetEncodingParameter(uint32_t parameter, IMG_RES_UNITS unit, uint32_t value) {
    if (parameter != 1 || state_ == 0)
        return;
    const bool cm = unit == IMG_RES_CENTIMETER;
    const uint32_t fine = cm ? 42350 : 110000;
    const uint32_t superfine = cm ? 84700 : 220000;
    if (base_ == 261 || encoding_ == IMG_ENC_RASTER_L1) {
        lineLimit_ = value <= fine ? 200 : value <= superfine ? 100 : 50;
    } else if (encoding_ == IMG_ENC_RASTER_L2) {
        lineLimit_ = value <= fine ? 200 : 100;
    }
}

void ImgEncode::ProcessLine(const ImgLine& line) {
    pending_ = &line;
}

// Codes the line given to ProcessLine, if any (once).
void ImgEncode::CodePending() {
    if (pending_) {
        const ImgLine* line = pending_;
        pending_ = nullptr;
        CodeLine(*line);
    }
}

int ImgEncode::Process(IMG_PROCESS_STS& status) {
    if (state_ == 0)
        return 0;
    if (Buffered() > threshold_) {
        status = IMG_STS_OUTPUT_WAITING;
        return 1;
    }
    if (state_ == 1) {
        CodePending();
        status = IMG_STS_READY;
        return 1;
    }
    if (state_ == 2) {
        CodePending();
        WriteEndOfPage();
        state_ = 3;
    }
    status = Buffered() > 0 ? IMG_STS_OUTPUT_WAITING : IMG_STS_PAGE_DONE;
    return 1;
}

int ImgEncode::GetEncodedData(void* buffer, uint32_t max, uint32_t& got) {
    got = 0;
    if (state_ == 0)
        return 1;
    Flush();
    const uint32_t n = std::min({max, threshold_, Buffered()});
    if (n == 0)
        return 1;
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    if (bitOrder_ == IMG_BO_MSB_FIRST && !preordered_) {
        ReverseBytesInto(buf_.data(), dst, n);
    } else {
        std::memcpy(dst, buf_.data(), n);
    }
    const uint64_t bits = uint64_t(out_) * 8 + accBits_;
    const size_t bytes = (bits + 7) / 8;
    std::memmove(buf_.data(), buf_.data() + n, bytes - n);
    const uint64_t left = bits - uint64_t(n) * 8;
    bitBase_ += uint64_t(n) * 8;
    bytesOut_ += n;
    out_ = static_cast<size_t>(left / 32) * 4;
    accBits_ = static_cast<unsigned>(left - uint64_t(out_) * 8);
    acc_ = accBits_ ? Load64(buf_.data() + out_) & ((1ull << accBits_) - 1) : 0;
    got = n;
    return 1;
}

void ImgEncode::EndPage() {
    if (state_ == 1)
        state_ = 2;
}

int ImgEncode::GetCompletionSts() const {
    return state_ == 3 && Buffered() == 0 ? 1 : 0;
}

void ImgEncode::GetPageStats(uint32_t& lines, uint32_t& bytes) const {
    lines = lines_;
    bytes = bytesOut_;
}

void ImgEncode::Terminate() {
    std::vector<uint8_t>().swap(buf_);
    std::vector<uint32_t>().swap(lineBlock_);
    lineA_ = lineB_ = nullptr;
    pending_ = nullptr;
    state_ = 0;
}

// ---- bit writer ----

namespace {

// The writer's state while a line is coded, kept in locals so that the
// stores into the byte buffer do not force it back to memory.
struct Sink {
    uint64_t acc; // bits not yet stored, first bit in bit 0
    unsigned n;   // number of them
    uint8_t* out; // where the next 4 bytes go
};

// Without a branch (whether a word fills up can not be guessed): the low
// word is stored every time and kept only once it is full. The buffer has
// room behind its end for the store.
inline void Put(Sink& s, uint32_t bits, unsigned len) {
    s.acc |= uint64_t(bits) << s.n;
    s.n += len;
    Store32(s.out, static_cast<uint32_t>(s.acc));
    const unsigned full = s.n & 32; // 32 when a word is full, else 0
    s.out += full >> 3;
    s.acc >>= full;
    s.n -= full;
}

inline void PutRun(Sink& s, const FaxEncodeTables& t, uint32_t run, bool black) {
    if (run < FaxEncodeTables::kRunCodes) {
        const uint32_t c = t.run[black][run];
        Put(s, c & 0x1FFFFFF, c >> 25);
        return;
    }
    const FaxCode* makeup = black ? t.blackMakeup : t.whiteMakeup;
    while (run >= 64) {
        const uint32_t k = std::min<uint32_t>(run >> 6, 40);
        Put(s, makeup[k].bits, makeup[k].len);
        run -= k * 64;
    }
    const FaxCode c = black ? t.blackTerm[run] : t.whiteTerm[run];
    Put(s, c.bits, c.len);
}

// Appends 64 bits.
inline void Put64(Sink& s, uint64_t bits) {
    Store64(s.out, s.acc | (bits << s.n));
    s.out += 8;
    s.acc = s.n ? bits >> (64 - s.n) : 0;
}

// Runs from position 0, white first; make-up codes of at most 2560. A
// white and a black run both below 64 (as on a halftone page) go out as
// one code.
Sink OneDim(Sink s, const FaxEncodeTables& t, const uint32_t* a, uint32_t w) {
    uint32_t prev = 0;
    uint32_t i = 0;
    for (; a[i + 1] < w; i += 2) {
        const uint32_t r0 = a[i] - prev;
        const uint32_t r1 = a[i + 1] - a[i];
        if ((r0 | r1) < 64) {
            const uint32_t c = t.termPair[r0 * 64 + r1];
            Put(s, c & 0xFFFFFF, c >> 24);
        } else {
            PutRun(s, t, r0, false);
            PutRun(s, t, r1, true);
        }
        prev = a[i + 1];
    }
    bool black = false;
    for (;; ++i) {
        const uint32_t e = a[i];
        PutRun(s, t, e - prev, black);
        if (e >= w)
            break;
        prev = e;
        black = !black;
    }
    return s;
}

// The two runs of a horizontal code from a0 (start) over a1 to a2, the
// first of the colour of a0; two runs below 64 (as on a halftone page) go
// out with the code in at most two writes.
inline void PutHorizontal(Sink& s, const FaxEncodeTables& t, uint32_t r1, uint32_t r2,
                          uint32_t colour) {
    if ((r1 | r2) < 64) {
        if (colour == 0) {
            const uint32_t c = t.termPair[r1 * 64 + r2];
            Put(s, t.horizontal.bits | ((c & 0xFFFFFF) << t.horizontal.len),
                t.horizontal.len + (c >> 24));
        } else {
            const FaxCode b = t.blackTerm[r1];
            Put(s, t.horizontal.bits | (uint32_t(b.bits) << t.horizontal.len),
                t.horizontal.len + b.len);
            Put(s, t.whiteTerm[r2].bits, t.whiteTerm[r2].len);
        }
        return;
    }
    Put(s, t.horizontal.bits, t.horizontal.len);
    PutRun(s, t, r1, colour != 0);
    PutRun(s, t, r2, colour == 0);
}

// Pass, vertical and horizontal modes against the reference line b. One
// cursor r on b, at its first entry above a0: b1 is that entry when its
// parity is the colour of a0 (the colour of the changes it can be), else
// the entry after it. Runs of vertical 0 codes go out together: this coder
// is for sparse lines, as of text (dense lines take TwoDimDense).
Sink TwoDim(Sink s, const FaxEncodeTables& t, const uint32_t* a, const uint32_t* b, uint32_t w) {
    // The vertical codes by a1 - b1 + 3, then the pass code: a pass or a
    // vertical code (which of the two can not be guessed on a halftone
    // page) is coded by selections, without a branch between them.
    FaxCode codes[8];
    std::copy(t.vertical, t.vertical + 7, codes);
    codes[7] = t.pass;
    int64_t a0 = -1;
    uint32_t ai = 0;
    uint32_t r = 0;
    for (;;) {
        const uint32_t a1 = a[ai];
        while (static_cast<int64_t>(b[r]) <= a0)
            ++r;
        const uint32_t j = r + ((r ^ ai) & 1);
        const uint32_t b1 = b[j];
        const uint32_t b2 = b[j + 1];
        const int64_t d = int64_t(a1) - int64_t(b1);
        if (a1 == b1 && a1 < w && a[ai + 1] == b2) {
            // A run of vertical 0 codes: behind a1 = b1 the next code's b1
            // is the entry after b1, so the run lasts while the line and the
            // reference line agree entry by entry.
            uint32_t m = 2;
            while (m < 24 && a[ai + m] == b[j + m] && a[ai + m - 1] < w)
                ++m;
            Put(s, (1u << m) - 1, m);
            ai += m;
            a0 = a[ai - 1];
            r = j + m;
            if (a0 >= w)
                break;
            continue;
        }
        const bool pass = b2 < a1;
        if (pass || static_cast<uint64_t>(d + 3) <= 6) {
            const FaxCode c = codes[pass ? 7 : d + 3];
            Put(s, c.bits, c.len);
            a0 = pass ? b2 : a1;
            ai += !pass;
            // Behind a pass the next entry lies above b2. Behind a vertical
            // code b1 lies at or before a1 when a1 is not left of it; left
            // of it, so does everything before b1's left neighbour.
            r = pass ? j + 2 : d >= 0 ? j + 1 : j - (j > 0);
            if (a0 >= w)
                break;
            continue;
        }
        const uint32_t a2 = a[ai + 1];
        const uint32_t start = a0 < 0 ? 0 : static_cast<uint32_t>(a0);
        PutHorizontal(s, t, a1 - start, a2 - a1, ai & 1);
        a0 = a2;
        ai += 2;
        if (a2 >= w)
            break;
    }
    return s;
}

// TwoDim for dense lines (as of a halftone), the same codes: the cursor on
// b is kept at b1's parity and moved by arithmetic behind each code, and
// b1 found by a conditional step (as the decoder's), so that no walk decides
// how far it goes (behind a vertical code left of b1 the next b1 is b1's left
// neighbour or the entry after b1, one as likely as the other on such a
// line).
Sink TwoDimDense(Sink s, const FaxEncodeTables& t, const uint32_t* a, const uint32_t* b,
                 uint32_t w) {
    FaxCode codes[8];
    std::copy(t.vertical, t.vertical + 7, codes);
    codes[7] = t.pass;
    int64_t a0 = -1;
    const uint32_t* ap = a; // at a1
    uint32_t j = 0;         // parity that of ap - a
    // Pass and vertical codes go out four at a time (at most 28 bits).
    uint32_t pend = 0;
    unsigned plen = 0;
    unsigned held = 0;
    for (;;) {
        const uint32_t a1 = *ap;
        // StepToB1 written out, with where the cursor goes behind a vertical
        // code worked out for either choice of b1 from the loaded entries
        // (one on, or one back when a1 lies left of b1; to 1 from the first
        // entry) and chosen with b1: the cursor waits for no compare behind
        // the choice.
        const int64_t r = b[j];
        const int64_t r2 = b[j + 2];
        const uint32_t k2 = j + 2;
        uint32_t k = j;
        int64_t b1 = r;
        uint32_t next = j + 1 - 2 * (uint32_t(int64_t(a1) < r) & uint32_t(j != 0));
        const uint32_t next2 = j + 3 - 2 * uint32_t(int64_t(a1) < r2);
#if defined(__x86_64__)
        asm("cmp %[a0], %[r]\n\tcmovle %[k2], %[k]\n\tcmovle %[r2], %[b1]\n\t"
            "cmovle %[next2], %[next]"
            : [k] "+r"(k), [b1] "+r"(b1), [next] "+r"(next)
            : [a0] "r"(a0), [r] "r"(r), [k2] "r"(k2), [r2] "r"(r2), [next2] "r"(next2)
            : "cc");
#else
        const bool on = r <= a0;
        k = on ? k2 : k;
        b1 = on ? r2 : b1;
        next = on ? next2 : next;
#endif
        if (__builtin_expect(b1 <= a0, 0)) {
            k += 2;
            while (static_cast<int64_t>(b[k]) <= a0)
                k += 2;
            b1 = b[k];
            next = k + 1 - 2 * (uint32_t(int64_t(a1) < b1) & uint32_t(k != 0));
        }
        const uint32_t b2 = b[k + 1];
        const int64_t d = int64_t(a1) - b1;
        const bool pass = b2 < a1;
        if (pass || static_cast<uint64_t>(d + 3) <= 6) {
            const FaxCode c = codes[pass ? 7 : d + 3];
            pend |= uint32_t(c.bits) << plen;
            plen += c.len;
            held = (held + 1) & 3;
            if (held == 0) {
                Put(s, pend, plen);
                pend = 0;
                plen = 0;
            }
            a0 = pass ? b2 : a1;
            ap += !pass;
            // Behind a pass two on.
            j = pass ? k + 2 : next;
            if (a0 >= w)
                break;
            continue;
        }
        Put(s, pend, plen);
        pend = 0;
        plen = 0;
        held = 0;
        j = k;
        const uint32_t a2 = ap[1];
        const uint32_t start = a0 < 0 ? 0 : static_cast<uint32_t>(a0);
        PutHorizontal(s, t, a1 - start, a2 - a1, static_cast<uint32_t>(ap - a) & 1);
        a0 = a2;
        ap += 2;
        if (a2 >= w)
            break;
    }
    Put(s, pend, plen);
    return s;
}

// The line's pixels as w bits: 1 = black, or 1 = white. The row is built in
// words: each change toggles its pixel's bit (a word's toggles gather in a
// register, stored whole), and a running xor turns toggles into pixels.
// Pixel x is bit x % 64 of word x / 64, or, with MsbBytes, bit 7 - x % 8 of
// byte x / 8 (the bytes in output order, for byte-aligned rows).
// Marks each change of the line as a toggle of its pixel's bit(x) in word
// x / 64 (the words cleared first). Two changes at a time: what the second
// leaves in its word depends on the toggles carried in only through one
// selection.
template <class Bit>
inline void MarkToggles(const uint32_t* a, uint32_t w, uint64_t* words, uint32_t count, Bit bit) {
    std::memset(words, 0, size_t(count) * sizeof *words);
    uint64_t toggles = 0; // of word k
    uint32_t k = 0;
    uint32_t i = 0;
    for (; a[i + 1] < w; i += 2) {
        const uint32_t k0 = a[i] >> 6;
        const uint32_t k1 = a[i + 1] >> 6;
        const uint64_t b0 = bit(a[i]);
        words[k0] = (k0 == k ? toggles : 0) ^ b0;
        toggles = (k1 == k ? toggles : 0) ^ (k0 == k1 ? b0 : 0) ^ bit(a[i + 1]);
        words[k1] = toggles;
        k = k1;
    }
    if (a[i] < w)
        words[a[i] >> 6] = ((a[i] >> 6) == k ? toggles : 0) ^ bit(a[i]);
}

// The pixels of a word of toggles whose pixel x % 64 is bit 63 - x % 64,
// in output byte order: a running xor from the colour carried in, which
// `carry` then takes on as the colour carried out.
inline uint64_t MsbPixels(uint64_t x, uint64_t& carry) {
    x ^= x >> 1;
    x ^= x >> 2;
    x ^= x >> 4;
    x ^= x >> 8;
    x ^= x >> 16;
    x ^= x >> 32;
    x ^= carry;
    carry = uint64_t(0) - (x & 1);
    return __builtin_bswap64(x);
}

// The same for a word whose pixel x % 64 is bit x % 64 (no byte swap).
inline uint64_t LsbPixels(uint64_t x, uint64_t& carry) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    x ^= carry;
    carry = uint64_t(0) - (x >> 63);
    return x;
}

template <bool MsbBytes>
Sink Raw(Sink s, const uint32_t* a, uint32_t w, bool oneIsWhite, uint64_t* words) {
    const uint32_t count = (w + 63) / 64;
    MarkToggles(a, w, words, count,
                [](uint32_t p) { return MsbBytes ? (1ull << 63) >> (p & 63) : 1ull << (p & 63); });
    uint32_t k;
    uint64_t carry = oneIsWhite ? ~0ull : 0;
    for (k = 0; k < count; ++k) {
        uint64_t x = words[k];
        if (x == 0) {
            // No change in this word: it is all the colour carried in.
            words[k] = carry;
            continue;
        }
        words[k] = MsbBytes ? MsbPixels(x, carry) : LsbPixels(x, carry);
    }
    for (k = 0; k + 1 < count; ++k)
        Put64(s, words[k]);
    const unsigned tail = w - (count - 1) * 64; // 1 to 64
    const uint64_t last = words[count - 1];
    if (tail == 64) {
        Put64(s, last);
    } else {
        const uint64_t bits = last & ((1ull << tail) - 1);
        if (tail > 32) {
            Put(s, static_cast<uint32_t>(bits), 32);
            Put(s, static_cast<uint32_t>(bits >> 32), tail - 32);
        } else {
            Put(s, static_cast<uint32_t>(bits), tail);
        }
    }
    return s;
}

// A byte-aligned row (w % 8 == 0) in output order, written straight into
// the buffer at s.out when no bits are pending (s.n == 0), run by run. Bytes
// beyond the row are written too (the buffer has room behind its end) and
// overwritten by what follows; the row's last bytes short of a 32-bit word
// stay pending.
Sink RawBytes(Sink s, const uint32_t* a, uint32_t count, uint32_t w, bool oneIsWhite) {
    const uint32_t bytes = w / 8;
    uint8_t* const out = s.out;
    if (count * 8 < w)
        RunsToBytes(a, w, oneIsWhite ? 0xFF : 0, out);
    else
        ChangesToBytes(a, w, oneIsWhite ? 0xFF : 0, out);
    const uint32_t whole = bytes & ~3u;
    const unsigned rest = bytes & 3;
    s.out = out + whole;
    s.n = rest * 8;
    s.acc = rest ? Load64(s.out) & ((1ull << s.n) - 1) : 0;
    return s;
}

} // namespace

uint32_t ImgEncode::Buffered() const {
    const uint64_t words = BitPos() / 16 * 2;
    const uint64_t b = words > bytesOut_ ? words - bytesOut_ : 0;
    return b > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(b);
}

void ImgEncode::Flush() {
    Store64(buf_.data() + out_, acc_);
}

// ---- line coding ----

// The line's entries as a strictly rising list that ends with the width and
// three more copies of it, copied into lineA_. Lines from the raster loader
// and the decoder are copied as they are; in any other line a position that
// does not rise is a run of length 0 and cancels the change before it, and
// the first position at or past the width ends the line.
const uint32_t* ImgEncode::CanonicalLine(const ImgLine& line) {
    const uint32_t w = width_;
    uint32_t* out = lineA_;
    uint32_t n = 0;
    const uint32_t* in = line.Changes();
    const uint32_t count = in ? line.ChangeCount() : 0;
    if (line.IsComplete() && line.Width() == w) {
        // Uncompressed rows keep no reference line: a complete line (closed
        // by copies of the width) is read where it is.
        if (base_ == 262 || base_ == 265)
            return in;
        std::memcpy(out, in, size_t(count) * sizeof(uint32_t));
        n = count - 1; // the last entry is the width
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t e = in[i];
            if (e >= w)
                break;
            if (n > 0 && e <= out[n - 1]) {
                --n;
                continue;
            }
            out[n++] = e;
        }
    }
    for (int i = 0; i < 4; ++i)
        out[n + i] = w;
    return out;
}

void ImgEncode::CodeLine(const ImgLine& line) {
    ++lines_;
    if (base_ != 257 && base_ != 258 && base_ != 259 && base_ != 260 && base_ != 261 &&
        base_ != 262 && base_ != 265)
        return; // 263, 266 and 2053 have no line coder: the line is counted only
    const FaxEncodeTables& t = *tables_;
    const uint32_t w = width_;
    const uint32_t* a = CanonicalLine(line);
    const uint32_t* b = lineB_;
    Sink s{acc_, accBits_, buf_.data() + out_};
    auto pos = [&](const Sink& k) { return bitBase_ + uint64_t(k.out - buf_.data()) * 8 + k.n; };
    auto zeros = [&](unsigned n) {
        if (n > 0)
            Put(s, 0, n);
    };
    // Sparse lines take the coder with runs of vertical 0 codes; on a dense
    // line its extra test costs more than the runs save.
    auto twoDim = [&] {
        return line.ChangeCount() * 8 < w ? TwoDim(s, t, a, b, w) : TwoDimDense(s, t, a, b, w);
    };
    // An MR line: EOL and tag, one-dimensional every K = 4 lines.
    auto mrLine = [&] {
        if (k_ == 0) {
            Put(s, kEolOneDim, 13);
            s = OneDim(s, t, a, w);
        } else {
            Put(s, kEolTwoDim, 13);
            s = twoDim();
        }
        k_ = (k_ + 1) % 4;
    };
    switch (base_) {
    case 257:
        Put(s, kEol, 12);
        s = OneDim(s, t, a, w);
        // Fill until 12 bits of the word are free: the next EOL ends on a
        // 16-bit boundary.
        zeros(static_cast<unsigned>((20 - pos(s) % 16) % 16));
        break;
    case 258:
        mrLine();
        zeros(static_cast<unsigned>((20 - pos(s) % 16) % 16));
        break;
    case 259:
        s = twoDim();
        break;
    case 262:
    case 265:
        if (preordered_)
            s = s.n == 0 ? RawBytes(s, a, line.ChangeCount(), w, oneIsWhite_)
                         : Raw<true>(s, a, w, oneIsWhite_, rowWords_.data());
        else
            s = Raw<false>(s, a, w, oneIsWhite_, rowWords_.data());
        break;
    default: {
        // Device raster coding: prefix, the line as in MR, byte alignment;
        // a line that grew by more than the limit goes out again raw.
        const Sink saved = s;
        const uint64_t before = pos(s) / 16;
        const uint32_t prefix = firstLine_ && base_ == 260 ? 3 : 0;
        Put(s, prefix, 2);
        mrLine();
        zeros(static_cast<unsigned>((8 - pos(s) % 8) % 8));
        if ((pos(s) / 16 - before) * 2 > lineLimit_) {
            s = saved;
            Put(s, prefix, 2);
            Put(s, kEolOneDim, 13);
            Put(s, kExtension, 9);
            s = Raw<false>(s, a, w, false, rowWords_.data());
            k_ = 0;
        }
        break;
    }
    }
    acc_ = s.acc;
    accBits_ = s.n;
    out_ = static_cast<size_t>(s.out - buf_.data());
    std::swap(lineA_, lineB_);
    firstLine_ = false;
}

void ImgEncode::WriteEndOfPage() {
    Sink s{acc_, accBits_, buf_.data() + out_};
    switch (base_) {
    case 257:
        for (int i = 0; i < 5; ++i)
            Put(s, kEol, 12);
        break;
    case 258:
    case 260:
    case 261:
        for (int i = 0; i < 5; ++i)
            Put(s, kEolOneDim, 13);
        break;
    case 259:
        Put(s, kEol, 12);
        Put(s, kEol, 12);
        break;
    default:
        break;
    }
    const uint64_t bits = bitBase_ + uint64_t(s.out - buf_.data()) * 8 + s.n;
    const unsigned fill = static_cast<unsigned>((16 - bits % 16) % 16);
    if (fill)
        Put(s, 0, fill);
    acc_ = s.acc;
    accBits_ = s.n;
    out_ = static_cast<size_t>(s.out - buf_.data());
}
