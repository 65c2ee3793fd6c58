// Inner parts of dispatchmail.
#pragma once

#include "dispatchmail/dispatchmail.h"

#include <string>
#include <vector>

namespace orvl::dispatchmail {

struct Attachment {
    std::string path;      // the page file
    std::string file_name; // the name the recipient sees
};

// Attachment format of the current user: the slot 1010 value (1 BMP, 2
// FlashPix, 3 JPEG, 4 PCX, else TIFF) and its extension.
std::uint16_t AttachmentFormat();
const char* FormatExtension(std::uint16_t format);
// `name` with its extension replaced by (or followed by) `ext`.
std::string WithExtension(const std::string& name, const char* ext);

// The pages of a compound document file as files in `folder`, named after
// `display` ("_n" before the extension when there are several pages).
std::uint16_t MakeMailAttachments(const std::string& qcd, const std::string& display,
                                  std::uint16_t pages, const std::string& folder,
                                  std::vector<Attachment>& out);

// A new private folder in the instance's temporary folder ("" on failure).
std::string PrivateFolder(const char* prefix);
// Removes a folder and the files in it.
void RemoveFolder(const std::string& folder);

struct MailMessage {
    std::string to_name, to_address; // address without "SMTP:"
    std::string subject, text;
    std::vector<Attachment> attachments;
};
// The message as sendmail reads it (CRLF-free lines ending in LF).
std::string BuildMime(const MailMessage& m);

// The sendmail program of the settings.
std::string SendmailProgram();
// Runs argv with `input` on its standard input; the exit code, -1 when it
// could not start, -2 when it did not end within limit_ms (it is killed).
int RunWithInput(const std::vector<std::string>& argv, const std::string& input, int limit_ms);

void Show(std::uint16_t status);

} // namespace orvl::dispatchmail
