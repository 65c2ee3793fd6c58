// The server status window on Qt Widgets.
#include "hostwatch/hostwatch_window.h"

#include "osglue/profile.h"
#include "osglue/sysclock.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace orvl::hostwatch {

// Shows the Server object's state in a main window, keeps it current by polling for events on a
// timer, and carries out the menu commands. The constructor queues a first Refresh and
// CheckServerEvents asks for later ones; Refresh fills status_, and painting or Print turns
// status_ and options_ into text through Lines and Draw. A confirmed shut-down, lost communication
// and Exit all meet in End, whose ended_ flag stops further polls and refreshes. The connection
// and the object handle are borrowed and must stay open as long as the window may read or write.
HostwatchWindow::HostwatchWindow(OBJ_CONN_HANDLE c, ObjectHandle server, uint32_t registration,
                                 bool admin, HostPrompts prompts)
    : c_(c), server_(server), registration_(registration), admin_(admin),
      prompts_(std::move(prompts)) {
    // A prompt the caller left empty gets a message box owned by this window; one that was passed
    // in, as the tests do, is kept.
    if (!prompts_.ask)
        prompts_.ask = [this](const std::string& t) {
            return QMessageBox::question(this, windowTitle(), QString::fromStdString(t)) ==
                   QMessageBox::Yes;
        };
    if (!prompts_.tell)
        prompts_.tell = [this](const std::string& t) {
            QMessageBox::information(this, windowTitle(), QString::fromStdString(t));
        };
    char version[257] = {};
    ReadProfileStr("Common", "Version", version, sizeof version, "");
    options_.version_setting = version;
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QMenu* display = menuBar()->addMenu(tr("&Display"));
    auto add = [this](QMenu* m, int id, const QString& text) {
        QAction* a = m ? m->addAction(text) : menuBar()->addAction(text);
        // The command id doubles as the object name, which is how action() finds the entry again.
        a->setObjectName(QString::number(id));
        connect(a, &QAction::triggered, this, [this, id] { Command(id); });
        return a;
    };
    add(file, 57607, tr("&Print..."))->setShortcut(QKeySequence::Print);
    add(file, 57665, tr("E&xit"))->setShortcut(QKeySequence::Quit);
    add(display, 32785, tr("&Login date && time"))->setCheckable(true);
    QAction* version_action = add(display, 32787, tr("Server &version"));
    version_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    version_action->setCheckable(true);
    // With no menu given, this entry sits directly on the menu bar. It is grey without admin_, and
    // Command checks admin_ again because it can be called without the menu.
    add(nullptr, 32786, tr("&Shut-server-down"))->setEnabled(admin_);
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    add(help, 57664, tr("&About hostwatch..."));
    statusBar();
    resize(500, 500);
    timer_ = new QTimer(this);
    const auto real =
        std::chrono::duration_cast<std::chrono::milliseconds>(osglue::clock::real_duration(2000));
    // The lower bound of 1 ms matters when the converted interval rounds down to 0: a zero timer
    // would fire on each pass of the event loop and flood the server with polls.
    timer_->start(std::max<int>(1, int(real.count())));
    connect(timer_, &QTimer::timeout, this, [this] { CheckServerEvents(); });
    // Queued, so the first read runs from the event loop after the constructor has returned. By
    // then the caller can have set on_end and the title that the default prompts show.
    QMetaObject::invokeMethod(
        this, [this] { Refresh(); }, Qt::QueuedConnection);
}

// Child objects such as the timer go with the window, but the connection, the Server object and
// the registration are not released here; that stays with whoever passed them in.
HostwatchWindow::~HostwatchWindow() = default;

QAction* HostwatchWindow::action(int id) const {
    // Null when no entry was made for the id.
    return findChild<QAction*>(QString::number(id));
}

void HostwatchWindow::Refresh() {
    if (ended_)
        return;
    const ReadFailure f = ReadServerStatus(c_, server_, &status_);
    // Repaints after a failure too, since the items read before the failing step are already new.
    update();
    if (f.step) {
        // Step 61231 with status 5 gives "error(5)-failed to read Users". String 61226 must keep
        // both placeholders: if find missed one, replace would throw.
        std::string text = HostString(61226);
        text.replace(text.find("%d"), 2, std::to_string(f.status));
        text.replace(text.find("%s"), 2, HostString(f.step));
        prompts_.tell(text);
    }
}

void HostwatchWindow::CheckServerEvents() {
    // Without a registration there is nothing to poll, so the view then changes by explicit
    // refreshes alone.
    if (!registration_ || ended_)
        return;
    uint16_t count = 0;
    uint32_t handle = 0;
    const uint16_t rc = NW_OVObjEventFunc(c_, 3, 1, nullptr, &count, &handle);
    if (rc == OBJ_OK) {
        // Several events since the last poll still cost one refresh, because Refresh reads the
        // whole state again.
        if (count > 0)
            Refresh();
        return;
    }
    if (lost_told_)
        return;
    // Set before the message, because the default message box runs its own event loop in which the
    // timer keeps firing; the next failed poll then returns above instead of opening a second box.
    lost_told_ = true;
    prompts_.tell(HostString(61222));
    End();
}

void HostwatchWindow::Command(int id) {
    switch (id) {
    case 32785:
        options_.login_times = !options_.login_times;
        // The option is the master and the check mark follows it, so both agree even when Command
        // is called without a click. Setting the mark does not emit triggered, so the command does
        // not run again.
        action(32785)->setChecked(options_.login_times);
        update();
        break;
    case 32787:
        options_.server_version = !options_.server_version;
        action(32787)->setChecked(options_.server_version);
        update();
        break;
    case 32786: {
        if (!admin_)
            return;
        if (!prompts_.ask(HostString(61220)))
            return;
        // A count of -1, left by a failed read, also asks the second question: users may be logged
        // in although their number is unknown.
        if (status_.user_count != 0 && !prompts_.ask(HostString(61221)))
            return;
        // Both questions are answered: the shut-down is confirmed (2), the
        // state the server's watchdog stops on (1 is an open question).
        const uint8_t confirmed[2] = {2, 0};
        // The value is two bytes with the low one first, so {2, 0} is 2. When the write is refused
        // the window stays open and goes on polling.
        if (NW_OVObjWriteAttribute(c_, server_, 1, 2, 6008, 0, 2, confirmed) != OBJ_OK) {
            prompts_.tell(HostString(61224));
            return;
        }
        End();
        break;
    }
    case 57607:
        Print("");
        break;
    case 57664: {
        QDialog* about = MakeAbout();
        about->setAttribute(Qt::WA_DeleteOnClose);
        about->exec();
        break;
    }
    case 57665:
        End();
        break;
    }
}

QDialog* HostwatchWindow::MakeAbout() {
    // The size counts the closing zero: 10 leaves room for 9 characters, so "B-0123456789" is
    // shown as "B-0123456".
    auto setting = [](const char* key, uint16_t size) {
        std::string buf(size, '\0');
        ReadProfileStr("Common", key, buf.data(), size, "");
        return QString::fromUtf8(buf.c_str());
    };
    // Built anew on each call. The window is its parent, but the caller decides when it goes:
    // Command deletes it on close, a test may own it directly.
    auto* d = new QDialog(this);
    d->setObjectName("100");
    d->setWindowTitle(tr("About hostwatch"));
    auto* icon = new QLabel(d);
    icon->setObjectName("2");
    icon->setPixmap(
        QIcon::fromTheme("network-server", style()->standardIcon(QStyle::SP_ComputerIcon))
            .pixmap(32, 32));
    auto* name = new QLabel(tr("Quaddle Server Status Screen  "), d);
    auto* notice = new QLabel(tr("Shows the state of the document server."), d);
    // Text 1002: the release and the build; text 1003: the version.
    auto* release = new QLabel(
        QStringLiteral("%1 %2").arg(setting("Release Info", 128), setting("Build Version", 10)), d);
    release->setObjectName("1002");
    auto* version = new QLabel(setting("Version", 10), d);
    version->setObjectName("1003");
    auto* ok = new QPushButton(tr("OK"), d);
    ok->setObjectName("1");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    auto* texts = new QVBoxLayout;
    for (QLabel* l : {name, notice, release, version})
        texts->addWidget(l);
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    row->addWidget(ok, 0, Qt::AlignTop);
    d->setLayout(row);
    return d;
}

void HostwatchWindow::End() {
    if (ended_)
        return;
    // Set first, so that a second call, even one arising from close() or on_end, returns at once
    // and on_end runs no more than once.
    ended_ = true;
    timer_->stop();
    close();
    if (on_end)
        on_end();
}

std::vector<std::string> HostwatchWindow::Lines() const {
    return StatusLines(status_, options_);
}

// Shared by screen and printer. Distances come from the painter's own font metrics, so the layout
// scales with the device; with a line height of 15 the first baseline lies 30 below the top and
// the fourth at 75.
void HostwatchWindow::Draw(QPainter& p, const QRect& area) {
    const QFontMetrics fm = p.fontMetrics();
    const int h = fm.height() + fm.leading();
    // Some fonts report no maximum width; the average then keeps the left margin from collapsing
    // to 0.
    const int c = fm.maxWidth() > 0 ? fm.maxWidth() : fm.averageCharWidth();
    const int x0 = area.left() + 2 * c;
    int y = area.top() + 2 * h;
    for (const std::string& line : Lines()) {
        QString text = QString::fromStdString(line);
        // StatusLines parts name and login time with a tab between blanks; here it becomes four
        // blanks, as no tab stops are set up for drawing.
        text.replace(" \t ", "    ");
        p.drawText(x0, y, text);
        y += h;
    }
}

void HostwatchWindow::paintEvent(QPaintEvent* e) {
    QMainWindow::paintEvent(e);
    QPainter p(this);
    QRect area = rect();
    // The menu bar lies inside the window's own rectangle, so the text has to start below it.
    area.setTop(menuBar()->height());
    Draw(p, area);
}

bool HostwatchWindow::Print(const std::string& target) {
    QPrinter printer(QPrinter::HighResolution);
    // A prefix test: "pdf:/tmp/a.pdf" writes /tmp/a.pdf, other text is taken as a printer name,
    // and an empty target leaves the default printer.
    if (target.rfind("pdf:", 0) == 0) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(target.substr(4)));
    } else if (!target.empty()) {
        printer.setPrinterName(QString::fromStdString(target));
    }
    QPainter p;
    if (!p.begin(&printer))
        return false;
    p.setFont(QFont(font().family(), 10));
    // The size of the printable area is enough, since the painter's origin is already that area's
    // corner.
    Draw(p, QRect(QPoint(0, 0), printer.pageLayout().paintRectPixels(printer.resolution()).size()));
    return p.end();
}

} // namespace orvl::hostwatch
