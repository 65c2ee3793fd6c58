// Send Fax of one recipient: a small dialog and one fax job filed through
// the client API.
#include "dispatchfax/dispatchfax.h"

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "pageops/pageops.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstring>

namespace {

// Collects one recipient and files one fax job. YSSend prepares a zeroed job record, filling it
// from an earlier job for a resend, and settles which document to send, with 0 meaning none.
// ask_recipient then shows the record's name and number for editing and writes them back. Only
// after that is the document copied and the job created, so cancelling leaves nothing behind on
// the server. The dialog hook is the one piece of shared state.
enum : std::uint32_t { YS_MEMO = 1, YS_RESEND = 4, YS_DOCUMENT = 8 };
constexpr std::uint32_t kFailed = 1;
constexpr std::uint32_t kCancelled = 2;
// Required action of a job to be sent.
constexpr std::uint32_t kActionSend = 0;

// Holds an empty function until on_dialog sets one, and ask_recipient tests for that before
// scheduling the call.
std::function<void(QDialog*)>& dialog_hook() {
    static std::function<void(QDialog*)> h;
    return h;
}

QString tr(const char* text) {
    return QCoreApplication::translate("dispatchfax", text);
}

// Cuts to size - 1 bytes, so a 10-byte field takes at most 9 and the memset leaves a terminating
// zero. The edit fields' limits count characters, which can need several UTF-8 bytes each, so this
// cut is what bounds the copy.
void copy_field(char* out, size_t size, const QString& text) {
    const QByteArray b = text.toUtf8().left(int(size) - 1);
    std::memset(out, 0, size);
    std::memcpy(out, b.constData(), size_t(b.size()));
}

// The recipient dialog; false when cancelled or left without a fax number.
bool ask_recipient(DsaFaxJobRecord& r) {
    QDialog dialog;
    dialog.setObjectName("YSSend");
    dialog.setWindowTitle(tr("Send Fax"));
    auto* form = new QFormLayout(&dialog);
    auto* name = new QLineEdit(QString::fromUtf8(r.recip_name), &dialog);
    name->setObjectName("1304");
    name->setMaxLength(int(sizeof r.recip_name) - 1);
    auto* number = new QLineEdit(QString::fromUtf8(r.recip_fax_no), &dialog);
    number->setObjectName("1300");
    number->setMaxLength(int(sizeof r.recip_fax_no) - 1);
    form->addRow(tr("&Name:"), name);
    form->addRow(tr("&Fax number:"), number);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // Queued before exec because exec blocks; the zero timer fires from the dialog's own event
    // loop.
    if (dialog_hook())
        QTimer::singleShot(0, &dialog, [&dialog] { dialog_hook()(&dialog); });
    // Only the number is required, an empty name passes. On false the record keeps its earlier
    // contents.
    if (dialog.exec() != QDialog::Accepted || number->text().trimmed().isEmpty())
        return false;
    copy_field(r.recip_name, sizeof r.recip_name, name->text().trimmed());
    copy_field(r.recip_fax_no, sizeof r.recip_fax_no, number->text().trimmed());
    return true;
}

} // namespace

extern "C" std::uint32_t YSSend(std::uint32_t id, std::uint32_t flags) {
    DsaFaxJobRecord r{};
    std::uint32_t document = 0;
    if (flags & YS_RESEND) {
        std::uint32_t type = 0;
        DsaFaxJobRecord old{};
        // When the lookup fails or the job is not a fax, the record stays zeroed and the dialog
        // opens with empty fields.
        if (DsaGetJobInfo(id, &type, &old) == 0 && (type == DSA_JOB_FAX || type == DSA_JOB_FAX_2)) {
            std::memcpy(r.recip_name, old.recip_name, sizeof r.recip_name);
            std::memcpy(r.recip_company, old.recip_company, sizeof r.recip_company);
            std::memcpy(r.recip_fax_no, old.recip_fax_no, sizeof r.recip_fax_no);
            std::memcpy(r.recip_phone_no, old.recip_phone_no, sizeof r.recip_phone_no);
            std::memcpy(r.sender_name, old.sender_name, sizeof r.sender_name);
            std::memcpy(r.sender_company, old.sender_company, sizeof r.sender_company);
            std::memcpy(r.sender_phone_no, old.sender_phone_no, sizeof r.sender_phone_no);
            std::memcpy(r.comments, old.comments, sizeof r.comments);
            std::memcpy(r.fax_memo, old.fax_memo, sizeof r.fax_memo);
            std::memcpy(r.sub_address, old.sub_address, sizeof r.sub_address);
            r.value1319 = old.value1319;
            // Flags 4 take over the old job's document; flags 5 (resend plus memo) leave document
            // at 0, so no copy is made.
            if (!(flags & YS_MEMO))
                document = old.source_documents[1];
        } else {
            flags &= ~YS_RESEND;
        }
    } else if (!(flags & YS_MEMO)) {
        // Without the resend and memo flags, id is itself the document to send.
        document = id;
    }
    if (!ask_recipient(r))
        return kCancelled;

    // The job sends a copy in the shared Out Box, which the server deletes
    // once the job took its pages; the user's own document stays.
    if (document) {
        const std::uint32_t outbox = NF_GetOutboxId();
        char user[48] = {};
        std::uint32_t user_id = 0;
        std::uint32_t copy = 0;
        // The tests run in order and stop at the first failure, so the copy is attempted only with
        // a valid Out Box and user id. No job exists yet at this point.
        if (outbox == 0 || DsaGetCurrentUserInfo(user, &user_id) != 0 ||
            DsaCopyDocument(document, user_id, outbox, 0, &copy) != 0 || copy == 0)
            return kFailed;
        r.source_documents[1] = copy;
    }
    std::uint32_t job = 0;
    if (DsaCreateFaxJobEx(&r, &job, kActionSend) != 0) {
        // No job refers to the copy after a failed create, so it has to be deleted here or it
        // would stay in the Out Box.
        if (r.source_documents[1])
            DsaDeleteDocument(r.source_documents[1]);
        return kFailed;
    }
    return 0;
}

namespace orvl::dispatchfax::testhooks {
void on_dialog(std::function<void(QDialog*)> h) {
    dialog_hook() = std::move(h);
}
} // namespace orvl::dispatchfax::testhooks
