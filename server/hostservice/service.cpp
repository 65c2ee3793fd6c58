// The service main: start sequence with check points, the stop controls
// (signals), the publication on "Server" and the clean-up.
#include "corekit/byteorder.h"
#include "hostservice/hostservice.h"
#include "hostservice/status.h"
#include "hostservice/watchdog.h"

#include "devhost/devhost.h"

#include "attrstash/attrstash.h"
#include "journalsrc/journalsrc.h"
#include "linkkeeper/linkkeeper.h"
#include "osglue/debuglog.h"
#include "osglue/ovtime.h"
#include "osglue/profile.h"
#include "startstop/dsaclientapi.h"
#include "startstop/startstop.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace orvl::hostservice {

namespace {

constexpr uint32_t kWaitHintMs = 5000;
constexpr uint32_t OVAID_SHUT_DOWN = 6008;
constexpr uint32_t OVAID_CREATION_DATE_TIME = 1008;
constexpr uint32_t OVAID_SERVER_VERSION = 6000;
constexpr uint32_t OVAID_SERVER_TITLE = 6001;
constexpr char kServerVersion[] = "(Oct 30 2000 10:51:31)";
constexpr char kServerTitle[] = "Vantor Quaddle Server";
constexpr char kNetSection[] = "Orvella Network Services";

// The stop event: manual reset, not signalled at start.
struct StopEvent {
    std::mutex mu;
    std::condition_variable cv;
    bool set = false;
    void signal() {
        {
            std::lock_guard<std::mutex> lock(mu);
            set = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [this] { return set; });
    }
};

StopEvent g_stop;

void event(uint16_t type, uint32_t id, uint32_t data_size = 0, const void* data = nullptr) {
    NTEEventMessage(NTEGetServerLogEventHandle(), type, id, 0, data_size, nullptr, data);
}

// The control handler: signals are the service manager's controls.
// SIGTERM and SIGINT stop; SIGUSR1 interrogates; SIGUSR2 ends the handler.
class ControlHandler {
public:
    bool Start() {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    void Stop() {
        if (!thread_.joinable())
            return;
        done_ = true;
        pthread_kill(thread_.native_handle(), SIGUSR2);
        thread_.join();
    }

private:
    void run() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
            sigaddset(&set, s);
        while (!done_) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0 || sig == SIGUSR2)
                continue;
            if (sig == SIGTERM || sig == SIGINT) {
                event(JOURNAL_TYPE_INFORMATION, EV_STOP_CONTROL);
                SendStatusToSCM(ServiceState::StopPending, 0, 0, 1, kWaitHintMs);
                g_stop.signal();
            } else {
                SendStatusToSCM(CurrentState(), 0, 0, 0, 0);
            }
        }
    }
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// "--port N" (1 to 65535: the server's own clients need the real port)
// replaces the configured port while the service runs, so that
// the server's own clients (routing, indexing) and the instance's programs
// find it; the configured value comes back at the end.
class PortOverride {
public:
    void Apply(int port) {
        if (port < 0)
            return;
        active_ = true;
        had_ = ProfileKeyExist(kNetSection, "Port") != 0;
        char buf[32];
        ReadProfileStr(kNetSection, "Port", buf, sizeof buf, "");
        old_ = buf;
        WrtProfileInt(kNetSection, "Port", uint16_t(port));
    }
    void Restore() {
        if (!active_)
            return;
        active_ = false;
        if (had_)
            WrtProfileString(kNetSection, "Port", old_.c_str());
        else
            DeleteProfileKey(kNetSection, "Port");
    }

private:
    bool active_ = false;
    bool had_ = false;
    std::string old_;
};

ASHandle g_server = nullptr;

void AttrstashUpdateNotify(ASHandle handle, uint32_t id, uint32_t index, uint16_t reason) {
    if (id != OVAID_SHUT_DOWN || index != 0 || reason != AS_NOTIFY_WRITE)
        return;
    uint8_t value[2] = {0, 0};
    uint8_t type = 0;
    uint16_t length = 0;
    if (ASReadAttribute(handle, OVAID_SHUT_DOWN, 0, sizeof value, &type, &length, value) != AS_OK)
        return;
    Watchdog::SetShutDownState(corekit::load_le16(value));
}

struct Service {
    ControlHandler control;
    Watchdog watchdog;
    PortOverride port;
    EventLogHandle source = nullptr;
    bool server_started = false;
    bool device_started = false;
    bool store_started = false;
    bool watchdog_started = false;

    int CleanUp(uint32_t exit_code) {
        event(JOURNAL_TYPE_INFORMATION, EV_ENDING);
        if (watchdog_started)
            watchdog.Stop();
        if (store_started) {
            if (g_server)
                ASCloseObject(g_server);
            g_server = nullptr;
            ASShutdown();
        }
        // Whatever started is stopped, also after a start that failed half
        // way or was given up while it still ran, so no part runs on
        // unstopped while the process ends.
        const bool device_stopped = ShutdownDevice() != 0;
        const bool stopped = ShutdownServer() != 0 && device_stopped;
        if (server_started || device_started)
            event(JOURNAL_TYPE_INFORMATION, EV_STOPPED);
        port.Restore();
        SendStatusToSCM(ServiceState::Stopped, exit_code, 0, 0, 0);
        control.Stop();
        if (source)
            NTEDERegisterEventSource(source);
        const int code = exit_code > 255 ? 255 : int(exit_code);
        if (!stopped) {
            // A part's threads still run: the process ends without the
            // static destructors, which would destroy what they use.
            fflush(nullptr);
            _exit(code);
        }
        return code;
    }
};

} // namespace

int ServiceMain(const Options& options) {
    Service svc;
    uint32_t cp = 0;
    auto pending = [&]() {
        return SendStatusToSCM(ServiceState::StartPending, 0, 0, ++cp, kWaitHintMs);
    };

    // 1. The control handler.
    if (!svc.control.Start() || !pending())
        return svc.CleanUp(1);
    // 2. The stop event exists from the start; 3. the event source.
    if (!pending())
        return svc.CleanUp(1);
    svc.source = NTERegisterEventSource();
    if (!pending())
        return svc.CleanUp(1);
    // 4. The start time.
    OvDatetime start{};
    CUTime now = GetCurrentCUTime();
    ConvertToOvDatetime(&start, &now);
    event(JOURNAL_TYPE_INFORMATION, EV_STARTING);
    if (!pending())
        return svc.CleanUp(1);

    // 5. Server and device.
    svc.port.Apply(options.port);
    if (!options.device_model.empty() &&
        DevhostPrepareEmulatedDevice(options.device_model.c_str(),
                                     options.emulator_socket.c_str()) != 0) {
        fprintf(stderr, "hostservice: no emulated device of the model %s\n",
                options.device_model.c_str());
        return svc.CleanUp(1);
    }
    // The first users and folders of a new database are made through the
    // client API, logged in locally to the server this process hosts.
    orvl::startstop::SetClientApi(&orvl::startstop::TheDsaClientApi());
    bool ok = false;
    if (StartServer()) {
        svc.server_started = true;
        char name[48] = {};
        char title[48] = {};
        GetServerName(name, title);
        if (CreateDB(name) && StartDevice()) {
            svc.device_started = true;
            ok = true;
        }
    }
    if (!ok) {
        // A port the server cannot listen on is named with its cause, in
        // the message and as the failure record's text.
        char cause[256] = {};
        if (!svc.server_started)
            SMGetStartFailure(cause, sizeof cause);
        const uint32_t data = 1;
        if (cause[0]) {
            const std::string text = std::string("the server did not start: ") + cause;
            const char* strings[] = {text.c_str()};
            NTEEventMessage(NTEGetServerLogEventHandle(), JOURNAL_TYPE_ERROR, EV_START_FAILED, 1,
                            sizeof data, strings, &data);
            fprintf(stderr, "hostservice: %s\n", text.c_str());
            LogPrintf(LogOpen("hostservice"), "%s\n", text.c_str());
        } else {
            event(JOURNAL_TYPE_ERROR, EV_START_FAILED, sizeof data, &data);
            fprintf(stderr, "hostservice: the server or the device side did not start\n");
        }
        return svc.CleanUp(1);
    }
    event(JOURNAL_TYPE_INFORMATION, EV_STARTED);
    if (!pending())
        return svc.CleanUp(1);

    // 6 to 9. The attribute store's "Server" object.
    uint16_t rc = ASInitialize();
    if (rc == AS_OK) {
        svc.store_started = true;
        event(JOURNAL_TYPE_INFORMATION, EV_STORE_STARTED);
        pending();
        rc = ASOpenObject("Server", &g_server);
    }
    if (rc == AS_OK) {
        pending();
        rc = ASSetNotifyCallback(g_server, AttrstashUpdateNotify);
    }
    if (rc == AS_OK) {
        pending();
        const uint8_t zero[2] = {0, 0};
        rc = ASWriteAttribute(g_server, OVAID_SHUT_DOWN, 0, 2, sizeof zero, zero);
    }
    if (rc == AS_OK) {
        pending();
        uint8_t packed[16];
        OvDatetimePack(&start, packed);
        rc = ASWriteAttribute(g_server, OVAID_CREATION_DATE_TIME, 0, 5, sizeof packed, packed);
    }
    if (rc == AS_OK) {
        pending();
        rc = ASWriteAttribute(g_server, OVAID_SERVER_VERSION, 0, 4, sizeof kServerVersion,
                              kServerVersion);
    }
    if (rc == AS_OK) {
        pending();
        rc =
            ASWriteAttribute(g_server, OVAID_SERVER_TITLE, 0, 4, sizeof kServerTitle, kServerTitle);
    }
    if (rc != AS_OK) {
        const uint32_t data = rc;
        event(JOURNAL_TYPE_ERROR, EV_STORE_FAILED, sizeof data, &data);
        return svc.CleanUp(rc);
    }
    pending();

    // 10. The watchdog, then running.
    if (!svc.watchdog.Start())
        return svc.CleanUp(1);
    svc.watchdog_started = true;
    const uint16_t port = SMGetServicePort();
    fprintf(stderr, "hostservice: the object service listens on port %u (TCP and UDP)\n", port);
    LogPrintf(LogOpen("hostservice"), "Object service on port %u\n", port);
    if (!SendStatusToSCM(ServiceState::Running, 0, 0, 0, 0))
        g_stop.signal();

    // 11. Until a stop control.
    g_stop.wait();
    return svc.CleanUp(0);
}

constexpr const char* kUsage = "usage: hostservice --foreground [--port N] [--device-model NAME "
                               "--emulator-socket PATH]";

bool ParseOptions(int argc, char** argv, Options* out, const char** error) {
    *out = Options{};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--foreground") {
            out->foreground = true;
        } else if (a == "--device-model" && i + 1 < argc) {
            out->device_model = argv[++i];
        } else if (a == "--emulator-socket" && i + 1 < argc) {
            out->emulator_socket = argv[++i];
        } else if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long v = strtol(argv[++i], &end, 10);
            if (!*argv[i] || *end || v < 1 || v > 65535) {
                *error = "usage: hostservice --foreground [--port N] (N from 1 to 65535)";
                return false;
            }
            out->port = int(v);
        } else {
            *error = kUsage;
            return false;
        }
    }
    if (out->device_model.empty() != out->emulator_socket.empty()) {
        *error = "usage: --device-model and --emulator-socket go together";
        return false;
    }
    if (!out->foreground) {
        *error = "usage: hostservice --foreground [--port N] (there is no background mode: the "
                 "service manager keeps the process)";
        return false;
    }
    return true;
}

} // namespace orvl::hostservice
