// The Save As dialog (134) of documents opened editable: the name of the
// copy that an editor's Save As writes, in the document's own folder.
#include "internal.h"

#include "dsa/dsa.h"
#include "launcher/isrviewerlauncher.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

using orvl::viewgate::Ask;

namespace {

// Strips leading blanks and tabs but leaves trailing ones: "  a " becomes "a ". Text made up of
// blanks alone becomes empty, which the caller treats as no name.
QString Trimmed(const QString& s) {
    int i = 0;
    while (i < s.size() && (s[i] == QLatin1Char(' ') || s[i] == QLatin1Char('\t')))
        ++i;
    return s.mid(i);
}

// The dialog; false on Cancel.
bool AskName(IsrViewerLauncher* launcher, const QString& current, QString* name) {
    QDialog d;
    d.setObjectName(QStringLiteral("134"));
    d.setWindowTitle(QCoreApplication::translate("viewgate", "Save Document As"));
    // The layout belongs to the dialog on the stack and hands it the widgets added below, so they
    // are deleted with it.
    auto* form = new QFormLayout(&d);
    auto* old_name = new QLineEdit(current);
    old_name->setObjectName(QStringLiteral("1009"));
    old_name->setReadOnly(true);
    auto* new_name = new QLineEdit;
    new_name->setObjectName(QStringLiteral("1008"));
    // The limit counts QString characters, so the UTF-8 form passed on later can be longer than 47
    // bytes.
    new_name->setMaxLength(47);
    form->addRow(QCoreApplication::translate("viewgate", "Current name:"), old_name);
    form->addRow(QCoreApplication::translate("viewgate", "&New name:"), new_name);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    form->addRow(buttons);
    if (orvl::viewgate::RunDialog(d, launcher) != QDialog::Accepted)
        return false;
    *name = new_name->text();
    return true;
}

} // namespace

// Reports the outcome through target_id: 0 for no target, document_id itself for saving over the
// original, or the id of a fresh duplicate. The name dialog comes back until a name is settled,
// the user cancels or a call fails.
void PNViewEventPolicy::ChooseSaveAsTarget(int32_t document_id, const char* current_name,
                                           void* data, int32_t* target_id) {
    // Cleared first, so that each early return below means no target.
    if (target_id)
        *target_id = 0;
    if (!target_id || document_id <= 0)
        return;
    auto* launcher = static_cast<IsrViewerLauncher*>(data);
    uint32_t folder = 0;
    if (DsaGetParent(uint32_t(document_id), &folder) != 0) {
        Ask(launcher, 21, {}, QMessageBox::Ok);
        return;
    }
    const QString current = QString::fromUtf8(current_name ? current_name : "");
    for (;;) {
        QString typed;
        if (!AskName(launcher, current, &typed))
            return;
        const QString name = Trimmed(typed);
        if (name.isEmpty()) {
            if (Ask(launcher, 11, {}, QMessageBox::Retry | QMessageBox::Cancel) ==
                QMessageBox::Cancel)
                return;
            continue;
        }
        // Tested before the folder is searched, so the document's own name leads to question 25
        // and not to the replace question. Case is ignored: "REPORT" matches "Report".
        if (name.compare(current, Qt::CaseInsensitive) == 0) {
            if (Ask(launcher, 25, {}, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
                *target_id = document_id;
                return;
            }
            continue;
        }
        const QByteArray utf8 = name.toUtf8();
        uint32_t found = 0;
        // A failed lookup counts as a free name; replace then stays 0 and the duplication call
        // decides.
        if (DsaCheckDocNameExistance(folder, utf8.constData(), &found) != 0)
            found = 0;
        uint32_t replace = 0;
        if (found) {
            // The name is put in by text substitution, not as a printf argument, so percent signs
            // in it do no harm.
            const QString text = orvl::viewgate::Text(18).replace(QLatin1String("%s"), name);
            if (Ask(launcher, 18, {}, QMessageBox::Yes | QMessageBox::No, text) != QMessageBox::Yes)
                continue;
            replace = 1;
        }
        uint32_t copy = 0;
        // Success needs both a zero status and a nonzero copy id.
        if (DsaDuplicateDocument(uint32_t(document_id), folder, utf8.constData(), replace, &copy) !=
                0 ||
            !copy) {
            *target_id = 0;
            Ask(launcher, 21, {}, QMessageBox::Ok);
            return;
        }
        *target_id = int32_t(copy);
        return;
    }
}
