// The device emulator as this process's port and the device module's own
// calls the module tests need (kept apart from the server's headers, whose
// attribute names the module also defines).
#pragma once

#include "deviceshim/deviceshim.h"

#include <string>

namespace jrtest {

// Installs an emulated device of the model (e.g. "XD-SV1", letter "L") as
// the port, with the installation's stored id and model letter.
void start_port(const std::string& model, const std::string& letter, const std::string& dir);
void stop_port();
// A control command to the emulator; its answer.
std::string port_control(const std::string& line);
// Registers the device module under device number 0.
uint16_t register_module();

// Opens device 0 and writes 100 bytes into its print queue while the
// emulator holds the queue full, releasing it after release_ms: the write's
// result (0 when it waited and wrote everything).
uint16_t queue_write_waiting_for_room(int release_ms, uint16_t* written);

} // namespace jrtest

namespace jrtest {

// Opens device 0, and while a management job's settings commit waits for
// room in the system-data queue, retires the settings exchange as the poll
// thread does after a failed start-up. *waited: the commit was still
// running then; *gone: the context was unpublished. The commit's result.
uint16_t commit_while_settings_retire(int hold_ms, bool* waited, bool* gone);

} // namespace jrtest
