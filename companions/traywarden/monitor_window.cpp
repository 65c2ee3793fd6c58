// The status monitor's main window: start, login, events, timers, commands,
// close and stop.
#include "traywarden/monitor_window.h"

#include "traywarden/monitor_strings.h"
#include "traywarden/pictures.h"
#include "traywarden/relay_stub.h"

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "peerdir/peerdir.h"
#include "startstop/startstop.h"
#include "widgetkit/widgetkit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

namespace orvl::traywarden {

namespace clk = orvl::osglue::clock;

namespace {

constexpr int kWidth = 280, kHeight = 50;
constexpr uint32_t kServerObject = 0x02000000;
// Milliseconds, indexed by timer number, which starts at 1. The give-up count in Tick assumes the
// 2000 ms of timer 6, so the two have to change together.
constexpr int kTimerPeriod[8] = {0, 400, 1000, 5000, 5000, 1500, 2000, 5000};

// `size` includes the closing zero, so at most size - 1 characters come back.
std::string profile(const char* section, const char* key, const char* def, uint16_t size = 256) {
    std::string buf(size, '\0');
    ReadProfileStr(section, key, buf.data(), size, def);
    return std::string(buf.c_str());
}

std::string T(int id) {
    return MonitorText(id);
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Leading decimal digits of a saved position ("700.." gives 700).
bool leading_number(const std::string& text, int* out) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-')
        negative = true, ++i;
    long v = 0;
    size_t digits = 0;
    // Stops at the first character that is not a digit, so the ".." written by SavePosition is
    // ignored. Nine digits at most keep the value inside an int; a text without digits gives 0.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 9; ++i, ++digits)
        v = v * 10 + (text[i] - '0');
    *out = int(negative ? -v : v);
    return true;
}

// The existence of this file is the setting itself: the constructor reads it that way, and
// ToggleAutostart creates or removes the file.
std::string autostart_path() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation);
    return (dir + "/autostart/traywarden.desktop").toStdString();
}

} // namespace

// main looks for a running copy by this title, and the constructor gives the same text to the
// window. Both must use this function, or a second start would not find the first.
std::string MonitorWindow::Title() {
    return FillString(T(111), {profile("Common", "BaseName2", "", 128)});
}

// Builds the window and everything that needs no server; login and event registration wait for
// Start, which main queues so that it runs in the event loop. The tray area is held by reference
// and has to outlive the window.
MonitorWindow::MonitorWindow(TrayArea& tray, bool start_hidden, MonitorPrompts prompts)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::Tool), tray_(tray),
      prompts_(std::move(prompts)), start_hidden_(start_hidden) {
    // Prompts passed in by the caller are kept; only missing ones get a message box. The question
    // box has No as its default button, so pressing Enter does not confirm a close.
    if (!prompts_.ask)
        prompts_.ask = [this](const std::string& caption, const std::string& text) {
            return QMessageBox::warning(this, Q(caption), Q(text),
                                        QMessageBox::Yes | QMessageBox::No,
                                        QMessageBox::No) == QMessageBox::Yes;
        };
    if (!prompts_.tell)
        prompts_.tell = [this](const std::string& caption, const std::string& text) {
            QMessageBox::information(this, Q(caption), Q(text));
        };
    // Step 1 to 3: settings and paths.
    base_name_ = profile("Common", "BaseName", "", 128);
    autostart_ = QFile::exists(Q(autostart_path()));
    printing_only_ = ReadProfileInt("Common", "Printing-only", 0) != 0;
    DeviceSettings ds;
    ds.printing_only = printing_only_;
    ds.max_failed_connects = ReadProfileInt("Device", "MaxFailedConnectCounter", 15);
    ini_wait_ = ReadProfileInt("Common", "IniWaitTime", 30);
    root_ = profile("Common", "Root Directory", "/orvl");
    // StartProgram puts the program name straight after root_, so the path must end in a slash.
    if (!root_.empty() && root_.back() != '/')
        root_ += '/';
    manager_program_ = profile("Common", "KEL", "hubview", 48);
    manager_window_ = profile("setup", "KELWindow", "", 256);
    fax_manager_program_ = profile("Common", "FaxManager", "outqueue", 48);
    fax_manager_window_ = profile("setup", "FaxManagerWindow", "", 48);
    status_ = std::make_unique<DeviceStatus>(access_, *this, ds);

    // Step 5: position.
    QRect work(0, 0, 800, 600), screen_rect = work;
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        work = s->availableGeometry();
        screen_rect = s->geometry();
    }
    const std::string left = profile("Monitor Position", "Monitor RectLeft", "", 32);
    const std::string top = profile("Monitor Position", "Monitor RectTop", "", 32);
    // Without a saved position the window sits in the lower right corner of the work area.
    // QRect::right() is the last pixel inside, hence the + 1: a work area of 800 x 600 gives 520
    // and 550.
    int x = work.right() + 1 - kWidth, y = work.bottom() + 1 - kHeight;
    if (!left.empty() && !top.empty()) {
        leading_number(left, &x);
        leading_number(top, &y);
    }
    // A saved place may come from a larger screen. At least half the window must lie inside,
    // otherwise the coordinate becomes 100: on a screen 800 wide x 660 is kept and 661 is not.
    // Each axis is tested by itself.
    if (x < 0 || x + kWidth / 2 > screen_rect.width())
        x = 100;
    if (y < 0 || y + kHeight / 2 > screen_rect.height())
        y = 100;

    // Step 6: the window, its layout and caption buttons.
    setWindowTitle(Q(Title()));
    setGeometry(x, y, kWidth, kHeight);
    setFixedSize(kWidth, kHeight);
    setMinimumSize(36, 45);
    // 50 / 3.2 is 15.6, cut to 15 pixels.
    caption_height_ = int(kHeight / 3.2);
    status_->SetNotConnected(true);
    const int ids[3] = {303, 302, 301};
    const char* texts[3] = {"×", "_", "M"};
    // Buttons are placed from the right edge inwards, at x 265, 251 and 237.
    int bx = kWidth - 2 - 13;
    for (int i = 0; i < 3; ++i) {
        // The manager button is last in the list, so leaving the loop here drops just that button.
        if (ids[i] == 301 && printing_only_)
            break;
        auto* b = new QToolButton(this);
        b->setObjectName(QString::number(ids[i]));
        b->setText(QString::fromUtf8(texts[i]));
        b->setGeometry(bx, 2, 13, 11);
        b->setAutoRaise(true);
        b->setStyleSheet("QToolButton{font-size:8px;padding:0;border:1px solid gray;}");
        const int id = ids[i];
        connect(b, &QToolButton::clicked, this, [this, id] { Command(id); });
        buttons_[size_t(i)] = b;
        bx -= 14;
    }
    // All seven timers exist from here on, but only those passed to start_timer run. The slot
    // number equals the timer number, and slot 0 stays empty.
    for (int id = 1; id <= 7; ++id) {
        timers_[size_t(id)] = new QTimer(this);
        connect(timers_[size_t(id)], &QTimer::timeout, this, [this, id] { Tick(id); });
    }
    bus_ = msgbus::register_widget(
        this, "MonitorWnd",
        [this](uint32_t m, uint64_t w, int64_t l) -> int64_t { return HandleMessage(m, w, l); });
    tray_.on_mouse = [this](int uid, int mouse) { TrayMouse(uid, mouse); };
    // Step 7 and 8: hidden in the tray, the main icon without icon or tip.
    if (start_hidden_) {
        // SavePosition uses saved_rect_ while the window is hidden, so it has to be filled even if
        // the window is never shown.
        saved_rect_ = geometry();
        hidden_in_tray_ = true;
    }
    tray_.add(kMainIcon, 0, "");
    // Step 9: timers 1 and 2.
    start_timer(1, kTimerPeriod[1]);
    start_timer(2, kTimerPeriod[2]);
}

MonitorWindow::~MonitorWindow() {
    // Covers a window destroyed without a close request; after a regular stop the shutdown is not
    // run again.
    if (!stopped_)
        ShutdownMonitor();
    // The tray area can live longer than the window, and its callback holds `this`.
    tray_.on_mouse = nullptr;
}

void MonitorWindow::Start() {
    // Steps 12 to 18 of the start on its NT path (the server runs apart).
    char name[48] = {}, title[48] = {};
    // Without an answer about which server to use no login is attempted: the user is told, and
    // closing_ makes the next tick close the window.
    if (!GetServerName(name, title)) {
        FatalStart();
        return;
    }
    server_name_ = name;
    if (title[0])
        server_title_ = title;
    LoginToServer();
    if (logged_in_) {
        // Has to come before FindDevice, which updates the inbox and spool icons only if their
        // registrations exist.
        RegisterServerEvents();
    } else if (!closing_) {
        // The wait is counted from here; Tick retries the login on timer 6. After a final refusal
        // closing_ is set and this branch is skipped.
        retries_ = 0;
        std::fprintf(stderr, "traywarden: waiting up to %d s for %s\n", ini_wait_,
                     server_name_.empty() ? "a server" : server_name_.c_str());
        start_timer(6, kTimerPeriod[6]);
    }
    if (logged_in_) {
        status_->SetNotConnected(false);
        FindDevice();
    }
    FxDsDoSetup();
    update();
}

namespace {

// Whether the named server (any server for "") answers on the network.
bool server_listed(const std::string& name) {
    NosSession* nos = nullptr;
    if (NosInitialize(&nos) != NOS_OK)
        return false;
    std::vector<NosServerEntry> list(32);
    uint16_t n = 0;
    bool found = false;
    if (NosGetServers(nos, list.data(), 32, &n) == NOS_OK)
        for (uint16_t i = 0; i < n && i < 32 && !found; ++i)
            found =
                name.empty() || strncasecmp(list[i].name, name.c_str(), sizeof list[i].name) == 0;
    NosShutdown(nos);
    return found;
}

// Whether the named server lets every workstation work as its built-in
// user (its connection record names that user): such a server cannot
// refuse that user.
bool serves_builtin_user(const std::string& name) {
    NosSession* nos = nullptr;
    if (NosInitialize(&nos) != NOS_OK)
        return false;
    bool shared = false;
    NosConnectionRecord r{};
    for (uint16_t rc = NosGetFirstConnection(nos, &r); rc == NOS_OK;
         rc = NosGetNextConnection(nos, &r)) {
        // The last byte of both fields is set to zero so that the comparisons below end inside the
        // record.
        r.display_name[sizeof r.display_name - 1] = 0;
        r.user_name[sizeof r.user_name - 1] = 0;
        if (strcasecmp(r.display_name, name.c_str()) == 0) {
            // The first record with the server's name decides. If no record matches, the result
            // stays false and the caller treats the failed login as a refusal.
            shared = r.connected && std::strcmp(r.user_name, NOS_BUILTIN_USER) == 0;
            break;
        }
    }
    NosShutdown(nos);
    return shared;
}

// A network-services session held for one login attempt. The server list
// lives while a session is open and is built anew by the first session
// after the last one ends; each build probes every server again, and on a
// busy machine a probe can go unanswered. Held across the attempt, the
// login, the look-up that tells a refusal from an absent server and the
// login helper's own choice of server all see the one list.
class OneServerList {
public:
    // A failed start leaves a null pointer, so the destructor closes only a session that was
    // really opened.
    OneServerList() {
        if (NosInitialize(&nos_) != NOS_OK)
            nos_ = nullptr;
    }
    ~OneServerList() {
        if (nos_)
            NosShutdown(nos_);
    }
    // A copy would close the same session a second time.
    OneServerList(const OneServerList&) = delete;
    OneServerList& operator=(const OneServerList&) = delete;

private:
    NosSession* nos_ = nullptr;
};

} // namespace

// Tries the direct login with the known name first. The login helper is asked only if that login
// was refused, or if no name is set and some server answers. In the other cases the method returns
// without a login and timer 6 tries again.
void MonitorWindow::LoginToServer() {
    if (logged_in_ || closing_)
        return;
    // RequestClose tests this flag: a close asked for during the login only sets closing_ and does
    // not shut down in the middle of it.
    login_in_progress_ = true;
    bool refused = false;
    const OneServerList one_list;
    if (!server_name_.empty()) {
        // Looked up first, in the list the login then uses: a server missing
        // from it is waited for.
        if (!server_listed(server_name_)) {
            // Said at the first try and then once a minute while waiting.
            if (retries_ % 30 == 0)
                std::fprintf(stderr,
                             "traywarden: %s does not answer on the network (port %u); waiting "
                             "for it\n",
                             server_name_.c_str(),
                             unsigned(ReadProfileInt("Orvella Network Services", "Port", 40739)));
        } else if (DsaInitialize() == 0) {
            uint32_t uid = 0;
            // The server runs apart from this process: an ordinary client
            // login, so that events and connection notices reach us.
            const DsaResult rc =
                DsaLoginHYL(server_name_.c_str(), server_title_.c_str(), &uid, 0, 0);
            if (rc == 0) {
                // direct_login_ tells Logout how to leave: this way needs DsaLogoutHYL and
                // DsaShutdown, the login helper's way needs NuLogout. DsaInitialize stays in force
                // until then.
                logged_in_ = direct_login_ = true;
                user_id_ = uid;
            } else {
                // Balances the DsaInitialize above, as every retry calls it again.
                DsaShutdown();
                direct_login_ = false;
                // A server that lets everyone work as its built-in user is
                // still starting (its users not made yet) or was too busy to
                // answer: it is waited for. Any other has refused the user.
                refused = !serves_builtin_user(server_name_);
                if (retries_ % 30 == 0)
                    std::fprintf(stderr, "traywarden: %s did not take the login as %s (%d)%s\n",
                                 server_name_.c_str(), server_title_.c_str(), int(rc),
                                 refused ? "" : "; waiting for it");
            }
        }
    }
    // Without a server name the login helper chooses one; while no server
    // answers at all that is waiting, not a refusal (timer 6 retries).
    if (!logged_in_ && server_name_.empty()) {
        refused = server_listed("");
        if (!refused && retries_ % 30 == 0)
            std::fprintf(stderr,
                         "traywarden: no server chosen and none answers on the network (port "
                         "%u); waiting for one\n",
                         unsigned(ReadProfileInt("Orvella Network Services", "Port", 40739)));
    }
    if (!logged_in_ && refused) {
        uint32_t uid = 0;
        NuLoginHandle* h = nullptr;
        const uint16_t rc = NuLogin(&uid, &h, NU_LOGIN_LOCAL | NU_LOGIN_NO_UNREACH);
        if (rc == 0) {
            nu_login_ = h;
            logged_in_ = true;
            user_id_ = uid;
            char buf[64] = {};
            DsaGetServerName(buf);
            // The helper may have logged in to another server than the one named, so the name is
            // read back; the caption and ChooseServer rely on it.
            server_name_ = BoundedText({reinterpret_cast<uint8_t*>(buf), sizeof buf}, 47);
        } else if (rc == NUERR_REFUSED || rc == NUERR_NO_RIGHTS || rc == NUERR_PERMISSION ||
                   rc == NUERR_CANCELLED) {
            // Refused for good: no retries (timer 6 waits only for a server).
            std::fprintf(stderr, "traywarden: the server refused the login (%u)\n", unsigned(rc));
            // Leads to FatalStart at the end of this method and keeps later calls from trying
            // again.
            closing_ = true;
        } else if (rc != NUERR_UNREACHABLE) {
            // A server still starting (its users and records not made yet)
            // is waited for like one not yet reachable.
            std::fprintf(stderr, "traywarden: login not possible yet (%u); trying again\n",
                         unsigned(rc));
        }
    }
    login_in_progress_ = false;
    if (logged_in_) {
        DsaGetServerMode(&server_mode_);
        const uint8_t one = 1;
        // The same write as the Reconnect command, made once after each login.
        DsaSetServerData(11148, 0, 1, 1, &one);
    }
    if (closing_ && !logged_in_)
        FatalStart();
}

// Stops at the first failure and returns false. Registrations already made stay in force, and
// UnregisterAll can release them at any stage because it skips those still null.
bool MonitorWindow::RegisterServerEvents() {
    if (DsaRegisterEventMsg(kServerObject, 1, 0, &server_reg_, bus_, kMsgServerEvent) != 0)
        return false;
    if (DsaRegisterErrorNotification(bus_, 32, kMsgConnectionLost) != 0)
        return false;
    error_registered_ = true;
    // Success is 1 here, unlike the Dsa calls around it, which return 0.
    if (NuGetUserFolderByType(user_id_, 2, &in_box_) != 1)
        return false;
    if (DsaRegisterEventMsg(in_box_, 1, 0, &in_reg_, bus_, kMsgInBoxEvent) != 0)
        return false;
    if (DsaGetWellKnownId(DSA_WK_OUT_BOX, &out_box_) != 0)
        return false;
    return DsaRegisterEventMsg(out_box_, 2, 3, &out_reg_, bus_, kMsgOutBoxEvent) == 0;
}

// Needs the session still open, so it is called before Logout. Clearing each pointer makes a
// second call harmless and lets the next login register anew.
void MonitorWindow::UnregisterAll() {
    if (error_registered_)
        DsaUnRegisterErrorNotification(bus_, 32);
    error_registered_ = false;
    for (DsaEventRegistration** r : {&device_reg_, &server_reg_, &in_reg_, &out_reg_}) {
        if (*r)
            DsaUnregisterEvent(*r);
        *r = nullptr;
    }
    in_box_ = out_box_ = 0;
}

void MonitorWindow::Logout() {
    // Drops what the device access holds before the session under it is closed.
    access_.forget();
    if (nu_login_) {
        NuLogout(nu_login_);
        nu_login_ = nullptr;
    } else if (direct_login_) {
        DsaLogoutHYL(1);
        DsaShutdown();
        direct_login_ = false;
    }
    logged_in_ = false;
}

// Refreshes the icons, then asks the server for its device. Success stores and registers the
// device; "not connected" forgets it; any other error leaves the known device as it was. The
// status is refreshed in every case.
void MonitorWindow::FindDevice() {
    if (!logged_in_)
        return;
    if (in_reg_)
        UpdateInBoxIcon();
    if (out_reg_)
        UpdateSpoolIcon();
    uint32_t id = 0;
    const DsaResult rc = DsaGetDeviceID(&id);
    if (rc == 0) {
        status_->set_device(id);
        register_device_events(id);
        status_->RefreshDevice();
    } else if (rc == DSAERR_DEVICE_NOT_CONNECTED) {
        status_->forget_device();
    }
    status_->RefreshStatus();
}

// A known device is checked and forgotten on any error. Only "not connected" also releases its
// events and starts a new search at once; after other errors the next server event finds no known
// device and searches then.
void MonitorWindow::ServerEvent() {
    if (status_->device_known()) {
        const DsaResult rc = DsaCheckIfDeviceConnected(status_->device());
        if (rc != 0) {
            status_->forget_device();
            if (rc == DSAERR_DEVICE_NOT_CONNECTED) {
                unregister_device_events();
                FindDevice();
            }
        }
    } else {
        FindDevice();
    }
}

void MonitorWindow::register_device_events(uint32_t device) {
    // An existing registration is kept, so repeated searches do not register twice. Call
    // unregister_device_events before changing to another device.
    if (device_reg_)
        return;
    DsaRegisterEventMsg(device, 1, 0, &device_reg_, bus_, kMsgDeviceEvent);
}

void MonitorWindow::unregister_device_events() {
    if (device_reg_)
        DsaUnregisterEvent(device_reg_);
    device_reg_ = nullptr;
}

void MonitorWindow::UpdateInBoxIcon() {
    DsaFolderRecord rec{};
    // A failed read counts as no new fax, so the icon goes away rather than staying without proof.
    const bool fresh =
        DsaReadFolderAttributes(in_box_, &rec, nullptr) == 0 && rec.new_documents == 1;
    status_->SetNewFax(fresh);
    if (!fresh) {
        // The icon is added only if it is not already shown; later events with the fax still new
        // leave it alone.
        tray_.remove(kNewFaxIcon);
    } else if (!tray_.state(kNewFaxIcon).shown) {
        tray_.add(kNewFaxIcon, 220, T(63));
    }
}

// Shows icon 221 while jobs wait in the out box and 222 once at least one unexamined job has
// failed; an empty box removes it. failed_fax_ remembers which of the two applies, and
// AnimationTick blinks the icon while it is set.
void MonitorWindow::UpdateSpoolIcon() {
    DsaSet* set = nullptr;
    uint16_t count = 0;
    // If the set cannot be made the icon keeps its last state, and there is nothing to release.
    if (DsaEstablishSet(3, out_box_, 0, &set, &count) != 0)
        return;
    if (count > 0) {
        uint16_t failed = 0;
        DsaCountUnexaminedFailedJobs(out_box_, &failed);
        if (tray_.state(kSpoolIcon).shown) {
            // An icon already shown is changed only when the failed state flips, so an unrelated
            // event does not disturb the blinking.
            if (failed_fax_ && failed == 0) {
                tray_.modify(kSpoolIcon, 221, T(64));
                failed_fax_ = false;
            } else if (!failed_fax_ && failed > 0) {
                tray_.modify(kSpoolIcon, 222, T(82));
                failed_fax_ = true;
            }
        } else if (failed > 0) {
            tray_.add(kSpoolIcon, 222, T(82));
            failed_fax_ = true;
        } else {
            tray_.add(kSpoolIcon, 221, T(64));
            failed_fax_ = false;
        }
    } else {
        tray_.remove(kSpoolIcon);
        failed_fax_ = false;
    }
    // The set is needed only for its count, but has to be released on every path that obtained it.
    DsaReleaseSet(set);
}

// Entry for bus messages, also called directly by Tick. Returns 1 for a message it knows and 0 for
// others, and does nothing once the monitor has stopped.
int MonitorWindow::HandleMessage(uint32_t msg, uint64_t, int64_t) {
    if (stopped_)
        return 0;
    ++handled_[msg];
    switch (msg) {
    case kMsgDeviceEvent:
        // While timer 3 runs device events are passed over; when it fires, Tick makes up for them
        // with one refresh.
        if (!timer_running(3)) {
            status_->RefreshDevice();
            status_->RefreshStatus();
        }
        return 1;
    case kMsgInBoxEvent:
        UpdateInBoxIcon();
        // Both animations start again at their first frame, since the set of pictures may change
        // with the new fax state.
        picture_frame_ = 0;
        icon_frame_ = 0;
        status_->RefreshStatus();
        return 1;
    case kMsgOutBoxEvent:
        UpdateSpoolIcon();
        return 1;
    case kMsgServerEvent:
        ServerEvent();
        return 1;
    case kMsgInfoClosed:
        info_dialog_ = nullptr;
        return 1;
    case kMsgShutdown:
        ShutdownMonitor();
        return 1;
    case kMsgConnectionLost:
        if (!stopping_)
            RequestClose();
        return 1;
    case kMsgShowYourself:
        // Restore also handles the hidden state; without a tray icon the window is simply shown
        // and raised.
        if (tray_.state(kMainIcon).shown) {
            Restore();
        } else {
            showNormal();
            raise();
            activateWindow();
        }
        return 1;
    }
    return 0;
}

bool MonitorWindow::timer_running(int id) {
    return id > 0 && id < 8 && timers_[size_t(id)] && timers_[size_t(id)]->isActive();
}

void MonitorWindow::start_timer(int id, int ms) {
    // Once stopping_ is set no timer can be started again, so a late refresh cannot undo the stops
    // made in ShutdownMonitor.
    if (id <= 0 || id >= 8 || stopping_)
        return;
    // `ms` is in process clock time and is converted to real time. At least 1 ms is used, because
    // a QTimer of 0 would fire on every pass of the event loop.
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(clk::real_duration(ms));
    timers_[size_t(id)]->start(std::max<int>(1, int(real.count())));
}

void MonitorWindow::stop_timer(int id) {
    if (id > 0 && id < 8 && timers_[size_t(id)])
        timers_[size_t(id)]->stop();
}

void MonitorWindow::post_recompose() {
    // Queued, so the work runs later on the window's own thread even if the caller is on another.
    // The stop may happen in between, hence the test of stopped_ inside.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (stopped_)
                return;
            status_->ComposeStatusLines();
            update();
        },
        Qt::QueuedConnection);
}

void MonitorWindow::Tick(int id) {
    // Once closing_ is set every tick only asks for the close, and no normal timer work is done.
    // While the message of FatalStart is open its event loop still delivers ticks, so the close
    // waits until the user has answered.
    if (closing_) {
        if (!message_box_open_)
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
        return;
    }
    switch (id) {
    case 1:
        AnimationTick();
        break;
    case 2:
        DsaPollEvents();
        break;
    case 3:
    case 4:
        // Stopped before the message is handled: with timer 3 still active HandleMessage would
        // skip the refresh. It also makes timers 3 and 4 fire once per start.
        stop_timer(id);
        HandleMessage(kMsgDeviceEvent, 0, 0);
        break;
    case 5:
        // Counted before the refresh, so the refresh already sees the new number. Timer 5 is not
        // stopped here and keeps repeating.
        status_->CountFailedConnect();
        HandleMessage(kMsgDeviceEvent, 0, 0);
        break;
    case 6:
        // The server list may be from before the server started: look again.
        NosRefreshServerList();
        LoginToServer();
        ++retries_;
        if (logged_in_) {
            stop_timer(6);
            RegisterServerEvents();
            status_->SetNotConnected(false);
            FindDevice();
        } else if (retries_ > ini_wait_ * 1000 / 2000) {
            std::fprintf(stderr, "traywarden: no login within %d s; giving up\n", ini_wait_);
            stop_timer(6);
            FatalStart();
        }
        break;
    }
}

void MonitorWindow::AnimationTick() {
    const MonitorState s = status_->snapshot();
    // Wraps at the frame count of the present state; a count of 0 resets to the first frame and
    // avoids a division by zero.
    picture_frame_ = s.frames > 0 ? (picture_frame_ + 1) % s.frames : 0;
    const std::vector<int> seq = MainIconSequence(s);
    const int tip = TooltipString(s);
    if (MainIconOnReloadOnly(s)) {
        // States with a fixed icon touch the tray only if a reload was asked for. TakeForceReload
        // is called only in this branch.
        if (status_->TakeForceReload())
            tray_.modify(kMainIcon, seq[0], tip ? T(tip) : std::string());
    } else {
        tray_.modify(kMainIcon, seq[icon_frame_ % seq.size()], tip ? T(tip) : std::string());
    }
    ++icon_frame_;
    if (failed_fax_) {
        // Swaps the two spool icons on each tick while a failed fax is waiting; the tip stays the
        // same.
        blink_ = !blink_;
        tray_.modify(kSpoolIcon, blink_ ? 222 : 221, T(82));
    }
    update();
}

void MonitorWindow::FatalStart() {
    // Set before the message is shown. The window is not closed here: the next tick does that
    // after the message has been answered.
    closing_ = true;
    message_box_open_ = true;
    prompts_.tell(FillString(T(38), {base_name_}), FillString(T(112), {base_name_}));
    message_box_open_ = false;
}

void MonitorWindow::start_tool_box() {
    // The space belongs to the argument: the program receives "/p button" as one piece.
    StartProgram("quickbar", {"/p button"});
}

void MonitorWindow::show_hardware_warning() {
    const std::string b = base_name_;
    // Text 81 has seven placeholders, all for the product name. A missing argument would leave a
    // gap in the sentence.
    prompts_.tell(FillString(T(80), {b}), FillString(T(81), {b, b, b, b, b, b, b}));
}

void MonitorWindow::close_device_info() {
    if (info_dialog_)
        info_dialog_->close();
    info_dialog_ = nullptr;
}

bool MonitorWindow::StartProgram(const std::string& program, const std::vector<std::string>& args) {
    QStringList list;
    for (const auto& a : args)
        list << Q(a);
    // Started from its folder by argument vector, never through a shell.
    const QString path = Q(root_ + program);
    const bool ok = QProcess::startDetached(path, list, Q(root_));
    if (!ok)
        prompts_.tell(FillString(T(38), {base_name_}), FillString(T(37), {program}));
    // True means only that the process was started; how it ends is not followed.
    return ok;
}

void MonitorWindow::GoToManager(bool post_inbox) {
    manager_found_ = 0;
    // An empty title text would match every window, this one too.
    if (!manager_window_.empty())
        manager_found_ = msgbus::find_window_title_part(manager_window_);
    // The title part could also match this monitor, which must not send the request to itself.
    if (manager_found_ == bus_)
        manager_found_ = 0;
    if (manager_found_)
        msgbus::post(manager_found_, kMsgShowYourself, 0, 0);
    else
        StartProgram(manager_program_, {});
    // Only a manager window that was already open gets this second message; one just started has
    // no handle here yet.
    if (post_inbox && manager_found_)
        msgbus::post(manager_found_, 1329, 0, 0);
}

void MonitorWindow::OpenFaxManager() {
    msgbus::WindowHandle w = 0;
    if (!fax_manager_window_.empty())
        w = msgbus::find_window_title_part(fax_manager_window_);
    if (w && w != bus_)
        msgbus::post(w, kMsgShowYourself, 0, 0);
    else if (!StartProgram(fax_manager_program_, {}))
        return;
}

// Builds a new menu on each call, so ticks and enabled entries follow the present state. The tray
// menu has Restore, the window menu Minimise. The callers set it to delete itself on closing,
// because popup() returns at once.
QMenu* MonitorWindow::BuildMenu(bool tray) {
    auto* menu = new QMenu(this);
    menu->setObjectName("100");
    auto add = [&](int id, int text_id, const char* english) {
        // A text number takes the text from the string table; 0 uses the English text given, so
        // `english` may be null only together with a number.
        QAction* a = menu->addAction(text_id ? Q(T(text_id))
                                             : QCoreApplication::translate("traywarden", english));
        a->setObjectName(QString::number(id));
        connect(a, &QAction::triggered, this, [this, id] { Command(id); });
        return a;
    };
    if (tray)
        add(kCmdRestore, 41, nullptr);
    if (!printing_only_)
        add(kCmdGoToManager, 0, "&Go To Manager");
    QAction* top = add(kCmdAlwaysOnTop, 0, "Always On &Top");
    top->setCheckable(true);
    top->setChecked(always_on_top_);
    add(kCmdReconnect, 0, "&Reconnect")->setEnabled(status_->reconnect_enabled());
    if (server_mode_ != 0) {
        NosServerEntry list[32];
        uint32_t n = 0;
        // Choosing another server makes sense only with at least two in the list; a failed query
        // also greys the entry out.
        const bool many = DsaGetServersList(list, 32, &n) == 0 && n > 1;
        add(kCmdConnectTo, 0, "Connect To &Device...")->setEnabled(many);
    }
    add(kCmdDeviceInfo, 0, "Device &Information...")->setEnabled(status_->device_known());
    add(kCmdAbout, 0, "&About Status Monitor...");
    menu->addSeparator();
    if (!tray)
        add(kCmdMinimise, 0, "&Minimise");
    QAction* autostart = add(kCmdAutostart, 0, "&Load on Windows Startup");
    autostart->setCheckable(true);
    autostart->setChecked(autostart_);
    add(kCmdClose, 0, "&Close");
    return menu;
}

// Shared by the menus and the caption buttons, whose numbers 301, 302 and 303 stand beside the
// matching menu commands.
void MonitorWindow::Command(int id) {
    switch (id) {
    case kCmdGoToManager:
    case 301:
        GoToManager(false);
        break;
    case kCmdAlwaysOnTop:
        always_on_top_ = !always_on_top_;
        PlaceOnTop();
        break;
    case kCmdReconnect: {
        const uint8_t one = 1;
        DsaSetServerData(11148, 0, 1, 1, &one);
        break;
    }
    case kCmdConnectTo:
        ChooseServer();
        break;
    case kCmdDeviceInfo:
        ShowDeviceInfo();
        break;
    case kCmdAbout:
        ShowAbout();
        break;
    case kCmdMinimise:
    case 302:
        Minimise();
        break;
    case kCmdAutostart:
        ToggleAutostart();
        break;
    case kCmdClose:
    case 303:
    case kCmdSysClose:
        // Only the user's own close command asks first. RequestClose itself does not, so a lost
        // connection or a session end is not held up by a question.
        if (!prompts_.ask(FillString(T(38), {base_name_}),
                          FillString(T(115), {base_name_, base_name_})))
            return;
        RequestClose();
        break;
    case kCmdHelp: {
        char dir[260] = {};
        UIGetInstallDir(dir);
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(dir) + "/OVstatus.html"));
        break;
    }
    case kCmdRestore:
        Restore();
        break;
    }
}

void MonitorWindow::Minimise() {
    // Taken before hiding, as SavePosition reads this rectangle while the window is in the tray.
    saved_rect_ = geometry();
    hidden_in_tray_ = true;
    hide();
}

void MonitorWindow::Restore() {
    if (hidden_in_tray_) {
        // Cleared first, because PlaceOnTop shows the window only when it is not marked as hidden.
        hidden_in_tray_ = false;
        PlaceOnTop();
        showNormal();
    } else if (!always_on_top_) {
        raise();
        activateWindow();
        update();
    }
}

void MonitorWindow::PlaceOnTop() {
    // Changing a window flag makes Qt hide the window, so the geometry is kept and set again, and
    // the window is shown anew unless it belongs in the tray.
    const QRect r = geometry();
    setWindowFlag(Qt::WindowStaysOnTopHint, always_on_top_);
    setGeometry(r);
    if (!hidden_in_tray_)
        show();
}

void MonitorWindow::ToggleAutostart() {
    const std::string path = autostart_path();
    if (autostart_) {
        if (!prompts_.ask(FillString(T(38), {base_name_}), FillString(T(116), {base_name_})))
            return;
        QFile::remove(Q(path));
        autostart_ = false;
        return;
    }
    QDir().mkpath(QFileInfo(Q(path)).absolutePath());
    QFile f(Q(path));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    const QString exe = QCoreApplication::applicationFilePath();
    QString quoted = exe;
    // Backslashes are doubled before the quotes are escaped; the other way round would double the
    // backslashes added for the quotes. A program path a"b becomes a\"b inside the quoted Exec
    // value.
    quoted.replace("\\", "\\\\").replace("\"", "\\\"");
    // The "I" after the program makes main start the monitor hidden in the tray.
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") +
                         Q(Title()).trimmed() + "\nExec=\"" + quoted +
                         "\" I\nIcon=printer\nX-GNOME-Autostart-enabled=true\n";
    // The menu tick is set only if the text was written and flushed; a failed write leaves it off.
    autostart_ = f.write(text.toUtf8()) > 0 && f.flush();
}

void MonitorWindow::ChooseServer() {
    std::vector<NuConnectionEntry> entries(NU_MAX_CONNECTIONS);
    uint32_t chosen = 0;
    if (NuSelectFromHYLServerDialog(server_name_.c_str(), entries.data(), &chosen) != 0)
        return;
    NuConnectionEntry& e = entries[chosen];
    const std::string name = BoundedText({reinterpret_cast<uint8_t*>(e.display_name), 64}, 47);
    // Choosing the server already in use keeps the session as it is.
    if (strcasecmp(name.c_str(), server_name_.c_str()) == 0)
        return;
    // Events are released while the old session is open, then the logout follows. Logout also
    // clears logged_in_; without that LoginToServer would return at once.
    UnregisterAll();
    Logout();
    server_name_ = name;
    server_title_ = BoundedText({reinterpret_cast<uint8_t*>(e.user_name), 64}, 47);
    LoginToServer();
    if (logged_in_) {
        RegisterServerEvents();
        FindDevice();
    } else {
        // The user picked this server, so a failed login ends the monitor instead of starting the
        // retries of timer 6.
        FatalStart();
    }
}

void MonitorWindow::SavePosition() {
    const QRect r = hidden_in_tray_ ? saved_rect_ : geometry();
    // Written as "700..", which leading_number reads back as 700.
    WrtProfileString("Monitor Position", "Monitor RectLeft",
                     (std::to_string(r.x()) + "..").c_str());
    WrtProfileString("Monitor Position", "Monitor RectTop", (std::to_string(r.y()) + "..").c_str());
}

void MonitorWindow::RequestClose() {
    if (stopping_)
        return;
    for (int uid : {kMainIcon, kNewFaxIcon, kSpoolIcon})
        tray_.remove(uid);
    // Shutting down now would take the session away from the login still running. closing_ is left
    // as a note, and the next tick after the login closes the window.
    if (login_in_progress_) {
        closing_ = true;
        return;
    }
    SavePosition();
    ShutdownMonitor();
}

// Stops in a fixed order: timers, event registrations, watchers, then the logout, so that nothing
// still uses the session when it ends. It can be reached from the close, the signal, the session
// end and the destructor; stopping_ lets only the first call through.
void MonitorWindow::ShutdownMonitor() {
    if (stopping_)
        return;
    stopping_ = true;
    for (int id : {7, 1, 2, 3, 4, 5, 6})
        stop_timer(id);
    UnregisterAll();
    // Allows the watchers up to 30 seconds to finish before the session is taken from under them.
    status_->StopWatchers(30000);
    Logout();
    FxDsDoCleanup();
    for (int uid : {kMainIcon, kNewFaxIcon, kSpoolIcon})
        tray_.remove(uid);
    // Set before close(), because closeEvent accepts only a stopped window. on_stopped comes last;
    // main uses it to leave the event loop.
    stopped_ = true;
    close();
    if (on_stopped)
        on_stopped();
}

void MonitorWindow::closeEvent(QCloseEvent* e) {
    if (stopped_) {
        e->accept();
        return;
    }
    // A close from the desktop is refused at first and turned into an orderly stop; only after
    // that is the event accepted.
    e->ignore();
    RequestClose();
}

// The main icon restores or raises the window on a left click and opens the menu on a right click.
// The fax icon leads to the manager's inbox and the spool icon to the fax manager.
void MonitorWindow::TrayMouse(int uid, int mouse) {
    if (uid == kMainIcon) {
        if (mouse == kLeftDouble) {
            raise();
            activateWindow();
        } else if (mouse == kLeftDown) {
            if (hidden_in_tray_) {
                Restore();
            } else {
                active_ = true;
                raise();
                activateWindow();
                if (!always_on_top_)
                    update();
            }
        } else if (mouse == kRightDown) {
            QMenu* m = BuildMenu(true);
            m->setAttribute(Qt::WA_DeleteOnClose);
            m->popup(QCursor::pos());
        }
    } else if (uid == kNewFaxIcon && mouse == kLeftDown) {
        GoToManager(true);
    } else if (uid == kSpoolIcon && mouse == kLeftDown) {
        OpenFaxManager();
    }
}

void MonitorWindow::mousePressEvent(QMouseEvent* e) {
    // The window has no system frame, so it is moved by hand: a press in the top 13 pixels notes
    // the distance from pointer to window corner, and mouseMoveEvent keeps that distance.
    if (e->button() == Qt::LeftButton && e->position().y() < 13) {
        drag_ = true;
        drag_offset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
    } else if (e->button() == Qt::RightButton) {
        right_pressed_ = true;
    }
}

void MonitorWindow::mouseMoveEvent(QMouseEvent* e) {
    if (drag_)
        move(e->globalPosition().toPoint() - drag_offset_);
}

void MonitorWindow::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        drag_ = false;
    // The menu opens only if the right button was both pressed and released over the window;
    // dragging off it cancels.
    if (e->button() == Qt::RightButton && right_pressed_) {
        right_pressed_ = false;
        if (rect().contains(e->position().toPoint())) {
            QMenu* m = BuildMenu(false);
            m->setAttribute(Qt::WA_DeleteOnClose);
            m->popup(mapToGlobal(QPoint(0, 0)));
        }
    }
}

} // namespace orvl::traywarden
