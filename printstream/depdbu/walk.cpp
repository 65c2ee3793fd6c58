// The decision-tree walk: leaves answer their own id, lists try their
// members in order, switches pick a case by a parameter, printer data value
// or country. Every index is checked against the tables; a cell met again on
// the walk's own path (a cycle) ends the walk with -1.
#include "depdbu/walk.h"

#include "depdbu/hostglue.h"

#include "corekit/byteorder.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace orvl::depdb {
namespace {

// The first test relies on the leaf types 1 to 7 standing together in CellType; kGenerated lies
// apart and needs its own.
bool IsLeaf(uint32_t type) {
    return (type >= kBytes && type <= kWideText) || type == kGenerated;
}

// Once this holds, ReadCell succeeds for each member, which is why the loops below do not look at
// its result.
bool Members(const Tables& t, const Cell& c) {
    return uint64_t(c.index) + c.count <= t.cells();
}

// Members of a list cell in order: the first that answers wins.
int32_t WalkList(const Tables& t, const Cell& c, uint16_t id, const VPDContext& ctx,
                 std::vector<uint32_t>& path, uint32_t* leaf) {
    if (!Members(t, c))
        return VPD_BAD_TABLES;
    for (uint32_t i = 0; i < c.count; ++i) {
        const int32_t r = GetLeafCell(t, c.index + i, id, ctx, path, leaf);
        // Only "no answer" moves on to the next member. A missing parameter or a bad table ends
        // the whole list at once.
        if (r != VPD_NO_ANSWER)
            return r;
    }
    return VPD_NO_ANSWER;
}

// Whether case cell m matches a numeric value (-1 for a bad range index).
int32_t Matches(const Tables& t, const Cell& m, uint32_t value) {
    switch (m.type) {
    case kCase:
        // The key has 16 bits, so a negative parameter, which arrives as a large unsigned number,
        // equals no case.
        return value == m.key ? 1 : 0;
    case kRangeCase:
        // The key is the place of the lower bound, with the upper one right behind it and both
        // included. Key 4 reads places 4 and 5 and needs a pool of at least 6.
        if (uint64_t(m.key) + 2 > t.data32.size())
            return -1;
        return value >= t.data32[m.key] && value <= t.data32[m.key + 1] ? 1 : 0;
    case kDefault:
        // Matches whatever the value is, so in a switch the members behind it are not reached.
        return 1;
    default:
        return -1;
    }
}

// A switch over the members from `first` on: the first matching case goes
// on at its own members.
int32_t WalkSwitch(const Tables& t, const Cell& c, uint32_t first, uint32_t value, uint16_t id,
                   const VPDContext& ctx, std::vector<uint32_t>& path, uint32_t* leaf) {
    if (!Members(t, c))
        return VPD_BAD_TABLES;
    // `first` is 1 where member 0 is no case but holds the mask or the value name. A member of a
    // wrong type is noticed only if the walk gets as far as it.
    for (uint32_t i = first; i < c.count; ++i) {
        Cell m;
        ReadCell(t, c.index + i, &m);
        const int32_t hit = Matches(t, m, value);
        if (hit < 0)
            return VPD_BAD_TABLES;
        // The matching case is final: if nothing below it answers the id, later cases are not
        // tried. WalkList differs in this.
        if (hit)
            return GetLeafCell(t, c.index + i, id, ctx, path, leaf);
    }
    return VPD_NO_ANSWER;
}

// The number is taken over bit for bit, so -1 becomes 0xFFFFFFFF in the comparisons.
int32_t Number(const VPDContext& ctx, uint32_t n, uint32_t* out) {
    if (n >= ctx.numberCount || !ctx.numbers)
        return VPD_NO_NUMBER;
    *out = static_cast<uint32_t>(ctx.numbers[n]);
    return VPD_OK;
}

int32_t WalkCell(const Tables& t, uint32_t cell, const Cell& c, uint16_t id, const VPDContext& ctx,
                 std::vector<uint32_t>& path, uint32_t* leaf) {
    if (IsLeaf(c.type)) {
        // A leaf's key is the id it answers, so one tree can hold leaves of several ids and the
        // walk passes over the others.
        if (c.key != id)
            return VPD_NO_ANSWER;
        *leaf = cell;
        return VPD_OK;
    }
    uint32_t value = 0;
    switch (c.type) {
    case kList:
    case kKeyedMember:
    case kCase:
    case kStrCase:
    case kDefault:
    case kRangeCase:
        return WalkList(t, c, id, ctx, path, leaf);
    case kKeyedList: {
        if (const int32_t r = Number(ctx, c.key, &value); r != VPD_OK)
            return r;
        if (!Members(t, c))
            return VPD_BAD_TABLES;
        for (uint32_t i = 0; i < c.count; ++i) {
            Cell m;
            ReadCell(t, c.index + i, &m);
            // Only keyed members are filtered by the parameter; members of other types are tried
            // whatever its value. After "no answer" the loop goes on, so several members with the
            // same key can take their turn.
            if (m.type == kKeyedMember && m.key != value)
                continue;
            const int32_t r = GetLeafCell(t, c.index + i, id, ctx, path, leaf);
            if (r != VPD_NO_ANSWER)
                return r;
        }
        return VPD_NO_ANSWER;
    }
    case kNumSwitch:
        if (const int32_t r = Number(ctx, c.key, &value); r != VPD_OK)
            return r;
        return WalkSwitch(t, c, 0, value, id, ctx, path, leaf);
    case kMaskSwitch: {
        if (const int32_t r = Number(ctx, c.key, &value); r != VPD_OK)
            return r;
        Cell mask;
        if (!Members(t, c) || c.count == 0 || !ReadCell(t, c.index, &mask) || mask.type != kMask ||
            mask.index >= t.data32.size())
            return VPD_BAD_TABLES;
        // Member 0 gives the place of the mask in the 32-bit pool; the cases compare what is left
        // after masking. With a mask of 0x0F, 0x32 would be compared as 2.
        return WalkSwitch(t, c, 1, value & t.data32[mask.index], id, ctx, path, leaf);
    }
    case kCountrySwitch:
        return WalkSwitch(t, c, 0, host::GetLocaleData(), id, ctx, path, leaf);
    case kStrSwitch: {
        if (c.key >= ctx.stringCount || !ctx.strings || !ctx.strings[c.key])
            return VPD_NO_STRING;
        const char* text = ctx.strings[c.key];
        if (!Members(t, c))
            return VPD_BAD_TABLES;
        for (uint32_t i = 0; i < c.count; ++i) {
            Cell m;
            ReadCell(t, c.index + i, &m);
            bool hit = m.type == kDefault;
            if (m.type == kStrCase) {
                // The key counts pairs of letters: key 3 means places 6 and 7.
                if (uint64_t(m.key) * 2 + 2 > t.text2.size())
                    return VPD_BAD_TABLES;
                // The length is checked too, so "DEU" does not match "DE". Upper and lower case
                // differ.
                hit = std::strlen(text) == 2 && text[0] == t.text2[m.key * 2] &&
                      text[1] == t.text2[m.key * 2 + 1];
            } else if (m.type != kDefault) {
                return VPD_BAD_TABLES;
            }
            if (hit)
                return GetLeafCell(t, c.index + i, id, ctx, path, leaf);
        }
        return VPD_NO_ANSWER;
    }
    case kPrinterSwitch: {
        // The first member names the printer data value (a wide text).
        Cell name;
        if (!Members(t, c) || c.count < 1 || !ReadCell(t, c.index, &name) ||
            name.type != kWideText || uint64_t(name.index) + name.count > t.data8.size())
            return VPD_BAD_TABLES;
        if (!ctx.printer)
            return VPD_NO_PRINTER;
        std::string valueName(reinterpret_cast<const char*>(t.data8.data()) + name.index,
                              name.count);
        // The pool text may carry its terminator within the count. It is cut off here, as a zero
        // byte inside the name would make it a different name.
        valueName.resize(std::strlen(valueName.c_str()));
        // Without a number to compare, the only way on is a default, and it counts only as the
        // last member. The count must be above 1 because member 0 is the name.
        if (!host::GetRegData(ctx.printer, valueName, &value)) {
            Cell last;
            ReadCell(t, c.index + c.count - 1, &last);
            if (c.count > 1 && last.type == kDefault)
                return GetLeafCell(t, c.index + c.count - 1, id, ctx, path, leaf);
            return VPD_NO_ANSWER;
        }
        return WalkSwitch(t, c, 1, value, id, ctx, path, leaf);
    }
    default:
        return VPD_BAD_TABLES;
    }
}

} // namespace

// Splits the two words into type, index, count and key. 0x0B000010 and 0x00030004 give type 11,
// index 16, count 4 and key 3. *out is left alone when i is past the tree.
bool ReadCell(const Tables& t, uint32_t i, Cell* out) {
    if (i >= t.cells())
        return false;
    const uint32_t w0 = t.cellTree[size_t(i) * 2], w1 = t.cellTree[size_t(i) * 2 + 1];
    *out = Cell{w0 >> 24, w0 & 0xFFFFFF, w1 & 0xFFFF, w1 >> 16};
    return true;
}

int32_t GetLeafCell(const Tables& t, uint32_t cell, uint16_t id, const VPDContext& ctx,
                    std::vector<uint32_t>& path, uint32_t* leaf) {
    Cell c;
    if (!ReadCell(t, cell, &c))
        return VPD_BAD_TABLES;
    // path holds the cells from the root down to here, so the recursion can go no deeper than
    // there are cells. Since a cell is taken off again on return, two branches may share it
    // without being taken for a cycle.
    if (std::find(path.begin(), path.end(), cell) != path.end())
        return VPD_BAD_TABLES; // a cycle
    path.push_back(cell);
    const int32_t r = WalkCell(t, cell, c, id, ctx, path, leaf);
    path.pop_back();
    return r;
}

int32_t AccessDataBase(const Tables& t, uint16_t id, const VPDContext& ctx, uint32_t* leaf) {
    // A position found in keyId is used in keyIndex, so the two must be equally long. With an id
    // listed twice the first entry counts.
    if (t.keyId.size() != t.keyIndex.size())
        return VPD_BAD_TABLES;
    const auto it = std::find(t.keyId.begin(), t.keyId.end(), id);
    if (it == t.keyId.end())
        return VPD_NO_ENTRY;
    std::vector<uint32_t> path;
    return GetLeafCell(t, t.keyIndex[size_t(it - t.keyId.begin())], id, ctx, path, leaf);
}

int32_t CopyOutputData(const Tables& t, uint32_t leaf, const VPDContext& ctx, uint32_t size,
                       void* buffer, uint32_t* outSize) {
    Cell c;
    if (!ReadCell(t, leaf, &c))
        return VPD_BAD_TABLES;
    // A generated cell has no data in a pool; its count field says which value to generate.
    if (c.type == kGenerated)
        return GenerateValue(c.count, ctx, size, buffer, outSize);
    uint64_t need = 0;
    size_t poolSize = 0;
    switch (c.type) {
    case kBytes:
        need = c.count, poolSize = t.data8.size();
        break;
    case kWideText:
        // The pool keeps one byte per character and the answer has two: a count of 6 needs 12
        // bytes.
        need = uint64_t(c.count) * 2, poolSize = t.data8.size();
        break;
    case kU32:
        need = uint64_t(c.count) * 4, poolSize = t.data32.size();
        break;
    case kS8:
    case kU8:
        // Small numbers are widened to four bytes each, so the size needed is four times the count
        // while the pool check below still counts elements.
        need = uint64_t(c.count) * 4, poolSize = t.data8.size();
        break;
    case kS16:
    case kU16:
        need = uint64_t(c.count) * 4, poolSize = t.data16.size();
        break;
    default:
        return VPD_BAD_TABLES;
    }
    if (uint64_t(c.index) + c.count > poolSize)
        return VPD_BAD_TABLES;
    // Set before the size check, so a caller whose buffer is too small learns what to bring.
    // Nothing is written to the buffer until the check has passed.
    if (outSize)
        *outSize = static_cast<uint32_t>(need);
    if (!buffer || size < need)
        return VPD_BUFFER_SMALL;
    const std::span<uint8_t> out(static_cast<uint8_t*>(buffer), size_t(need));
    auto put32 = [&](uint32_t i, uint32_t v) { orvl::corekit::store_le32(out, size_t(i) * 4, v); };
    for (uint32_t i = 0; i < c.count; ++i) {
        const uint32_t at = c.index + i;
        switch (c.type) {
        case kBytes:
            out[i] = t.data8[at];
            break;
        case kWideText:
            out[i * 2] = t.data8[at];
            out[i * 2 + 1] = 0;
            break;
        case kU32:
            put32(i, t.data32[at]);
            break;
        case kS8:
            // Going through int8_t and int32_t keeps the sign: the byte 0xFD comes out as
            // 0xFFFFFFFD, -3. kU8 below would give 253.
            put32(i, static_cast<uint32_t>(int32_t(static_cast<int8_t>(t.data8[at]))));
            break;
        case kU8:
            put32(i, t.data8[at]);
            break;
        case kS16:
            put32(i, static_cast<uint32_t>(int32_t(static_cast<int16_t>(t.data16[at]))));
            break;
        case kU16:
            put32(i, t.data16[at]);
            break;
        }
    }
    return VPD_OK;
}

// Finds the leaf once and copies it twice, first without a buffer for the size and then into *out.
// *out is not touched when the walk or the first copy fails.
int32_t Answer(const Tables& t, uint16_t id, const VPDContext& ctx, std::vector<uint8_t>* out) {
    uint32_t leaf = 0;
    if (const int32_t r = AccessDataBase(t, id, ctx, &leaf); r != VPD_OK)
        return r;
    uint32_t need = 0;
    int32_t r = CopyOutputData(t, leaf, ctx, 0, nullptr, &need);
    if (r != VPD_BUFFER_SMALL && r != VPD_OK)
        return r;
    out->assign(need, 0);
    return CopyOutputData(t, leaf, ctx, need, out->data(), &need);
}

} // namespace orvl::depdb
