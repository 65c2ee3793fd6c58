// Viewer API of an installation without the viewer: pages exported to a
// temporary TIFF file for the desktop's image viewer, printing through Qt.
#include "viewgate/viewgate.h"

#include "dsa/dsa.h"
#include "instance/instance.h"
#include "pageops/pageops.h"
#include "querytypes/marking.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QImage>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QUrl>

#include <tiffio.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

// Shows, prints and burns documents for the desktop programs. Showing and printing both start from
// a temporary TIFF export: showing hands the file to the desktop and records the id in the
// object's set of opened documents, while printing decodes the pages into memory and draws them on
// one process-wide printer. Burns write the document to a partial file and rename it. Cover pages
// go to a child process, viewercli, with their texts in a fill file. Two hooks can take the place
// of the viewer and the print dialog, and the last marking is kept in a mutex-guarded store shared
// by the whole process.
extern char** environ;

namespace {

std::function<void(const std::string&)>& open_hook() {
    static std::function<void(const std::string&)> h;
    return h;
}
std::function<bool(QPrinter&)>& print_hook() {
    static std::function<bool(QPrinter&)> h;
    return h;
}

// Built on the first call instead of at load time, because a QPrinter needs the Qt application to
// exist. Print and PrintSetup share this object, so choices made in the setup dialog hold for
// later prints.
QPrinter& printer() {
    static QPrinter p(QPrinter::HighResolution);
    return p;
}

// A private file name in the instance's temporary folder ("" on failure).
std::string temp_tiff() {
    const std::string dir = orvl::instance::path(orvl::instance::Folder::Tmp);
    if (dir.empty())
        return {};
    std::string name = dir + "/view-XXXXXX.tif";
    // The 4 is the length of ".tif", which mkstemps leaves alone while it replaces the X's. The
    // file is created here, which reserves the name, so the caller has to unlink it when it is no
    // longer needed.
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0)
        return {};
    close(fd);
    return name;
}

// Every page of a TIFF file as an image; empty when it can not be read.
std::vector<QImage> read_pages(const std::string& path) {
    std::vector<QImage> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return pages;
    do {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        // The product is taken in 64 bits so that it can not wrap before the test. The limit is
        // 2^28 pixels: 16384 x 16384 just passes, and one more row ends the loop.
        if (w == 0 || h == 0 || uint64_t(w) * h > (uint64_t(1) << 28))
            break;
        QImage img(int(w), int(h), QImage::Format_ARGB32);
        std::vector<uint32_t> raster(size_t(w) * h);
        // Top-left orientation puts row 0 at the top, as QImage expects, so rows copy across
        // without flipping.
        if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
            break;
        for (uint32_t y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(int(y)));
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t p = raster[size_t(y) * w + x];
                // libtiff packs the channels in another order than QRgb, so each pixel is taken
                // apart and rebuilt, not copied as a word.
                line[x] =
                    qRgba(int(TIFFGetR(p)), int(TIFFGetG(p)), int(TIFFGetB(p)), int(TIFFGetA(p)));
            }
        }
        // The page's resolution keeps its size on paper.
        float xres = 0, yres = 0;
        // The tag's value is taken as dots per inch and Qt wants dots per metre: 200 becomes 200 /
        // 0.0254 = 7874.
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) && xres > 0)
            img.setDotsPerMeterX(int(xres / 0.0254f));
        if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) && yres > 0)
            img.setDotsPerMeterY(int(yres / 0.0254f));
        pages.push_back(img);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

} // namespace

PNViewApi::PNViewApi() = default;
PNViewApi::~PNViewApi() = default;

int PNViewApi::LaunchDocBurn(std::uint32_t document_id, const char* path, int burn_mode) {
    if (!path || !*path)
        return 4;
    std::uint32_t annotated = 0;
    const bool known = DsaIsRawAvailable(document_id, DSA_FMT_ANNOTATION, &annotated) == 0;
    // With a known annotation state, BDM_ALWAYS and BDM_IF_ANNOTATED merge without asking. BDM_ASK
    // leaves this false for now, and the question below decides for an annotated document.
    bool merge =
        !known || (annotated && burn_mode != BDM_ASK) || (!annotated && burn_mode == BDM_ALWAYS);
    if (known && annotated && burn_mode == BDM_ASK)
        merge = QMessageBox::question(app_wnd_, QString(),
                                      QCoreApplication::translate(
                                          "viewgate", "Do you wish to merge the Annotations ?")) !=
                QMessageBox::No;
    // An older result goes first, so after a failed burn no file from an earlier run stands under
    // this name.
    std::remove(path);
    // The result appears under its name only when complete.
    const std::string partial = std::string(path) + ".part";
    std::uint32_t source = document_id, copy = 0;
    // The merge needs a temporary copy in the database, placed in the temp folder or else in the
    // outbox. A document without annotations is exported directly, even with BDM_ALWAYS.
    if (merge && annotated) {
        std::uint32_t temp = 0;
        if (DsaGetWellKnownId(DSA_WK_TEMP_FOLDER, &temp) != 0 || !temp)
            temp = NF_GetOutboxId();
        if (DocXCopyDocumentAnoMerged(document_id, temp, "burn", "", &copy) != 0 || !copy)
            return 6;
        source = copy;
    }
    // The copy is deleted before the result is looked at, so it goes away whether or not the
    // export worked. The rename comes last and runs only after a good export.
    const DsaResult r = DsaExportQCD(source, partial.c_str());
    if (copy)
        DsaDeleteDocument(copy);
    if (r != 0 || std::rename(partial.c_str(), path) != 0) {
        DsaLocalQCDDelete(partial.c_str());
        std::remove(partial.c_str());
        return r == DSAERR_OUT_OF_MEMORY ? 19 : 6;
    }
    return 0;
}

// Answers 1 when the file was handed over and 0 otherwise; the second parameter is not used.
int PNViewApi::LaunchDocumentOnViewer(std::uint32_t document_id, int) {
    if (DsaCheckServerShutDown() == 1)
        return 0;
    const std::string file = temp_tiff();
    if (file.empty() || DocXExportTIFF(document_id, file.c_str()) != 0) {
        if (!file.empty())
            unlink(file.c_str());
        return 0;
    }
    // After a successful hand-over the file stays on disk, because the viewer may read it after
    // this call has returned.
    if (open_hook())
        open_hook()(file);
    else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file))))
        return 0;
    opened_.insert(document_id);
    return 1;
}

namespace {
std::mutex& mark_lock() {
    static std::mutex m;
    return m;
}
orvl::viewgate::testhooks::LastMark& last_mark_store() {
    static orvl::viewgate::testhooks::LastMark m;
    return m;
}
} // namespace

// Answers from the ids recorded by LaunchDocumentOnViewer of this same object. It tells that the
// document was opened, not that its window is still there.
int PNViewApi::CheckIfDocDisplayedOnViewer(std::uint32_t document_id, int* displayed) {
    if (!displayed)
        return 4;
    *displayed = opened_.count(document_id) ? 1 : 0;
    return 0;
}

int PNViewApi::Mark(std::uint32_t document_id, const IsrViewMarking* marking, int clear_pages) {
    if (!marking)
        return 4;
    // The store belongs to the process, not to this object, so the lock covers the whole update
    // and last_mark never sees half a marker list.
    std::lock_guard g(mark_lock());
    auto& m = last_mark_store();
    m.document_id = document_id;
    m.clear_pages = clear_pages;
    m.markers.clear();
    for (int32_t i = 0; i < marking->Size(); ++i) {
        const IsrViewMarker* k = marking->Get(i);
        m.markers.push_back({k->page, k->left, k->top, k->right, k->bottom, k->style});
    }
    ++m.calls;
    return 0;
}

// Answers 3 when no temporary file can be made, 2 when the export fails or yields no page, and 1
// when the print hook or dialog cancels or painting can not begin. The page images are in memory
// before the dialog opens, so the file is unlinked early and no later return has to clean up.
int PNViewApi::Print(std::uint32_t document_id, std::uint16_t, const char*, const char*,
                     const char*) {
    const std::string file = temp_tiff();
    if (file.empty())
        return 3;
    const bool exported = DocXExportTIFF(document_id, file.c_str()) == 0;
    std::vector<QImage> pages = exported ? read_pages(file) : std::vector<QImage>{};
    unlink(file.c_str());
    if (pages.empty())
        return 2;
    QPrinter& p = printer();
    if (print_hook()) {
        if (!print_hook()(p))
            return 1;
    } else {
        QPrintDialog dialog(&p, app_wnd_);
        if (dialog.exec() != QDialog::Accepted)
            return 1;
    }
    QPainter painter;
    if (!painter.begin(&p))
        return 1;
    for (size_t i = 0; i < pages.size(); ++i) {
        // The painter begins on a fresh page, so only the pages after the first ask for a new one:
        // three images need two calls.
        if (i > 0)
            p.newPage();
        const QRect area = painter.viewport();
        // The image grows or shrinks to the largest size that fits with its proportions kept: 1000
        // x 2000 in an area of 3000 x 4000 becomes 2000 x 4000, drawn from the top left corner.
        const QSize fit = pages[i].size().scaled(area.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRect(area.topLeft(), fit), pages[i]);
    }
    painter.end();
    return 0;
}

// Answers 0 whether the dialog was accepted or cancelled; accepted settings stay in the shared
// printer.
int PNViewApi::PrintSetup() {
    if (!app_wnd_)
        return 5;
    QPageSetupDialog dialog(&printer(), app_wnd_);
    dialog.exec();
    return 0;
}

void PNViewApi::SetAppThread(QThread*) {}

void PNViewApi::SetAppWnd(QWidget* window) {
    app_wnd_ = window;
}

PNFullApi::PNFullApi(const char*, const char*, const char*) {}
PNFullApi::~PNFullApi() = default;

void PNFullApi::CloseViewers() {}

namespace {
int not_available(QWidget* owner) {
    QMessageBox box(QMessageBox::Information,
                    QCoreApplication::translate("viewgate", "Cover Pages"),
                    QCoreApplication::translate("viewgate", "Cover pages are not available in "
                                                            "this installation."),
                    QMessageBox::Ok, owner);
    box.setObjectName("viewgate");
    box.exec();
    return 5;
}
} // namespace

int PNFullApi::ModifyCVPList() {
    return not_available(app_wnd_);
}
int PNFullApi::PopCVPDesigner() {
    return not_available(app_wnd_);
}

namespace orvl::viewgate::testhooks {
// An empty function removes the hook, and documents go to the desktop's viewer again.
void on_open(std::function<void(const std::string&)> h) {
    open_hook() = std::move(h);
}
// Returns a copy made under the lock, so the caller can read it while other threads call Mark.
LastMark last_mark() {
    std::lock_guard g(mark_lock());
    return last_mark_store();
}
void reset_last_mark() {
    std::lock_guard g(mark_lock());
    last_mark_store() = LastMark{};
}
void on_print(std::function<bool(QPrinter&)> h) {
    print_hook() = std::move(h);
}
} // namespace orvl::viewgate::testhooks

// Cover pages are filled by viewercli from the programs' folder (bin/
// beside this library's lib/), started by argument vector.
namespace {

std::string viewer_program() {
    // dladdr finds the library that holds this very function: /opt/x/lib/libv.so gives
    // /opt/x/lib/../bin/viewercli. Without a slash in the name the answer is empty, and
    // start_viewer then fails with -1.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&viewer_program), &info) || !info.dli_fname)
        return {};
    const std::string lib = info.dli_fname;
    const auto slash = lib.rfind('/');
    return slash == std::string::npos ? std::string() : lib.substr(0, slash) + "/../bin/viewercli";
}

// A fill file: u16 count, then per text u16 length and the bytes with a NUL.
bool write_fill(const std::string& path, const char* const* texts, long count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Low byte first: a count of 2 is written as 02 00, and the text "Hi" as 03 00 48 69 00, its
    // length including the NUL.
    const auto put16 = [&out](std::uint16_t v) {
        out.put(char(v & 0xFF));
        out.put(char(v >> 8));
    };
    put16(std::uint16_t(count));
    for (long i = 0; i < count; ++i) {
        // Cut at 65534 bytes so that the length with its NUL still fits 16 bits. A null entry
        // becomes an empty text, which keeps the later texts in their places.
        const std::string t = texts[i] ? std::string(texts[i]).substr(0, 65534) : std::string();
        put16(std::uint16_t(t.size() + 1));
        out.write(t.c_str(), std::streamsize(t.size() + 1));
    }
    // Closing flushes the buffer, so the state tested next also covers a write that fails only at
    // the end.
    out.close();
    return bool(out);
}

// Starts viewercli; its pid, or -1.
pid_t start_viewer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {viewer_program()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> p;
    // The pointers are taken only once argv is complete, since adding strings could move them. The
    // list has to end with a null pointer.
    for (auto& a : argv)
        p.push_back(a.data());
    p.push_back(nullptr);
    pid_t pid = -1;
    if (argv[0].empty() || posix_spawn(&pid, p[0], nullptr, nullptr, p.data(), environ) != 0)
        return -1;
    return pid;
}

} // namespace

int PNViewApi::LaunchCVPBurn(std::uint16_t cover_id, const char* const* texts, long count,
                             const char* path) {
    // The count is written as 16 bits, hence the upper bound of 65535.
    if (!texts || !path || !*path || count < 1 || count > 65535)
        return 4;
    const std::string fill = std::string(path) + ".fil";
    if (!write_fill(fill, texts, count)) {
        std::remove(fill.c_str());
        return 14;
    }
    // With the old result gone, finding a file at this path after the run shows that this run
    // wrote it. That test decides the answer; the exit status is not consulted.
    std::remove(path);
    const pid_t pid = start_viewer(
        {"-s", "c", "-u", "m", "-i", std::to_string(cover_id), "-r", path, "-f", fill});
    if (pid < 0) {
        std::remove(fill.c_str());
        return 17;
    }
    // A burn run ends when its result is written (or it failed).
    int status = 0;
    waitpid(pid, &status, 0);
    std::remove(fill.c_str());
    return access(path, F_OK) == 0 ? 0 : 17;
}

int PNViewApi::LaunchCVPPreview(std::uint16_t cover_id, const char* const* texts, long count) {
    if (!texts || count < 1 || count > 65535)
        return 4;
    const std::string dir = orvl::instance::path(orvl::instance::Folder::Tmp);
    std::string fill = dir + "/cvp-XXXXXX.fil";
    // An empty folder name skips mkstemps, so no file is created in the root directory.
    const int fd = dir.empty() ? -1 : mkstemps(fill.data(), 4);
    if (fd < 0)
        return 14;
    close(fd);
    if (!write_fill(fill, texts, count)) {
        std::remove(fill.c_str());
        return 14;
    }
    const pid_t pid =
        start_viewer({"-s", "c", "-u", "d", "-i", std::to_string(cover_id), "-f", fill});
    if (pid < 0) {
        std::remove(fill.c_str());
        return 17;
    }
    // The preview may stay open for long, so a detached thread waits for the child. The caller
    // returns at once, and the ended process does not remain as a zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return 0;
}
