// The driver items: choice lists as records of five u32 (value, resource
// text id, two attributes, default mark), command items joined from several
// cells, and the parameter sets. All other driver ids are answered like root
// items.
#include "corekit/byteorder.h"
#include "depdbu/hostglue.h"
#include "depdbu/walk.h"

#include <cstring>
#include <memory>
#include <span>

namespace orvl::depdb {
namespace {

// Builds the driver answers that take more than one walk of the tree or a table lookup. AccessDrv
// passes plain ids on to AccessRange and opens the printer for the rest, which AccessDrvDataBase_
// sends down one of three paths: CollectDriveItem makes records from a list of values,
// JoinCommands concatenates cells, and ParameterSet finds a row by its keys. Each path reports the
// size it needs before it looks at the buffer, so a call with a null buffer serves as a size
// query.
constexpr uint16_t kFirstDrv = 0x1001, kLastDrv = 0x1FFF;
// This id and the 0x50xx sub-items below fall outside the ranges of the exported access functions,
// so they are reached only from inside.
constexpr uint16_t kCommandCell = 0x5008;
constexpr uint32_t kRecordWords = 5;

using orvl::corekit::load_le32;

// Bytes past the last full word are dropped: 10 bytes give 2 words.
std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = load_le32(bytes, i * 4);
    return out;
}

struct ReplicaDeleter {
    void operator()(VPDContext* c) const { freeReplicaQCB(c); }
};

// Where the options of a choice kind start and how many there are.
bool KindOptions(const Tables& t, uint32_t kind, uint32_t* start, uint32_t* count) {
    // The first row of the kind decides. A kind without a row is no error but an empty range,
    // while a row pointing past the option or text id table returns false.
    for (size_t i = 0; i < t.rcIDRefType.size(); ++i) {
        if (t.rcIDRefType[i] != kind)
            continue;
        if (i >= t.rcIDRefNumber.size() || i >= t.rcIDRefIndex.size())
            return false;
        *start = t.rcIDRefIndex[i];
        *count = t.rcIDRefNumber[i];
        // Summed in 64 bits so that a large start plus count cannot wrap and pass the test.
        return uint64_t(*start) + *count <= t.rcIDTableOption.size() &&
               uint64_t(*start) + *count <= t.rcIDTableRcID.size();
    }
    *start = *count = 0;
    return true;
}

// One u32 from a sub-item evaluated with `value` in numeric parameter n.
int32_t SubValue(const Tables& t, uint16_t id, const VPDContext& ctx, uint32_t n, uint32_t value,
                 uint32_t* out) {
    // The value goes into a replica, so the caller's numbers stay as they are. Kind 1 has room for
    // 57 numeric parameters, which covers the indexes used here: 4, 8 and 28.
    std::unique_ptr<VPDContext, ReplicaDeleter> r(allocReplicaQCB(1, &ctx));
    if (!r)
        return VPD_BAD_TABLES;
    const_cast<int32_t*>(r->numbers)[n] = static_cast<int32_t>(value);
    std::vector<uint8_t> bytes;
    if (const int32_t res = Answer(t, id, *r, &bytes); res != VPD_OK)
        return res;
    if (bytes.size() != 4)
        return VPD_BAD_TABLES;
    *out = load_le32(bytes);
    return VPD_OK;
}

// Runs in a fixed order: check the parameters, get the values, report the size, then fill rec and
// copy it out last. An error while filling therefore leaves the buffer untouched, but it can still
// follow a size query that went well.
int32_t CollectDriveItem(const Tables& t, uint16_t id, const VPDContext& ctx, uint32_t size,
                         void* buffer, uint32_t* outSize) {
    const bool attrs4 = id == 4108 || id == 4109;
    const bool quality = id == 4112 || id == 4113;
    if (attrs4 && ctx.numberCount <= 4)
        return VPD_NO_NUMBER;
    if (id == 4118 && ctx.numberCount <= 8)
        return VPD_NO_NUMBER;
    // Index 28 is replaced per value further down, so at least 29 parameters must be there.
    if (quality && ctx.numberCount < 29)
        return VPD_NO_NUMBER;
    uint32_t kind = 0;
    if (attrs4)
        kind = 4;
    else if (id == 4110 || id == 4111)
        kind = 5;
    else if (id == 4114 || id == 4115)
        kind = 7;
    else if (quality)
        kind = 28;
    uint32_t start = 0, count = 0;
    if (kind && !KindOptions(t, kind, &start, &count))
        return VPD_BAD_TABLES;
    std::vector<uint32_t> values;
    // These three ids list every option of their kind straight from the table; the others get
    // their values from the tree.
    if (id == 4109 || id == 4111 || id == 4115) {
        values.assign(t.rcIDTableOption.begin() + start, t.rcIDTableOption.begin() + start + count);
    } else {
        std::vector<uint8_t> bytes;
        if (const int32_t r = Answer(t, id, ctx, &bytes); r != VPD_OK)
            return r;
        values = Words(bytes);
    }
    // Each record is 20 bytes, so three values need 60.
    const uint64_t need = uint64_t(values.size()) * kRecordWords * 4;
    if (outSize)
        *outSize = static_cast<uint32_t>(need);
    if (!buffer || size < need)
        return VPD_BUFFER_SMALL;
    std::vector<uint32_t> first; // item 4112's list, for 4113
    if (id == 4113) {
        std::vector<uint8_t> bytes;
        if (const int32_t r = Answer(t, 4112, ctx, &bytes); r != VPD_OK)
            return r;
        first = Words(bytes);
    }
    std::vector<uint32_t> rec(values.size() * kRecordWords, 0);
    for (size_t i = 0; i < values.size(); ++i) {
        uint32_t* w = &rec[i * kRecordWords];
        w[0] = values[i];
        if (kind) {
            bool found = false;
            // The first option equal to the value supplies the text id. A value that is not among
            // the kind's options fails the whole item, not just its record.
            for (uint32_t k = 0; k < count && !found; ++k)
                if (t.rcIDTableOption[start + k] == values[i]) {
                    w[1] = t.rcIDTableRcID[start + k];
                    found = true;
                }
            if (!found)
                return VPD_NO_ANSWER;
        }
        int32_t r = VPD_OK;
        if (attrs4) {
            r = SubValue(t, 0x500C, ctx, 4, values[i], &w[2]);
            if (r == VPD_OK)
                r = SubValue(t, 0x500B, ctx, 4, values[i], &w[3]);
        } else if (id == 4118) {
            // Item 4118 has no kind, so word 1, the text id elsewhere, is filled from a sub-item
            // instead.
            r = SubValue(t, 0x5006, ctx, 8, values[i], &w[1]);
            if (r == VPD_OK)
                r = SubValue(t, 0x5007, ctx, 8, values[i], &w[2]);
        } else if (quality) {
            r = SubValue(t, 0x500E, ctx, 28, values[i], &w[2]);
            // Compared by position, not by membership: with 4113 giving 1, 3, 2 and 4112 giving 1,
            // 2, the words are 0, 1, 1, the last because the first list has run out.
            if (id == 4113)
                w[3] = i < first.size() && first[i] == values[i] ? 0 : 1;
        }
        if (r != VPD_OK)
            return r;
    }
    // The default mark: an 8-byte sub-item (default value, mark).
    uint16_t mark = 0;
    if (id == 4108 || id == 4109)
        mark = 0x5003;
    else if (id == 4110 || id == 4111)
        mark = 0x5004;
    else if (id == 4114 || id == 4115)
        mark = 0x5002;
    else if (id == 4116)
        mark = 0x500D;
    else if (id == 4118 || id == 4119)
        mark = 0x5005;
    if (mark) {
        std::vector<uint8_t> bytes;
        const int32_t r = Answer(t, mark, ctx, &bytes);
        // Only negative results are errors. A positive one, such as VPD_NO_ANSWER, means there is
        // no default, and the marks stay 0.
        if (r < 0)
            return r;
        if (r == VPD_OK && bytes.size() == 8) {
            const uint32_t def = load_le32(bytes), flag = load_le32(bytes, 4);
            // Each record with the default value gets the mark, duplicates included.
            for (size_t i = 0; i < values.size(); ++i)
                if (values[i] == def)
                    rec[i * kRecordWords + 4] = flag;
        }
    }
    const std::span<uint8_t> out(static_cast<uint8_t*>(buffer), rec.size() * 4);
    for (size_t i = 0; i < rec.size(); ++i)
        orvl::corekit::store_le32(out, i * 4, rec[i]);
    return VPD_OK;
}

// Command items: the data of the cells the command tables list, joined.
int32_t JoinCommands(const Tables& t, uint16_t id, const VPDContext& ctx, uint32_t size,
                     void* buffer, uint32_t* outSize) {
    size_t ref = 0;
    while (ref < t.commandRefType.size() && t.commandRefType[ref] != id)
        ++ref;
    if (ref == t.commandRefType.size())
        return VPD_NO_ANSWER;
    if (ref >= t.commandRefNumber.size() || ref >= t.commandRefIndex.size())
        return VPD_BAD_TABLES;
    // The row gives a slice of commandTable, and the cells are joined in the order they stand
    // there.
    const uint32_t start = t.commandRefIndex[ref], count = t.commandRefNumber[ref];
    if (uint64_t(start) + count > t.commandTable.size())
        return VPD_BAD_TABLES;
    std::vector<uint8_t> joined;
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint32_t> path;
        uint32_t leaf = 0;
        int32_t r = GetLeafCell(t, t.commandTable[start + i], kCommandCell, ctx, path, &leaf);
        if (r != VPD_OK)
            return r;
        uint32_t need = 0;
        // Called with no buffer to learn the cell's size, so VPD_BUFFER_SMALL is the expected
        // answer; VPD_OK is accepted too. The second call then writes into the space added at the
        // end of joined.
        r = CopyOutputData(t, leaf, ctx, 0, nullptr, &need);
        if (r != VPD_BUFFER_SMALL && r != VPD_OK)
            return r;
        const size_t at = joined.size();
        joined.resize(at + need);
        if (need && (r = CopyOutputData(t, leaf, ctx, need, joined.data() + at, &need)) != VPD_OK)
            return r;
    }
    // The full length is known only after all cells have been walked, so a size query does the
    // same work as a real one.
    if (outSize)
        *outSize = static_cast<uint32_t>(joined.size());
    if (!buffer || size < joined.size())
        return VPD_BUFFER_SMALL;
    if (!joined.empty())
        std::memcpy(buffer, joined.data(), joined.size());
    return VPD_OK;
}

// The parameter set whose five keys equal numeric parameters 4, 9, 5, 8, 6.
int32_t ParameterSet(const Tables& t, const VPDContext& ctx, uint32_t size, void* buffer,
                     uint32_t* outSize) {
    if (ctx.numberCount <= 9 || !ctx.numbers)
        return VPD_NO_NUMBER;
    if (outSize)
        *outSize = kParmSetAnswer;
    // The answer has a fixed size, reported before the search, so a size query says nothing about
    // whether a row matches.
    if (!buffer || size < kParmSetAnswer)
        return VPD_BUFFER_SMALL;
    const uint32_t keys[5] = {uint32_t(ctx.numbers[4]), uint32_t(ctx.numbers[9]),
                              uint32_t(ctx.numbers[5]), uint32_t(ctx.numbers[8]),
                              uint32_t(ctx.numbers[6])};
    // A row is nine words: five keys, then one record index for each of the four pools. The bound
    // skips an incomplete row at the end.
    for (size_t e = 0; e + 9 <= t.dwParmTable.size(); e += 9) {
        if (!std::equal(keys, keys + 5, t.dwParmTable.begin() + e))
            continue;
        const std::span<const uint8_t> pools[4] = {t.dwComSystem, t.dwColorSystem, t.dwUiSystem,
                                                   t.dwOtherSystem};
        const uint32_t sizes[4] = {kComSize, kColorSize, kUiSize, kOtherSize};
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, kParmSetAnswer);
        size_t at = 0;
        for (int k = 0; k < 4; ++k) {
            // The index counts records, not bytes: index 2 starts at twice the pool's record size.
            // The 64-bit product cannot wrap before the range check.
            const uint64_t from = uint64_t(t.dwParmTable[e + 5 + k]) * sizes[k];
            if (from + sizes[k] > pools[k].size())
                return VPD_BAD_TABLES;
            std::memcpy(out + at, pools[k].data() + from, sizes[k]);
            at += sizes[k];
        }
        return VPD_OK;
    }
    return VPD_NO_ANSWER;
}

int32_t AccessDrvDataBase_(const Tables& t, uint16_t id, const VPDContext& ctx, uint32_t size,
                           void* buffer, uint32_t* outSize) {
    if (id >= 4120 && id <= 4125)
        return JoinCommands(t, id, ctx, size, buffer, outSize);
    if (id == 4126)
        return ParameterSet(t, ctx, size, buffer, outSize);
    return CollectDriveItem(t, id, ctx, size, buffer, outSize);
}

} // namespace

int32_t AccessDrv(const Tables& t, uint16_t id, const VPDContext* ctx, uint32_t size, void* buffer,
                  uint32_t* outSize) {
    if (outSize)
        *outSize = 0;
    if (id < kFirstDrv || id > kLastDrv)
        return VPD_NO_ANSWER;
    // Passed on before any printer is opened, since AccessRange opens and closes its own. What
    // stays here is 4108 to 4116, 4118, 4119 and 4120 to 4126.
    if (id < 4108 || id == 4117 || id > 4126)
        return AccessRange(t, id, kFirstDrv, kLastDrv, ctx, size, buffer, outSize);
    // A null ctx becomes an empty context, so items that need numeric parameters answer
    // VPD_NO_NUMBER.
    VPDContext copy{};
    if (ctx)
        copy = *ctx;
    uintptr_t opened = 0;
    if (!copy.printer && copy.printerName)
        copy.printer = opened = host::OpenPrinter(copy.printerName);
    const int32_t r = AccessDrvDataBase_(t, id, copy, size, buffer, outSize);
    if (opened)
        host::ClosePrinter(opened);
    return r;
}

} // namespace orvl::depdb
