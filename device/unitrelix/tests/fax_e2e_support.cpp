// The device side of the end-to-end fax tests.
#include "fax_e2e_support.h"

#include "fixtures.h"

namespace unitrelix_test {

namespace {
std::unique_ptr<EmulatorPort> g_port;
}

bool StartEmulator(const std::string& model, const std::string& letter,
                   const std::string& state_dir) {
    g_port = std::make_unique<EmulatorPort>(model, state_dir);
    install_profile(model, letter);
    return g_port->device != nullptr;
}

void StopEmulator() {
    g_port.reset();
}

std::string EmulatorControl(const std::string& line) {
    return g_port ? g_port->control(line) : std::string("ERR no emulator");
}

uint16_t RegisterDeviceModule() {
    // A stop of an earlier executor run in this process left the module's
    // shut-down request set.
    ShutdownRequest() = 0;
    return MfdRegisterDevice(MfdRelixDeviceOpen, 0);
}

} // namespace unitrelix_test
