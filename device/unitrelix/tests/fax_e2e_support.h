// The device side of the end-to-end fax tests, kept apart from the object
// API's headers: the in-process emulator as the port and the device module.
#pragma once

#include <cstdint>
#include <string>

namespace unitrelix_test {

// The emulator of this model as the port of the process, the installation
// profile naming it.
bool StartEmulator(const std::string& model, const std::string& letter,
                   const std::string& state_dir);
void StopEmulator();
std::string EmulatorControl(const std::string& line);
// MfdRegisterDevice with the module's open routine (the module's shut-down
// request cleared first).
uint16_t RegisterDeviceModule();

} // namespace unitrelix_test
