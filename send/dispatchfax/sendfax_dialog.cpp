// YSSend: the Send Fax dialog (here one recipient typed in) and the send.
#include "dispatchfax/dispatchfax.h"

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "osglue/boundary.h"
#include "osglue/profile.h"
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

std::function<void(QDialog*)>& dialog_hook() {
    static std::function<void(QDialog*)> h;
    return h;
}

QString tr(const char* text) {
    return QCoreApplication::translate("dispatchfax", text);
}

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
    if (dialog_hook())
        QTimer::singleShot(0, &dialog, [&dialog] { dialog_hook()(&dialog); });
    if (dialog.exec() != QDialog::Accepted || number->text().trimmed().isEmpty())
        return false;
    copy_field(r.recip_name, sizeof r.recip_name, name->text().trimmed());
    copy_field(r.recip_fax_no, sizeof r.recip_fax_no, number->text().trimmed());
    return true;
}

} // namespace

extern "C" std::uint32_t YSSend(std::uint32_t id, std::uint32_t flags) {
    return orvl::osglue::guarded(
        [&]() -> std::uint32_t {
            DsaFaxJobRecord r{};
            std::uint32_t document = 0;
            bool resent_cover = false;
            if (flags & YS_RESEND) {
                std::uint32_t type = 0;
                DsaFaxJobRecord old{};
                if (DsaGetJobInfo(id, &type, &old) == 0 &&
                    (type == DSA_JOB_FAX || type == DSA_JOB_FAX_2)) {
                    r = old;
                    // The job's pages: its document while it is still there, else
                    // the job itself, which holds them once the scheduler took them.
                    if (!(flags & YS_NO_DOCUMENT)) {
                        std::uint16_t pages = 0;
                        std::uint32_t size = 0;
                        document = old.source_documents[1];
                        if (!document || DsaGetDocStats(document, &pages, &size) != 0) {
                            document = id;
                            resent_cover = old.source_documents[0] != 0;
                        }
                    }
                } else {
                    flags &= ~YS_RESEND;
                }
            } else if (!(flags & YS_NO_DOCUMENT)) {
                document = id;
            }
            if (!ask_recipient(r))
                return YSERR_CANCELLED;

            // The request the Send Fax dialog fills: one typed-in recipient, the
            // sender from the current user's record.
            SendInfo* info = orvl::dispatchfax::NewSendInfo();
            if (!info)
                return YSERR_NO_MEMORY;
            DsaContactRecord contact{};
            std::memcpy(contact.last_name, r.recip_name, sizeof r.recip_name);
            std::memcpy(contact.company, r.recip_company, sizeof contact.company);
            std::memcpy(contact.fax_number, r.recip_fax_no, sizeof contact.fax_number);
            std::memcpy(contact.phone_number, r.recip_phone_no, sizeof contact.phone_number);
            std::memcpy(contact.sub_address, r.sub_address, sizeof contact.sub_address);
            contact.use_prefix = r.value1319;
            contact.delivery = 1;
            std::memcpy(info->sender_name, r.sender_name, sizeof info->sender_name);
            std::memcpy(info->sender_company, r.sender_company, sizeof info->sender_company);
            std::memcpy(info->sender_phone, r.sender_phone_no, sizeof info->sender_phone);
            std::memcpy(info->memo, r.fax_memo, sizeof info->memo);
            std::memcpy(info->subject, r.comments, sizeof info->subject);
            if (resent_cover)
                info->flags |= SI_HAS_COVER;
            // A memo goes on the last chosen cover page, when there is one.
            if (!document) {
                std::uint16_t count = 0, cover = 0;
                const int position = ReadProfileInt("Cover Sheet", "Curr Cover", 0);
                if (DocCvPageGetCount(&count) == 0 && count > 0 &&
                    DocCvPageGetID(std::uint16_t(position < count ? position : 0), &cover) == 0)
                    info->cover_page_id = cover;
            }
            if (!info->sender_name[0]) {
                char user[48] = {};
                std::uint32_t user_id = 0;
                if (DsaGetCurrentUserInfo(user, &user_id) == 0)
                    std::memcpy(info->sender_name, user, sizeof info->sender_name);
            }
            std::uint32_t result = YSERR_NO_MEMORY;
            if (orvl::dispatchfax::AddRecipient(info, 0, 0, &contact))
                result = YSDoSend(info, document, 0, nullptr);
            YSFreeSendInfo(info);
            return result;
        },
        [] { return std::uint32_t(YSERR_NO_MEMORY); });
}

namespace orvl::dispatchfax::testhooks {
void on_dialog(std::function<void(QDialog*)> h) {
    dialog_hook() = std::move(h);
}
} // namespace orvl::dispatchfax::testhooks
