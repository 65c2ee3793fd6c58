// The send worker: NuLogin, the Send Fax dialog, import, YSDoSend, NuLogout.
#include "relaydesk/sendworker.h"

#include "dispatchfax/dispatchfax.h"
#include "dsalogin/dsalogin.h"
#include "instance/instance.h"
#include "pageops/pageops.h"
#include "relaychannel/relaychannel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace orvl::relaydesk {
namespace {

void trace(const char* format, const RelayRequest& r, int rc) {
    char line[600];
    std::snprintf(line, sizeof(line), format, r.name.c_str(), r.image_path.c_str(), rc);
    FxDbgOutputStg(line);
}

// The session and the request of one send, released on every end.
struct SendSession {
    NuLoginHandle* login = nullptr;
    SendInfo* info = nullptr;
    ~SendSession() {
        if (info)
            YSFreeSendInfo(info);
        if (login)
            NuLogout(login);
    }
};

} // namespace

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
    thread_ = std::thread([this] {
        const int code = run();
        ended_ = true;
        QMetaObject::invokeMethod(
            gui_, [done = done_, code] { done(code); }, Qt::QueuedConnection);
    });
}

SendWorker::~SendWorker() {
    stopping_ = true;
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        while (!ended_) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (!ended_)
                usleep(5000);
        }
    }
    if (thread_.joinable())
        thread_.join();
}

// The steps in their order; what the send core shows (the dialog, its wait
// message and boxes) it shows on the GUI thread while this thread waits.
int SendWorker::run() {
    const RelayRequest& r = request_;
    char line[600];
    std::snprintf(line, sizeof(line), "Send: %s  %s  %s  %s", r.name.c_str(), r.image_path.c_str(),
                  r.origin.c_str(), r.comment.c_str());
    FxDbgOutputStg(line);
    SendSession s;
    uint32_t user = 0;
    uint16_t rc = NuLogin(&user, &s.login, 0);
    if (rc != 0) {
        s.login = nullptr;
        trace("NuLogin fails  DocName: %s  FilePath: %s  Returns %d \n", r, rc);
        return kWorkerFailed;
    }
    if (stopping_)
        return kWorkerFailed; // closing: the image stays for a later start
    uint32_t colour = 0;
    rc = YSGetSendInfo(&s.info, 0, 0, nullptr, &colour);
    if (rc != YSERR_OK) {
        // A dialog closed by the program's end is no cancel by the user.
        if (rc == YSERR_CANCELLED && !stopping_ && owned_image(r.image_path))
            unlink(r.image_path.c_str());
        trace("YSGetSendInfo fails  DocName: %s  FilePath: %s Returns %d \n", r, rc);
        return kWorkerFailed;
    }
    uint32_t folder = 0;
    if (NuGetTempTempFolder(&folder) != 1) {
        trace("NuGetTempTempFolder fails  DocName: %s  FilePath: %s Returns %d \n", r, 1);
        return kWorkerFailed;
    }
    uint32_t document = 0;
    const uint32_t imported = DocXImportDocument(r.image_path.c_str(), folder, r.comment.c_str(),
                                                 r.name.c_str(), r.origin.c_str(), &document, 0);
    if (imported != 0) {
        trace("DocXImportDocument fails  DocName: %s  FilePath: %s Returns %d \n", r,
              static_cast<int>(imported));
        return kWorkerFailed;
    }
    if (owned_image(r.image_path))
        unlink(r.image_path.c_str());
    // Flag 2: the imported document goes after a good send.
    rc = YSDoSend(s.info, document, YS_DELETE_SOURCE, nullptr);
    if (rc != YSERR_OK) {
        trace("YSDoSend fails  DocName: %s  FilePath: %s Returns %d \n", r, rc);
        return kWorkerFailed;
    }
    return kWorkerDone;
}

} // namespace orvl::relaydesk
