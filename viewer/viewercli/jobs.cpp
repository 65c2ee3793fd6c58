// The three jobs of a run. Results are written under a temporary name in
// the result's folder and renamed when complete, so a caller polling for
// the result file never sees half of it.
#include "viewercli.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "instance/instance.h"
#include "pageops/pageops.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvl::viewercli {

namespace {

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

// A unique temporary name beside `result` ("" on failure); the file is made.
std::string partial_name(const std::string& result) {
    std::string name = result + ".partXXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return {};
    close(fd);
    return name;
}

bool publish(const std::string& partial, const std::string& result) {
    if (std::rename(partial.c_str(), result.c_str()) == 0)
        return true;
    std::remove(partial.c_str());
    return false;
}

// The document as a compound document file with its annotations merged.
bool export_merged(long id, const std::string& path) {
    std::uint32_t annotated = 0;
    if (DsaIsRawAvailable(std::uint32_t(id), DSA_FMT_ANNOTATION, &annotated) != 0)
        return false;
    if (!annotated)
        return DsaExportQCD(std::uint32_t(id), path.c_str()) == 0;
    std::uint32_t temp = 0, copy = 0;
    if (DsaGetWellKnownId(DSA_WK_TEMP_FOLDER, &temp) != 0 || !temp)
        temp = NF_GetOutboxId();
    if (DocXCopyDocumentAnoMerged(std::uint32_t(id), temp, "burn", "", &copy) != 0 || !copy)
        return false;
    const bool ok = DsaExportQCD(copy, path.c_str()) == 0;
    DsaDeleteDocument(copy);
    return ok;
}

// The desktop's image viewer, started by argument vector and left running.
bool open_viewer(const std::string& file) {
    const char* argv[] = {"xdg-open", file.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string preview_file(const char* ext) {
    const std::string dir = instance::path(instance::Folder::Tmp);
    if (dir.empty())
        return {};
    std::string name = dir + "/preview-XXXXXX" + ext;
    const int fd = mkstemps(name.data(), int(std::strlen(ext)));
    if (fd < 0)
        return {};
    close(fd);
    return name;
}

bool cover_template(long id, std::string& image) {
    DocCvPageInfo info{};
    if (DocCvPageGetInfo(std::uint16_t(id & 0xFFFF), &info) != 0)
        return false;
    image.assign(info.image_path, strnlen(info.image_path, sizeof info.image_path));
    return !image.empty();
}

} // namespace

bool RunDocumentBurn(long id, const std::string& result) {
    Session session;
    if (!session.ok())
        return false;
    const std::string partial = partial_name(result);
    if (partial.empty())
        return false;
    std::remove(partial.c_str());
    if (!export_merged(id, partial)) {
        DsaLocalQCDDelete(partial.c_str());
        std::remove(partial.c_str());
        return false;
    }
    return publish(partial, result);
}

bool RunCoverBurn(long id, const std::string& fill, const std::string& result) {
    // The fill file goes as soon as it is read, whatever follows.
    std::vector<std::string> texts;
    const bool read = ReadFillFile(fill, texts);
    std::remove(fill.c_str());
    if (!read)
        return false;
    Session session;
    std::string image;
    if (!session.ok() || !cover_template(id, image))
        return false;
    const std::string partial = partial_name(result);
    if (partial.empty())
        return false;
    if (!BurnCoverPage(image, texts, partial)) {
        std::remove(partial.c_str());
        return false;
    }
    return publish(partial, result);
}

bool RunPreview(const Options& o) {
    Session session;
    if (!session.ok()) {
        // A failed run leaves no fill file for a caller to wait on.
        if (o.cover)
            std::remove(o.fill.c_str());
        return false;
    }
    if (o.cover) {
        // A fill file that can not be read shows the field labels alone.
        std::vector<std::string> texts;
        ReadFillFile(o.fill, texts);
        std::remove(o.fill.c_str());
        std::string image;
        const std::string file = preview_file(".tif");
        if (file.empty() || !cover_template(o.id, image) || !BurnCoverPage(image, texts, file))
            return false;
        return open_viewer(file);
    }
    // The document's pages, annotations merged, as one TIFF file.
    const std::string file = preview_file(".tif");
    if (file.empty())
        return false;
    std::uint32_t annotated = 0;
    if (DsaIsRawAvailable(std::uint32_t(o.id), DSA_FMT_ANNOTATION, &annotated) != 0)
        return false;
    std::uint32_t shown = std::uint32_t(o.id), copy = 0;
    if (annotated) {
        std::uint32_t temp = 0;
        if (DsaGetWellKnownId(DSA_WK_TEMP_FOLDER, &temp) != 0 || !temp)
            temp = NF_GetOutboxId();
        if (DocXCopyDocumentAnoMerged(shown, temp, "preview", "", &copy) != 0 || !copy)
            return false;
        shown = copy;
    }
    const bool ok = DocXExportTIFF(shown, file.c_str()) == 0;
    if (copy)
        DsaDeleteDocument(copy);
    return ok && open_viewer(file);
}

} // namespace orvl::viewercli
