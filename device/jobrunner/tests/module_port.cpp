// The emulated port and the module calls of the module tests.
#include "module_port.h"

#include "fixtures.h"
#include "unitrelix/unitrelix.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace jrtest {

namespace {
// Null before start_port and after stop_port; port_control then answers "ERR no port" instead of
// reaching an emulator.
std::unique_ptr<unitrelix_test::EmulatorPort> g_port;
}

void start_port(const std::string& model, const std::string& letter, const std::string& dir) {
    g_port = std::make_unique<unitrelix_test::EmulatorPort>(model, dir);
    unitrelix_test::install_profile(model, letter);
}

void stop_port() {
    g_port.reset();
}

std::string port_control(const std::string& line) {
    return g_port ? g_port->control(line) : "ERR no port";
}

uint16_t register_module() {
    return MfdRegisterDevice(MfdRelixDeviceOpen, 0);
}

uint16_t queue_write_waiting_for_room(int release_ms, uint16_t* written) {
    using namespace orvl::unitrelix;
    MfdDeviceRecord* d = nullptr;
    if (uint16_t rc = MfdOpenDev(0, &d))
        return rc;
    RelixHandle* h = Link(d);
    uint16_t rc = OpenQueue(h, AQUEUE_PRINT_TX);
    if (rc == 0) {
        port_control("queue-hold 0x44 10");
        // The hold is lifted from a second thread because WriteQueue keeps this one busy until
        // there is room; with release_ms = 300 the queue stays held for about 300 ms.
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(release_ms));
            port_control("queue-hold 0x44 off");
        });
        const std::vector<uint8_t> data(100, 'p');
        rc = WriteQueue(d, h, AQUEUE_PRINT_TX, data.data(), 100, written, true);
        // Joined before leaving the block: destroying a joinable std::thread terminates the
        // process, and the lambda refers to this call's release_ms.
        release.join();
        CloseQueue(d, h, AQUEUE_PRINT_TX);
    }
    MfdCloseDev(d);
    return rc;
}

} // namespace jrtest

namespace jrtest {

uint16_t commit_while_settings_retire(int hold_ms, bool* waited, bool* gone) {
    using namespace orvl::unitrelix;
    MfdDeviceRecord* d = nullptr;
    if (uint16_t rc = MfdOpenDev(0, &d))
        return rc;
    RelixModuleData* md = Module(d);
    // Returned unchanged if settings_ready never comes up within the wait; *waited and *gone are
    // then left as the caller set them.
    uint16_t rc = 0xFFFF;
    if (unitrelix_test::wait_for([&] { return md->settings_ready.load(); })) {
        MfdJobRecord* job = nullptr;
        rc = MfdOpenJob(d, DEV_FUNC_EVENT_MANAGEMENT, &job);
        if (rc == MFD_OK) {
            port_control("queue-hold 0x46 0");
            std::atomic<bool> done{false};
            std::thread commit([&] {
                // Writes the outer rc from the commit thread, so rc may be read only after the
                // join; done is atomic because it is polled while the thread still runs.
                rc = MfdSetParam(job, 512, 0, 0);
                done = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
            *waited = !done.load();
            Hooks().settings_shutdown(d);
            MutexTake(d->mutex, -1);
            *gone = md->settings_exchange == nullptr;
            MutexRelease(d->mutex);
            // Lifted only after the exchange was retired and checked, so the commit is held up
            // across the retirement; the join then comes before MfdCloseJob because the thread
            // uses job.
            port_control("queue-hold 0x46 off");
            commit.join();
            MfdCloseJob(job);
        }
    }
    MfdCloseDev(d);
    return rc;
}

} // namespace jrtest
