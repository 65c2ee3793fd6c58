// Entry points of the mail module, its statuses and their messages.
#include "internal.h"
#include "messageoutlet.h"

#include "dsa/dsa.h"
#include "instance/instance.h"
#include "osglue/boundary.h"
#include "osglue/ovfile.h"
#include "osglue/profile.h"
#include "viewgate/viewgate.h"

#include <QObject>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace orvl::dispatchmail {

namespace {

// sendmail is given this long to take a message.
constexpr int kSendmailLimitMs = 120000;

// The function-local static is built on first use and lives until the program ends. Show and the
// test hook both come here, so a hook set once applies to the messages Show sends afterwards.
MessageOutlet& outlet() {
    static MessageOutlet o;
    return o;
}

struct Text {
    std::uint16_t status;
    int id;
    const char* text;
};
// StatusText searches this table from the top and takes the first match. The string number has to
// be stored, as its distance from the status varies: 18 has string 21, but 20 has string 22. A
// status without a row, such as 2, gets the unknown-error text.
const Text kTexts[] = {
    {3, 2, "There is not enough memory to perform the requested function."},
    {8, 3,
     "There is a fault with the specified document.\nThe mail send operation cannot be "
     "completed."},
    {9, 4,
     "A failure was detected while trying to deliver the mail.\nThe mail send operation "
     "cannot be completed."},
    {10, 5, "The mail interface is not available.\nYou may need to re-install your e-mail system."},
    {11, 6,
     "A fault has been detected with your e-mail system.\nYou may need to re-install your "
     "e-mail system."},
    {14, 17, "A general failure occured in the messaging system. The mail can not be sent."},
    {15, 18, "Could not log on to the messaging system. The mail can not be sent."},
    {16, 19, "Disk full. Please free some disk space and try again."},
    {17, 20, "Insufficient Memory. Please close one or more applicattions and try again."},
    {18, 21, "Access to the messaging system denied. The mail can not be sent."},
    {20, 22, "Too many mail sessions. The mail can not be sent."},
    {21, 23, "Too many files specified as attachments. The mail can not be sent."},
    {22, 24, "Too many recipients. The mail can not be sent."},
    {23, 25, "Attachment not found. The mail can not be sent."},
    {24, 26, "The attachment could not be opened. The mail can not be sent."},
    {25, 27, "The attachment could not be written. The mail can not be sent."},
    {26, 28, "Unknown recipient. The mail can not be sent."},
    {27, 29, "Invalid recipient type. The mail can not be sent."},
    {28, 30, "No message was specified. The mail can not be sent."},
    {29, 31, "Invalid message. The mail can not be sent."},
    {30, 32, "The specified text is too large. The mail can not be sent."},
    {31, 33, "Invalid session. The mail can not be sent."},
    {32, 34, "The specified attachment type is not supported. The mail can not be sent."},
    {33, 35, "Ambiguous recipient. The mail can not be sent."},
    {34, 36, "The message is currently in use. Please try again later."},
    {35, 37, "Network failure. The mail can not be sent."},
    {36, 38, "The edit fields specified are invalid. The mail can not be sent."},
    {37, 39, "One or more of the recipients are invalid. The mail can not be sent."},
    {38, 40, "The specified MAPI operation is not supported. The mail can not be sent."},
};

// The path must contain a slash, so a bare program name is refused rather than looked up in PATH.
// An empty setting counts as not available.
bool executable(const std::string& path) {
    return !path.empty() && path.find('/') != std::string::npos && access(path.c_str(), X_OK) == 0;
}

std::string text_of(const char* s) {
    return s ? std::string(s) : std::string();
}

// Folders of files handed to the mail program stay a day: the program
// reads them after it was started. Older ones go.
void remove_old_handover_folders() {
    // With the error code passed in, a Tmp folder that can't be opened yields an empty loop
    // instead of an exception, and YMMail goes on.
    const std::string tmp = orvl::instance::path(orvl::instance::Folder::Tmp);
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& e : std::filesystem::directory_iterator(tmp, ec)) {
        // The prefix is the one YMMail passes to PrivateFolder; the two must change together, or
        // old folders are no longer found.
        if (e.path().filename().string().rfind("mailto", 0) != 0 || !e.is_directory(ec))
            continue;
        // A folder's write time moves when entries are added, renamed or removed, so the day
        // counts from the last such change, not from the folder's creation.
        if (now - e.last_write_time(ec) > std::chrono::hours(24))
            RemoveFolder(e.path().string());
    }
}

// The program is tested again here, so callers need not ask YMIsMailAvailable first. Negative
// results come from RunWithInput itself and are sorted out before StatusOfExit, whose default
// would turn -1 into YM_GENERAL and lose "not available".
std::uint16_t send_message(const MailMessage& m) {
    const std::string program = SendmailProgram();
    if (!executable(program))
        return YM_NOT_AVAILABLE;
    // With -t sendmail takes the recipients from the message headers, so none are on the command
    // line. With -i a line holding a single dot does not end the message early.
    const int exit_code = RunWithInput({program, "-t", "-i"}, BuildMime(m), kSendmailLimitMs);
    if (exit_code == -1)
        return YM_NOT_AVAILABLE;
    if (exit_code == -2)
        return YM_GENERAL;
    return StatusOfExit(exit_code);
}

} // namespace

std::uint16_t StatusOfExit(int exit_code) {
    switch (exit_code) {
    case 0:
        return YM_OK;
    case 67: // EX_NOUSER
    case 68: // EX_NOHOST
        return YM_RECIPIENT;
    case 75: // EX_TEMPFAIL
        return YM_NETWORK;
    case 77: // EX_NOPERM
        return YM_ACCESS;
    default:
        return YM_GENERAL;
    }
}

// The string number doubles as a signal to Show: 0 means there is nothing to tell (sent or
// cancelled), 7 is the text for statuses outside the table. Status 2, for example, gives 7 and "An
// unknown error (2) ...". string_id may be null.
std::string StatusText(std::uint16_t status, int* string_id) {
    if (string_id)
        *string_id = 0;
    if (status == 0 || status == 1)
        return {};
    for (const auto& t : kTexts)
        if (t.status == status) {
            if (string_id)
                *string_id = t.id;
            return t.text;
        }
    if (string_id)
        *string_id = 7;
    return "An unknown error (" + std::to_string(status) +
           ") has been detected.\nThe mail send operation cannot be completed.";
}

void Show(std::uint16_t status) {
    int id = 0;
    const std::string text = StatusText(status, &id);
    if (id == 0)
        return;
    outlet().show(id, text, QObject::tr("Orvella Mail"), false);
}

} // namespace orvl::dispatchmail

using namespace orvl::dispatchmail;

// Looks only at the sendmail program and starts nothing. YMMail and YMQuickMail go through
// xdg-email, so this answer does not cover them.
extern "C" std::uint16_t YMIsMailAvailable(void) {
    return orvl::osglue::guarded(
        [&]() -> std::uint16_t {
            const std::string program = SendmailProgram();
            return executable(program) ? YM_OK : YM_NOT_AVAILABLE;
        },
        [] { return std::uint16_t(YM_NO_MEMORY); });
}

// Name, address and file are required; subject, note and attachment name may be null and become
// empty text. Once the folder exists, every status runs through r to the common end, where the
// folder is removed and the result shown.
std::uint16_t YMDoEmailAttachment(const char* subject, const char* note, const char* name,
                                  const char* address, const char* file,
                                  const char* attachment_name, std::uint16_t pages) {
    return orvl::osglue::guarded(
        [&]() -> std::uint16_t {
            if (!name || !address || !file) {
                // 0xFFFF has no row in kTexts, so the text names error 65535 while the caller
                // receives 2.
                Show(0xFFFF); // string 7
                return YM_BAD_ARGUMENTS;
            }
            MailMessage m;
            m.to_name = name;
            m.to_address = address;
            // The match is case-sensitive and only at the start. "SMTP:" with nothing after it
            // leaves an empty address, which ends as YM_RECIPIENT below.
            if (m.to_address.rfind("SMTP:", 0) == 0)
                m.to_address = m.to_address.substr(5);
            m.subject = text_of(subject);
            m.text = text_of(note);
            const std::string folder = PrivateFolder("mail");
            if (folder.empty()) {
                Show(YM_NO_MEMORY);
                return YM_NO_MEMORY;
            }
            std::uint16_t r =
                MakeMailAttachments(file, text_of(attachment_name), pages, folder, m.attachments);
            if (r == YM_OK)
                r = m.to_address.empty() ? std::uint16_t(YM_RECIPIENT) : send_message(m);
            // m.attachments holds paths inside this folder, so it may go only after send_message
            // has returned.
            RemoveFolder(folder);
            Show(r);
            return r;
        },
        [] { return std::uint16_t(YM_NO_MEMORY); });
}

// The second parameter is ignored and null entries in paths are skipped. Failures are reported by
// the return value alone.
std::uint16_t YMQuickMail(const char* subject, const char*, const char* const* paths,
                          std::uint16_t count) {
    return orvl::osglue::guarded(
        [&]() -> std::uint16_t {
            if (!paths || count == 0)
                return YM_BAD_ARGUMENTS;
            // Without a recipient there is nobody to send to silently: the files
            // go to the user's mail program.
            std::vector<std::string> argv = {"xdg-email"};
            if (subject && *subject)
                argv.insert(argv.end(), {"--subject", subject});
            for (std::uint16_t i = 0; i < count; ++i)
                if (paths[i])
                    argv.insert(argv.end(), {"--attach", paths[i]});
            const int rc = RunWithInput(argv, {}, kSendmailLimitMs);
            // StatusOfExit is not used here because its codes are sendmail's. An exit code of 3
            // from xdg-email simply becomes YM_GENERAL.
            return rc == 0 ? YM_OK : rc == -1 ? YM_NOT_AVAILABLE : YM_GENERAL;
        },
        [] { return std::uint16_t(YM_NO_MEMORY); });
}

// The folder passes to the mail program on success and is removed on every failure after its
// creation. Failures before the page files are made return without a message, except when the
// folder can't be created.
std::uint16_t YMMail(std::uint32_t document_id, std::uint16_t flags, PNViewApi* viewer) {
    return orvl::osglue::guarded(
        [&]() -> std::uint16_t {
            DsaDocumentRecord rec{};
            if (DsaReadDocumentAttributes(document_id, &rec, nullptr) != 0)
                return YM_DOCUMENT;
            remove_old_handover_folders();
            const std::string folder = PrivateFolder("mailto");
            if (folder.empty()) {
                Show(YM_NO_MEMORY);
                return YM_NO_MEMORY;
            }
            // MakeMailAttachments makes its working copy as pages.qcd in the same folder, so this
            // file needs a different name.
            const std::string qcd = folder + "/document.qcd";
            bool burn = false;
            if (flags) {
                // Only an annotated document is burnt; that takes a viewer.
                std::uint32_t annotated = 0;
                if (DsaIsRawAvailable(document_id, 256, &annotated) != 0) {
                    RemoveFolder(folder);
                    return YM_DOCUMENT;
                }
                // A null viewer is accepted as long as the document has no annotations, even with
                // flags set. This check also guarantees that viewer is not null wherever burn is
                // true.
                if (annotated && !viewer) {
                    RemoveFolder(folder);
                    return YM_BAD_ARGUMENTS;
                }
                burn = annotated != 0;
            }
            const bool made = burn ? viewer->LaunchDocBurn(document_id, qcd.c_str(),
                                                           PNViewApi::BDM_IF_ANNOTATED) == 0
                                   : DsaExportQCD(document_id, qcd.c_str()) == 0;
            if (!made) {
                RemoveFolder(folder);
                return YM_DOCUMENT;
            }
            // The name may fill its array without a closing zero, hence strnlen. With format 3,
            // "Report.doc" becomes "Report.jpg".
            const std::string display =
                WithExtension(std::string(rec.name, strnlen(rec.name, sizeof rec.name)),
                              FormatExtension(AttachmentFormat()));
            std::vector<Attachment> files;
            std::uint16_t r =
                MakeMailAttachments(qcd, display, std::uint16_t(rec.page_count), folder, files);
            // The exported document is no longer needed once the page files exist; the folder
            // handed over should hold just those.
            DsaLocalQCDDelete(qcd.c_str());
            std::remove(qcd.c_str());
            if (r == YM_OK) {
                // The page files take the names the recipient sees.
                std::vector<std::string> argv = {"xdg-email"};
                for (const auto& a : files) {
                    // A slash would make the rename point into another folder: "a/b.tif" becomes
                    // "a_b.tif". A leading dot would hide the file, so ".plan.tif" becomes
                    // "page.plan.tif".
                    std::string safe = a.file_name;
                    for (char& c : safe)
                        if (c == '/' || c == '\\')
                            c = '_';
                    if (safe.empty() || safe[0] == '.')
                        safe.insert(0, "page");
                    const std::string named = folder + "/" + safe;
                    // One failed rename gives up the whole mail: r keeps the program from being
                    // started and has the folder removed below.
                    if (std::rename(a.path.c_str(), named.c_str()) != 0) {
                        r = YM_DOCUMENT;
                        break;
                    }
                    argv.insert(argv.end(), {"--attach", named});
                }
                if (r == YM_OK) {
                    const int rc = RunWithInput(argv, {}, kSendmailLimitMs);
                    r = rc == 0 ? YM_OK : rc == -1 ? YM_NOT_AVAILABLE : YM_GENERAL;
                }
            }
            if (r != YM_OK)
                RemoveFolder(folder);
            Show(r);
            return r;
        },
        [] { return std::uint16_t(YM_NO_MEMORY); });
}

namespace orvl::dispatchmail::testhooks {
// The hook stays in place for later messages until another is set. Statuses 0 and 1 never reach
// it, as Show returns before using the outlet.
void on_message(std::function<void(int, const std::string&)> hook) {
    orvl::dispatchmail::outlet().set_hook(std::move(hook));
}
} // namespace orvl::dispatchmail::testhooks
