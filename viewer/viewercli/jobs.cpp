// The jobs of a run. Results are written under a temporary name of the
// run's own in the result's folder and renamed when complete, so a caller
// polling for the result file never sees half of it.
#include "policies.h"
#include "viewercli.h"

#include "dochandles/coverhandles.h"
#include "dochandles/hylclientdoc.h"
#include "dochandles/localsave.h"
#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "launcher/isrformdoclaunch.h"
#include "launcher/isrviewdoclaunch.h"
#include "launcher/isrviewerlauncher.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using IL = IsrLaunchDefs;

namespace orvl::viewercli {

namespace {

constexpr long kDocumentLimit = 0xFFFFFF;
constexpr int kEndDelayMs = 5000;

// A login of this run, ended with it.
class Session {
public:
    Session() {
        if (DsaInitialize() != 0)
            return;
        started_ = true;
        ok_ = NuLogin(&user_, &handle_, NU_LOGIN_NO_UNREACH) == 0;
    }
    ~Session() {
        if (ok_)
            NuLogout(handle_);
        if (started_)
            DsaShutdown();
    }
    bool ok() const { return ok_; }

private:
    bool started_ = false;
    bool ok_ = false;
    std::uint32_t user_ = 0;
    NuLoginHandle* handle_ = nullptr;
};

// A unique name beside `result` ("" on failure), made with O_EXCL and
// removed again so the writer can create it.
std::string partial_name(const std::string& result) {
    std::string name = result + ".partXXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return {};
    close(fd);
    std::remove(name.c_str());
    return name;
}

bool publish(const std::string& partial, const std::string& result) {
    return std::rename(partial.c_str(), result.c_str()) == 0;
}

std::string help_file() {
    char root[257] = {};
    ReadProfileStr("Common", "Root Directory", root, 256, "");
    return *root ? std::string(root) + "/orvl.hlp" : std::string();
}

// The fill file's texts as C strings for the launcher.
std::vector<const char*> pointers(const std::vector<std::string>& texts) {
    std::vector<const char*> out;
    for (const auto& t : texts)
        out.push_back(t.c_str());
    return out;
}

} // namespace

struct Run::State {
    Session session;
    BurnPolicy burn;
    std::unique_ptr<DisplayPolicy> display;
    IsrViewerLauncher* launcher = nullptr;
    IsrViewDocLaunch* doc = nullptr;
    std::unique_ptr<IsrHostDocHandle> handle;
    QTimer end_timer;

    ~State() { Close(); }
    void Close() {
        if (launcher) {
            if (doc)
                launcher->Close(doc, 0);
            doc = nullptr;
            IsrViewerLauncher::Release(&launcher);
        }
    }
    // The display's end: the editor it started goes, then the program.
    void Finish() {
        if (launcher) {
            launcher->TerminateViewer();
            launcher->Empty();
            doc = nullptr;
            IsrViewerLauncher::Release(&launcher);
        }
        QCoreApplication::exit(1);
    }
};

Run::Run() : s_(std::make_unique<State>()) {
    s_->end_timer.setSingleShot(true);
    s_->end_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&s_->end_timer, &QTimer::timeout, [this] { s_->Finish(); });
}

Run::~Run() = default;

bool Run::Start(const Options& o) {
    State& s = *s_;
    // The fill file is read once and goes whatever follows.
    std::vector<std::string> texts;
    bool have_texts = false;
    if (o.cover) {
        have_texts = ReadFillFile(o.fill, texts);
        std::remove(o.fill.c_str());
        // One text per field: missing ones are empty, extra ones unused.
        texts.resize(std::size_t(IsrCVPDocLaunch::GetNumofLabels()));
    }
    if (!s.session.ok())
        return false;
    if (o.cover)
        s.handle = std::make_unique<KELExistingCoverPageHandle>(std::uint16_t(o.id & 0xFFFF));
    else
        s.handle = std::make_unique<HYLClientDocHandle>(int32_t(o.id));
    const auto text_ptrs = pointers(texts);

    if (o.cover && o.merge && ReadProfileInt("Common", "Cover Page DLL Burn", 0) != 0) {
        // The page image written without the editor.
        if (!have_texts)
            return false;
        const std::string partial = partial_name(o.result);
        if (partial.empty())
            return false;
        const IsrDefs::ISTAT st = IsrCVPDocLaunch::FastBurnInAnnotations(
            s.handle.get(), long(text_ptrs.size()), text_ptrs.data(), partial.c_str());
        if (st != IsrDefs::OK_STATUS) {
            std::remove(partial.c_str());
            return false;
        }
        if (!publish(partial, o.result)) {
            std::remove(partial.c_str());
            return false;
        }
        return true;
    }

    if (o.merge) {
        IsrViewerLauncher::Create(&s.launcher, IL::LVT_VIEWER, "", nullptr, &s.burn,
                                  kDocumentLimit);
    } else {
        s.display = std::make_unique<DisplayPolicy>([&s] {
            const auto real = orvl::osglue::clock::real_duration(kEndDelayMs);
            s.end_timer.start(std::max<int>(
                1, int(std::chrono::duration_cast<std::chrono::milliseconds>(real).count())));
        });
        const QString title = o.cover ? QCoreApplication::translate("viewercli", "Orvella Preview")
                                      : QCoreApplication::translate("viewercli", "Orvella Viewer");
        const std::string help = help_file();
        IsrViewerLauncher::Create(&s.launcher, IL::LVT_PREVIEW, title.toStdString().c_str(),
                                  help.empty() ? nullptr : help.c_str(), s.display.get(),
                                  kDocumentLimit);
    }
    if (!s.launcher)
        return false;
    if (s.launcher->AddNew(&s.doc, o.cover ? IL::LDT_CVP : IL::LDT_DOCUMENT, 0, nullptr, 0) !=
            IsrDefs::OK_STATUS ||
        !s.doc)
        return false;
    if (o.cover && have_texts) {
        auto* form = dynamic_cast<IsrCVPDocLaunch*>(s.doc);
        if (!form || form->SetToFormFill(0, long(text_ptrs.size()), nullptr, text_ptrs.data()) !=
                         IsrDefs::OK_STATUS)
            return false;
    }

    if (o.merge) {
        const std::string partial = partial_name(o.result);
        if (partial.empty())
            return false;
        IsrDefs::ISTAT st;
        {
            HYLClientDocLocalSaveToQCD save(partial.c_str());
            st = s.doc->BurnInAnnotations(s.handle.get(), &save);
        }
        if (st != IsrDefs::OK_STATUS || !publish(partial, o.result)) {
            // The compound document with the page files it links.
            DsaLocalQCDDelete(partial.c_str());
            std::remove(partial.c_str());
            return false;
        }
        return true;
    }

    IsrViewDocLaunch* doc = s.doc;
    if (doc->Launch(IL::SM_ASYNCH, s.handle.get(), 0, nullptr, nullptr, 0) != IsrDefs::OK_STATUS)
        return false;
    s.display->SetRunning(true);
    // The annotations merged into the image are not drawn again; a cover
    // page without texts keeps them drawn, as its labels are never merged.
    const bool labels = o.cover && !have_texts;
    const bool shown = doc->BurnInAnnotations() == IsrDefs::OK_STATUS &&
                       (labels || s.launcher->ShowAnnotations(0) == IsrDefs::OK_STATUS) &&
                       doc->Show(1) == IsrDefs::OK_STATUS &&
                       doc->ResetCommandQueue() == IsrDefs::OK_STATUS &&
                       doc->ShowPage(0) == IsrDefs::OK_STATUS;
    // A preview closed already while it was being set up ends as planned.
    return shown || s.display->Ended();
}

} // namespace orvl::viewercli
