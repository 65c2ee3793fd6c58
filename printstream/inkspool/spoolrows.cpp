// Rows of the mono device: inverted, re-padded to the device's row width and
// handed to spoolbridge.
#include "inkspool/jobblock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace orvl::inkspool {
namespace {

// A spoolbridge result that counts as failure: the spooler's error codes
// and 0 (a job spoolbridge does not know).
bool Failed(uint16_t r) {
    return r == 0 || OVIsFailure(static_cast<int16_t>(r));
}

bool Keep(DrvSplJob& j, uint16_t r) {
    j.lastResult = static_cast<int16_t>(r);
    return !Failed(r);
}

// Writes bytes in pieces that fit spoolbridge's 16-bit length.
bool WriteSpool(DrvSplJob& j, const uint8_t* bytes, uint32_t size) {
    for (uint32_t at = 0; at < size;) {
        const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(size - at, 0xFFFF));
        if (!Keep(j, OVWriteSpool(j.spoolJob, bytes + at, n, j.header)))
            return false;
        at += n;
    }
    return true;
}

// One driver row into a zero (white) target row.
void Place(const DrvSplJob& j, const uint8_t* row, uint32_t rowBytes, uint8_t* target,
           uint32_t targetBytes) {
    std::memset(target, 0, targetBytes);
    if (j.centre) {
        if (rowBytes <= targetBytes) {
            std::memcpy(target + (targetBytes - rowBytes) / 2, row, rowBytes);
        } else {
            // Wider than the device: keep the middle of the row.
            std::memcpy(target, row + (rowBytes - targetBytes) / 2, targetBytes);
        }
        return;
    }
    const uint32_t margin = std::min(LeftMarginBytes(j.fields.xres), targetBytes);
    // A row wider than the room right of the margin is clipped.
    std::memcpy(target + margin, row, std::min(rowBytes, targetBytes - margin));
}

} // namespace

void UpdateForEnvelope(DrvSplJob& j) {
    j.centre = CentredPaper(j.fields.paperSize);
}

bool OvSpOpenJobEx(DrvSplJob& j) {
    OVJOB job = reinterpret_cast<uintptr_t>(j.printer);
    const uint16_t r =
        OVOpenJobEx("AppName", "Title", 0, j.header, HandleDeviceDetails, DoWritePrinter, &job);
    j.lastResult = static_cast<int16_t>(r);
    if (r != OV_SUCCESS)
        return false;
    j.spoolJob = job;
    return true;
}

bool OvSpStartPage(DrvSplJob& j) {
    j.linesInPage = 0;
    j.partialRow.clear();
    return Keep(j, OVStartSpoolPage(j.spoolJob, j.header));
}

bool OvSpEndPage(DrvSplJob& j) {
    if (!j.partialRow.empty()) {
        std::fprintf(stderr,
                     "DEBUG: inkspool: %zu bytes of an unfinished row dropped at page end\n",
                     j.partialRow.size());
        j.partialRow.clear();
    }
    return Keep(j, OVEndSpoolPage(j.spoolJob, j.header));
}

bool OvSpCloseJob(DrvSplJob& j) {
    const bool ok = Keep(j, OVCloseJob(j.spoolJob, j.header));
    j.spoolJob = 0;
    return ok;
}

bool OvSpWritePrinter(DrvSplJob& j, const uint8_t* bytes, uint32_t size) {
    // A page break inside the data.
    if (j.linesPerPage && j.linesInPage >= j.linesPerPage) {
        if (!OvSpEndPage(j) || !OvSpStartPage(j))
            return false;
    }
    const uint32_t rowBytes = j.fields.rowBytes;
    const uint32_t target = TargetRowBytes(j.fields.xres);
    if (rowBytes == 0)
        return false;
    if (rowBytes == target) {
        // Inverted data as it is; spoolbridge joins split rows itself.
        j.scratch.assign(bytes, bytes + size);
        for (auto& b : j.scratch)
            b = static_cast<uint8_t>(~b);
        const size_t pending = j.partialRow.size() + size;
        j.partialRow.assign(pending % rowBytes, 0); // only its length counts here
        if (!WriteSpool(j, j.scratch.data(), size))
            return false;
        j.linesInPage += static_cast<uint32_t>(pending / rowBytes);
        return true;
    }
    // Re-padded rows; a row split across writes waits until it is whole.
    if (size + j.partialRow.size() < rowBytes)
        std::fprintf(stderr, "DEBUG: inkspool: write of %u bytes holds no whole row\n", size);
    // The waiting bytes and this write make whole rows and a new tail. All of
    // it is built before anything is spooled, so a write that runs out of
    // memory spools nothing and leaves the waiting row as it was.
    const size_t have = j.partialRow.size();
    const size_t total = have + size;
    const size_t rows = total / rowBytes;
    const size_t tailBytes = total % rowBytes;
    std::vector<uint8_t> out(rows * target);
    std::vector<uint8_t> tail(tailBytes);
    j.scratch.resize(rowBytes);
    // n bytes of the joined stream from byte k.
    const auto copyJoined = [&](uint8_t* dst, size_t k, size_t n) {
        if (k < have) {
            const size_t a = std::min(n, have - k);
            std::memcpy(dst, j.partialRow.data() + k, a);
            dst += a;
            k += a;
            n -= a;
        }
        if (n)
            std::memcpy(dst, bytes + (k - have), n);
    };
    for (size_t r = 0; r < rows; ++r) {
        copyJoined(j.scratch.data(), r * rowBytes, rowBytes);
        for (auto& b : j.scratch)
            b = static_cast<uint8_t>(~b);
        Place(j, j.scratch.data(), rowBytes, out.data() + r * target, target);
    }
    if (tailBytes)
        copyJoined(tail.data(), rows * rowBytes, tailBytes);
    j.partialRow.swap(tail);
    for (size_t r = 0; r < rows; ++r) {
        if (!WriteSpool(j, out.data() + r * target, target))
            return false;
    }
    j.linesInPage += static_cast<uint32_t>(rows);
    return true;
}

} // namespace orvl::inkspool
