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
    // Starts printing `path` for the requester `tag`; 0 done, else an errno
    // value, with a text for the message in *error.
    virtual int print(const std::string& path, AttachmentKind kind, uint32_t tag,
                      std::string* error) = 0;
};

// Through the CUPS API to the fax queue, never the default printer: text as
// text/plain, images made TIFF first, others typed by CUPS; the reply tag
// rides as job option "orvl-reply-tag".
class CupsAttachmentPrinter : public AttachmentPrinter {
public:
    int print(const std::string& path, AttachmentKind kind, uint32_t tag,
              std::string* error) override;
};

} // namespace orvl::relaydesk
