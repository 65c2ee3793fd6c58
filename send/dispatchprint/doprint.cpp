// YPDoPrint: a copy of the document (burnt in when asked) in the temporary
// folder becomes a print job; YPPrint around it with the wait message.
#include "dispatchprint/dispatchprint.h"

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "osglue/ovfile.h"
#include "pageops/pageops.h"
#include "viewgate/viewgate.h"
#include "widgetkit/widgetkit.h"

#include <QApplication>
#include <QCoreApplication>

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

namespace orvl::dispatchprint {
namespace {

// Prints a stored document by way of a temporary copy, so that the original is not touched by the
// job. do_print writes the document to a file, burnt in or as it is, imports that file as a new
// document and hands it to print_job. Each later step runs only if the earlier ones succeeded, and
// a failure removes what was made so far. YPDoPrint adds the handle check and the message, YPPrint
// the request and the wait message. The mutex guards only the test hook.
std::mutex g_mu;
std::function<void(std::uint32_t)> g_before_job;

// Makes the print job of the copy; a status.
std::uint16_t print_job(std::uint32_t copy, const PrintInfo& info) {
    std::uint16_t pages = 0;
    std::uint32_t size = 0;
    // The page count comes first because the job names its range: a copy of three pages prints 1
    // to 3.
    if (DsaGetDocStats(copy, &pages, &size) != 0)
        return YP_DOCUMENT;
    DsaDocHandle* h = nullptr;
    DsaLock* lock = nullptr; // written to: opened for update
    if (DsaOpenDocument(copy, &h, &lock) != 0)
        return YP_DOCUMENT;
    // Closing the handle deletes the copy unless it became a job.
    if (DsaMarkDocumentAsTemp(h) != 0) {
        DsaClose(h);
        return YP_DOCUMENT;
    }
    DsaPrintJobRecord r{};
    r.job_flags = 2;
    r.starting_page = 1;
    r.ending_page = pages;
    r.copies = info.copies;
    r.paper_size = 256;
    // A filed job takes the handle; a refused one may leave it open.
    if (DsaCreatePrintJob(h, &r, nullptr, DSA_ACTION_RUN) == 0)
        return YP_OK;
    DsaClose(h);
    return YP_PRINT;
}

std::uint16_t do_print(const PrintInfo& info, std::uint32_t document, std::uint32_t flags,
                       PNViewApi* viewer) {
    // 0 stands for no document and is refused before any file is made.
    if (document == 0)
        return YP_INVALID_PARAMETER;
    char tmp[261] = {};
    if (CreateTmpFnm(tmp) != 0)
        return YP_NO_MEMORY;
    // From here on the temporary file exists, and each way out has to remove it.
    const std::string file = tmp;
    std::uint32_t annotated = 0;
    // A failed query counts as no annotations, so the document is exported as it is.
    if (DsaIsRawAvailable(document, DSA_FMT_ANNOTATION, &annotated) != 0)
        annotated = 0;
    std::uint32_t temp_folder = 0;
    // Success is 1 here, unlike the Dsa calls around it, which return 0.
    if (NuGetTempTempFolder(&temp_folder) != 1 || !temp_folder) {
        unlink(file.c_str());
        return YP_DOCUMENT;
    }
    std::uint16_t status = YP_OK;
    // Burning in needs the viewer, but only for an annotated document with bit 0 set. Without
    // annotations a null viewer is fine, whatever the flag.
    if (annotated && (info.flags & 1)) {
        if (!viewer)
            status = YP_INVALID_PARAMETER;
        else if (viewer->LaunchDocBurn(document, file.c_str(), PNViewApi::BDM_IF_ANNOTATED) != 0)
            status = YP_DOCUMENT;
    } else if (DsaExportQCD(document, file.c_str()) != 0) {
        status = YP_DOCUMENT;
    }
    std::uint32_t copy = 0;
    if (status == YP_OK) {
        DsaDocumentRecord r{};
        // The attributes are read first because the copy takes over the original's comment, name
        // and title.
        if (DsaReadDocumentAttributes(document, &r, nullptr) != 0 ||
            DocXImportDocument(file.c_str(), temp_folder, r.comment, r.name, r.title, &copy, 2) !=
                DOCX_OK)
            status = YP_DOCUMENT;
    }
    // The import is done with the file, and a failed one has no use for it either.
    unlink(file.c_str());
    if (status != YP_OK)
        return status;
    // The hook is copied under the lock and called outside it, so it may itself call before_job
    // without a deadlock.
    std::function<void(std::uint32_t)> hook;
    {
        std::lock_guard lock(g_mu);
        hook = g_before_job;
    }
    if (hook)
        hook(copy);
    status = print_job(copy, info);
    if (status != YP_OK) {
        DsaDeleteDocument(copy); // the copy goes; the original stays
        return status;
    }
    // The original goes only now that its job exists.
    if (flags & YP_DELETE_ORIGINAL)
        DsaDeleteDocument(document);
    return YP_OK;
}

} // namespace
} // namespace orvl::dispatchprint

using namespace orvl::dispatchprint;

// The type field is checked before the rest of the request is used. That refusal returns at once,
// while a status from do_print goes through ShowStatus.
extern "C" std::uint16_t YPDoPrint(HYL_PRINT_HANDLE handle, std::uint32_t document_id,
                                   std::uint32_t flags, PNViewApi* viewer) {
    if (!handle || handle->type != PRINTINFO_TYPE)
        return YP_INVALID_PARAMETER;
    const std::uint16_t status = do_print(*handle, document_id, flags, viewer);
    ShowStatus(status);
    return status;
}

// Owns the request from YPGetPrintInfo to YPFreePrintInfo. A cancelled dialog returns before the
// wait message appears, and nothing is printed.
extern "C" std::uint16_t YPPrint(std::uint32_t document_id, std::uint32_t flags,
                                 PNViewApi* viewer) {
    HYL_PRINT_HANDLE info = nullptr;
    std::uint16_t status = YPGetPrintInfo(&info, flags);
    if (status != YP_OK)
        return status;
    QDialog* wait = nullptr;
    // Without a QApplication there can be no widget; the print then runs without a wait message.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        wait = UIBeginWaitMessage(
            QCoreApplication::translate("dispatchprint", "Printing document...\nPlease wait.  "
                                                         "This process may take a few seconds.")
                .toUtf8()
                .constData());
    // A failure's message is shown inside this call, while the wait message is still up.
    status = YPDoPrint(info, document_id, flags, viewer);
    if (wait)
        UIEndWaitMessage(wait);
    YPFreePrintInfo(info);
    return status;
}

namespace orvl::dispatchprint::testhooks {
// An empty function takes the hook away again. It stays set until then, across prints.
void before_job(std::function<void(std::uint32_t)> hook) {
    std::lock_guard lock(orvl::dispatchprint::g_mu);
    orvl::dispatchprint::g_before_job = std::move(hook);
}
} // namespace orvl::dispatchprint::testhooks
