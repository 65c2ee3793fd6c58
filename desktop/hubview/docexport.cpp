// Export of a document: the save dialog, the compound document written to
// a private temporary file, converted and copied out page by page.
#include "hubview/docexport.h"

#include "hubview/docactions.h"
#include "hubview/msgbox.h"
#include "hubview/strings.h"

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "instance/instance.h"

#include <QApplication>
#include <QFileDialog>

#include <unistd.h>

namespace orvl::hubview {

namespace {

std::function<std::pair<QString, int>()>& export_dialog() {
    static std::function<std::pair<QString, int>()> h;
    return h;
}

// Annotation data of a document (data kind 256).
constexpr std::uint32_t kAnnotationData = 256;

} // namespace

int ExportFormatOfFilter(int filter) {
    return filter >= 1 && filter <= 5 ? filter : 0;
}

bool ExportDocument(QWidget* owner, std::uint32_t id) {
    QString path;
    int filter = 5;
    if (export_dialog()) {
        std::tie(path, filter) = export_dialog()();
    } else {
        QFileDialog dialog(owner, HvString(IDS_EXPORT_TITLE));
        dialog.setObjectName(QString::number(IDS_EXPORT_TITLE));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("tif");
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        QStringList named;
        const QStringList parts = HvString(IDS_IMPORT_FILTER).split('|');
        for (int i = 0; i + 1 < parts.size(); i += 2)
            if (!parts[i].isEmpty())
                named << parts[i];
        dialog.setNameFilters(named);
        if (named.size() > 4)
            dialog.selectNameFilter(named[4]); // TIFF
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return true;
        path = dialog.selectedFiles().first();
        filter = int(named.indexOf(dialog.selectedNameFilter())) + 1;
    }
    if (path.isEmpty())
        return true;
    const int format = ExportFormatOfFilter(filter);
    // A document without pages (deleted meanwhile: the server still opens
    // its id) has nothing to export.
    std::uint16_t pages = 0;
    DsaDocHandle* doc = nullptr;
    if (DsaOpenDocument(id, &doc, nullptr) == 0) {
        if (DsaGetOpenDocStats(doc, &pages, nullptr) != 0)
            pages = 0;
        DsaClose(doc);
    }
    if (pages == 0) {
        HvMessage(owner, IDS_EXPORT_ERROR, BoxIcon::None);
        return false;
    }

    // The temporary compound document lives in the instance's private
    // temporary folder, made with an unguessable name.
    const std::string dir = orvl::instance::path(orvl::instance::Folder::Tmp);
    if (dir.empty()) {
        HvMessage(owner, IDS_EXPORT_ERROR, BoxIcon::None);
        return false;
    }
    std::string tmp = dir + "/qcdXXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0) {
        HvMessage(owner, IDS_EXPORT_ERROR, BoxIcon::None);
        return false;
    }
    close(fd);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::uint32_t annotated = 0;
    const bool burn = DsaIsRawAvailable(id, kAnnotationData, &annotated) == 0 && annotated != 0;
    bool ok = burn ? BurnInDocument(id, tmp.c_str()) == 0 : DsaExportQCD(id, tmp.c_str()) == 0;
    // The pages are stored as TIFF: TIFF and All Files keep them as they are;
    // the other formats are converted.
    if (format >= 1 && format <= 4)
        ok = ok && DsaLocalQCDConvertFormat(tmp.c_str(), std::uint32_t(format)) == 0;
    ok = ok && DsaLocalQCDCopyToFiles(tmp.c_str(), path.toUtf8().constData()) == 0;
    DsaLocalQCDDelete(tmp.c_str());
    unlink(tmp.c_str());
    QApplication::restoreOverrideCursor();
    if (!ok)
        HvMessage(owner, IDS_EXPORT_ERROR, BoxIcon::None);
    return ok;
}

namespace testhooks {
void on_export_dialog(std::function<std::pair<QString, int>()> pick) {
    export_dialog() = std::move(pick);
}
} // namespace testhooks

} // namespace orvl::hubview
