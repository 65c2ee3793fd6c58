// PNViewApi: burns of documents and cover pages into files, printing and
// marking through the viewer.
#include "internal.h"

#include "dochandles/coverhandles.h"
#include "dochandles/hylclientdoc.h"
#include "dochandles/isrhandlecommon.h"
#include "dochandles/localsave.h"
#include "dsa/dsa.h"
#include "launcher/isrformdoclaunch.h"
#include "launcher/isrviewdoclaunch.h"
#include "launcher/isrviewerlauncher.h"
#include "osglue/sysclock.h"
#include "pageops/pageops.h"

#include <QCoreApplication>
#include <QPrinter>

#include <cstdio>
#include <random>
#include <sys/stat.h>

using IL = IsrLaunchDefs;

namespace {

// The generator is seeded once, on the first call, and yields 0 to 999999. A number can repeat, so
// a caller that needs an unused name must test it.
int Random() {
    static std::mt19937 gen{std::random_device{}()};
    return int(gen() % 1000000);
}

// Uses lstat so that a symbolic link counts as existing even when its target is gone; such a name
// is then not picked for a work file.
bool FileExists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Serves the event loop until done() or the process-clock limit passed.
bool ServeUntil(const std::function<bool()>& done, int64_t limit_ms) {
    // The limit is cast to unsigned, so it must not be negative.
    const uint64_t end = orvl::osglue::clock::now_ms() + uint64_t(limit_ms);
    // The condition is tested before the clock, so one that already holds returns true without
    // serving any event, even with a limit of 0.
    while (!done()) {
        if (orvl::osglue::clock::now_ms() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is queued; the short sleep keeps the loop
        // from spinning.
        orvl::osglue::clock::sleep_ms(5);
    }
    return true;
}

} // namespace

// Fills the cover's form through a launch of the burn launcher, then burns it into a work file
// that the save object is to move to path. Once AddNew has succeeded, every outcome runs through
// the Close at the end.
int PNViewApi::LaunchCVPBurn(std::uint16_t cover_id, const char* const* texts, long count,
                             const char* path) {
    if (!IsrViewerLauncher::InsureAvailableMemory(1000UL))
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    if (!path || !*path)
        return IsrDefs::PARAMETER_ERROR;
    KELExistingCoverPageHandle handle(cover_id);
    IsrViewDocLaunch* doc = nullptr;
    IsrDefs::ISTAT st = burn_->AddNew(&doc, IL::LDT_CVP, 0, nullptr, 0);
    if (st != IsrDefs::OK_STATUS)
        return st;
    // A launch of another type gives null here and becomes INTERNAL_ERROR, still reaching the
    // Close below.
    auto* form = dynamic_cast<IsrCVPDocLaunch*>(doc);
    st = form ? form->SetToFormFill(0, count, nullptr, texts) : IsrDefs::INTERNAL_ERROR;
    if (st == IsrDefs::OK_STATUS) {
        // The page is built under a name of its own beside the output, so
        // that the move into place is one rename.
        const std::string out = path;
        const size_t slash = out.find_last_of('/');
        // "/tmp/out/a.tif" gives "/tmp/out" and a bare "a.tif" gives "."; "/a.tif" gives an empty
        // folder, which the slash added below turns back into the root.
        const std::string folder = slash == std::string::npos ? "." : out.substr(0, slash);
        std::string work;
        // The empty name forces a first try, and up to 20 are made until one is free, such as
        // /tmp/out/CVPBurn42_123456.brn for cover 42.
        for (int i = 0; i < 20 && (work.empty() || FileExists(work)); ++i)
            work = folder + "/CVPBurn" + std::to_string(cover_id) + "_" + std::to_string(Random()) +
                   ".brn";
        // Still true only if the last try was taken as well; the burn then fails without touching
        // that file.
        if (FileExists(work)) {
            st = IsrDefs::DATA_WRITE_ERROR;
        } else {
            HYLClientDocLocalSave save(path, work.c_str());
            st = doc->BurnInAnnotations(&handle, &save);
            // A failed burn may leave a partial work file, which is removed so that nothing stays
            // beside the output.
            if (st != IsrDefs::OK_STATUS && FileExists(work))
                std::remove(work.c_str());
        }
    }
    burn_->Close(doc, 0);
    return st;
}

// Either the editor merges the annotations into a compound document, or the document is exported
// as it stands; the choice depends on the server's answer and burn_mode.
int PNViewApi::LaunchDocBurn(std::uint32_t document_id, const char* path, int burn_mode) {
    if (!IsrViewerLauncher::InsureAvailableMemory(1000UL))
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    if (!path || !*path)
        return IsrDefs::PARAMETER_ERROR;
    HYLClientDocHandle handle{int32_t(document_id)};
    // The server tells whether the document carries annotations (the
    // handle answers "may be annotated" for every document).
    uint32_t annotated = 0;
    const bool known = DsaIsRawAvailable(document_id, DSA_FMT_ANNOTATION, &annotated) == 0;
    // An unanswered query merges, so annotations are not silently dropped. An annotated document
    // merges in every mode but BDM_ASK, where answering No selects the plain export. One without
    // annotations merges only under BDM_ALWAYS.
    bool merge;
    if (!known)
        merge = true;
    else if (annotated && burn_mode != BDM_ASK)
        merge = true;
    else if (annotated)
        merge = orvl::viewgate::Ask(nullptr, 14, {}, QMessageBox::Yes | QMessageBox::No) !=
                QMessageBox::No;
    else
        merge = burn_mode == BDM_ALWAYS;
    if (merge) {
        IsrViewDocLaunch* doc = nullptr;
        IsrDefs::ISTAT st = burn_->AddNew(&doc, IL::LDT_DOCUMENT, 0, nullptr, 0);
        if (st != IsrDefs::OK_STATUS)
            return st;
        HYLClientDocLocalSaveToQCD save(path);
        st = doc->BurnInAnnotations(&handle, &save);
        burn_->Close(doc, 0);
        return st;
    }
    // The export's codes are folded into launcher states: 19 becomes a memory problem, 25 a read
    // error, and an unlisted code an internal error.
    switch (DocXExportDocument(document_id, path)) {
    case 0:
        return IsrDefs::OK_STATUS;
    case 18:
    case 19:
    case 20:
    case 26:
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    case 24:
    case 25:
        return IsrDefs::DATA_READ_ERROR;
    default:
        return IsrDefs::INTERNAL_ERROR;
    }
}

// Returns codes of its own, not launcher states: 0 for success, 2 for a missing document, 3 for
// too little memory and 9 for a print that failed or was declined.
int PNViewApi::Print(std::uint32_t document_id, std::uint16_t flags, const char* device,
                     const char* driver, const char* port) {
    if (!IsrViewerLauncher::InsureAvailableMemory(1500UL))
        return 3;
    // The three names count only together; if one is null or empty, all are dropped and the call
    // without a printer is used.
    bool names = device && *device && driver && *driver && port && *port;
    // Bit 4 turns annotations off: flags 5 gives 0, flags 3 gives 1.
    const int annotations = (flags & 4) ? 0 : 1;
    std::string dev = names ? device : "", drv = names ? driver : "", prt = names ? port : "";
    // A test's printer stands for the editor's print dialog.
    bool wait = false;
    if (!names) {
        if (const auto hook = orvl::viewgate::PrintHook()) {
            QPrinter printer(QPrinter::HighResolution);
            if (!hook(printer))
                return 9;
            dev = printer.outputFormat() == QPrinter::PdfFormat
                      ? "pdf:" + printer.outputFileName().toStdString()
                      : printer.printerName().toStdString();
            // Driver and port stay empty in this case. Only here is wait set, so other prints
            // return without serving the event loop.
            names = wait = true;
        }
    }
    IsrViewDocLaunch* doc = nullptr;
    IsrDefs::ISTAT st;
    // A document the viewer already holds is printed through its existing launch; otherwise a new
    // launch is made below.
    if (viewer_->GetByDocId(long(document_id), &doc, 0) == IsrDefs::OK_STATUS && doc) {
        st = names ? doc->Print(annotations, -1, -1, 1, 1, dev.c_str(), drv.c_str(), prt.c_str())
                   : doc->Print(annotations, 0);
        if (st == IsrDefs::OK_STATUS && wait)
            ServeUntil([doc] { return doc->LastPrintedPage() == -1; }, 120000);
    } else {
        HYLClientDocHandle handle{int32_t(document_id)};
        // Checked before AddNew, so this return has no launch to close.
        if (!handle.Exists()) {
            orvl::viewgate::Ask(nullptr, 2, {}, QMessageBox::Ok);
            return 2;
        }
        int32_t pages = 0;
        if (handle.GetNumofPages(pages) != IsrDefs::OK_STATUS)
            pages = 1;
        unsigned long launch = 0;
        st = viewer_->AddNew(&doc, IL::LDT_DOCUMENT, 0, &launch, 1);
        if (st == IsrDefs::OK_STATUS) {
            st = names ? doc->Print(&handle, annotations, -1, pages, 1, 1, dev.c_str(), drv.c_str(),
                                    prt.c_str())
                       : doc->Print(&handle, annotations, 0);
            // The launch was added only for this print, so a failure has to close it again.
            if (st != IsrDefs::OK_STATUS)
                viewer_->Close(doc, 1);
            else if (wait)
                ServeUntil(
                    [this, launch] {
                        // The launch is looked up anew on each pass because serving events can
                        // close it, which would leave a kept pointer stale. A launch that is gone
                        // or closed ends the wait like a finished print.
                        IsrViewDocLaunch* d = nullptr;
                        return viewer_->GetByLaunchId(launch, &d) != IsrDefs::OK_STATUS || !d ||
                               d->IsClosed() || d->LastPrintedPage() == -1;
                    },
                    120000);
        }
    }
    if (st != IsrDefs::OK_STATUS) {
        orvl::viewgate::Ask(nullptr, 4, {}, QMessageBox::Ok);
        return 9;
    }
    return 0;
}

int PNViewApi::PrintSetup() {
    if (!IsrViewerLauncher::InsureAvailableMemory(200UL))
        return 3;
    if (!app_wnd_)
        return 5;
    return viewer_->PrintSetup(0) == IsrDefs::OK_STATUS ? 0 : 2;
}

int PNViewApi::Mark(std::uint32_t document_id, const IsrViewMarking* marking, int clear_pages) {
    if (!marking)
        return IsrDefs::PARAMETER_ERROR;
    // Recorded before the checks below, so a mark is noted even when the viewer was ended or does
    // not hold the document.
    orvl::viewgate::RecordMark(document_id, marking, clear_pages);
    if (viewer_->TerminatedByUser())
        return 0;
    IsrViewDocLaunch* doc = nullptr;
    IsrDefs::ISTAT st = viewer_->GetByDocId(long(document_id), &doc, 0);
    // A document that is not open has nothing to mark, which counts as success.
    if (st == IsrDefs::INFO_NOT_AVAILABLE || (st == IsrDefs::OK_STATUS && !doc))
        return 0;
    if (st != IsrDefs::OK_STATUS)
        return st;
    st = doc->Show(1);
    if (st != IsrDefs::OK_STATUS)
        return st;
    // Repeats while some pages are not ready and the user answers Yes. The busy state is set and
    // cleared around each attempt, so it is off while the question is shown.
    for (;;) {
        PNViewEventPolicy::SetBusy(3, 1, viewer_);
        long last = 0, not_ready = 0;
        st = doc->Mark(marking, clear_pages, 0, &last, &not_ready);
        PNViewEventPolicy::SetBusy(3, 0, viewer_);
        if (st != IsrDefs::INFO_NOT_AVAILABLE)
            break;
        const QString text =
            orvl::viewgate::Text(31).replace(QLatin1String("%ld"), QString::number(not_ready));
        // Any answer but Yes leaves the loop with st still INFO_NOT_AVAILABLE, which the caller
        // then receives.
        if (orvl::viewgate::Ask(viewer_, 31, {}, QMessageBox::Yes | QMessageBox::No, text) !=
            QMessageBox::Yes)
            break;
    }
    // Asked again because the user may have ended the viewer during the marking or the question;
    // that is not reported as an error.
    return viewer_->TerminatedByUser() ? 0 : st;
}
