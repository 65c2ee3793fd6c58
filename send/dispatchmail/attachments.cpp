// The pages of a compound document file as image files in the user's
// attachment format.
#include "internal.h"

#include "corekit/byteorder.h"
#include "dsa/dsa.h"

#include <cstdio>
#include <filesystem>

namespace orvl::dispatchmail {

std::uint16_t AttachmentFormat() {
    char user[48] = {};
    std::uint32_t user_id = 0;
    std::uint8_t v[2] = {};
    if (DsaGetCurrentUserInfo(user, &user_id) != 0 || DsaGetUserData(user_id, 1010, 2, v) != 0)
        return 5;
    return corekit::load_le16(v);
}

const char* FormatExtension(std::uint16_t format) {
    switch (format) {
    case 1:
        return ".bmp";
    case 2:
        return ".fpx";
    case 3:
        return ".jpg";
    case 4:
        return ".pcx";
    default:
        return ".tif";
    }
}

std::string WithExtension(const std::string& name, const char* ext) {
    const auto slash = name.find_last_of("/\\");
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot > 0)
        return name.substr(0, dot) + ext;
    return name + ext;
}

std::uint16_t MakeMailAttachments(const std::string& qcd, const std::string& display,
                                  std::uint16_t pages, const std::string& folder,
                                  std::vector<Attachment>& out) {
    out.clear();
    const std::uint16_t format = AttachmentFormat();
    const char* ext = FormatExtension(format);
    // The conversion works on a copy made page by page (a compound
    // document may keep parts beside its file): the caller's stays as it is.
    const std::string work = folder + "/pages.qcd";
    const std::string base = folder + "/page" + ext;
    std::uint32_t copied = 0;
    while (DsaLocalQCDCopyPage(qcd.c_str(), work.c_str(), copied + 1) == 0)
        ++copied;
    // Pages are stored as TIFF: the picture formats are converted.
    const bool ok =
        copied > 0 &&
        (format < 1 || format > 4 || DsaLocalQCDConvertFormat(work.c_str(), format) == 0) &&
        DsaLocalQCDCopyToFiles(work.c_str(), base.c_str()) == 0;
    DsaLocalQCDDelete(work.c_str());
    std::error_code ec;
    std::filesystem::remove(work, ec);
    if (!ok)
        return YM_DOCUMENT;
    const std::string shown = WithExtension(display.empty() ? "page" : display, ext);
    const auto dot = shown.rfind('.');
    // The files the copy made: one keeps the base name, several get "_n".
    for (std::uint32_t n = 1;; ++n) {
        const std::string single = base;
        const std::string numbered = folder + "/page_" + std::to_string(n) + ext;
        if (n == 1 && std::filesystem::exists(single)) {
            out.push_back({single, shown});
            break;
        }
        if (!std::filesystem::exists(numbered))
            break;
        out.push_back(
            {numbered, shown.substr(0, dot) + "_" + std::to_string(n) + shown.substr(dot)});
    }
    (void)pages;
    return out.empty() ? YM_DOCUMENT : YM_OK;
}

} // namespace orvl::dispatchmail
