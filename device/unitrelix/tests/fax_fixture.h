// Test fixture of the fax jobs: a device opened through deviceshim with the
// module registered, against the in-process emulator, the command history
// and a ring fed from a thread.
#pragma once

#include "fixtures.h"
#include "sysdata_support.h"

#include "fax_pages.h"

#include "corekit/zcbuffer.h"
#include "unitrelix/faxjob.h"

#include <sstream>
#include <thread>

namespace unitrelix_test {

// A device opened through deviceshim (poll thread running) on the emulator.
class FaxDevice : public ShimDevice {
protected:
    explicit FaxDevice(std::string model = "XD-SV1", std::string letter = "L")
        : ShimDevice(50), model_(std::move(model)), letter_(std::move(letter)) {}
    void SetUp() override {
        ShimDevice::SetUp();
        // Received faxes go to memory while the PC is on.
        const uint32_t memory = 0;
        ASWriteAttribute(attr, OVAID_DEV_RCV_MODE_PC_ON, 0, 3, 4, &memory);
        ASWriteAttribute(attr, OVAID_DEV_RCV_MODE_PC_OFF, 0, 3, 4, &memory);
        open(model_, letter_);
        control("fax pacing off");
        control("history clear");
    }
    std::string outbox() const { return state.path() + "/outbox"; }
    std::string inbox() const { return state.path() + "/inbox"; }

    std::string model_, letter_;
};

// Feeds a page's coded bytes into a ring from a thread of its own (as the
// job executor's pump does), in pieces of `piece` bytes.
class RingFeeder {
public:
    RingFeeder(const std::vector<uint8_t>& data, uint32_t piece = 3000) {
        EXPECT_EQ(ZCCreate(&ring, 0x8000, nullptr), ZC_OK);
        thread = std::thread([this, data, piece] {
            size_t at = 0;
            while (at < data.size()) {
                const uint32_t n = uint32_t(std::min<size_t>(piece, data.size() - at));
                if (ZCPut(ring, data.data() + at, n, at + n == data.size() ? 1 : 0) != ZC_OK)
                    return;
                at += n;
            }
            if (data.empty()) {
                void* where = nullptr;
                uint32_t room = 0;
                if (ZCPutExtent(ring, &where, &room, 1, -1) == ZC_OK)
                    ZCPutCommit(ring, 0, 1);
            }
        });
    }
    ~RingFeeder() {
        ZCAbort(ring);
        thread.join();
        ZCDestroy(ring);
    }
    ZCBuffer* ring = nullptr;
    std::thread thread;
};

} // namespace unitrelix_test
