// YSSend, YSGetSendInfo (the Send Fax dialog, also from another thread) and
// WebFaxMemo.
#include "internal.h"
#include "sendfax_dlg.h"

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "osglue/boundary.h"
#include "pageops/pageops.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <mutex>

namespace orvl::dispatchfax {

namespace {

// Guards the function object behind dialog_hook(). A test thread may set the hook while the GUI
// thread is opening a dialog, so both sides take this lock around the access.
std::mutex g_hooks_mu;
std::function<void(QDialog*)>& dialog_hook() {
    static std::function<void(QDialog*)> h;
    return h;
}

// Reads at most size bytes, so a record field filled to its last byte without a closing zero still
// comes out whole and nothing beyond it is read.
std::string field(const char* p, std::size_t size) {
    return std::string(p, strnlen(p, size));
}

// Fills the request from a fax job being sent again; false for a job of
// another kind. `document` gets what is to be sent: the job's batch document
// while the job still refers to it, else the job itself, which holds the
// pages (the earlier cover page among them) once the scheduler took them.
bool fill_from_job(SendInfo* info, std::uint32_t job, std::uint32_t* document) {
    std::uint32_t type = 0;
    DsaFaxJobRecord j{};
    // Both fax job types are accepted. On a false return nothing has been written to the request
    // yet, so the caller can go on with it as a fresh one.
    if (DsaGetJobInfo(job, &type, &j) != 0 || (type != DSA_JOB_FAX && type != DSA_JOB_FAX_2))
        return false;
    CopyField(info->document_name, sizeof info->document_name,
              field(j.creator_id_text, sizeof j.creator_id_text));
    // These copies take the size of the request's field, so the job's field must be at least as
    // long. Check both records when either one changes.
    std::memcpy(info->sender_name, j.sender_name, sizeof info->sender_name);
    std::memcpy(info->sender_company, j.sender_company, sizeof info->sender_company);
    std::memcpy(info->sender_phone, j.sender_phone_no, sizeof info->sender_phone);
    std::memcpy(info->subject, j.comments, sizeof info->subject);
    std::memcpy(info->memo, j.fax_memo, sizeof info->memo);
    info->cover_page_id = j.value1320;
    std::uint32_t batch = j.source_documents[1];
    std::uint16_t pages = 0;
    std::uint32_t size = 0;
    // A batch number may outlive its document. Asking for its statistics tells whether it still
    // exists, and a failure turns the choice to the job itself.
    if (batch && DsaGetDocStats(batch, &pages, &size) != 0)
        batch = 0;
    if (batch) {
        *document = batch; // no cover page in it: every page is sent
    } else {
        *document = job;
        // Bit 1 must be set and bit 4 clear: job_flags 1 marks a cover page in the job's pages,
        // while 5 does not.
        if ((j.job_flags & 1) && !(j.job_flags & 4))
            info->flags |= SI_HAS_COVER;
    }
    DsaContactRecord c{};
    const std::string name = field(j.recip_name, sizeof j.recip_name);
    // The job holds one name, the contact two. The split is at the first space: "Anna Maria Berg"
    // gives "Anna" and "Maria Berg", and a name without a space goes whole into first_name.
    const std::size_t space = name.find(' ');
    CopyField(c.first_name, sizeof c.first_name, name.substr(0, space));
    if (space != std::string::npos)
        CopyField(c.last_name, sizeof c.last_name, name.substr(space + 1));
    std::memcpy(c.company, j.recip_company, sizeof c.company);
    std::memcpy(c.fax_number, j.recip_fax_no, sizeof c.fax_number);
    std::memcpy(c.phone_number, j.recip_phone_no, sizeof c.phone_number);
    std::memcpy(c.sub_address, j.sub_address, sizeof c.sub_address);
    c.use_prefix = j.value1319;
    c.delivery = 1;
    // Object id 0 marks a recipient that comes from no address book. The dialog therefore shows it
    // in the entry fields and not as a row of the recipient list.
    AddRecipient(info, 0, 0, &c);
    return true;
}

std::uint16_t get_send_info(SendInfo** out, std::uint32_t id, std::uint32_t flags,
                            std::uint32_t* colour, std::uint32_t* job_document) {
    *out = nullptr;
    SendInfo* info = NewSendInfo();
    if (!info) {
        ShowStatus(YSERR_NO_MEMORY);
        return YSERR_NO_MEMORY;
    }
    std::uint32_t document = 0;
    // Without a usable job the dialog must open as for a new fax, or it would prefill its fields
    // from an empty request.
    if ((flags & YS_RESEND) && !fill_from_job(info, id, &document))
        flags &= ~YS_RESEND;
    if (job_document)
        *job_document = document;
    CSendFaxDlg dialog(info, flags, colour ? *colour : 0, QApplication::activeWindow());
    if (!dialog.OnInitDialog()) {
        YSFreeSendInfo(info);
        return YSERR_NO_MEMORY;
    }
    // Must come before exec(), which does not return until the dialog has ended.
    RunDialogHook(&dialog);
    dialog.raise();
    dialog.activateWindow();
    // The request passes to the caller only when the dialog is accepted. On the other exits it is
    // freed here and *out stays null.
    if (dialog.exec() != QDialog::Accepted) {
        YSFreeSendInfo(info);
        return YSERR_CANCELLED;
    }
    *out = info;
    return YSERR_OK;
}

} // namespace

void RunDialogHook(QDialog* dialog) {
    // The hook is copied under the lock and run without it, so a hook may itself call on_dialog
    // without deadlock. The zero timer fires once exec() turns the event loop, and is dropped if
    // the dialog is destroyed first.
    std::function<void(QDialog*)> hook;
    {
        std::lock_guard lock(g_hooks_mu);
        hook = dialog_hook();
    }
    if (hook)
        QTimer::singleShot(0, dialog, [dialog, hook] { hook(dialog); });
}

// Empty unless a test sets it; recipient_menu then opens the real menu and waits for the user.
std::function<QAction*(QMenu*)>& menu_hook_for_tests() {
    static std::function<QAction*(QMenu*)> h;
    return h;
}
std::function<void(const std::string&)>& help_hook_for_tests() {
    static std::function<void(const std::string&)> h;
    return h;
}

} // namespace orvl::dispatchfax

using namespace orvl::dispatchfax;

std::uint16_t YSGetSendInfo(SendInfo** out, std::uint32_t id, std::uint32_t flags,
                            PNViewApi* /*viewer*/, std::uint32_t* colour,
                            std::uint32_t* job_document) {
    if (!out)
        return YSERR_INVALID_PARAMETER;
    *out = nullptr;
    // The cast fails both without an application object and with a plain QCoreApplication, neither
    // of which can show widgets.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return YSERR_NO_RESOURCES;
    // The dialog lives on the GUI thread; another thread waits for it.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        std::uint16_t result = YSERR_CANCELLED;
        // The calling thread sleeps until the lambda has run, which keeps the captured references
        // valid. On the GUI thread itself this connection type would deadlock, hence the thread
        // test above.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                result = orvl::osglue::guarded(
                    [&] { return get_send_info(out, id, flags, colour, job_document); },
                    [] { return std::uint16_t(YSERR_NO_MEMORY); });
            },
            Qt::BlockingQueuedConnection);
        return result;
    }
    return orvl::osglue::guarded(
        [&] { return get_send_info(out, id, flags, colour, job_document); },
        [] { return std::uint16_t(YSERR_NO_MEMORY); });
}

extern "C" std::uint32_t YSSend(std::uint32_t id, std::uint32_t flags) {
    SendInfo* info = nullptr;
    std::uint32_t colour = 1;
    std::uint32_t job_document = 0;
    const std::uint16_t got = YSGetSendInfo(&info, id, flags, nullptr, &colour, &job_document);
    if (got != YSERR_OK)
        return got;
    // For a new fax id is the document. For a resend it is a job, and fill_from_job has found what
    // to send. YS_NO_DOCUMENT overrides both with 0.
    std::uint32_t document = (flags & YS_NO_DOCUMENT) ? 0 : id;
    if (flags & YS_RESEND)
        document = (flags & YS_NO_DOCUMENT) ? 0 : job_document;
    const std::uint16_t result = YSDoSend(info, document, flags, nullptr);
    YSFreeSendInfo(info);
    return result;
}

// Sends a cover page alone, with no dialog. Null texts count as empty, and the memo text serves as
// subject too.
extern "C" void WebFaxMemo(const char* name, const char* fax_number, const char* memo) {
    orvl::osglue::guarded(
        [&] {
            SendInfo* info = NewSendInfo();
            if (!info)
                return;
            // Takes the first cover page in the list. When there is none, the request keeps the
            // cover_page_id it was created with.
            std::uint16_t cover = 0;
            if (DocCvPageGetID(0, &cover) == 0)
                info->cover_page_id = cover;
            DsaContactRecord c{};
            CopyField(c.first_name, sizeof c.first_name, name ? name : "");
            CopyField(c.fax_number, sizeof c.fax_number, fax_number ? fax_number : "");
            c.delivery = 1;
            c.use_prefix = 0;
            CopyField(info->subject, sizeof info->subject, memo ? memo : "");
            CopyField(info->memo, sizeof info->memo, memo ? memo : "");
            info->send_mode = 0;
            // A recipient that could not be added means nothing is sent, but the request is still
            // freed below.
            if (AddRecipient(info, 0, 0, &c))
                YSDoSend(info, 0, YS_NO_DOCUMENT, nullptr);
            YSFreeSendInfo(info);
        },
        [] {});
}

namespace orvl::dispatchfax::testhooks {
// An empty function removes the hook. A dialog already opened keeps the copy it took.
void on_dialog(std::function<void(QDialog*)> h) {
    std::lock_guard lock(orvl::dispatchfax::g_hooks_mu);
    orvl::dispatchfax::dialog_hook() = std::move(h);
}
void on_menu(std::function<QAction*(QMenu*)> h) {
    orvl::dispatchfax::menu_hook_for_tests() = std::move(h);
}
void on_help(std::function<void(const std::string&)> h) {
    orvl::dispatchfax::help_hook_for_tests() = std::move(h);
}
} // namespace orvl::dispatchfax::testhooks
