// Test fixtures: a bare device record with the module's data (for the parts
// that need no device), and ShimDevice, a device opened through deviceshim
// against the in-process device emulator.
#pragma once

#include "unitrelix/module.h"

#include "emulator/emulator.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "portapi/backend.h"
#include "portapi/portapi.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace unitrelix_test {

using namespace orvl::unitrelix;

// A device record as deviceshim makes it, with module data and tail, but no
// link and no poll thread.
struct BareDevice {
    explicit BareDevice(uint16_t model = RELIX_MODEL_XD_TA1) {
        EXPECT_EQ(ASInitialize(), AS_OK);
        record = std::make_unique<MfdDeviceRecord>();
        record->mutex = MutexCreate();
        EXPECT_EQ(ASOpenObject("Device", &record->attr), AS_OK);
        new (record->tail) RelixDeviceTail{};
        const RelixVariant* v = FindVariant(model);
        md.model = model;
        md.supported = v->supported;
        Tail(record.get())->busy_mask = v->busy_family == FAMILY_TA   ? BusyMaskTA
                                        : v->busy_family == FAMILY_RM ? BusyMaskRM
                                                                      : BusyMaskSV;
        Tail(record.get())->dw_needs_idle = v->dw_needs_idle;
        record->module_data = &md;
    }
    ~BareDevice() {
        ASCloseObject(record->attr);
        MutexDestroy(record->mutex);
        ASShutdown();
    }
    MfdDeviceRecord* get() { return record.get(); }
    void set(uint32_t id, uint32_t v) { ASWriteAttribute(record->attr, id, 0, 3, 4, &v); }
    uint32_t value(uint32_t id, uint32_t def = 0xDEADBEEF) {
        return ReadDeviceValue(get(), id, def);
    }

    std::unique_ptr<MfdDeviceRecord> record;
    RelixModuleData md;
};

// A port double: the emulator, with the device id it answers rewritten.
class IdRewriter : public orvl::emulator::Device {
public:
    using Rewrite = std::function<std::vector<uint8_t>(std::vector<uint8_t>)>;
    IdRewriter(std::unique_ptr<orvl::emulator::Device> inner, Rewrite rewrite)
        : inner_(std::move(inner)), rewrite_(std::move(rewrite)) {}
    int write(std::span<const uint8_t> data) override { return inner_->write(data); }
    int read(std::span<uint8_t> out, int timeout_ms) override {
        return inner_->read(out, timeout_ms);
    }
    std::vector<uint8_t> device_id() override { return rewrite_(inner_->device_id()); }
    void reset() override { inner_->reset(); }
    std::string control(const std::string& line) override { return inner_->control(line); }

private:
    std::unique_ptr<orvl::emulator::Device> inner_;
    Rewrite rewrite_;
};

// The in-process emulator as the port of this process.
class EmulatorPort {
public:
    using Wrap = std::function<std::unique_ptr<orvl::emulator::Device>(
        std::unique_ptr<orvl::emulator::Device>)>;
    EmulatorPort(const std::string& device_id, const std::string& state_dir,
                 IdRewriter::Rewrite rewrite = nullptr, Wrap wrap = nullptr) {
        orvl::emulator::Config cfg;
        cfg.state_dir = state_dir;
        cfg.device_id = device_id;
        std::unique_ptr<orvl::emulator::Device> dev = orvl::emulator::create(cfg);
        EXPECT_TRUE(dev);
        if (rewrite)
            dev = std::make_unique<IdRewriter>(std::move(dev), std::move(rewrite));
        if (wrap)
            dev = wrap(std::move(dev));
        device = dev.get();
        EXPECT_EQ(
            orvl::portapi::install_backend(orvl::portapi::make_emulator_backend(std::move(dev))),
            PRB_SUCCESS);
    }
    ~EmulatorPort() { ParDynamicUnload(); }
    std::string control(const std::string& line) { return device->control(line); }
    // A control line whose answer must start "OK"; the answer.
    std::string expect_ok(const std::string& line) {
        std::string a = control(line);
        EXPECT_EQ(a.rfind("OK", 0), 0u) << line << " -> " << a;
        return a;
    }
    // The command records the device received since the last "history
    // clear" (a word each: 20 hex digits of the command block, then any data).
    std::vector<std::string> history() {
        std::istringstream in(expect_ok("history"));
        std::vector<std::string> out;
        std::string word;
        while (in >> word)
            if (word.size() >= 20)
                out.push_back(word);
        return out;
    }
    // How many of them have this opcode (two hex digits).
    int commands(const std::string& opcode_hex) {
        int n = 0;
        for (const std::string& word : history())
            n += word.compare(0, 2, opcode_hex) == 0;
        return n;
    }
    orvl::emulator::Device* device = nullptr;
};

// The installation's stored id and model letter for a model name.
inline void install_profile(const std::string& mdl, const std::string& letter) {
    WrtProfileString("setup", "Device ID", ("MFG:Vantor;MDL:" + mdl + ";").c_str());
    WrtProfileString("Common", "Model ID", letter.c_str());
}

// The module registered with deviceshim, the attribute store's "Device"
// object, and a device opened on the in-process emulator (poll thread
// running) at a process clock `scale` times faster.
class ShimDevice : public ::testing::Test {
protected:
    explicit ShimDevice(int scale) : fast(scale) {}
    void SetUp() override {
        ResetPollMemory();
        ShutdownRequest() = 0;
        SetModuleHooks(BuiltInHooks());
        ASSERT_EQ(ASInitialize(), AS_OK);
        ASSERT_EQ(ASOpenObject("Device", &attr), AS_OK);
        MfdInitialize();
        ASSERT_EQ(MfdRegisterDevice(MfdRelixDeviceOpen, 0), MFD_OK);
    }
    void TearDown() override {
        if (dev)
            MfdCloseDev(dev);
        port.reset();
        SetModuleHooks(BuiltInHooks());
        ShutdownRequest() = 0;
        ResetPollMemory();
        ASCloseObject(attr);
        ASShutdown();
    }
    // Emulates the model and installs its id and letter.
    void emulate(const std::string& model, const std::string& letter) {
        port = std::make_unique<EmulatorPort>(model, state.path());
        install_profile(model, letter);
    }
    // Emulates the model and opens the device.
    void open(const std::string& model, const std::string& letter) {
        emulate(model, letter);
        ASSERT_EQ(MfdOpenDev(0, &dev), MFD_OK);
    }
    std::string control(const std::string& line) { return port->expect_ok(line); }
    // Commands with this opcode (two hex digits) received since the last
    // "history clear".
    int commands(const std::string& opcode_hex) { return port->commands(opcode_hex); }
    // A device value (0xDEADBEEF when it has none).
    uint32_t value(uint32_t id) { return ReadDeviceValue(dev, id, 0xDEADBEEF); }

    orvltest::ScopedInstance instance;
    orvltest::TempDir state;
    orvl::osglue::clock::ScopedScale fast;
    std::unique_ptr<EmulatorPort> port;
    ASHandle attr = nullptr;
    MfdDeviceRecord* dev = nullptr;
};

// Waits (process clock, generous limit) until pred holds.
inline bool wait_for(const std::function<bool()>& pred, int64_t limit_ms = 120000) {
    const uint64_t start = orvl::osglue::clock::now_ms();
    while (!pred()) {
        if (orvl::osglue::clock::now_ms() - start > uint64_t(limit_ms))
            return false;
        orvl::osglue::clock::sleep_ms(20);
    }
    return true;
}

} // namespace unitrelix_test
