// The progress dialog and its preview pane, and the source's options
// dialog shown when the ShowTWAIN preference is set.
#include "tboxscan/progress_dlg.h"

#include "tboxscan/scan_source.h"

#include "quickbar/messages.h"
#include "quickbar/resources.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace orvl::tboxscan {

using quickbar::Res;

namespace {

// Links a scan job's worker thread with the dialog. Notices such as Progress and Preview are
// queued to the GUI thread and handled there in the order sent. Questions go through RunOnGui, and
// the verdict on a preview through state_; in both cases the worker sleeps on cv_ until there is
// an answer or Shutdown. state_ and shut_ are guarded by mutex_ and cancel_flag_ is atomic, while
// the widgets and the flags for pressed buttons belong to the GUI thread.
constexpr int kPaneWidth = 200;
constexpr int kPaneHeight = 260;

QImage band_image(const PreviewRecord& r) {
    // A record without rows, or with fewer bytes than its own counts call for, gives a null image,
    // which OnBand skips; QImage itself would not notice the short buffer.
    if (!r.rows || r.row_count == 0 || r.bytes_per_row == 0 ||
        r.rows->size() < std::size_t(r.row_count) * r.bytes_per_row)
        return {};
    const QImage::Format f = r.bits_per_pixel == 1   ? QImage::Format_Mono
                             : r.bits_per_pixel == 8 ? QImage::Format_Grayscale8
                                                     : QImage::Format_RGB888;
    QImage img(r.rows->data(), int(r.width), int(r.row_count), int(r.bytes_per_row), f);
    if (r.bits_per_pixel == 1)
        img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // The deep copy frees the result from the record's buffer, which img only refers to.
    return img.copy();
}

} // namespace

CPreviewWnd::CPreviewWnd(QWidget* parent) : QWidget(parent) {
    setObjectName("1073");
    setFixedSize(kPaneWidth, kPaneHeight);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// Fixes the scale for the whole page before any band is drawn. In the 200 by 260 pane a page of
// 1700 by 2200 pixels gets 260 / 2200, about 0.118, and is 200 wide; turned on its side it gets
// 200 / 2200 and is 154 high. With a zero size memory_ stays null, and OnBand then ignores the
// page's bands.
void CPreviewWnd::OnInfo(const PreviewRecord& r) {
    info_ = r;
    memory_ = QImage();
    drawn_ = 0;
    if (r.width == 0 || r.height == 0)
        return;
    const int cw = width(), ch = height();
    // A page narrower than tall fills the height, any other the width.
    if (r.width < r.height) {
        target_h_ = ch;
        scale_ = double(ch) / r.height;
        target_w_ = int(r.width * scale_);
    } else {
        target_w_ = cw;
        scale_ = double(cw) / r.width;
        target_h_ = int(r.height * scale_);
    }
    if (target_w_ > 0 && target_h_ > 0) {
        memory_ = QImage(target_w_, target_h_, QImage::Format_RGB32);
        memory_.fill(Qt::white);
    }
    show();
}

void CPreviewWnd::OnBand(const PreviewRecord& r) {
    if (memory_.isNull())
        return;
    const QImage band = band_image(r);
    if (band.isNull())
        return;
    {
        // The inner block ends the painter before memory_ is used again.
        QPainter p(&memory_);
        p.drawImage(QRectF(0, drawn_, target_w_, r.row_count * scale_ + 1), band,
                    QRectF(band.rect()));
    }
    drawn_ += int(r.row_count * scale_);
    update();
}

void CPreviewWnd::OnEnd() {
    memory_ = QImage();
    update();
}

void CPreviewWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (memory_.isNull())
        return;
    const int x = (width() - target_w_) / 2, y = (height() - target_h_) / 2;
    // Copies only the part drawn so far, so the area below it keeps the window colour until its
    // rows arrive. The limit is needed because drawn_ may pass the page's height.
    p.drawImage(QPoint(x, y), memory_, QRect(0, 0, target_w_, std::min(drawn_, target_h_)));
}

CProgressDlg::CProgressDlg(bool preview, QWidget* owner) : QDialog(owner), preview_(preview) {
    setObjectName("206");
    setWindowTitle(Res().String(205));
    auto* grid = new QGridLayout(this);
    auto label = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        return l;
    };
    tool_ = label("1043");
    image_type_ = label("1044");
    resolution_ = label("1045");
    paper_ = label("1046");
    percent_ = label("1054");
    animation_ = label("1079");
    bar_ = new QProgressBar(this);
    bar_->setObjectName("1040");
    bar_->setTextVisible(false);
    ok_ = new QPushButton(tr("OK"), this);
    ok_->setObjectName("1");
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName("2");
    auto* info = new QVBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(tool_), static_cast<QWidget*>(image_type_),
                       static_cast<QWidget*>(resolution_), static_cast<QWidget*>(paper_),
                       static_cast<QWidget*>(animation_), static_cast<QWidget*>(bar_),
                       static_cast<QWidget*>(percent_)})
        info->addWidget(w);
    info->addStretch();
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    grid->addLayout(info, 0, 0);
    grid->addLayout(buttons, 0, 1);
    pane_ = new CPreviewWnd(this);
    grid->addWidget(pane_, 0, 2);
    // 1. Buttons off, progress hidden; 2. the animation hidden.
    ok_->setEnabled(false);
    cancel_->setEnabled(false);
    bar_->hide();
    percent_->hide();
    animation_->hide();
    connect(ok_, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
    adjustSize();
    // 3. Without Preview the dialog is narrower by the pane and 10 pixels.
    if (!preview_) {
        // The width is taken after adjustSize, while the pane is still in the layout, so that
        // subtracting the pane gives the width of the remaining columns.
        const int w = width() - pane_->width() - 10;
        grid->removeWidget(pane_);
        pane_->hide();
        setFixedWidth(w);
    }
}

CProgressDlg::~CProgressDlg() {
    Shutdown();
}

void CProgressDlg::ShowSettings(std::uint32_t tool, const quickbar::ToolSettings& s) {
    static constexpr std::uint32_t kTools[] = {136, 137, 140, 207, 215};
    static constexpr std::uint32_t kTypes[] = {149, 148, 147};
    static constexpr std::uint32_t kFaxRes[] = {151, 152};
    static constexpr std::uint32_t kRes[] = {171, 223, 224, 170, 173, 174, 175};
    static constexpr std::uint32_t kFaxPaper[] = {153, 156, 214};
    static constexpr std::uint32_t kPaper[] = {153, 216, 217, 156, 214, 169, 218, 219, 158};
    const bool fax = tool == 32771;
    // Maps the tool to an index into kTools: 32771 gives 0, 32772 gives 1, and 32784 to 32786 give
    // 2 to 4. The subtraction is unsigned, so an id far below wraps to a huge value and fails the
    // test against 5.
    const std::uint32_t t = tool == 32771 ? 0 : tool == 32772 ? 1 : tool - 32784 + 2;
    if (t < 5)
        tool_->setText(Res().String(kTools[t]));
    if (s.image_type < 3)
        image_type_->setText(Res().String(kTypes[s.image_type]));
    // The same resolution or paper number means different things for the fax tool, so both the
    // table and its limit depend on it. A number beyond the limit leaves the label as it was.
    if (fax ? s.resolution < 2 : s.resolution < 7)
        resolution_->setText(Res().String(fax ? kFaxRes[s.resolution] : kRes[s.resolution]));
    if (fax ? s.paper < 3 : s.paper < 9)
        paper_->setText(Res().String(fax ? kFaxPaper[s.paper] : kPaper[s.paper]));
    bar_->setRange(0, 100);
}

void CProgressDlg::Progress(int percent) {
    QMetaObject::invokeMethod(
        this, [this, percent] { OnProgress(percent); }, Qt::QueuedConnection);
}

void CProgressDlg::Preview(PreviewType type, const PreviewRecord& record) {
    // The record is captured by value and shares ownership of its rows, so they live until the GUI
    // thread has drawn them, even if the worker has moved on.
    QMetaObject::invokeMethod(
        this, [this, type, record] { OnPreview(type, record); }, Qt::QueuedConnection);
}

// The worker has to set kAsking before it sends kPreviewAsk; set later, it could overwrite an
// answer already given. Nothing is notified, since the caller is the thread that does the waiting.
void CProgressDlg::SetPreviewState(int state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
}

int CProgressDlg::WaitPreviewAnswer() {
    std::unique_lock<std::mutex> lock(mutex_);
    // state_ starts as kAccepted, so a job that never asks passes straight through. If Shutdown
    // ends the wait while the question is open, the result is kRejected.
    cv_.wait(lock, [this] { return state_ != kAsking || shut_; });
    return state_ == kAsking ? kRejected : state_;
}

void CProgressDlg::answer(int state) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = state;
    }
    cv_.notify_all();
}

void CProgressDlg::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a worker between testing its condition and falling asleep
        // cannot miss the wake-up. The cancel flag also stops a job that is not waiting but polls
        // Cancelled.
        shut_ = true;
    }
    cancel_flag_ = true;
    cv_.notify_all();
}

// The worker's questions run on the GUI thread; the worker waits for the
// answer or for Shutdown, never on the GUI thread itself, so an exit while it
// waits (or before the call is delivered) cannot leave it blocked.
bool CProgressDlg::RunOnGui(const std::function<bool()>& call) {
    // Shared by both threads, because after Shutdown the worker may return while the queued call
    // is still pending or running and has yet to write its answer.
    auto answer = std::make_shared<GuiAnswer>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shut_)
            return false;
    }
    QMetaObject::invokeMethod(
        this,
        [this, call, answer] {
            // Checked again on delivery: after Shutdown the worker may be gone, along with what
            // the call refers to. The call runs without the mutex, as it may hold a dialog open
            // for a long time and Shutdown must be able to take the lock meanwhile.
            const bool value = is_shut() ? false : call();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                answer->value = value;
                answer->done = true;
            }
            cv_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this, &answer] { return answer->done || shut_; });
    // An answer that arrives together with Shutdown still counts as false.
    return answer->done && !shut_ && answer->value;
}

bool CProgressDlg::is_shut() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shut_;
}

bool CProgressDlg::Ask(std::uint32_t code) {
    return RunOnGui([code] { return quickbar::AskToolBoxQuestion(code); });
}

void CProgressDlg::SettingsChanged(const quickbar::ToolSettings& settings) {
    QMetaObject::invokeMethod(
        this,
        [this, settings] {
            if (on_settings)
                on_settings(settings);
        },
        Qt::QueuedConnection);
}

void CProgressDlg::OnProgress(int percent) {
    // Cancel can be pressed from 1 to 94 percent; from 95 on the button is off, until a preview
    // question turns it on again.
    cancel_->setEnabled(!cancel_pressed_ && percent > 0 && percent <= 94);
    if (!cancel_pressed_ && percent > 0) {
        bar_->show();
        percent_->show();
        bar_->setValue(percent);
        percent_->setText(QString::asprintf("%d%%", percent));
        animation_->show();
        // Scales the percentage to frames 0 to 60, so 50 percent shows frame 30.
        frame_ = percent * 60 / 100;
        animation_->setText(QString::number(frame_));
    }
    if (cancel_pressed_)
        cancel_flag_ = true;
}

void CProgressDlg::OnPreview(PreviewType type, const PreviewRecord& record) {
    switch (type) {
    case kPreviewInfo:
        if (preview_)
            pane_->OnInfo(record);
        break;
    case kPreviewBand:
        if (preview_)
            pane_->OnBand(record);
        break;
    case kPreviewAsk:
        // Stays set from the first question on, so that OnOk and OnCancel know a press must be
        // passed to the waiting worker at once.
        asking_ = true;
        ok_->setEnabled(true);
        cancel_->setEnabled(true);
        // A press before the question is its answer.
        if (cancel_pressed_)
            answer(kRejected);
        else if (ok_pressed_)
            answer(kAccepted);
        break;
    case kPreviewEnd:
        pane_->OnEnd();
        break;
    }
}

// The first of OK and Cancel decides, and the other then does nothing. ok_pressed_ is not cleared,
// so questions for later pages are accepted as soon as they arrive.
void CProgressDlg::OnOk() {
    if (ok_pressed_ || cancel_pressed_)
        return;
    ok_pressed_ = true;
    pane_->OnEnd();
    if (asking_)
        answer(kAccepted);
}

void CProgressDlg::OnCancel() {
    if (cancel_pressed_ || ok_pressed_)
        return;
    cancel_pressed_ = true;
    // Set directly, so the worker sees the cancel at its next poll even when no question is open.
    cancel_flag_ = true;
    cancel_->setEnabled(false);
    pane_->OnEnd();
    if (asking_)
        answer(kRejected);
}

void CProgressDlg::closeEvent(QCloseEvent* e) {
    // Only the job's end closes the dialog.
    e->ignore();
    OnCancel();
}

bool CProgressDlg::ShowSourceDialog(ScanSource& source) {
    // The worker sleeps in RunOnGui while the dialog is open, so the GUI thread can use the source
    // without both threads calling it at once.
    return RunOnGui([this, &source] {
        QDialog d(this);
        d.setObjectName("source dialog");
        d.setWindowTitle(tr("Scanner options"));
        auto* form = new QFormLayout(&d);
        auto* where = new QComboBox(&d);
        where->setObjectName("source");
        where->addItem(tr("Flatbed"));
        const bool had_feeder = source.FeederSelected();
        // Whether there is a feeder is found by trying to select it; the second entry exists only
        // if that works, which is why index 1 can stand for the feeder below.
        if (had_feeder || source.EnableFeeder(true)) {
            where->addItem(tr("Document feeder"));
            where->setCurrentIndex(1);
        }
        auto* mode = new QComboBox(&d);
        mode->setObjectName("mode");
        mode->addItems({tr("Black and white"), tr("Grey"), tr("Colour")});
        // The entries stand in the order of the pixel type values 0, 1 and 2, so the index is
        // passed back unchanged. A negative type selects the first entry, as index -1 would leave
        // the box empty.
        mode->setCurrentIndex(std::max(0, source.PixelType()));
        auto* dpi = new QSpinBox(&d);
        dpi->setObjectName("resolution");
        dpi->setRange(1, 1200);
        dpi->setSuffix(tr(" dpi"));
        dpi->setValue(source.Resolution());
        form->addRow(tr("&Source:"), where);
        form->addRow(tr("&Mode:"), mode);
        form->addRow(tr("&Resolution:"), dpi);
        auto* box = new QDialogButtonBox(&d);
        QPushButton* go = box->addButton(tr("&Scan"), QDialogButtonBox::AcceptRole);
        go->setObjectName("scan");
        box->addButton(QDialogButtonBox::Close)->setObjectName("close");
        form->addRow(box);
        connect(box, &QDialogButtonBox::accepted, &d, &QDialog::accept);
        connect(box, &QDialogButtonBox::rejected, &d, &QDialog::reject);
        // After an exit during the dialog the worker has left: the
        // source is no longer ours to touch.
        if (d.exec() != QDialog::Accepted || is_shut())
            return false;
        source.EnableFeeder(where->currentIndex() == 1);
        source.SetPixelType(mode->currentIndex());
        source.SetResolution(dpi->value());
        return true;
    });
}

} // namespace orvl::tboxscan
