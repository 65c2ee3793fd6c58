// The device side of the desktop end-to-end tests, run in the test's own
// process: the device's memory sizes cleared in the attribute stash, the
// emulator of a model as the port, the job executor with the device module.
// stop() undoes what start() did, in reverse order.
// Includers compile fax_e2e_support.cpp and link attrstash and jobrunner.
#pragma once

#include "attrstash/attrstash.h"
#include "deviceshim/deviceshim.h"
#include "fax_e2e_support.h"
#include "jobrunner/jobrunner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace unitrelix_test {

class DeviceSide {
public:
    // `control` (when given) goes to the emulator before the executor runs.
    ::testing::AssertionResult start(const std::string& model, const std::string& letter,
                                     const std::string& state_dir,
                                     const std::string& control = "fax pacing off") {
        if (ASInitialize() != AS_OK)
            return ::testing::AssertionFailure() << "ASInitialize";
        stash_ = true;
        // The device module reads the install profile's memory sizes.
        if (ASOpenObject("Device", &attr_) != AS_OK)
            return ::testing::AssertionFailure() << "ASOpenObject Device";
        const uint32_t memory = 0;
        ASWriteAttribute(attr_, 11102, 0, 3, 4, &memory);
        ASWriteAttribute(attr_, 11103, 0, 3, 4, &memory);
        if (!StartEmulator(model, letter, state_dir))
            return ::testing::AssertionFailure() << "no emulator of " << model;
        if (!control.empty()) {
            const std::string answer = EmulatorControl(control);
            if (answer.rfind("OK", 0) != 0)
                return ::testing::AssertionFailure() << control << ": " << answer;
        }
        if (JobExecInitialize() != JOBEXEC_OK)
            return ::testing::AssertionFailure() << "JobExecInitialize";
        if (const uint16_t rc = RegisterDeviceModule(); rc != MFD_OK)
            return ::testing::AssertionFailure() << "MfdRegisterDevice " << rc;
        if (JobExecRun() != JOBEXEC_OK)
            return ::testing::AssertionFailure() << "JobExecRun";
        executor_ = true;
        return ::testing::AssertionSuccess();
    }

    void stop() {
        if (executor_) {
            JobExecStop();
            JobExecShutdown();
            executor_ = false;
        }
        StopEmulator();
        if (attr_)
            ASCloseObject(attr_);
        attr_ = nullptr;
        if (stash_)
            ASShutdown();
        stash_ = false;
    }

private:
    ASHandle attr_ = nullptr;
    bool stash_ = false;
    bool executor_ = false;
};

} // namespace unitrelix_test
