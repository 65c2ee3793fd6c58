// The cover-page designer: PNFullApi::PopCVPDesigner, the designer's event
// handler, opening cover pages in it, the title of a new cover page
// (dialog 130), the choice of a cover page (dialog 131) and bringing images
// to the device's fax format.
#include "internal.h"

#include "dochandles/coverhandles.h"
#include "dochandles/isrhandlecommon.h"
#include "kitbridge/csimage.h"
#include "kitbridge/cskitinterface.h"
#include "launcher/isrformdoclaunch.h"
#include "launcher/isrviewdoclaunch.h"
#include "launcher/isrviewerlauncher.h"
#include "osglue/profile.h"
#include "pageops/pageops.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <sys/stat.h>

using IL = IsrLaunchDefs;
using orvl::viewgate::Ask;
using orvl::viewgate::Text;

namespace {

// Turns a user's choice into a cover page open in the designer. Events without a document arrive
// in DesignerEventHandler and go on to DesignerAppEvent, which picks a stored page or prepares a
// TIFF, wraps it in a handle and a save target, and passes both to OpenInDesigner. The target
// carries two callbacks: VerifyCoverPageImage checks and converts the image, and AskCoverPageTitle
// obtains a title. Import and verification share one pair of steps, CheckImageAgainstFaxFormat to
// find what must change and ConvertImageToFaxFormat to write the result.
constexpr uint32_t kPageCodecFax = 5;

// Ids for pages not yet in the list. The counter is incremented before use, so the first is 65536,
// beyond what the list's 16-bit ids can hold; the two kinds cannot collide.
std::atomic<int32_t> g_next_temp_id{65535};

// Gives 0 to below - 1, so below must be greater than 0. The generator is static and seeded once,
// on the first call.
int Random(int below) {
    static std::mt19937 gen{std::random_device{}()};
    return int(gen() % unsigned(below));
}

// True for a directory as well, unlike IsFile. stat follows symbolic links, so a dangling link
// does not count as existing.
bool Exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

bool IsFile(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A null launcher or a launcher without a title gives an empty caption.
QString Caption(IsrViewerLauncher* l) {
    return QString::fromUtf8(l && l->GetViewerTitle() ? l->GetViewerTitle() : "");
}

// Strips leading blanks and tabs only; trailing ones stay part of the title.
QString Trimmed(const QString& s) {
    int i = 0;
    while (i < s.size() && (s[i] == QLatin1Char(' ') || s[i] == QLatin1Char('\t')))
        ++i;
    return s.mid(i);
}

// The names of the cover-page list, in list order, with their ids.
std::vector<std::pair<uint16_t, QString>> CoverPages() {
    std::vector<std::pair<uint16_t, QString>> out;
    uint16_t count = 0;
    if (DocCvPageGetCount(&count) != 0)
        return out;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t id = 0;
        DocCvPageInfo info{};
        if (DocCvPageGetID(i, &id) == 0 && DocCvPageGetInfo(id, &info) == 0)
            out.emplace_back(
                id, QString::fromUtf8(info.name, int(strnlen(info.name, sizeof info.name))));
        else
            out.emplace_back(0, Text(35).replace(QLatin1String("%d"), QString::number(i)));
    }
    return out;
}

// "Select Title" (131): the id chosen, 0 on Cancel.
uint16_t SelectCoverPage(IsrViewerLauncher* launcher) {
    const auto pages = CoverPages();
    QDialog d;
    d.setObjectName(QStringLiteral("131"));
    d.setWindowTitle(QCoreApplication::translate("viewgate", "Select Title"));
    auto* box = new QVBoxLayout(&d);
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("1002"));
    for (const auto& p : pages)
        list->addItem(p.second);
    if (!pages.empty())
        list->setCurrentRow(0);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &d, &QDialog::accept);
    box->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    box->addWidget(buttons);
    if (orvl::viewgate::RunDialog(d, launcher) != QDialog::Accepted)
        return 0;
    const int row = list->currentRow();
    // currentRow is -1 when nothing is selected, hence the check before indexing.
    return row >= 0 && size_t(row) < pages.size() ? pages[size_t(row)].first : 0;
}

// Qt's filter text of string 17's "name|pattern|" pairs.
QString FileFilters() {
    const QStringList parts = QCoreApplication::translate(
                                  "viewgate", "TIFF (*.tif)|*.tif|Bitmap (*.bmp)|*.bmp|Flash Pix "
                                              "(*.fpx)|*.fpx|JPEG (*.jpg)|*.jpg|PCX (*.pcx)|*.pcx|"
                                              "All Files (*.*)|*||")
                                  .split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty())
            filters << parts[i];
    return filters.join(QStringLiteral(";;"));
}

// A status that maps to no message, such as OK_STATUS, shows nothing.
void ShowStatus(IsrViewerLauncher* l, IsrDefs::ISTAT st) {
    int id = 0;
    if (PNViewEventPolicy::StatusToMessageId(st, IL::LVT_CVP_DESIGNER, &id))
        Ask(l, id, Caption(l), QMessageBox::Ok);
}

} // namespace

// Returns 1 when the image must change and fills params with just the values that differ;
// ConvertImageToFaxFormat reads a 0 resolution or width there as "keep". The height plays no part.
// If DocXConvertDocRes fails the result is 0, the same as for an image that fits.
int PNFullApi::CheckImageAgainstFaxFormat(uint32_t width, uint32_t, uint32_t x_res, uint32_t y_res,
                                          CVPConvertParams* params) {
    if (!params)
        return 0;
    *params = CVPConvertParams{};
    uint32_t fx = 0, fy = 0, line = 0, change = 0;
    if (DocXConvertDocRes(x_res, y_res, &fx, &fy, &line, &change) != 0)
        return 0;
    bool changed = false;
    // A line width of 0 means there is no width to enforce.
    if (line && line != width) {
        params->new_width = line;
        changed = true;
    }
    // Resolutions are compared only when the change flag is set, whereas the width above is
    // compared regardless of it.
    if (change) {
        if (fx && fx != x_res) {
            params->new_x_res = fx;
            changed = true;
        }
        if (fy && fy != y_res) {
            params->new_y_res = fy;
            changed = true;
        }
    }
    return changed ? 1 : 0;
}

// Works in up to three steps: scale, reduce to class 0, save. The caller's image is altered in
// memory, since its resolution is overwritten and, when no scaled copy exists, kit.Convert gets
// the image itself. flags selects the steps; with neither flag set the image is just saved.
IsrDefs::ISTAT PNFullApi::ConvertImageToFaxFormat(const char* output, CSImage* image,
                                                  const CVPConvertParams& params, int flags) {
    if (!output || !image)
        return IsrDefs::PARAMETER_ERROR;
    CSKitInterface kit;
    CSImage* scaled = nullptr;
    CSImage* work = image;
    if (flags & CVT_SIZE) {
        const uint64_t old_x = image->GetXResolution(), old_y = image->GetYResolution();
        const uint64_t w = image->GetWidth(), h = image->GetHeight();
        const uint64_t nx = params.new_x_res ? params.new_x_res : old_x;
        const uint64_t ny = params.new_y_res ? params.new_y_res : old_y;
        // These values end up as divisors or factors in the height formula below, so a zero is
        // refused before the image is touched.
        if (!w || !h || !old_x || !old_y || !nx || !ny)
            return IsrDefs::PARAMETER_ERROR;
        image->SetXResolution(uint32_t(nx));
        image->SetYResolution(uint32_t(ny));
        if (params.new_width) {
            // In 64 bits: height x new vres x new width x old hres over
            // width x new hres x old vres.
            uint64_t nh = params.new_height;
            // Keeps the picture's proportions when the two resolutions change differently. A 1000
            // x 1000 image at 100 x 100, brought to width 2000 at 200 x 100, gets height (1000 *
            // 100 * 2000 * 100) / (1000 * 200 * 100) = 1000. The division rounds down.
            if (!nh)
                nh = (h * ny * params.new_width * old_x) / (w * nx * old_y);
            // Scale takes 16-bit sizes, and a larger value would be cut off silently by the casts.
            if (!nh || nh > 0xFFFF || params.new_width > 0xFFFF)
                return IsrDefs::PARAMETER_ERROR;
            const IsrDefs::ISTAT st =
                kit.Scale(image, nullptr, &scaled, uint16_t(params.new_width), uint16_t(nh), 0);
            if (st != IsrDefs::OK_STATUS || !scaled)
                return st != IsrDefs::OK_STATUS ? st : IsrDefs::INTERNAL_ERROR;
            // The resolution is set on the scaled copy as well, since that is the image saved from
            // here on.
            scaled->SetXResolution(uint32_t(nx));
            scaled->SetYResolution(uint32_t(ny));
            work = scaled;
        }
    }
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    if ((flags & CVT_BILEVEL) && work->GetClass() != 0)
        st = kit.Convert(work, 0);
    if (st == IsrDefs::OK_STATUS)
        st = work->SaveTiffToPagecodecFormat(output, kPageCodecFax);
    // Reached after a failed conversion or save too, so the scaled copy is released in those cases
    // as well.
    if (scaled)
        kit.ReleaseImg(&scaled);
    return st;
}

// Repeats the dialog until the title is new or the user cancels. An empty buffer on return means
// cancelled. With a length of 1 or less there is no room for a character and its terminator, and
// the buffer is left untouched.
void PNFullApi::AskCoverPageTitle(char* buffer, int32_t length, void* data) {
    if (!buffer || length <= 1)
        return;
    buffer[0] = 0;
    auto* launcher = static_cast<IsrViewerLauncher*>(data);
    for (;;) {
        // Read again on each round, so the names shown and compared are current.
        const auto pages = CoverPages();
        QDialog d;
        d.setObjectName(QStringLiteral("130"));
        d.setWindowTitle(QCoreApplication::translate("viewgate", "Enter Title for New Cover Page"));
        auto* box = new QVBoxLayout(&d);
        auto* list = new QListWidget;
        list->setObjectName(QStringLiteral("1001"));
        for (const auto& p : pages)
            list->addItem(p.second);
        auto* title = new QLineEdit;
        title->setObjectName(QStringLiteral("1000"));
        title->setMaxLength(28);
        box->addWidget(list);
        box->addWidget(title);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
        box->addWidget(buttons);
        if (orvl::viewgate::RunDialog(d, launcher) != QDialog::Accepted)
            return;
        const QString name = Trimmed(title->text());
        if (name.isEmpty()) {
            if (Ask(launcher, 11, Caption(launcher), QMessageBox::Retry | QMessageBox::Cancel) ==
                QMessageBox::Cancel)
                return;
            continue;
        }
        const QByteArray utf8 = name.toUtf8();
        // The title field limits characters, while the buffer limits bytes; a title in UTF-8 can
        // take several bytes per character. One byte is kept for the terminator.
        const size_t n = std::min<size_t>(size_t(utf8.size()), size_t(length) - 1);
        std::memcpy(buffer, utf8.constData(), n);
        buffer[n] = 0;
        bool taken = false;
        // Compares what was stored, not what was typed. With length 5, "Cover2" is stored as
        // "Cove", and it is "Cove" that must not exist yet.
        for (const auto& p : pages)
            taken = taken || p.second == QString::fromUtf8(buffer);
        if (!taken)
            return;
        if (Ask(launcher, 12, Caption(launcher), QMessageBox::Retry | QMessageBox::Cancel) ==
            QMessageBox::Cancel) {
            buffer[0] = 0;
            return;
        }
        // Cancelling the next dialog returns at once, so the refused title must not be left in the
        // buffer.
        buffer[0] = 0;
    }
}

// Returns 0 when no change is needed or the conversion succeeded, and the CVT_ flags still
// outstanding when the user declined or the conversion failed. The image is replaced in place, so
// the caller finds the result under the path it passed in.
int PNFullApi::VerifyCoverPageImage(const char* image_path, void* data) {
    if (!image_path)
        return IsrDefs::PARAMETER_ERROR;
    auto* launcher = static_cast<IsrViewerLauncher*>(data);
    const std::string path = image_path;
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    // A dot counts as the start of an extension only after the last slash: "/a/b.tif" has the stem
    // "/a/b", but "/a.d/b" is its own stem.
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? path.substr(0, dot)
                                 : path;
    std::string image = path, aside;
    // A file without the .tif extension is renamed for the duration of the check: "/a/b.fpx"
    // becomes something like "/a/b4711.tif". From here on, every way out has to pass the step at
    // the end that restores the name.
    if (path != stem + ".tif") {
        aside = stem + std::to_string(Random(1000000)) + ".tif";
        std::remove(aside.c_str());
        if (std::rename(path.c_str(), aside.c_str()) != 0) {
            Ask(launcher, 23, Caption(launcher), QMessageBox::Ok);
            return IsrDefs::PARAMETER_ERROR;
        }
        image = aside;
    }
    int result = 0;
    CVPConvertParams params;
    {
        // The inner block ends the life of kit_image before the file is given back its own name.
        CSImage kit_image;
        if (kit_image.Load(image.c_str(), 0, 1) == IsrDefs::OK_STATUS) {
            if (kit_image.GetClass() != 0)
                result |= CVT_BILEVEL;
            if (CheckImageAgainstFaxFormat(kit_image.GetWidth(), kit_image.GetHeight(),
                                           kit_image.GetXResolution(), kit_image.GetYResolution(),
                                           &params))
                result |= CVT_SIZE;
        }
        if (result) {
            if (Ask(launcher, 24, Caption(launcher), QMessageBox::Yes | QMessageBox::No) ==
                QMessageBox::Yes) {
                // The conversion writes a separate file next to the image, and the image is
                // replaced by a rename only once that file is complete. After a failure the image
                // still has its former content.
                const std::string converted = stem + "_1.tif";
                std::remove(converted.c_str());
                PNViewEventPolicy::SetBusy(3, 1, launcher);
                const IsrDefs::ISTAT st =
                    ConvertImageToFaxFormat(converted.c_str(), &kit_image, params, result);
                PNViewEventPolicy::SetBusy(3, 0, launcher);
                if (st == IsrDefs::OK_STATUS &&
                    std::rename(converted.c_str(), image.c_str()) == 0) {
                    Ask(launcher, 30, Caption(launcher), QMessageBox::Ok);
                    result = 0;
                } else {
                    std::remove(converted.c_str());
                }
            } else {
                Ask(launcher, 29, Caption(launcher), QMessageBox::Ok);
            }
        }
    }
    if (!aside.empty()) {
        std::remove(path.c_str());
        std::rename(aside.c_str(), path.c_str());
    }
    return result;
}

// Shows a page that is already open instead of opening it twice; otherwise launches a new
// document. id carries the message to show: 1 stands for a missing handle or page, 0 means the
// message is still to be derived from st.
void PNFullApi::OpenInDesigner(IsrViewerLauncher* launcher, IsrHostDocHandle* handle,
                               IsrHostDocModify* target) {
    int id = 1;
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    if (handle && handle->Exists()) {
        IsrViewDocLaunch* shown = nullptr;
        if (launcher->GetByDocId(long(handle->GetDocId()), &shown, 0) == IsrDefs::OK_STATUS &&
            shown) {
            launcher->InsureViewerIsDisplayed();
            shown->Show(1);
            return;
        }
        IsrViewDocLaunch* doc = nullptr;
        st = launcher->AddNew(&doc, IL::LDT_CVP, 1, nullptr, 0);
        if (st == IsrDefs::OK_STATUS)
            st = doc->Launch(IL::SM_SYNCH, handle, target, 0, nullptr, nullptr, 1, 1);
        if (st == IsrDefs::OK_STATUS)
            return;
        // AddNew may have succeeded before Launch failed, so the unfinished document is closed.
        if (doc)
            launcher->Close(doc, 1);
        // If the user ended the designer during the launch, no error message follows.
        if (launcher->TerminatedByUser())
            return;
        id = 0;
    }
    // Lack of memory takes precedence over the other causes. Otherwise a launch failure is
    // translated from st, for example to 26 for a status without an entry of its own, while id 1
    // stays as it is.
    if (!IsrViewerLauncher::InsureAvailableMemory(200UL))
        id = 32;
    else if (id == 0 && !PNViewEventPolicy::StatusToMessageId(st, IL::LVT_CVP_DESIGNER, &id))
        return;
    Ask(launcher, id, Caption(launcher), QMessageBox::Ok);
}

// Returns 1 on every path, including Cancel and errors, because the event has been dealt with and
// the messages have been shown here.
int PNFullApi::DesignerAppEvent(IL::VIEWER_EVENT event) {
    IsrViewerLauncher* l = designer_;
    if (event == IL::VE_OPEN) {
        const uint16_t id = SelectCoverPage(l);
        if (!id)
            return 1;
        KELExistingCoverPageHandle handle(id);
        KELCoverPageModify target(id, &PNFullApi::VerifyCoverPageImage, l,
                                  &PNFullApi::AskCoverPageTitle, l);
        OpenInDesigner(l, &handle, &target);
        return 1;
    }
    std::string image;
    // New starts from the default TIFF if that is a regular file. Without one, image stays empty
    // and New continues with the file chooser, just like Import.
    if (event == IL::VE_NEW) {
        char tif[512] = {};
        if (DocCvPageGetDefaultTif(tif, sizeof tif) == 0 && tif[0] && IsFile(tif)) {
            image = tif;
        }
    }
    std::string made, display;
    if (image.empty()) {
        char folder[512] = {};
        ReadProfileStr("Common", "Cover Page Import path", folder, sizeof folder, "");
        QFileDialog chooser(nullptr, Text(9), QString::fromUtf8(folder), FileFilters());
        chooser.setObjectName(QStringLiteral("viewgate_import"));
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        chooser.setOption(QFileDialog::ReadOnly);
        chooser.setFileMode(QFileDialog::ExistingFile);
        chooser.setAcceptMode(QFileDialog::AcceptOpen);
        if (orvl::viewgate::RunDialog(chooser, l) != QDialog::Accepted ||
            chooser.selectedFiles().isEmpty())
            return 1;
        const QFileInfo chosen(chooser.selectedFiles().front());
        const std::string dir = chosen.absolutePath().toStdString() + "/";
        // The folder is remembered as soon as a file is chosen, even if loading that file fails.
        WrtProfileString("Common", "Cover Page Import path", dir.c_str());
        CSImage kit_image;
        IsrDefs::ISTAT st = kit_image.Load(chosen.absoluteFilePath().toUtf8().constData(), 0, 1);
        char tmp[512] = {};
        if (st == IsrDefs::OK_STATUS &&
            IsrHandleCommon::GetExistingTmpPath(tmp, sizeof tmp) != IsrDefs::OK_STATUS)
            st = IsrDefs::INTERNAL_ERROR;
        if (st != IsrDefs::OK_STATUS) {
            // With little memory left, the load error is reported as a memory problem instead.
            if (!IsrViewerLauncher::InsureAvailableMemory(1000UL))
                st = IsrDefs::MEMORY_ALLOCATION_PROBLEM;
            ShowStatus(l, st);
            return 1;
        }
        CVPConvertParams params;
        int flags = kit_image.GetClass() != 0 ? CVT_BILEVEL : 0;
        if (CheckImageAgainstFaxFormat(kit_image.GetWidth(), kit_image.GetHeight(),
                                       kit_image.GetXResolution(), kit_image.GetYResolution(),
                                       &params))
            flags |= CVT_SIZE;
        // For "logo.v2.bmp" the copy is named like "logo.v2_CVPIMP57.tif", since completeBaseName
        // drops only the last extension.
        made = std::string(tmp) + "/" + chosen.completeBaseName().toStdString() + "_CVPIMP" +
               std::to_string(Random(999)) + ".tif";
        // A name already in use is reported as a write error, so an existing file is neither
        // overwritten nor removed.
        if (Exists(made)) {
            ShowStatus(l, IsrDefs::DATA_WRITE_ERROR);
            return 1;
        }
        // An image that needs changes is written anew as a TIFF and shown by its base name; one
        // that fits is copied as it is and keeps its full file name for display.
        if (flags) {
            PNViewEventPolicy::SetBusy(3, 1, l);
            st = ConvertImageToFaxFormat(made.c_str(), &kit_image, params, flags);
            PNViewEventPolicy::SetBusy(3, 0, l);
            display = chosen.completeBaseName().toStdString();
        } else {
            st = IsrHandleCommon::CreateReadWriteCopy(
                chosen.absoluteFilePath().toUtf8().constData(), made.c_str(), 1);
            display = chosen.fileName().toStdString();
        }
        if (st != IsrDefs::OK_STATUS) {
            if (Exists(made))
                std::remove(made.c_str());
            ShowStatus(l, st);
            return 1;
        }
        image = made;
    }
    PNViewEventPolicy::SetBusy(3, 1, l);
    const int32_t temp_id = ++g_next_temp_id;
    KELNewCoverPageHandle handle(temp_id, image.c_str(), event != IL::VE_NEW ? 1 : 0,
                                 display.empty() ? nullptr : display.c_str());
    KELCoverPageModify target(&PNFullApi::VerifyCoverPageImage, l, &PNFullApi::AskCoverPageTitle,
                              l);
    OpenInDesigner(l, &handle, &target);
    PNViewEventPolicy::SetBusy(3, 0, l);
    // made is set for a chosen file only, so the temporary copy is removed and the default TIFF
    // stays.
    if (!made.empty())
        std::remove(made.c_str());
    return 1;
}

// Returns 1 when the event was handled and 0 otherwise. An owner that is not a PNFullApi makes
// full null: the about box then gets an empty title, and Open, New and Import are not handled.
int PNViewEventPolicy::DesignerEventHandler(IsrViewerLauncher* launcher, IsrViewDocLaunch* doc,
                                            IL::VIEWER_EVENT event, PNViewApi* owner) {
    if (doc) {
        HandleDocEvent(doc, event);
        return 1;
    }
    auto* full = dynamic_cast<PNFullApi*>(owner);
    if (event == IL::VE_ABOUT) {
        orvl::viewgate::ShowAboutBox(launcher, full ? full->DesignerTitle() : std::string());
        return 1;
    }
    if (full && (event == IL::VE_OPEN || event == IL::VE_NEW || event == IL::VE_IMPORT))
        return full->DesignerAppEvent(event);
    return 0;
}

// Brings up the designer and, if it holds no document, starts a new cover page. VE_NEW is not one
// of the events the policy defers, so it goes through before this returns. What becomes of the new
// page does not affect the result, which is 0 once the designer is displayed.
int PNFullApi::PopCVPDesigner() {
    if (!IsrViewerLauncher::InsureAvailableMemory(200UL))
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    if (designer_->InsureViewerIsDisplayed() != IsrDefs::OK_STATUS) {
        Ask(nullptr, 32, QString::fromStdString(designer_title_), QMessageBox::Ok);
        return IsrDefs::VIEWER_LAUNCH_ERROR;
    }
    long count = 0;
    if (designer_->GetNumofDocuments(&count) == IsrDefs::OK_STATUS && count == 0)
        designer_policy_->OnViewerEvent(designer_, nullptr, IL::VE_NEW);
    return 0;
}
