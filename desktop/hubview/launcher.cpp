// The launcher list, its profile keys, the conversion of a dropped document
// and the start of a program.
#include "hubview/launcher.h"

#include "hubview/deskdialogs.h"
#include "hubview/scopes.h"

#include "instance/instance.h"
#include "kitbridge/recognize.h"
#include "osglue/profile.h"
#include "pageops/pageops.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <cstdlib>
#include <unistd.h>

namespace orvl::hubview {

namespace {

// Keeps up to 30 program entries in memory, reads and writes them in the profile, and starts them,
// alone or with a converted document. Load fills the slots after SeedDefault has had its chance to
// write slot 0, and Save puts them back under the same keys. LaunchWithDocument passes a document
// through ConvertForItem, which writes temporary files in LauncherFolder and returns the one name
// that Launch hands to the program. Those files stay behind after the start, and
// PurgeLauncherFiles removes them once they are over a day old. Both hooks, when set, answer in
// place of a modal dialog.
constexpr const char* kSection = "Launcher";
constexpr int kMaxPath = 260;

// A function-local static is built on first use, so a hook can be set at any time. An empty
// function means the real dialog runs.
std::function<bool(CLauncherItemDialog&)>& item_dialog_hook() {
    static std::function<bool(CLauncherItemDialog&)> h;
    return h;
}

std::function<int(int, const QString&)>& select_page_hook() {
    static std::function<int(int, const QString&)> h;
    return h;
}

// For slot 3 and "Path" this gives "Item3/Path". Callers take constData() from the returned
// temporary, which lives only until the end of the full call expression, so the pointer must not
// be stored.
QByteArray key(int n, const char* name) {
    return QStringLiteral("Item%1/%2").arg(n).arg(QLatin1String(name)).toUtf8();
}

// The numbers are the type values kept in the profile. Numbers without a case, such as 6 or 7,
// give nullptr, and ConvertForItem then stops before it creates a temporary file.
const char* extension_of(int type) {
    switch (type) {
    case 1:
        return ".bmp";
    case 2:
        return ".fpx";
    case 3:
        return ".jpg";
    case 4:
        return ".pcx";
    case 5:
        return ".tif";
    case 8:
        return ".txt";
    default:
        return nullptr;
    }
}

// The program a desktop entry starts: the first word of its Exec line,
// found on the PATH when it is no absolute path.
QString program_of_entry(const QString& entry) {
    // The first directory that holds the entry decides: if its Exec line is empty, later
    // directories are not tried.
    QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString& dir : dirs) {
        const QString file = dir + '/' + entry;
        if (!QFileInfo::exists(file))
            continue;
        QSettings desktop(file, QSettings::IniFormat);
        desktop.beginGroup("Desktop Entry");
        // splitCommand honours quotes, so a quoted program path with spaces stays one word. The
        // words after the first, such as %f, are dropped.
        const QStringList words = QProcess::splitCommand(desktop.value("Exec").toString());
        if (words.isEmpty())
            return {};
        if (QFileInfo(words.front()).isAbsolute())
            return words.front();
        return QStandardPaths::findExecutable(words.front());
    }
    return {};
}

} // namespace

CLauncherList::CLauncherList() {
    Load();
}

// Each step that fails leaves the profile untouched, so slot 0 simply stays empty and the next
// Load tries again. The test looks at the type key alone. Since Save deletes the keys of an empty
// slot, a slot 0 that was cleared and saved is seeded again too.
void CLauncherList::SeedDefault() {
    if (ReadProfileInt(kSection, key(0, "File Type").constData(), 0) != 0)
        return;
    const QString xdg = QStandardPaths::findExecutable("xdg-mime");
    if (xdg.isEmpty())
        return;
    QProcess query;
    query.start(xdg, {"query", "default", "image/bmp"});
    // The wait blocks the caller for at most 10 seconds; a timeout counts as no default program.
    if (!query.waitForFinished(10000) || query.exitCode() != 0)
        return;
    const QString entry = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
    const QString program = entry.isEmpty() ? QString() : program_of_entry(entry);
    // A path of 260 characters or more is refused whole, because a shortened path would name a
    // different file.
    if (program.isEmpty() || program.size() >= kMaxPath)
        return;
    WrtProfileString(kSection, key(0, "Path").constData(), program.toUtf8().constData());
    WrtProfileInt(kSection, key(0, "File Type").constData(), 1);
}

void CLauncherList::Load() {
    // Must come before the loop, which then reads a freshly seeded slot 0 like the others.
    SeedDefault();
    for (int n = 0; n < kSlots; ++n) {
        // Emptied first, so a repeated Load does not keep an item whose keys are gone from the
        // profile.
        slots_[size_t(n)].reset();
        const int type = ReadProfileInt(kSection, key(n, "File Type").constData(), 0);
        if (type == 0)
            continue;
        char path[kMaxPath + 1] = {};
        ReadProfileStr(kSection, key(n, "Path").constData(), path, sizeof path, "");
        if (path[0] == 0)
            continue;
        slots_[size_t(n)] = LauncherItem{QString::fromUtf8(path), type};
    }
}

void CLauncherList::Save() const {
    // The keys of all slots are deleted before the occupied ones are written. Otherwise a slot
    // emptied since the last Save would come back at the next Load.
    for (int n = 0; n < kSlots; ++n) {
        DeleteProfileKey(kSection, key(n, "File Type").constData());
        DeleteProfileKey(kSection, key(n, "Path").constData());
    }
    for (int n = 0; n < kSlots; ++n)
        if (const auto& item = slots_[size_t(n)]) {
            WrtProfileInt(kSection, key(n, "File Type").constData(), std::uint16_t(item->type));
            WrtProfileString(kSection, key(n, "Path").constData(),
                             item->path.left(kMaxPath - 1).toUtf8().constData());
        }
}

// The pointer leads into the list's own storage: Set on that slot or a new Load makes it stale. An
// empty slot and a number out of range both give nullptr.
const LauncherItem* CLauncherList::Get(int n) const {
    if (n < 0 || n >= kSlots || !slots_[size_t(n)])
        return nullptr;
    return &*slots_[size_t(n)];
}

// An empty optional clears the slot. Only memory changes; Save must follow for the profile to keep
// it.
bool CLauncherList::Set(int n, std::optional<LauncherItem> item) {
    if (n < 0 || n >= kSlots)
        return false;
    slots_[size_t(n)] = std::move(item);
    return true;
}

// An empty slot returns 0 just as a start does, so 0 does not tell whether a program runs. Only a
// slot number out of range gives 0xFFFF.
int CLauncherList::Launch(int n, const QString& file) const {
    if (n < 0 || n >= kSlots)
        return 0xFFFF;
    const LauncherItem* item = Get(n);
    if (!item)
        return 0;
    // An argument vector: the file reaches the program as one argument
    // whatever its characters. A failed start leaves no trace.
    QStringList args;
    if (!file.isEmpty())
        args << file;
    QProcess::startDetached(item->path, args);
    return 0;
}

void CLauncherList::ScrollLeft() {
    if (CanScrollLeft())
        --first_;
}

// The last step goes from 23 to 24, where the six buttons show slots 24 to 29; at 24 the test 24 +
// 6 <= 29 fails and the position stays.
void CLauncherList::ScrollRight() {
    if (CanScrollRight())
        ++first_;
}

QString LauncherFolder() {
    const std::string tmp = orvl::instance::path(orvl::instance::Folder::Tmp);
    if (tmp.empty())
        return {};
    const QString dir = QString::fromStdString(tmp) + "/launcher";
    if (!QDir().mkpath(dir))
        return {};
    // Only the owner may list or enter the folder, since it holds page images of documents. The
    // rights are set again on each call, also for a folder that already existed.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
}

void PurgeLauncherFiles() {
    const QString dir = LauncherFolder();
    if (dir.isEmpty())
        return;
    // Files younger than a day are kept because a program started earlier may still have them
    // open.
    const QDateTime limit = QDateTime::currentDateTime().addDays(-1);
    for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files))
        if (f.lastModified() < limit)
            QFile::remove(f.absoluteFilePath());
}

QString ConvertForItem(QWidget* owner, std::uint32_t document, const LauncherItem& item) {
    const char* ext = extension_of(item.type);
    const QString dir = LauncherFolder();
    if (!ext || dir.isEmpty())
        return {};
    // A unique temporary name in the private folder; the page files take
    // its stem with the item's extension.
    std::string tmp = (dir + "/tifXXXXXX").toStdString();
    // mkstemp creates the file and so reserves the name. Only the descriptor is closed; the empty
    // file stays in place for the export to write to.
    const int fd = mkstemp(tmp.data());
    if (fd < 0)
        return {};
    close(fd);
    const QString output = QString::fromStdString(tmp) + QLatin1String(ext);
    WaitCursor wait;
    bool ok = false;
    if (item.type == 8) {
        // Plain text by OCR: the document's page images, read by the
        // recognition engine into one text file (pages split by form feeds).
        ok = DsaExportRawFile(document, tmp.c_str(), DSA_FMT_IMAGE_FILE) == 0 &&
             Recognize(tmp.c_str(), output.toUtf8().constData()) == IsrDefs::OK_STATUS;
        // The page images are only input for the recognition and go in either case; a partly
        // written text file goes only on failure.
        unlink(tmp.c_str());
        if (!ok)
            QFile::remove(output);
        return ok ? output : QString();
    }
    // From here each step runs only if the one before succeeded, while the two cleanup calls run
    // regardless. The exported pages are deleted before the file that carries their name.
    ok = DsaExportQCD(document, tmp.c_str()) == 0;
    // The pages are stored as TIFF; other formats are converted.
    if (ok && item.type != 5)
        ok = DsaLocalQCDConvertFormat(tmp.c_str(), std::uint32_t(item.type)) == 0;
    ok = ok && DsaLocalQCDCopyToFiles(tmp.c_str(), output.toUtf8().constData()) == 0;
    DsaLocalQCDDelete(tmp.c_str());
    unlink(tmp.c_str());
    if (!ok)
        return {};
    std::uint16_t pages = 0;
    if (DsaGetDocStats(document, &pages, nullptr) != 0)
        return {};
    // With a single page the output name is used as it is. With several, PageFileName builds the
    // name of the chosen page's file from it.
    if (pages <= 1)
        return output;
    const QString name = QFileInfo(output).fileName();
    // Stays 0 when the dialog is cancelled, which the range check below turns into an empty
    // result.
    int page = 0;
    if (select_page_hook()) {
        page = select_page_hook()(pages, name);
    } else {
        CPageSelectDialog dialog(owner, pages, name, dir);
        if (dialog.exec() == QDialog::Accepted)
            page = dialog.Page();
    }
    // The check also covers the hook's answer: for a document of 3 pages, 0 and 4 both give an
    // empty name.
    if (page < 1 || page > pages)
        return {};
    return dir + '/' + CPageSelectDialog::PageFileName(name, page);
}

// Without an item the dialog opens with an empty path and type 1. `out` is written only on
// success, so the caller's value survives a cancel.
bool EditLauncherItem(QWidget* owner, const LauncherItem* item, bool indexing, LauncherItem* out) {
    CLauncherItemDialog dialog(owner, item ? item->path : QString(), item ? item->type : 1,
                               indexing);
    const bool ok =
        item_dialog_hook() ? item_dialog_hook()(dialog) : dialog.exec() == QDialog::Accepted;
    // OK with an empty path counts as a cancel, so no item without a program gets into a slot.
    if (!ok || dialog.Path().isEmpty())
        return false;
    *out = LauncherItem{dialog.Path(), dialog.Type()};
    return true;
}

bool EditLauncherItem(QWidget* owner, CLauncherList& list, int n, bool indexing) {
    LauncherItem edited;
    // The range is tested first, so no dialog opens for a slot that could not take the result.
    if (n < 0 || n >= CLauncherList::kSlots ||
        !EditLauncherItem(owner, list.Get(n), indexing, &edited))
        return false;
    return list.Set(n, std::move(edited));
}

void LaunchWithDocument(QWidget* owner, const CLauncherList& list, int n, std::uint32_t document) {
    const LauncherItem* item = list.Get(n);
    if (!item)
        return;
    if (document == 0) {
        list.Launch(n, {});
        return;
    }
    // The document is written as the item's file first; a failed or
    // cancelled conversion starts nothing.
    const QString file = ConvertForItem(owner, document, *item);
    if (!file.isEmpty())
        list.Launch(n, file);
}

namespace testhooks {
void on_item_dialog(std::function<bool(CLauncherItemDialog&)> hook) {
    item_dialog_hook() = std::move(hook);
}
void on_select_page(std::function<int(int, const QString&)> hook) {
    select_page_hook() = std::move(hook);
}
} // namespace testhooks

} // namespace orvl::hubview
