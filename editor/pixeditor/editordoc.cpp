// The editor's document object.
#include "editordoc.h"

#include "mainframe.h"
#include "pageview.h"

#include "dochandles/isrhandlecommon.h"
#include "folio/folio_access.h"
#include "folio/folio_edit.h"
#include "kitbridge/csimage.h"
#include "launcher/automation_names.h"
#include "launcher/pageimage.h"
#include "markup/annot_page_data.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QScrollArea>
#include <QTimer>

#include <unistd.h>

namespace orvl::pixeditor {

namespace am = orvl::automation;

namespace {
constexpr int kClearMarks = 32; // Mark's flag that clears a page's marks
}

EditorDoc::EditorDoc(MainFrame* frame, int number)
    : main_(frame), number_(number), events_(QString::fromLatin1(am::kDocEventsInterface)) {}

// The frame goes through deleteLater, so it is destroyed once control is back in the event loop
// and not under one of its own handlers that may still be running. A frame Qt has already deleted
// reads as null here and is left alone.
EditorDoc::~EditorDoc() {
    if (window_)
        window_->deleteLater();
}

// The number is set once in the constructor, so the path stays the same for the object's whole
// life.
QString EditorDoc::ObjectPath() const {
    return QString::fromLatin1(am::kDocPathPrefix) + QString::number(number_);
}

// Walks the nesting that Open builds: frame, scroll area, page view. The result is null before the
// first successful Open and after the frame is gone, so callers ask again each time and test it
// instead of keeping the pointer.
PageView* EditorDoc::View() const {
    if (!window_)
        return nullptr;
    auto* scroll = qobject_cast<QScrollArea*>(window_->widget());
    return scroll ? qobject_cast<PageView*>(scroll->widget()) : nullptr;
}

void EditorDoc::SetShowAnnotations(bool show) {
    if (PageView* v = View())
        v->SetShowAnnotations(show);
}

// The page count is read before any member changes, so a failed call leaves the earlier document
// with its path, marks and frame. A second successful call reuses the frame but drops the marks
// and the merged state, which belonged to the old pages.
bool EditorDoc::Open(const QString& path) {
    FolioAccess doc;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    long pages = 0;
    if (doc.GetPages(pages, path.toUtf8().constData(), FolioDefs::SHARE_DENY_NONE) !=
            IsrDefs::OK_STATUS ||
        pages <= 0)
        return false;
    path_ = path.toStdString();
    pages_ = int(pages);
    marks_.clear();
    merged_ = false;
    if (!window_) {
        auto* view = new PageView;
        auto* scroll = new QScrollArea;
        scroll->setWidget(view);
        // The view keeps its own size inside the scroll area, so resizing it, as ImageSize does,
        // changes how far the user can scroll.
        scroll->setWidgetResizable(false);
        // The main window stores this document on the frame; that link is how menu commands and
        // the frame's closing find their way back here.
        window_ = main_->AddFrame(scroll, this);
    }
    window_->setWindowTitle(QFileInfo(path).fileName());
    // Page 0 is shown when it is ready; a later ShowPage brings the others.
    if (PageView* v = View())
        v->ShowPage(path_, 0);
    return true;
}

bool EditorDoc::OpenEx(const QString& path, int options) {
    options_ = options;
    return Open(path);
}

void EditorDoc::ShowWindow() {
    if (!window_)
        return;
    window_->show();
    main_->show();
    // Activating the frame also raises subWindowActivated in the main window, which makes this
    // page the one the annotation tools draw on.
    main_->Area()->setActiveSubWindow(window_);
    main_->raise();
    main_->activateWindow();
}

void EditorDoc::HideWindow() {
    if (window_)
        window_->hide();
}

// Pages count from 0 here but from 1 in the notice: asking for page 3 of a 3-page document is
// refused with "Page 4". A document without a view is refused the same way.
bool EditorDoc::ShowPage(int page) {
    PageView* v = View();
    if (!v || page < 0 || page >= pages_) {
        main_->Notice(tr("Page %1 is not part of this document.").arg(page + 1));
        return false;
    }
    if (!v->ShowPage(path_, page))
        return false;
    // The annotations merged into the document stay merged in every page
    // shown afterwards.
    if (merged_)
        v->MergeShown();
    // Hits may have been recorded while another page was shown, so those kept for this page are
    // put on the view now.
    ApplyMarks();
    return true;
}

void EditorDoc::ApplyMarks() {
    PageView* v = View();
    if (!v || !v->Data())
        return;
    auto it = marks_.find(int(v->Page()));
    if (it == marks_.end())
        return;
    // The added 0x10 must match what Mark passes for a hit drawn at once: a stored colour index of
    // 3 goes out as 0x13 on both ways.
    for (const HitMark& m : it->second)
        v->Data()->Mark(m.left, m.top, m.right, m.bottom, m.flag | 0x10);
    v->update();
}

// Records a hit for its page whether or not that page is shown, and draws it at once only if it
// is. Hits on other pages wait in marks_ until ShowPage calls ApplyMarks. Pages outside the
// document are ignored.
void EditorDoc::Mark(int page, int left, int top, int right, int bottom, int flag) {
    if (page < 0 || page >= pages_)
        return;
    // The clearing call is exactly the flag 32; a hit's style keeps its
    // colour index in the low bits.
    if (flag == kClearMarks) {
        // The stored hits go as well as the drawn ones; otherwise the next ShowPage of this page
        // would bring them back.
        marks_.erase(page);
        PageView* v = View();
        if (v && v->Page() == page && v->Data()) {
            v->Data()->Clear();
            v->update();
        }
        return;
    }
    // Only the low four bits are kept: flag 0x23 is stored as 3 and drawn as 0x13. The clearing
    // flag 32 would shrink to 0 here, so it has to be tested first.
    marks_[page].push_back({left, top, right, bottom, flag & 0x0F});
    PageView* v = View();
    if (v && v->Page() == page && v->Data()) {
        v->Data()->Mark(left, top, right, bottom, (flag & 0x0F) | 0x10);
        v->update();
    }
}

// The range counts from 1 and includes both ends; zero or less means the first or the last page.
// With 5 pages, 0 to 0 prints 1 to 5, and 2 to 9 prints 2 to 5. Fewer than one copy becomes one.
void EditorDoc::PrintAll(bool annotations, short from, short to, bool, const QString& device,
                         const QString&, const QString&, short copies) {
    int first = from <= 0 ? 1 : from;
    int last = to <= 0 ? pages_ : to;
    // The inner max keeps the upper bound at 1 when no document is open and pages_ is 0, because
    // std::clamp is undefined when its upper bound is below the lower one.
    first = std::clamp(first, 1, std::max(1, pages_));
    last = std::clamp(last, 1, std::max(1, pages_));
    const int count = std::max<int>(1, copies);
    // The print command is posted: the call returns before printing starts.
    QTimer::singleShot(0, this, [this, annotations, first, last, device, count] {
        // The document is also the timer's context object, so nothing is printed if it is
        // destroyed first. The values are captured as copies because the caller's arguments are
        // gone by then.
        RunPrint(annotations, first, last, device, count);
    });
}

// Fires OnPrintPage with the page's index from 0 after each printed page, and with -1 at the end.
// The -1 also comes when printing can't start or breaks off, so a sink can wait for it in every
// case.
void EditorDoc::RunPrint(bool annotations, int first, int last, QString device, int copies) {
    QPrinter printer(QPrinter::HighResolution);
    // A device of "pdf:/tmp/a.pdf" writes the file /tmp/a.pdf. Another non-empty text is taken as
    // a printer name, and an empty one leaves the default printer.
    if (device.startsWith(QLatin1String("pdf:"))) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(device.mid(4));
    } else if (!device.isEmpty()) {
        printer.setPrinterName(device);
    }
    printer.setCopyCount(copies);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    // The device, copies and margins have to be set before painter.begin, which starts the job
    // with the settings made so far.
    if (path_.empty() || !printer.isValid() || !painter.begin(&printer)) {
        events_.Fire(QStringLiteral("OnPrintPage"), {QVariant::fromValue<short>(-1)});
        return;
    }
    for (int page = first; page <= last; ++page) {
        FolioAccess doc;
        CSImage kit;
        QImage pixels;
        if (doc.Open(path_.c_str(), FolioDefs::ACCESS_READ, 1) != IsrDefs::OK_STATUS ||
            launcher::LoadPageImage(doc, page - 1, &kit, &pixels) != IsrDefs::OK_STATUS)
            break;
        // begin already supplies the first sheet, so only later pages ask for a new one. Asking
        // after the page has loaded means a page that can't be read leaves no blank sheet behind.
        if (page > first)
            printer.newPage();
        const QRect target = painter.viewport();
        // The page takes the largest size that fits with its shape kept: 1000 x 2000 pixels on a
        // 3000 x 4000 sheet become 2000 x 4000.
        const QSize fitted = pixels.size().scaled(target.size(), Qt::KeepAspectRatio);
        painter.save();
        // Viewport and window together make one painter unit equal one image pixel, so the image
        // and its annotations share a scale. The save and restore around them give the next page
        // the full sheet to measure again.
        painter.setViewport(QRect(target.topLeft(), fitted));
        painter.setWindow(pixels.rect());
        painter.drawImage(0, 0, pixels);
        if (annotations) {
            // An image without a vertical resolution is treated as 200 dpi.
            const uint16_t dpi = uint16_t(kit.GetYResolution() ? kit.GetYResolution() : 200);
            AnnotPageData data(nullptr, nullptr, pixels.width(), pixels.height(), doc, page - 1,
                               1.0, dpi, 1.0, 1.0);
            data.Print(&painter, 1);
        }
        painter.restore();
        events_.Fire(QStringLiteral("OnPrintPage"), {QVariant::fromValue<short>(short(page - 1))});
    }
    painter.end();
    events_.Fire(QStringLiteral("OnPrintPage"), {QVariant::fromValue<short>(-1)});
}

void EditorDoc::MoveViewWindow(short x, short y, short width, short height, bool repaint) {
    if (!window_)
        return;
    // The position is relative to the workspace, not the screen, because the frame is a child
    // widget there.
    window_->setGeometry(x, y, width, height);
    if (repaint)
        window_->update();
}

void EditorDoc::SetTitle(const QString& title) {
    if (window_)
        window_->setWindowTitle(title);
}

// Hands the shown page's annotation data to be written under the document's path. Without a view
// or data nothing needs writing and the call succeeds; when the write fails, the modified flag
// stays as it was.
bool EditorDoc::Save() {
    PageView* v = View();
    if (path_.empty())
        return false;
    if (v && v->Data() && v->Data()->Save(path_.c_str(), v->Page()) != IsrDefs::OK_STATUS)
        return false;
    modified_ = false;
    return true;
}

void EditorDoc::SetBKColor(int colour) {
    // Red sits in the lowest byte and blue in the third: 0xFF8000 gives red 0, green 128, blue
    // 255.
    if (PageView* v = View())
        v->SetBackground(QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
}

void EditorDoc::MergeAllAnnotations(bool merge) {
    if (!merge)
        return;
    // The flag stays set until the next successful Open, and a call with false does not take it
    // back.
    merged_ = true;
    if (PageView* v = View())
        v->MergeShown();
}

// With keep_aspect a positive width wins and the height follows from it; the height counts only
// when no width is given. From a 1000 x 2000 image, width 500 gives 500 x 1000, and width 0 with
// height 500 gives 250 x 500.
bool EditorDoc::ImageSize(int width, int height, int, int, bool keep_aspect) {
    PageView* v = View();
    if (!v || v->Image().isNull() || (width <= 0 && height <= 0))
        return false;
    QImage& image = v->Image();
    if (keep_aspect) {
        // The product is formed in 64 bits, since 60000 times 60000 already exceeds an int.
        if (width <= 0)
            width = int(qint64(height) * image.width() / std::max(1, image.height()));
        else
            height = int(qint64(width) * image.height() / std::max(1, image.width()));
    }
    // Catches a side left out without keep_aspect, and one that rounds down to nothing: a 10 x
    // 5000 image at height 100 would get width 0.
    if (width <= 0 || height <= 0)
        return false;
    // image refers to the view's own picture, so the assignment replaces what the view holds.
    image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    v->resize(image.size());
    v->update();
    modified_ = true;
    return true;
}

void EditorDoc::SetModifiedFlag(bool modified) {
    modified_ = modified;
}

void EditorDoc::PrintOn(qlonglong, bool annotations) {
    // The zeros select the whole document and the empty device the default printer.
    PrintAll(annotations, 0, 0, false, {}, {}, {}, 1);
}

void EditorDoc::PrintOnSetup(qlonglong) {}

void EditorDoc::ResetCommandQueue() {}

void EditorDoc::MergeAllAnnotationsAndSave(bool merge) {
    if (!merge || path_.empty())
        return;
    // Every page gets its annotations burnt into its data; the annotation
    // items are then dropped, so the saved document shows them once.
    FolioEdit edit;
    if (edit.Open(path_.c_str(), FolioDefs::ACCESS_READ_WRITE, FolioDefs::SHARE_EXCLUSIVE) !=
        IsrDefs::OK_STATUS)
        return;
    for (int page = 0; page < pages_; ++page) {
        CSImage kit;
        QImage pixels;
        FolioPageInfo info;
        // A page that fails at this or a later step is passed over and the next one is tried; only
        // a missing temporary folder ends the loop, as every later page would need it too.
        if (edit.GetPageInfo(page, info) != IsrDefs::OK_STATUS ||
            launcher::LoadPageImage(edit, page, &kit, &pixels) != IsrDefs::OK_STATUS)
            continue;
        const bool bilevel = kit.GetClass() == CSImage::CLASS_BILEVEL;
        // A bilevel page is burnt as one, so highlighters become outlines
        // and light colours stay visible instead of thresholding to white.
        if (bilevel)
            pixels = pixels.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        {
            // The inner block ends this object's life before the page is replaced and its
            // annotations are erased from the same document.
            AnnotPageData data(nullptr, nullptr, pixels.width(), pixels.height(), edit, page, 1.0,
                               uint16_t(info.yResolution ? info.yResolution : 200), 1.0, 1.0);
            // Pages without annotations are left as they are, so they are not encoded again for
            // nothing.
            if (data.GetObjectCount(1) <= 0)
                continue;
            if (data.BurnInAnnotation(&pixels, bilevel ? 1 : 0, 1.0f, 1) != IsrDefs::OK_STATUS)
                continue;
        }
        if (launcher::StorePageImage(pixels, &kit) != IsrDefs::OK_STATUS)
            continue;
        char dir[400] = {};
        if (IsrHandleCommon::GetExistingTmpPath(dir, sizeof dir) != IsrDefs::OK_STATUS)
            break;
        // mkstemp needs the six X at the end and writes the unique name over them, hence the
        // writable buffer. The descriptor is closed at once because the image is saved by name.
        std::string pattern = std::string(dir) + "/burnXXXXXX";
        char* name = pattern.data();
        const int fd = ::mkstemp(name);
        if (fd < 0)
            continue;
        ::close(fd);
        // The annotations are erased only after the new page data is in the document. A failed
        // save or update therefore leaves them in place; erasing first could lose them.
        if (kit.SaveTiffToPagecodecFormat(name, bilevel ? CSImage::PAGE_MMR : CSImage::PAGE_OWN) ==
                IsrDefs::OK_STATUS &&
            edit.UpdatePageFile(page, info, name, 1) == IsrDefs::OK_STATUS)
            edit.EraseAnnotation(page);
        ::unlink(name);
    }
    // The exclusive hold has to end before the view opens the same document to show its page
    // again.
    edit.Close();
    if (PageView* v = View())
        if (v->Page() >= 0)
            v->ShowPage(path_, v->Page());
}

uint EditorDoc::Advise(const QString& interface_id, const QDBusObjectPath& sink) {
    // Only a real bus call has a message whose sender can be joined as the sink's service. A local
    // call or another interface gets 0, which no joined sink ever has as its cookie.
    if (interface_id != QLatin1String(am::kDocSinkIid) || !calledFromDBus())
        return 0;
    return events_.Advise(message().service(), sink.path());
}

void EditorDoc::Unadvise(uint cookie) {
    events_.Unadvise(cookie);
}

void EditorDoc::Release() {
    // The launcher let go of the document: its frame closes without events.
    closed_ = true;
    // A fresh event source has no sinks, so whatever the application does with the document in the
    // next step raises no event at the launcher.
    events_ = EventSource(QString::fromLatin1(am::kDocEventsInterface));
    main_->ForgetDocument(this);
}

// Like the other File commands below, this writes nothing itself: the joined sink is told and does
// the work, for instance by calling Save.
void EditorDoc::CommandSave() {
    events_.Fire(QStringLiteral("OnSave"));
}
void EditorDoc::CommandSaveAs() {
    events_.Fire(QStringLiteral("OnSaveAs"));
}
void EditorDoc::CommandExport() {
    events_.Fire(QStringLiteral("OnExport"));
}
void EditorDoc::CommandSend() {
    events_.Fire(QStringLiteral("OnSend"));
}
void EditorDoc::DataChanged() {
    // Set before the event, so the document already counts as modified while the sinks run.
    modified_ = true;
    events_.Fire(QStringLiteral("OnDataChange"));
}

void EditorDoc::FrameClosed() {
    if (closed_)
        return;
    // Set before firing, because the sinks are awaited in an event loop and a second close
    // arriving meanwhile must not send OnClose again.
    closed_ = true;
    events_.Fire(QStringLiteral("OnClose"));
}

} // namespace orvl::pixeditor
