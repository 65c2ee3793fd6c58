// The send worker: NuLogin, import, the Send Fax dialog and send, NuLogout.
#include "relaydesk/sendworker.h"

#include "dispatchfax/dispatchfax.h"
#include "dsalogin/dsalogin.h"
#include "instance/instance.h"
#include "pageops/pageops.h"
#include "relaychannel/relaychannel.h"

#include <QMetaObject>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace orvl::relaydesk {
namespace {

std::mutex g_mutex;
DialogAndSend g_step;

void trace(const char* format, const RelayRequest& r, int rc) {
    char line[600];
    std::snprintf(line, sizeof(line), format, r.name.c_str(), r.image_path.c_str(), rc);
    FxDbgOutputStg(line);
}

uint32_t dialog_and_send(uint32_t document_id) {
    DialogAndSend step;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        step = g_step;
    }
    // The send core's entry point with its Send Fax dialog; flag 2 deletes
    // the document after a good send.
    return step ? step(document_id) : YSSend(document_id, YS_DELETE_SOURCE);
}

} // namespace

void set_dialog_and_send(DialogAndSend step) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_step = std::move(step);
}

bool owned_image(const std::string& path) {
    const std::string tmp = instance::path_no_create(instance::Folder::Root);
    char real[PATH_MAX];
    char base[PATH_MAX];
    if (tmp.empty() || !realpath(path.c_str(), real) || !realpath((tmp + "/tmp/fax").c_str(), base))
        return false;
    const std::string r = real, b = std::string(base) + "/";
    return r.compare(0, b.size(), b) == 0;
}

SendWorker::SendWorker(RelayRequest request, QObject* gui, std::function<void(int)> done)
    : request_(std::move(request)), gui_(gui), done_(std::move(done)) {
    thread_ = std::thread([this] { run(); });
}

SendWorker::~SendWorker() {
    if (thread_.joinable())
        thread_.join();
}

void SendWorker::run() {
    int code = kWorkerFailed;
    const RelayRequest& r = request_;
    char line[600];
    std::snprintf(line, sizeof(line), "Send: %s  %s  %s  %s", r.name.c_str(), r.image_path.c_str(),
                  r.origin.c_str(), r.comment.c_str());
    FxDbgOutputStg(line);
    uint32_t user = 0;
    NuLoginHandle* login = nullptr;
    // NuLogin may ask for a server in a dialog, which belongs to the GUI
    // thread; the worker waits for it.
    uint16_t rc = 0;
    QMetaObject::invokeMethod(
        gui_, [&] { rc = NuLogin(&user, &login, 0); }, Qt::BlockingQueuedConnection);
    if (rc != 0) {
        trace("NuLogin fails  DocName: %s  FilePath: %s  Returns %d \n", r, rc);
    } else {
        uint32_t folder = 0;
        uint32_t document = 0;
        if (NuGetTempTempFolder(&folder) != 1) {
            trace("NuGetTempTempFolder fails  DocName: %s  FilePath: %s Returns %d \n", r, 1);
        } else if ((rc = static_cast<uint16_t>(
                        DocXImportDocument(r.image_path.c_str(), folder, r.comment.c_str(),
                                           r.name.c_str(), r.origin.c_str(), &document, 0))) != 0) {
            trace("DocXImportDocument fails  DocName: %s  FilePath: %s Returns %d \n", r, rc);
        } else {
            if (owned_image(r.image_path))
                unlink(r.image_path.c_str());
            uint32_t result = 0;
            // The dialog belongs to the GUI thread; the worker waits for it.
            QMetaObject::invokeMethod(
                gui_, [&] { result = dialog_and_send(document); }, Qt::BlockingQueuedConnection);
            if (result == 0) {
                code = kWorkerDone;
            } else {
                if (result == 1)
                    DocXDeleteDocument(document); // cancelled: the import goes too
                trace("YSSend fails  DocName: %s  FilePath: %s Returns %d \n", r,
                      static_cast<int>(result));
            }
        }
        NuLogout(login);
    }
    QMetaObject::invokeMethod(
        gui_, [done = done_, code] { done(code); }, Qt::QueuedConnection);
}

} // namespace orvl::relaydesk
