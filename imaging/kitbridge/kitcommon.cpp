// File names, format ids, status values, resolution units, temporary files
// and the OCR language setting.
#include "kitbridge/kitcommon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "instance/instance.h"
#include "ocr/ocr.h"
#include "osglue/profile.h"

namespace orvl::kitbridge {

// Small conversions shared by the image classes: paths to extensions and format ids, kit codes to
// status values, resolution units, temporary files and the OCR language setting. The functions
// keep no state of their own between calls. Extensions are looked for in the last path component
// only, with both kinds of slash as separators, so "/a.b/scan" has none.
std::string file_extension(const char* path) {
    if (!path)
        return {};
    const std::string p = path;
    const size_t slash = p.find_last_of("/\\");
    const size_t dot = p.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext;
    for (char c : p.substr(dot + 1))
        ext.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    return ext;
}

uint32_t load_format_by_name(const char* path) {
    if (!path)
        return kFormatDetect;
    switch (ik::format_from_extension(path)) {
    case ik::Format::FlashPix:
        return kFormatFlashPix;
    case ik::Format::Bmp:
        return kFormatBmp;
    case ik::Format::Jpeg:
        return kFormatJpeg;
    default:
        return kFormatDetect;
    }
}

bool file_exists(const char* path) {
    struct stat st {};
    return path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

ik::Format kit_format(uint32_t id) {
    // The cast relies on the kit numbering its formats like the ids 1 to 5; kFormatHtml (6)
    // therefore gives Detect.
    return id >= kFormatBmp && id <= kFormatTiff ? ik::Format(id) : ik::Format::Detect;
}

uint32_t format_id(ik::Format f) {
    return uint32_t(f);
}

IStat kit_status(int32_t code) {
    return IStat(ik::isr_status(code));
}

uint32_t dpm_from_dpi(uint32_t dpi) {
    // 72 dpi gives 2834.6 and is cut to 2834; dpi_from_dpm turns that into 71.98 and rounds it
    // back to 72.
    return uint32_t(float(dpi) * 39.3701f);
}

uint32_t dpi_from_dpm(uint32_t dpm) {
    return uint32_t(double(dpm) * 0.0254 + 0.5);
}

std::string make_temp_file(const char* prefix) {
    const std::string folder = orvl::instance::path(orvl::instance::Folder::Tmp);
    if (folder.empty())
        return {};
    const std::string tmpl = folder + "/" + prefix + "XXXXXX";
    // mkostemp writes the chosen characters over the X's, so it needs a writable, null-terminated
    // copy. The file stays after the close, and removing it is up to the caller.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    ::close(fd);
    return buf.data();
}

void remove_file(const std::string& path) {
    if (!path.empty())
        ::unlink(path.c_str());
}

std::string ocr_language() {
    char text[64] = {};
    ReadProfileStr("Common", "OCR Language", text, sizeof text, "");
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 16);
    uint32_t language = 1;
    // Text without hexadecimal digits, zero and values beyond 32 bits all keep the default 1; "10"
    // is read as 16.
    if (end != text && v != 0 && v <= 0xFFFFFFFFul)
        language = uint32_t(v);
    return orvl::ocr::resolve_language(language);
}

} // namespace orvl::kitbridge
