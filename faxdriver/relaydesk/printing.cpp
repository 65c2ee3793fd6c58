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
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

namespace orvl::relaydesk {

// Sorts an attachment by its extension and turns it into a CUPS job on the fax queue. print()
// chooses the format from the kind: text goes as it is, an image by way of a temporary TIFF, and
// both are queued ready to run. Everything else is queued held, its detected type is read back,
// and the job is then released or cancelled. The IPP helpers leave their outcome in
// cupsLastError(), so it has to be read before another CUPS request replaces it. job_ended() later
// asks the scheduler about a job number that print() gave out.
AttachmentKind kind_of(const std::string& path) {
    // Both separators count, and dots in folder names don't: "/a.b/readme" has the base "readme",
    // which has no dot, so it is Other.
    const auto slash = path.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = base.rfind('.');
    if (dot == std::string::npos)
        return AttachmentKind::Other;
    std::string ext = base.substr(dot + 1);
    // tolower() is undefined for negative values, hence the unsigned char for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext.find("htm") != std::string::npos)
        return AttachmentKind::Html;
    for (const char* t : {"txt", "log", "ini", "bat", "lst"})
        if (ext == t)
            return AttachmentKind::Text;
    // The match is exact, so "jpeg" and "tiff" are not in this list and fall through to Other.
    for (const char* t : {"tif", "bmp", "jpg", "xif", "pcx", "dcf"})
        if (ext == t)
            return AttachmentKind::Image;
    return AttachmentKind::Other;
}

// The fax printer's queue; none when no fax driver is set up.
std::string fax_queue_name() {
    char name[256] = {};
    ReadProfileStr("Drivers", "FaxDriver", name, sizeof(name), "");
    // The setting only decides whether there is a queue; the name itself comes from
    // FaxQueueName().
    return name[0] ? orvl::dispatchfax::FaxQueueName() : std::string();
}

namespace {

// Get-Job-Attributes for `job` (the attributes `names`); null when the
// scheduler gave no answer. The caller deletes it.
ipp_t* job_attributes(int job, std::initializer_list<const char*> names) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    std::vector<const char*> list(names);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(list.size()), nullptr, list.data());
    // cupsDoRequest() frees the request, even on failure, so only the response is left to delete.
    return cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs");
}

// The type CUPS detected for the held job's document into *format (empty
// when it found none); false when the job could not be read.
bool detected_format(int job, std::string* format) {
    ipp_t* response = job_attributes(job, {"document-format-detected"});
    // The first status codes, 0 to 2, are all forms of success; "conflicting" is the last of them.
    const bool read = response && cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
    format->clear();
    // A null response simply finds no attribute. The string belongs to the response, so it is
    // copied before ippDelete().
    if (ipp_attribute_t* a = ippFindAttribute(response, "document-format-detected", IPP_TAG_ZERO))
        *format = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
    ippDelete(response);
    return read;
}

// Lets a held job go on to print. The response carries nothing needed and is deleted at once;
// success is judged by the status CUPS keeps from the request.
bool release_job(int job) {
    ipp_t* request = ippNewRequest(IPP_OP_RELEASE_JOB);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs"));
    return cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
}

} // namespace

// *job_out stays 0 on every failure and is set only once the job is queued and, if CUPS had to
// type it, released. The returned errno value goes with a text in *error.
int CupsAttachmentPrinter::print(const std::string& path, AttachmentKind kind, uint32_t tag,
                                 int* job_out, std::string* error) {
    *job_out = 0;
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
        // mkstemp() replaces the six X in place, so temp then holds the real name.
        int fd = dir.empty() ? -1 : mkstemp(temp.data());
        if (fd < 0) {
            *error = "no temporary file";
            return errno ? errno : EIO;
        }
        // Only the reserved name is needed; SaveRGB() writes to the file by its path.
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
    // Hexadecimal without a prefix: tag 0x1A2B becomes "1A2B". Eight digits at most, so 16 bytes
    // are enough.
    snprintf(tag_text, sizeof(tag_text), "%X", tag);
    cups_option_t* options = nullptr;
    // cupsAddOption() may move the array and returns the new count, so both are carried from call
    // to call.
    int count = cupsAddOption("orvl-reply-tag", tag_text, 0, &options);
    count = cupsAddOption("document-format", format, count, &options);
    // A document CUPS types itself waits until its type is known.
    const bool typed_here = strcmp(format, CUPS_FORMAT_AUTO) != 0;
    if (!typed_here)
        count = cupsAddOption("job-hold-until", "indefinite", count, &options);
    // Taken from the original path, so that a converted image keeps its own name. Without a
    // separator npos + 1 wraps to 0 and the whole path is the title.
    const std::string title = path.substr(path.find_last_of("/\\") + 1);
    const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.c_str(), file.c_str(), title.c_str(),
                                   count, options);
    cupsFreeOptions(count, options);
    // The data has been handed to the scheduler by now, so the temporary copy can go whether or
    // not the job was accepted.
    if (!temp.empty())
        unlink(temp.c_str());
    if (job <= 0) {
        *error = cupsLastErrorString() ? cupsLastErrorString() : "CUPS refused the job";
        return EIO;
    }
    if (!typed_here) {
        // Without a type of its own (or as printer-ready data) the file would
        // go to the fax queue raw, and no page would come back.
        std::string detected;
        if (!detected_format(job, &detected)) {
            *error = cupsLastErrorString() ? cupsLastErrorString() : "CUPS gave no job type";
            // The error text is taken first, because the cancel request replaces CUPS's last
            // error. Without the cancel the job would stay held in the queue for good.
            cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
            return EIO;
        }
        if (detected.empty() || detected == "application/octet-stream" ||
            detected == "application/vnd.cups-raw") {
            cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
            *error = "its type is not one the fax printer can take";
            return EINVAL;
        }
        if (!release_job(job)) {
            *error = cupsLastErrorString() ? cupsLastErrorString() : "CUPS kept the job held";
            cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
            return EIO;
        }
    }
    *job_out = job;
    return 0;
}

// No answer from the scheduler counts as not ended, so a passing failure doesn't give up a job;
// "not found" counts as ended. Otherwise the state decides: pending (3), held (4), processing (5)
// and stopped (6) are still alive, cancelled (7), aborted (8) and completed (9) are over.
bool CupsAttachmentPrinter::job_ended(int job) {
    ipp_t* response = job_attributes(job, {"job-state"});
    const ipp_status_t status = cupsLastError();
    bool ended = status == IPP_STATUS_ERROR_NOT_FOUND;
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        ended = ippGetInteger(a, 0) >= IPP_JSTATE_CANCELED;
    ippDelete(response);
    return ended;
}

} // namespace orvl::relaydesk
