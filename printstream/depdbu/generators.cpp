// Commands computed from the job's numeric parameters: the paper-feed
// command, the custom and logical margins and the time-setting command.
#include "depdbu/hostglue.h"
#include "depdbu/walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvl::depdb {
namespace {

// Computes answers that are not stored in the tables, from the numeric parameters and, for one of
// them, the local clock. GenerateValue picks the generator by number. Each generator first checks
// that enough parameters are there, then uses Room to report its fixed size and test the buffer,
// and only then writes. A missing parameter is thus reported even on a size query.
constexpr uint32_t kEscPSize = 13;
constexpr uint32_t kMarginSize = 16;
constexpr uint32_t kSetTimeSize = 65;
constexpr uint32_t kTimeAt = 43;

// Ceiling of a / b for b > 0, also for negative a.
int64_t CeilDiv(int64_t a, int64_t b) {
    // Division truncates toward zero, which already rounds a negative quotient up: 7 / 2 gives 4
    // and -7 / 2 gives -3.
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// Sets the size on success as well, and treats a null buffer as too small whatever size says.
int32_t Room(uint32_t need, uint32_t size, void* buffer, uint32_t* outSize) {
    if (outSize)
        *outSize = need;
    return !buffer || size < need ? VPD_BUFFER_SMALL : VPD_OK;
}

// Writes the low byte first on any host; a negative value cast to uint32_t goes out as two's
// complement.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int64_t P(const VPDContext& ctx, uint32_t n) {
    return ctx.numbers[n];
}

int32_t GenerateEscP(uint32_t kind, const VPDContext& ctx, uint32_t size, void* buffer,
                     uint32_t* outSize) {
    if (ctx.numberCount <= 30 || !ctx.numbers)
        return VPD_NO_NUMBER;
    // With parameter 30 at 29700, (178200 - 6000) / 254 rounds up to 678; when parameter 5 is 278
    // nothing is subtracted and the result is 702.
    const int64_t g = CeilDiv(P(ctx, 30) * 6 - (P(ctx, 5) == 278 ? 0 : 6000), 254);
    // A parameter 29 of 21000 gives (126000 - 4080) / 254 = 480 exactly, so anything wider is held
    // at the cap.
    const int64_t l = std::min<int64_t>(480, CeilDiv(P(ctx, 29) * 6 - 4080, 254));
    // Kind 4 returns the bare number g, low byte first, while the command below carries g and l
    // high byte first.
    if (kind == 4) {
        if (const int32_t r = Room(4, size, buffer, outSize); r != VPD_OK)
            return r;
        Put32(static_cast<uint8_t*>(buffer), static_cast<uint32_t>(g));
        return VPD_OK;
    }
    if (const int32_t r = Room(kEscPSize, size, buffer, outSize); r != VPD_OK)
        return r;
    const uint16_t gw = static_cast<uint16_t>(g), lw = static_cast<uint16_t>(l);
    const uint8_t cmd[kEscPSize] = {0x1B,        0x28,
                                    0x70,        0x08,
                                    0x00,        uint8_t(gw >> 8),
                                    uint8_t(gw), 0x00,
                                    0x00,        uint8_t(lw >> 8),
                                    uint8_t(lw), 0x00,
                                    0x00};
    std::memcpy(buffer, cmd, kEscPSize);
    return VPD_OK;
}

// Left, width, top, length in the device's units; `limit` caps a wide page.
int32_t GenerateMargin(const VPDContext& ctx, uint32_t need, uint32_t widthParm,
                       uint32_t lengthParm, bool limit, uint32_t size, void* buffer,
                       uint32_t* outSize) {
    // need is the highest index read, so the count must exceed it.
    if (ctx.numberCount <= need || !ctx.numbers)
        return VPD_NO_NUMBER;
    if (const int32_t r = Room(kMarginSize, size, buffer, outSize); r != VPD_OK)
        return r;
    const int64_t w = P(ctx, widthParm), l = P(ctx, lengthParm);
    const bool roll = P(ctx, 5) == 278;
    auto* out = static_cast<uint8_t*>(buffer);
    Put32(out, 340);
    // The cap joins up with the formula: 21000 - 680 is 20320, and a wider page keeps that width.
    Put32(out + 4, static_cast<uint32_t>(limit && w > 21000 ? 20320 : w - 680));
    Put32(out + 8, roll ? 0 : 300);
    Put32(out + 12, static_cast<uint32_t>(roll ? l : l - 1000));
    return VPD_OK;
}

int32_t GenerateCustomMargin(const VPDContext& ctx, uint32_t size, void* buffer,
                             uint32_t* outSize) {
    return GenerateMargin(ctx, 30, 29, 30, true, size, buffer, outSize);
}

int32_t GenerateCustomLogicalMargin(const VPDContext& ctx, uint32_t size, void* buffer,
                                    uint32_t* outSize) {
    return GenerateMargin(ctx, 26, 25, 26, false, size, buffer, outSize);
}

int32_t GenerateSetTime(const VPDContext& ctx, uint32_t size, void* buffer, uint32_t* outSize) {
    if (ctx.numberCount <= 30)
        return VPD_NO_NUMBER;
    if (const int32_t r = Room(kSetTimeSize, size, buffer, outSize); r != VPD_OK)
        return r;
    // The literal is split after \x1F because the D that follows is a hex digit and would be taken
    // into the escape.
    static const char kText[] = "\x1B\x5B\x4B\x02\x00\x00\x1F"
                                "DWLSTART\nControlMode=Common\nSetTime=yyyymmddhhmmss\nDWLEND\n";
    static_assert(sizeof kText - 1 == kSetTimeSize);
    std::tm now{};
    if (!host::LocalTime(&now))
        return VPD_BAD_TABLES;
    char stamp[32];
    const int n = std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", now.tm_year + 1900,
                                now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    // Exactly 14 characters replace the yyyymmddhhmmss placeholder at offset 43; a longer stamp,
    // as from a five-digit year, is refused, since it would not fit the field.
    if (n != 14)
        return VPD_BAD_TABLES;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memcpy(out, kText, kSetTimeSize);
    std::memcpy(out + kTimeAt, stamp, 14);
    return VPD_OK;
}

} // namespace

int32_t GenerateValue(uint32_t number, const VPDContext& ctx, uint32_t size, void* buffer,
                      uint32_t* outSize) {
    switch (number) {
    // Both numbers share one calculation; GenerateEscP tells them apart by kind.
    case 1:
    case 4:
        return GenerateEscP(number, ctx, size, buffer, outSize);
    case 2:
        return GenerateCustomMargin(ctx, size, buffer, outSize);
    case 3:
        return GenerateCustomLogicalMargin(ctx, size, buffer, outSize);
    case 5:
        return GenerateSetTime(ctx, size, buffer, outSize);
    default:
        return VPD_NO_ANSWER;
    }
}

} // namespace orvl::depdb
