// Image-memory partitions of the device's document memory: the release at
// open, the send-partition total, and the partitions the jobs take and give
// back.
#include "unitrelix/module.h"

#include "osglue/sysclock.h"

namespace orvl::unitrelix {

namespace {

// The module drives one device at a time; the partition commands and the
// image-memory fields are serialised process-wide.
std::mutex g_partition_mutex;

// Index into partition_size: partition 4 uses slot 0, partition 1 slot 1 and partition 5 slot 2.
// ImageMemoryFree relies on -1 to turn away other numbers before it indexes the array.
int slot_of(uint8_t partition) {
    return partition == 4 ? 0 : partition == 1 ? 1 : partition == 5 ? 2 : -1;
}

} // namespace

// Releases the listed partitions first and then asks for the total. A release that fails is only
// logged; false means that the total could not be read, and in that case nothing is written to the
// attribute ImageMemoryInit waits for.
bool MemoryInit(MfdDeviceRecord* d, const uint8_t* partitions, uint16_t count,
                uint8_t memory_class) {
    RelixModuleData* md = Module(d);
    LogHandle log = ModuleLog();
    LogPrintf(log, "In MemoryInit");
    for (uint16_t i = 0; i < count; ++i)
        if (uint16_t e = RelixSetMemoryPartition(md->relix, partitions[i], 0))
            LogPrintf(log, "  RelixSetMemoryPartition (%d, 0) failed with 0x%lx.", partitions[i],
                      (unsigned long)e);
    uint32_t total = 0, free_bytes = 0;
    uint8_t r8 = 0;
    if (uint16_t e = RelixInquireMemoryCondition(md->relix, RELIX_LUN_MEMORY, memory_class, &total,
                                                 &free_bytes, &r8, 0, 1)) {
        LogPrintf(log, "RelixInquireMemoryCondition (APARTITION_SEND) failed with 0x%lx.",
                  (unsigned long)e);
        return false;
    }
    LogPrintf(log, "Got %ld as TotalSize", long(total));
    ASWriteAttribute(md->own_attr, OVAID_DEV_SEND_MEMORY, 0, 3, 4, &total);
    return true;
}

// Clears the allocation records, then waits until the send memory total can be read.
// ImageMemoryAlloc needs send_total to size partition 4, so this has to succeed first.
uint16_t ImageMemoryInit(MfdDeviceRecord* d) {
    RelixModuleData* md = Module(d);
    {
        // The lock has a scope of its own so that it is not held during the wait below, which can
        // be long.
        std::lock_guard<std::mutex> lock(g_partition_mutex);
        md->send_total = 0;
        for (auto& s : md->partition_size)
            s = 0;
        md->partitions_allocated = 0;
    }
    // The total is written by MemoryInit; a total that never comes ends the
    // wait after the overall limit instead of holding the open forever.
    const uint64_t start = orvl::osglue::clock::now_ms();
    for (;;) {
        uint32_t total = 0;
        uint16_t len = 0;
        uint16_t r =
            ASReadAttribute(md->own_attr, OVAID_DEV_SEND_MEMORY, 0, 4, nullptr, &len, &total);
        if (r == AS_OK) {
            std::lock_guard<std::mutex> lock(g_partition_mutex);
            md->send_total = total;
            return MFD_OK;
        }
        // Only a missing attribute is worth waiting for; other read errors go straight back to the
        // caller.
        if (r != AS_NOT_FOUND)
            return r;
        if (PauseBeforeRetry(d, start, kDeviceWaitLimitMs, 500) != WAIT_GO_ON) {
            LogPrintf(ModuleLog(), "  The send memory size never became known.");
            return MFDERR_DEVICE_ERROR;
        }
    }
}

// Returns the size granted, or 0 when the partition is unknown, the memory is too small or the
// device refuses. The records change only after the device has accepted the size, so a refusal
// leaves them as they were.
uint32_t ImageMemoryAlloc(RelixModuleData* md, uint8_t partition) {
    if (!md)
        return 0;
    std::lock_guard<std::mutex> lock(g_partition_mutex);
    uint32_t size = 0;
    switch (partition) {
    case 1:
        // Partition 1 gets 256 KB while nothing is allocated, but only 64 KB once some partition
        // is held.
        size = md->partitions_allocated ? 0x10000 : 0x40000;
        break;
    case 4: {
        const uint32_t one = md->partition_size[1] ? md->partition_size[1] : 0x10000;
        // Partition 4 takes what the others leave. With a total of 0x200000 and partition 1 not
        // held, 0x40000 stays reserved and 0x1C0000 is asked for; with partition 1 at 0x40000 the
        // reserve is 0x70000 and the size 0x190000. The test below keeps the subtraction from
        // wrapping.
        const uint64_t reserved = 0x30000ull + one;
        if (md->send_total <= reserved) {
            LogPrintf(ModuleLog(), "  Send memory of %ld bytes leaves nothing for partition 4.",
                      long(md->send_total));
            return 0;
        }
        size = uint32_t(md->send_total - reserved);
        break;
    }
    case 5:
        size = 0x20000;
        break;
    default:
        return 0;
    }
    if (RelixSetMemoryPartition(md->relix, partition, size) != RELIXERR_SUCCESS)
        return 0;
    const int slot = slot_of(partition);
    // Resizing a partition that is already held must not count it a second time, as
    // ImageMemoryFree takes off only one.
    if (md->partition_size[slot] == 0)
        ++md->partitions_allocated;
    md->partition_size[slot] = size;
    return size;
}

uint16_t ImageMemoryFree(RelixModuleData* md, uint8_t partition) {
    const int slot = slot_of(partition);
    if (!md || slot < 0)
        return 5; // not an image-memory partition
    std::lock_guard<std::mutex> lock(g_partition_mutex);
    // Noted before the slot is cleared, so that freeing a partition that was not held leaves the
    // counter alone. The slot is given up even if the device command then fails; the caller sees
    // that in the returned code.
    const bool held = md->partition_size[slot] != 0;
    md->partition_size[slot] = 0;
    uint16_t e = RelixSetMemoryPartition(md->relix, partition, 0);
    if (held && md->partitions_allocated)
        --md->partitions_allocated;
    return e;
}

} // namespace orvl::unitrelix
