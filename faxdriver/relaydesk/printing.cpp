// The kind of an attachment and its printing through CUPS.
#include "relaydesk/printing.h"

#include "dispatchfax/dispatchfax.h"
#include "instance/instance.h"
#include "kitbridge/csimage.h"
#include "osglue/ovfile.h"
#include "osglue/profile.h"

#include <cups/cups.h>

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace orvl::relaydesk {

AttachmentKind kind_of(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = base.rfind('.');
    if (dot == std::string::npos)
        return AttachmentKind::Other;
    std::string ext = base.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext.find("htm") != std::string::npos)
        return AttachmentKind::Html;
    for (const char* t : {"txt", "log", "ini", "bat", "lst"})
        if (ext == t)
            return AttachmentKind::Text;
    for (const char* t : {"tif", "bmp", "jpg", "xif", "pcx", "dcf"})
        if (ext == t)
            return AttachmentKind::Image;
    return AttachmentKind::Other;
}

// The fax printer's queue; none when no fax driver is set up.
std::string fax_queue_name() {
    char name[256] = {};
    ReadProfileStr("Drivers", "FaxDriver", name, sizeof(name), "");
    return name[0] ? orvl::dispatchfax::FaxQueueName() : std::string();
}

int CupsAttachmentPrinter::print(const std::string& path, AttachmentKind kind, uint32_t tag,
                                 std::string* error) {
    const std::string queue = fax_queue_name();
    if (queue.empty()) {
        *error = "no fax printer is set up";
        return ENOENT;
    }
    std::string file = path;
    std::string temp;
    const char* format = CUPS_FORMAT_AUTO;
    if (kind == AttachmentKind::Text) {
        format = CUPS_FORMAT_TEXT;
    } else if (kind == AttachmentKind::Image) {
        // Images reach the queue as TIFF, whatever they were.
        std::string dir = instance::path(instance::Folder::Tmp);
        temp = dir + "/relayXXXXXX";
        int fd = dir.empty() ? -1 : mkstemp(temp.data());
        if (fd < 0) {
            *error = "no temporary file";
            return errno ? errno : EIO;
        }
        close(fd);
        CSImage image;
        if (image.Load(path.c_str(), 0, 1) != 0 || image.SaveRGB(temp.c_str()) != 0) {
            unlink(temp.c_str());
            *error = "the image can't be read";
            return EINVAL;
        }
        file = temp;
        format = "image/tiff";
    }
    char tag_text[16];
    snprintf(tag_text, sizeof(tag_text), "%X", tag);
    cups_option_t* options = nullptr;
    int count = cupsAddOption("orvl-reply-tag", tag_text, 0, &options);
    count = cupsAddOption("document-format", format, count, &options);
    const std::string title = path.substr(path.find_last_of("/\\") + 1);
    const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.c_str(), file.c_str(), title.c_str(),
                                   count, options);
    cupsFreeOptions(count, options);
    if (!temp.empty())
        unlink(temp.c_str());
    if (job <= 0) {
        *error = cupsLastErrorString() ? cupsLastErrorString() : "CUPS refused the job";
        return EIO;
    }
    return 0;
}

} // namespace orvl::relaydesk
