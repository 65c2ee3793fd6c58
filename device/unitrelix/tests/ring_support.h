// Test fixture of the jobs that move data through a ring: a linked device,
// the job's ring, a job record of a kind, and a producer thread that puts a
// job's data into the ring as the job executor's pump does.
#pragma once

#include "sysdata_support.h"

#include "corekit/zcbuffer.h"

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace unitrelix_test {

class RingDevice : public LinkedDevice {
protected:
    RingDevice(uint16_t model, const char* mdl, uint32_t ring_size = 0x8000)
        : LinkedDevice(model, mdl), ring_size_(ring_size) {}
    void SetUp() override {
        LinkedDevice::SetUp();
        ASSERT_EQ(ZCCreate(&ring, ring_size_, nullptr), ZC_OK);
    }
    void TearDown() override {
        if (producer.joinable())
            producer.join();
        ZCDestroy(ring);
        LinkedDevice::TearDown();
    }
    // A job record of `kind` on the device.
    std::unique_ptr<MfdJobRecord> new_job(uint32_t kind) {
        auto j = std::make_unique<MfdJobRecord>();
        j->device = d();
        j->kind = kind;
        return j;
    }
    // Puts the bytes into the ring from the producer thread, as the last.
    void feed(std::vector<uint8_t> bytes) {
        producer = std::thread(
            [this, b = std::move(bytes)] { ZCPut(ring, b.data(), uint32_t(b.size()), 1); });
    }

    ZCBuffer* ring = nullptr;
    std::thread producer;

private:
    uint32_t ring_size_;
};

} // namespace unitrelix_test
