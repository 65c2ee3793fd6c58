// The access functions: each serves one id range of the database.
#include "depdbu/hostglue.h"
#include "depdbu/walk.h"

namespace orvl::depdb {

// Answers one item in two steps: AccessDataBase finds the leaf for the id and context, then
// CopyOutputData delivers its data. The exported functions below differ in the id range they let
// through, except the driver one, which goes to AccessDrv and comes back here for its plain items.
// The context is copied so that a printer opened by name never shows in the caller's struct.
int32_t AccessRange(const Tables& t, uint16_t id, uint16_t first, uint16_t last,
                    const VPDContext* ctx, uint32_t size, void* buffer, uint32_t* outSize) {
    // Zeroed before any check, so a refused id does not leave an old size behind.
    if (outSize)
        *outSize = 0;
    if (id < first || id > last)
        return VPD_NO_ANSWER;
    VPDContext copy{};
    if (ctx)
        copy = *ctx;
    // A printer opened by name lives for this call only.
    uintptr_t opened = 0;
    if (!copy.printer && copy.printerName)
        copy.printer = opened = host::OpenPrinter(copy.printerName);
    uint32_t leaf = 0;
    int32_t r = AccessDataBase(t, id, copy, &leaf);
    if (r == VPD_OK)
        r = CopyOutputData(t, leaf, copy, size, buffer, outSize);
    // Nonzero only for a handle opened here, so the caller's own is never closed. CopyOutputData
    // gets the context too, so the close comes after it.
    if (opened)
        host::ClosePrinter(opened);
    return r;
}

} // namespace orvl::depdb

using orvl::depdb::AccessRange;
using orvl::depdb::FamilyTables;

extern "C" {

int32_t VPD_AccessRootDataBase(uint16_t id, const VPDContext* ctx, uint32_t size, void* buffer,
                               uint32_t* outSize) {
    // Both bounds are inclusive: ids 0 and 0x1000 get VPD_NO_ANSWER.
    return AccessRange(FamilyTables(), id, 1, 0x0FFF, ctx, size, buffer, outSize);
}

int32_t VPD_AccessDrvDataBase(uint16_t id, const VPDContext* ctx, uint32_t size, void* buffer,
                              uint32_t* outSize) {
    return orvl::depdb::AccessDrv(FamilyTables(), id, ctx, size, buffer, outSize);
}

#ifndef ORVL_DEPDB_KERNEL
int32_t VPD_AccessLMDataBase(uint16_t id, const VPDContext* ctx, uint32_t size, void* buffer,
                             uint32_t* outSize) {
    return AccessRange(FamilyTables(), id, 0x2001, 0x2FFF, ctx, size, buffer, outSize);
}

int32_t VPD_AccessMntDataBase(uint16_t id, const VPDContext* ctx, uint32_t size, void* buffer,
                              uint32_t* outSize) {
    return AccessRange(FamilyTables(), id, 0x3001, 0x3FFF, ctx, size, buffer, outSize);
}

int32_t VPD_AccessPADataBase(uint16_t id, const VPDContext* ctx, uint32_t size, void* buffer,
                             uint32_t* outSize) {
    return AccessRange(FamilyTables(), id, 0x4001, 0x4FFF, ctx, size, buffer, outSize);
}

int32_t VPD_AccessSMDataBase(uint16_t id, const VPDContext* ctx, uint32_t size, void* buffer,
                             uint32_t* outSize) {
    return AccessRange(FamilyTables(), id, 0x6001, 0x6FFF, ctx, size, buffer, outSize);
}
#endif
}
