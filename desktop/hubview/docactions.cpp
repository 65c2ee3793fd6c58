// Document actions over the send, print, mail, viewer and indexing
// libraries; the drops on the document buttons; Import.
#include "hubview/docactions.h"

#include "hubview/docexport.h"

#include "hubview/mainframe.h"
#include "hubview/managerapp.h"
#include "hubview/msgbox.h"
#include "hubview/resources.h"
#include "hubview/strings.h"

#include "dispatchfax/dispatchfax.h"
#include "dispatchmail/dispatchmail.h"
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "findpanel/findpanel.h"
#include "pageops/pageops.h"
#include "viewgate/viewgate.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <memory>
#include <set>

namespace orvl::hubview {

namespace {

// The answer of the indexing calls below while no indexing object exists, that is before
// IndexingOpen or after IndexingClose.
constexpr int kNoIndexing = 5;

// The views alive that may be named by a dragged item. A drop message may
// come from another program over the bus, so an item is looked up here and
// never taken as a pointer on trust.
std::set<const DocumentSource*>& live_sources() {
    // A static inside the function is built at first use, so it exists before the first view
    // registers, whatever the order of static initialisation.
    static std::set<const DocumentSource*> s;
    return s;
}

std::unique_ptr<EDMSUtils>& indexing() {
    static std::unique_ptr<EDMSUtils> object;
    return object;
}

std::function<QString()>& import_dialog() {
    static std::function<QString()> hook;
    return hook;
}

} // namespace

// The set and dragItem() both use the address of the DocumentSource part, so the values match even
// when a view has further base classes. Copying is deleted in the class, so no object can exist
// without passing through here.
DocumentSource::DocumentSource() {
    live_sources().insert(this);
}
DocumentSource::~DocumentSource() {
    live_sources().erase(this);
}
std::int64_t DocumentSource::dragItem() const {
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this));
}

PNFullApi& TheViewerApi() {
    static PNFullApi* api = [] {
        // The product name is read from the string table at the first call, so the strings must be
        // available by then. The UTF-8 buffer is a temporary that ends with this statement.
        static std::unique_ptr<PNFullApi> owned =
            std::make_unique<PNFullApi>(HvString(IDS_PRODUCT_SHORT).toUtf8().constData(), "", "");
        return owned.get();
    }();
    return *api;
}

std::uint32_t SendDocumentFax(std::uint32_t id, std::uint16_t flags) {
    // Id 0 is accepted here and passed on to the send library; there is then no document to mark
    // as examined.
    if (id)
        DocXExaminedDocument(id, 1);
    return YSSend(id, flags);
}

std::uint32_t PrintDocument(std::uint32_t id, std::uint16_t flags) {
    DocXExaminedDocument(id, 1);
    std::uint8_t annotations = 1;
    const CManagerApp* app = theApp();
    // A failed read may have changed the byte, so the default 1 is set again. Without an
    // application there is no user whose setting could be read.
    if (!app || DsaGetUserData(app->m_userId, 1004, 1, &annotations) != 0)
        annotations = 1;
    // Bit 4 is added when the user's setting is 0: flags 0 become 4. Other flags given by the
    // caller are kept.
    if (annotations == 0)
        flags |= 4;
    return std::uint32_t(TheViewerApi().Print(id, flags, nullptr, nullptr, nullptr));
}

std::uint32_t MailDocument(std::uint32_t id, std::uint16_t flags) {
    DocXExaminedDocument(id, 1);
    std::uint8_t annotations = 0;
    const CManagerApp* app = theApp();
    // The setting replaces the whole low byte and the high byte stays: flags 0x0203 with a setting
    // of 1 become 0x0201. If the setting can not be read, the caller's flags go through unchanged.
    if (app && DsaGetUserData(app->m_userId, 1006, 1, &annotations) == 0)
        flags = std::uint16_t((flags & 0xFF00) | annotations);
    return YMMail(id, flags, &TheViewerApi());
}

int ViewDocument(std::uint32_t id, int mode) {
    DocXExaminedDocument(id, 1);
    return TheViewerApi().LaunchDocumentOnViewer(id, mode);
}

int BurnInDocument(std::uint32_t id, const char* path) {
    return TheViewerApi().LaunchDocBurn(id, path, 1);
}

int PrintSetup() {
    return TheViewerApi().PrintSetup();
}
void CloseViewers() {
    TheViewerApi().CloseViewers();
}
int OpenCoverPageDesigner() {
    return TheViewerApi().PopCVPDesigner();
}
int ManageCoverPages() {
    return TheViewerApi().ModifyCVPList();
}

int IndexingOpen(QWidget* owner) {
    // A repeated open keeps the existing object, so the owner of the first call stays in use and a
    // later one is ignored.
    if (!indexing())
        indexing() = std::make_unique<EDMSUtils>(owner);
    return 0;
}
int IndexingEnabled() {
    return EDMSUtils::Enabled();
}
int IndexingEditCreators() {
    return indexing() ? indexing()->EditCreators() : kNoIndexing;
}
int IndexingEditKeywords() {
    return indexing() ? indexing()->EditKwds() : kNoIndexing;
}
int IndexingEditOwners() {
    return indexing() ? indexing()->EditOwners() : kNoIndexing;
}
int IndexingSearch(const std::uint32_t* ids, int count) {
    // The two arguments are made to agree before the call: a null list forces the count to 0, and
    // a count of 0 or less forces the list to null. The library thus never gets a count above 0
    // without a list.
    if (!ids)
        count = 0;
    if (count <= 0)
        ids = nullptr;
    return indexing() ? indexing()->Search(&TheViewerApi(), ids, count) : kNoIndexing;
}
int IndexingResultsAvailable() {
    return indexing() && indexing()->IsResAvailable() ? 1 : 0;
}
int IndexingShowResults() {
    return indexing() ? indexing()->DoResDisplay(&TheViewerApi()) : kNoIndexing;
}
int IndexingManualIndex(std::uint32_t id) {
    return indexing() ? indexing()->ManualIndexing(id, &TheViewerApi()) : kNoIndexing;
}
void IndexingClose() {
    if (indexing()) {
        // CloseEDMS must run while the object still exists. A second close finds nothing and does
        // nothing, and IndexingOpen may build a new object later.
        indexing()->CloseEDMS();
        indexing().reset();
    }
}

// The answer is 64 bits wide so that each 32-bit id, even 0xFFFFFFFF, stays positive and differs
// from -1.
std::int64_t ResolveDragItem(std::uint64_t kind, std::int64_t item) {
    if (item == 0 || item == -1)
        return -1;
    switch (kind) {
    case HV_DRAG_JOB:
        // A job item is the id itself rather than a view. The range check lets the caller narrow
        // it to 32 bits without loss: 4294967295 passes, 4294967296 is refused.
        return item > 0 && item <= 0xFFFFFFFFLL ? item : -1;
    case HV_DRAG_LIST:
    case HV_DRAG_DOCVIEW:
        // The item is compared with the addresses of live views and is not turned into a pointer.
        // The call goes through the entry found in the set, so an item left over from a closed
        // view matches nothing unless a new view has its address.
        for (const DocumentSource* s : live_sources())
            if (s->dragItem() == item)
                return s->dragDocument();
        return -1;
    default:
        return -1;
    }
}

std::int64_t OnDocumentDrop(CMainFrame& frame, std::uint32_t msg, std::uint64_t wparam,
                            std::int64_t lparam) {
    // One message serves both hover and drop: the query bit tells them apart, and the low byte
    // holds the kind of item.
    const bool hover = wparam & HV_DRAG_QUERY;
    const std::uint64_t kind = wparam & 0xFF;
    // Missing mail is tested before the item, so the mail button refuses any drag. A hover is
    // refused silently because it can repeat while the mouse moves; the message box waits for the
    // real drop.
    if (msg == HV_MSG_DROP_EMAIL && YMIsMailAvailable() != 0) {
        if (!hover)
            HvMessage(&frame, IDS_EMAIL_NOT_AVAILABLE, BoxIcon::None);
        return -1;
    }
    const std::int64_t document = ResolveDragItem(kind, lparam);
    if (document < 0)
        return -1;
    // A hover gets its answer here, before anything is sent or printed. A drop from a view with no
    // document selected is also accepted with 0 and does nothing.
    if (hover || document == 0)
        return 0;
    const auto id = std::uint32_t(document);
    switch (msg) {
    case HV_MSG_DROP_FAX:
        // A failed send leaves the switch at once, so the old job is not deleted and no animation
        // runs.
        if (SendDocumentFax(id, kind == HV_DRAG_JOB ? 12 : 8) != 0)
            break;
        // A resent job goes only once the new one was filed. A queued job
        // the scheduler holds refuses the delete (18) and stays; it is
        // asked to stop, so that it is not sent a second time.
        if (kind == HV_DRAG_JOB && DsaDeleteJob(id) != 0)
            DsaJobStop(id);
        // The send succeeded: the animation runs whatever the old job did.
        frame.Post(HV_MSG_ANIMATE, ID_BTN_FAX, 0);
        break;
    case HV_MSG_DROP_PRINT:
        if (PrintDocument(id, 0) == 0)
            frame.Post(HV_MSG_ANIMATE, ID_BTN_PRINT, 0);
        break;
    case HV_MSG_DROP_EXPORT:
        ExportDocument(&frame, id);
        break;
    case HV_MSG_DROP_VIEW:
        ViewDocument(id, 1);
        break;
    case HV_MSG_DROP_EMAIL:
        MailDocument(id, 0);
        break;
    default:
        break;
    }
    // This means the drop was taken, not that the action worked: the results of export, view and
    // mail are not passed on.
    return 0;
}

void OnImport(CMainFrame& frame) {
    // A file dialog can change the current directory, so it is saved here and put back at the end.
    // There is no return in between, so a cancelled import restores it too.
    const QString cwd = QDir::currentPath();
    QString path;
    if (import_dialog()) {
        path = import_dialog()();
    } else {
        QFileDialog dialog(&frame, HvString(IDS_IMPORT_TITLE));
        dialog.setObjectName(QString::number(IDS_IMPORT_TITLE));
        dialog.setFileMode(QFileDialog::ExistingFile);
        // "name|pattern|...||": the names carry their patterns.
        QStringList named;
        // Names stand at even positions and patterns at odd ones, hence the step of 2. "A
        // (*.a)|*.a|B (*.b)|*.b||" splits into six parts: 0 and 2 are taken, and 4, an empty part
        // from the closing bars, is skipped.
        const QStringList parts = HvString(IDS_IMPORT_FILTER).split('|');
        for (int i = 0; i + 1 < parts.size(); i += 2)
            if (!parts[i].isEmpty())
                named << parts[i];
        dialog.setNameFilters(named);
        // Index 4 is the fifth filter, so the order of names in the string matters; a shorter list
        // keeps the dialog's own choice.
        if (named.size() > 4)
            dialog.selectNameFilter(named[4]); // TIFF
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().first();
    }
    const CManagerApp* app = theApp();
    // With no path chosen or no folder selected, nothing is imported and no message appears.
    if (!path.isEmpty() && app && app->m_folderId != 0) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const QFileInfo info(path);
        const QString ext = info.suffix().toLower();
        bool failed = false;
        // GIF files are refused without calling the import library and end in the same error
        // message as a failed import. The suffix was lowered before, so "GIF" is caught as well.
        if (ext == "gif") {
            failed = true;
        } else {
            const QByteArray file = path.toUtf8();
            // Only the last suffix is removed for the document name: "scan.2.tif" is filed as
            // "scan.2".
            const QByteArray name = info.completeBaseName().toUtf8();
            std::uint32_t id = 0;
            failed = DocXImportDocument(file.constData(), app->m_folderId, "", name.constData(),
                                        file.constData(), &id, ext == "tif" ? 0 : 1) != 0;
        }
        // The wait cursor is taken off before the message, so the box opens with the normal
        // pointer. Each override needs exactly one restore, and both branches above lead here.
        QApplication::restoreOverrideCursor();
        if (failed)
            HvMessage(&frame, IDS_IMPORT_ERROR, BoxIcon::None);
    }
    QDir::setCurrent(cwd);
}

namespace testhooks {
// The function stays set for later imports; passing an empty one brings the real dialog back.
void on_import_dialog(std::function<QString()> pick) {
    import_dialog() = std::move(pick);
}
} // namespace testhooks

} // namespace orvl::hubview
