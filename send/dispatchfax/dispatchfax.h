// dispatchfax: sending a stored document as a fax. A send request
// (SendInfo) names the recipients and the cover-page texts; YSDoSend turns
// it into one fax job, e-mail or In Box delivery per recipient.
//
// Sources:
//   sendinfo.cpp        the request, its recipients, names and status texts
//   sendapi.cpp         burn-in and cover pages through viewgate or viewercli
//   coverdoc.cpp        cover-page fill texts, fill file and cover document
//   dosend.cpp          YSDoSend: groups, batches, retries, clean-up
//   convert.cpp         conversion of a batch's pages to the device's fax resolutions
//   recipient.cpp       one recipient: fax job, e-mail, In Box delivery
//   messages.cpp        message boxes and the separator-page check
//   sendfax_dialog.cpp  YSSend, YSGetSendInfo and WebFaxMemo
//   sendfax_dlg.cpp     the Send Fax dialog
//   sendfax_parts.cpp   its strings, dial-string edit, list items, dialogs 103 and 122
#pragma once

#include "dsa/dsa.h"

#include <cstdint>
#include <functional>
#include <string>

class PNViewApi;
class QAction;
class QDialog;
class QMenu;

// Status codes of the send modules.
enum YSERR : std::uint16_t {
    YSERR_OK = 0,
    YSERR_CANCELLED = 1,
    YSERR_INVALID_PARAMETER = 2,
    YSERR_NO_MEMORY = 3,
    YSERR_NO_RESOURCES = 4,
    YSERR_NOT_IMPLEMENTED = 5,
    YSERR_INTERNAL_DB = 6,
    YSERR_GENERAL_DB = 7,
    YSERR_NO_RECIPIENTS = 8,
    YSERR_DOCUMENT = 9,
    YSERR_NOT_DELIVERED = 10,
    YSERR_COVER_PAGE = 11,
    YSERR_COVER_ENGINE = 12,
    YSERR_GROUP = 13,
    YSERR_DUPLICATE = 14,
};

// Flags of YSSend / YSDoSend.
enum : std::uint32_t {
    YS_NO_DOCUMENT = 1,
    YS_DELETE_SOURCE = 2,
    YS_RESEND = 4,
    YS_ANNOTATED = 8,
};

// Flags of a request.
enum : std::uint8_t {
    SI_DELETE_AFTER = 1,
    SI_HAS_COVER = 2,
    SI_ANNOTATIONS = 4,
};

inline constexpr std::uint16_t SENDINFO_TYPE = 0x7369;

struct SendRecipient {
    SendRecipient* next; // list links first (corekit list)
    SendRecipient* prev;
    std::uint16_t kind;      // 0 contact, 1 group
    std::uint32_t object_id; // contact or group; 0 typed in
    DsaContactRecord record; // a group's DsaNameRecord at the start
};

struct SendInfo {
    std::uint16_t type; // SENDINFO_TYPE while valid
    std::uint8_t flags; // SI_*
    char document_name[48];
    char sender_name[48];
    char sender_company[48];
    char sender_phone[32];
    char sender_fax[32];
    char memo[256];
    char subject[256];
    std::uint16_t send_mode; // 0 now, 1 later, 2 hold
    OvDatetime send_time;
    std::uint32_t cover_page_id; // 0 none
    SendRecipient* recipients;   // list head: first entry
};

// The whole send: the Send Fax dialog, then YSDoSend.
// 0 sent, 1 cancelled, else the YSERR.
extern "C" std::uint32_t YSSend(std::uint32_t id, std::uint32_t flags);

// The Send Fax dialog: 0 with the filled request in *out (the caller frees
// it with YSFreeSendInfo), 1 when cancelled, 3 without memory. With flag 4
// `id` is a fax job; *job_document (when given) gets what is to be sent
// again. Called from another thread, the dialog runs on the GUI thread and
// the caller waits.
std::uint16_t YSGetSendInfo(SendInfo** out, std::uint32_t id, std::uint32_t flags,
                            PNViewApi* viewer, std::uint32_t* colour,
                            std::uint32_t* job_document = nullptr);

// A cover-page-only fax to one number, without a dialog.
extern "C" void WebFaxMemo(const char* name, const char* fax_number, const char* memo);

// Carries out a filled request; only flag 2 (delete the source after a good
// send) is used. Document 0 sends the cover page alone; viewer null starts
// viewercli for burn-in and cover pages. Called from another thread, the
// wait message and the message boxes are shown on the GUI thread (whose
// event loop must run meanwhile).
std::uint16_t YSDoSend(SendInfo* info, std::uint32_t document_id, std::uint32_t flags,
                       PNViewApi* viewer);

// Clears the type word and frees the request and its recipients; 2 for a
// null or foreign request.
std::uint16_t YSFreeSendInfo(SendInfo* info);

namespace orvl::dispatchfax {

// A new zero-filled request with its type word; null when out of memory.
SendInfo* NewSendInfo();
// Appends a recipient (copy of the record) at the tail; null when out of
// memory or for a foreign request.
SendRecipient* AddRecipient(SendInfo* info, std::uint16_t kind, std::uint32_t object_id,
                            const DsaContactRecord* record);

// Names: first, space, last.
std::string DisplayName(const DsaContactRecord& contact);
// The fax job's recipient name: the display name cut to 47 bytes.
std::string RecipientName(const std::string& display);
// The connection id: the display name below 48 bytes, else 43 bytes + "...".
std::string ShortName(const std::string& display);

// The message of a status ("" for 0 and 1), and the caption of the boxes.
std::string StatusText(std::uint16_t code);
std::string Caption();

// The CUPS queue of the fax printer: [Drivers] "FaxDriver" (default "Orvella
// Fax") with the characters a queue name can't hold (blank, "/", "#",
// controls) as "_": "Orvella Fax" is the queue Orvella_Fax.
std::string FaxQueueName();

// The fill file beside an output path: its extension replaced by "fil".
std::string FillFileName(const std::string& output);

} // namespace orvl::dispatchfax

namespace orvl::dispatchfax::testhooks {
// Called with each dialog of the library once it runs: the Send Fax dialog
// (object name "102", controls named by their numbers), 103 and 122.
void on_dialog(std::function<void(QDialog*)> hook);
// Chooses from the recipient list's menu instead of showing it.
void on_menu(std::function<QAction*(QMenu*)> hook);
// Called with the help address instead of opening it.
void on_help(std::function<void(const std::string&)> hook);
// Called for each refused key instead of the beep.
void on_beep(std::function<void()> hook);
// Called with each message instead of showing it (string number, text).
void on_message(std::function<void(int, const std::string&)> hook);
// Replaces the page conversion call (same arguments and result).
void on_convert_page(std::function<DsaResult(const char*, const char*, std::uint32_t, std::uint32_t,
                                             std::uint32_t, std::uint32_t, std::uint32_t)>
                         hook);
// Replaces the export of a document to be mailed (document, file; result).
void on_mail_export(std::function<DsaResult(std::uint32_t, const char*)> hook);
// The viewercli program to start ("" for the one beside this library).
void set_viewer_program(const std::string& path);
} // namespace orvl::dispatchfax::testhooks
