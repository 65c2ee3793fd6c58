// hostservice: the document server as a daemon. It starts the server and the
// device side through startstop while reporting its progress in check
// points, publishes the start time, version and title on the attribute
// store's "Server" object, and stops itself when a client confirms a
// shut-down through attribute 6008 of that object.
//
//   hostservice.h   options, event ids and the service entry
//   status.h        status reports: log lines, and sd_notify under systemd
//   watchdog.h      the thread that watches the shut-down state
//
// Run as `hostservice --foreground [--port N]`; SIGTERM or SIGINT stops it.
// Setting: [SERVER-SERVICE] "Service Name" (the event source's name).
#pragma once

#include <stdint.h>

#include <string>

namespace orvl::hostservice {

// Event-log records of the service.
enum : uint32_t {
    EV_STOP_CONTROL = 0x40000103,
    EV_ENDING = 0x40000104,
    EV_STOPPED = 0x40000106,
    EV_STARTING = 0x40000107,
    EV_STARTED = 0x40000109,
    EV_STORE_STARTED = 0x4000010A,
    EV_START_FAILED = 0xC0000108,
    EV_STORE_FAILED = 0xC000010B,
    EV_SELF_STOP_MANAGER = 0xC0000100,
    EV_SELF_STOP_OPEN = 0xC0000101,
    EV_SELF_STOP_CONTROL = 0xC0000102,
};

struct Options {
    bool foreground = false;
    int port = -1; // -1: the configured port
    // An emulated device to prepare the instance for before the start
    // (--device-model NAME --emulator-socket PATH); empty: as configured.
    std::string device_model;
    std::string emulator_socket;
};

// Parses the command line; false (with a message in *error) when it is not
// understood.
bool ParseOptions(int argc, char** argv, Options* out, const char** error);

// Runs the service until it is stopped; the process's exit code.
int ServiceMain(const Options& options);

} // namespace orvl::hostservice
