// Printing an attachment to the fax queue named by [Drivers] FaxDriver.
#pragma once

#include <cstdint>
#include <string>

namespace orvl::relaydesk {

enum class AttachmentKind { Text, Image, Other, Html };

// The kind of a file by its extension (text after the last dot, any case):
// "txt", "log", "ini", "bat", "lst" text; "tif", "bmp", "jpg", "xif",
// "pcx", "dcf" image; anything containing "htm" HTML; else other (word
// processor files such as "rtf" and "wri" are left to CUPS to type).
AttachmentKind kind_of(const std::string& path);

// The fax queue's name, or empty when the setting is missing.
std::string fax_queue_name();

class AttachmentPrinter {
public:
    virtual ~AttachmentPrinter() = default;
    // Starts printing `path` for the requester `tag`; 0 done, with the print
    // job's number in *job (0: none to watch), else an errno value, with a
    // text for the message in *error.
    virtual int print(const std::string& path, AttachmentKind kind, uint32_t tag, int* job,
                      std::string* error) = 0;
    // Whether print job `job` has ended (completed, cancelled, aborted or
    // gone): once it has, no rendered image will come from it.
    virtual bool job_ended(int job) = 0;
};

// Through the CUPS API to the fax queue, never the default printer: text as
// text/plain, images made TIFF first, others typed by CUPS; the reply tag
// rides as job option "orvl-reply-tag". A file CUPS finds no type for (or
// types as printer-ready data) could only reach the fax queue raw, where no
// page comes of it: its job is made held, and cancelled instead of released.
class CupsAttachmentPrinter : public AttachmentPrinter {
public:
    int print(const std::string& path, AttachmentKind kind, uint32_t tag, int* job,
              std::string* error) override;
    bool job_ended(int job) override;
};

} // namespace orvl::relaydesk
