// The MAPI-shaped interfaces of a transport provider and of the spooler
// that drives it: streams, messages and their attachments, the spooler's
// support object, the provider and its logon, the message service entry,
// with MAPI's published numbers. Each method returns its result code and
// throws nothing.
#pragma once

#include "mapilayer/objects.h"

#include <cstdint>

namespace orvl::mapilayer {

using ULONG_PTR = uintptr_t;

// Interface identifiers.
inline constexpr GUID IID_IStorage = mapi_guid(0x0000000B);
inline constexpr GUID IID_IStream = mapi_guid(0x0000000C);
inline constexpr GUID IID_IMessage = mapi_guid(0x00020307);
inline constexpr GUID IID_IAttachment = mapi_guid(0x00020308);
inline constexpr GUID IID_IMAPISup = mapi_guid(0x0002030F);
inline constexpr GUID IID_IXPProvider = mapi_guid(0x00020312);
inline constexpr GUID IID_IXPLogon = mapi_guid(0x00020315);
inline constexpr GUID IID_IProviderAdmin = mapi_guid(0x00020325);
inline constexpr GUID IID_IMAPISession = mapi_guid(0x00020300);

// Result codes.
inline constexpr SCODE MAPI_E_BUSY = mapi_code(0x8004010B);
inline constexpr SCODE MAPI_E_DISK_ERROR = mapi_code(0x80040116);
inline constexpr SCODE MAPI_E_CORRUPT_DATA = mapi_code(0x8004011B);
inline constexpr SCODE MAPI_E_UNCONFIGURED = mapi_code(0x8004011C);
inline constexpr SCODE MAPI_E_NOT_ME = mapi_code(0x80040502);
inline constexpr SCODE CO_E_NOTINITIALIZED = mapi_code(0x800401F0);
inline constexpr SCODE E_FAIL = mapi_code(0x80004005);
inline constexpr SCODE E_OUTOFMEMORY = mapi_code(0x8007000E);
inline constexpr SCODE E_INVALIDARG = mapi_code(0x80070057);
inline constexpr SCODE E_NOINTERFACE = mapi_code(0x80004002);
inline constexpr SCODE E_ACCESSDENIED = mapi_code(0x80070005);

// Message, recipient and attachment properties.
inline constexpr ULONG PR_DELIVER_TIME = 0x00100040;
inline constexpr ULONG PR_MESSAGE_CLASS = 0x001A001E;
inline constexpr ULONG PR_REPORT_TIME = 0x00320040;
inline constexpr ULONG PR_SUBJECT = 0x0037001E;
inline constexpr ULONG PR_CLIENT_SUBMIT_TIME = 0x00390040;
inline constexpr ULONG PR_RECEIVED_BY_NAME = 0x0040001E;
inline constexpr ULONG PR_SENT_REPRESENTING_ENTRYID = 0x00410102;
inline constexpr ULONG PR_SENT_REPRESENTING_NAME = 0x0042001E;
inline constexpr ULONG PR_RCVD_REPRESENTING_NAME = 0x0044001E;
inline constexpr ULONG PR_SENT_REPRESENTING_ADDRTYPE = 0x0064001E;
inline constexpr ULONG PR_SENT_REPRESENTING_EMAIL_ADDRESS = 0x0065001E;
inline constexpr ULONG PR_RECEIVED_BY_ADDRTYPE = 0x0075001E;
inline constexpr ULONG PR_RECEIVED_BY_EMAIL_ADDRESS = 0x0076001E;
inline constexpr ULONG PR_RCVD_REPRESENTING_ADDRTYPE = 0x0077001E;
inline constexpr ULONG PR_RCVD_REPRESENTING_EMAIL_ADDRESS = 0x0078001E;
inline constexpr ULONG PR_NDR_REASON_CODE = 0x0C040003;
inline constexpr ULONG PR_NDR_DIAG_CODE = 0x0C050003;
inline constexpr ULONG PR_SENDER_ENTRYID = 0x0C190102;
inline constexpr ULONG PR_SENDER_NAME = 0x0C1A001E;
inline constexpr ULONG PR_SENDER_SEARCH_KEY = 0x0C1D0102;
inline constexpr ULONG PR_SENDER_ADDRTYPE = 0x0C1E001E;
inline constexpr ULONG PR_SENDER_EMAIL_ADDRESS = 0x0C1F001E;
inline constexpr ULONG PR_DISPLAY_BCC = 0x0E02001E;
inline constexpr ULONG PR_DISPLAY_CC = 0x0E03001E;
inline constexpr ULONG PR_DISPLAY_TO = 0x0E04001E;
inline constexpr ULONG PR_MESSAGE_DELIVERY_TIME = 0x0E060040;
inline constexpr ULONG PR_MESSAGE_FLAGS = 0x0E070003;
inline constexpr ULONG PR_RESPONSIBILITY = 0x0E0F000B;
inline constexpr ULONG PR_MESSAGE_DOWNLOAD_TIME = 0x0E180003;
inline constexpr ULONG PR_ATTACH_NUM = 0x0E210003;
inline constexpr ULONG PR_BODY = 0x1000001E;
inline constexpr ULONG PR_REPORT_TEXT = 0x1001001E;
inline constexpr ULONG PR_SERVICE_UID = 0x300C0102;
inline constexpr ULONG PR_ATTACH_DATA_BIN = 0x37010102;
inline constexpr ULONG PR_ATTACH_DATA_OBJ = 0x3701000D;
inline constexpr ULONG PR_ATTACH_EXTENSION = 0x3703001E;
inline constexpr ULONG PR_ATTACH_FILENAME = 0x3704001E;
inline constexpr ULONG PR_ATTACH_METHOD = 0x37050003;
inline constexpr ULONG PR_ATTACH_LONG_FILENAME = 0x3707001E;
inline constexpr ULONG PR_ATTACH_PATHNAME = 0x3708001E;
inline constexpr ULONG PR_RENDERING_POSITION = 0x370B0003;
inline constexpr ULONG PR_ATTACH_LONG_PATHNAME = 0x370D001E;
inline constexpr ULONG PR_ATTACH_MIME_TAG = 0x370E001E;
inline constexpr ULONG PR_PRIMARY_TELEPHONE_NUMBER = 0x3A1A001E;
inline constexpr ULONG PR_BUSINESS_FAX_NUMBER = 0x3A24001E;
inline constexpr ULONG PR_PROFILE_NAME = 0x3D12001E;

// Attachment methods.
inline constexpr ULONG NO_ATTACHMENT = 0;
inline constexpr ULONG ATTACH_BY_VALUE = 1;
inline constexpr ULONG ATTACH_BY_REFERENCE = 2;
inline constexpr ULONG ATTACH_BY_REF_RESOLVE = 3;
inline constexpr ULONG ATTACH_BY_REF_ONLY = 4;
inline constexpr ULONG ATTACH_EMBEDDED_MSG = 5;
inline constexpr ULONG ATTACH_OLE = 6;

// Recipient types beyond MAPI_TO.
inline constexpr ULONG MAPI_CC = 2;
inline constexpr ULONG MAPI_BCC = 3;

// Call flags.
inline constexpr ULONG MAPI_DEFERRED_ERRORS = 0x8;
inline constexpr ULONG MAPI_BEST_ACCESS = 0x10;
inline constexpr ULONG MODRECIP_ADD = 0x2;
inline constexpr ULONG MODRECIP_MODIFY = 0x4;
inline constexpr ULONG MODRECIP_REMOVE = 0x8;
inline constexpr ULONG TBL_ALL_COLUMNS = 0x1;
inline constexpr ULONG MAPI_DISABLED = 1;

// Message flags.
inline constexpr ULONG MSGFLAG_READ = 0x1;
inline constexpr ULONG MSGFLAG_UNSENT = 0x8;

// Stream access (the stream-on-file function's flags and Seek origins).
inline constexpr ULONG STGM_READ = 0x0;
inline constexpr ULONG STGM_WRITE = 0x1;
inline constexpr ULONG STGM_READWRITE = 0x2;
inline constexpr ULONG STGM_CREATE = 0x1000;
inline constexpr ULONG SOF_UNIQUEFILENAME = 0x80000000;
inline constexpr ULONG STREAM_SEEK_SET = 0;
inline constexpr ULONG STREAM_SEEK_CUR = 1;
inline constexpr ULONG STREAM_SEEK_END = 2;

// Status codes of a transport and its resource.
inline constexpr ULONG STATUS_OFFLINE = 0x2;
inline constexpr ULONG STATUS_INBOUND_ENABLED = 0x10000;
inline constexpr ULONG STATUS_INBOUND_ACTIVE = 0x20000;
inline constexpr ULONG STATUS_INBOUND_FLUSH = 0x40000;
inline constexpr ULONG STATUS_OUTBOUND_ENABLED = 0x100000;
inline constexpr ULONG STATUS_OUTBOUND_ACTIVE = 0x200000;
inline constexpr ULONG STATUS_OUTBOUND_FLUSH = 0x400000;
inline constexpr ULONG STATUS_FLUSH_QUEUES = 0x8;
inline constexpr ULONG STATUSROW_UPDATE = 0x10000000;
inline constexpr ULONG MAPI_TRANSPORT_PROVIDER = 36;
inline constexpr ULONG FLUSH_UPLOAD = 0x2;
inline constexpr ULONG FLUSH_DOWNLOAD = 0x4;

// Transport logon flags (in from the spooler, out from the provider).
inline constexpr ULONG LOGON_NO_DIALOG = 0x1;
inline constexpr ULONG LOGON_NO_CONNECT = 0x4;
inline constexpr ULONG LOGON_NO_INBOUND = 0x8;
inline constexpr ULONG LOGON_NO_OUTBOUND = 0x10;
inline constexpr ULONG LOGON_SP_IDLE = 0x10000;
inline constexpr ULONG LOGON_SP_POLL = 0x20000;
inline constexpr ULONG LOGON_SP_RESOLVE = 0x40000;

// TransportNotify flags.
inline constexpr ULONG NOTIFY_BEGIN_INBOUND = 0x1;
inline constexpr ULONG NOTIFY_BEGIN_OUTBOUND = 0x2;
inline constexpr ULONG NOTIFY_BEGIN_INBOUND_FLUSH = 0x4;
inline constexpr ULONG NOTIFY_BEGIN_OUTBOUND_FLUSH = 0x8;
inline constexpr ULONG NOTIFY_END_INBOUND = 0x10000;
inline constexpr ULONG NOTIFY_END_OUTBOUND = 0x20000;
inline constexpr ULONG NOTIFY_END_INBOUND_FLUSH = 0x40000;
inline constexpr ULONG NOTIFY_END_OUTBOUND_FLUSH = 0x80000;

// SpoolerNotify flags.
inline constexpr ULONG NOTIFY_NEWMAIL = 0x1;
inline constexpr ULONG NOTIFY_READYTOSEND = 0x2;
inline constexpr ULONG NOTIFY_SENTDEFERRED = 0x4;
inline constexpr ULONG NOTIFY_CONFIG_CHANGE = 0x4000;

// Message service entry contexts and flags.
inline constexpr ULONG MSG_SERVICE_INSTALL = 1;
inline constexpr ULONG MSG_SERVICE_CREATE = 2;
inline constexpr ULONG MSG_SERVICE_CONFIGURE = 3;
inline constexpr ULONG MSG_SERVICE_DELETE = 4;
inline constexpr ULONG MSG_SERVICE_UNINSTALL = 5;
inline constexpr ULONG MSG_SERVICE_PROVIDER_CREATE = 6;
inline constexpr ULONG MSG_SERVICE_PROVIDER_DELETE = 7;
inline constexpr ULONG SERVICE_UI_ALWAYS = 0x2;
inline constexpr ULONG MSG_SERVICE_UI_READ_ONLY = 0x8;
inline constexpr ULONG SERVICE_UI_ALLOWED = 0x10;
inline constexpr ULONG MAPI_EXTENDED = 0x20;
inline constexpr ULONG MAPI_NO_MAIL = 0x8000;

// A stream's size (the part of STATSTG this layer carries).
struct STATSTG {
    uint64_t cbSize;
};

// A byte stream (IStream-shaped).
class Stream : public Unknown {
public:
    virtual SCODE Read(void* buffer, ULONG size, ULONG* read) = 0;
    virtual SCODE Write(const void* buffer, ULONG size, ULONG* written) = 0;
    virtual SCODE Seek(int64_t move, ULONG origin, uint64_t* position) = 0;
    virtual SCODE SetSize(uint64_t size) = 0;
    // Copies up to size bytes from the current position into dest.
    virtual SCODE CopyTo(Stream* dest, uint64_t size, uint64_t* read, uint64_t* written) = 0;
    virtual SCODE Commit(ULONG flags) = 0;
    virtual SCODE Revert() = 0;
    virtual SCODE Stat(STATSTG* stat, ULONG flags) = 0;
};

// An attachment of a message: its properties (PR_ATTACH_DATA_BIN opens as
// a Stream, PR_ATTACH_DATA_OBJ of an embedded message as a Message).
class Attach : public MAPIProp {};

// A message (IMessage-shaped). PR_BODY opens as a Stream through
// OpenProperty(PR_BODY, IID_IStream, ...). For an incoming message the
// spooler's SaveChanges is the delivery: it answers S_OK only once the
// message is stored for good, and the transport marks the source
// delivered only after that.
class Message : public MAPIProp {
public:
    // Columns include PR_ATTACH_NUM and PR_RENDERING_POSITION.
    virtual SCODE GetAttachmentTable(ULONG flags, MAPITable** table) = 0;
    virtual SCODE OpenAttach(ULONG number, const GUID* iid, ULONG flags, Attach** out) = 0;
    virtual SCODE CreateAttach(const GUID* iid, ULONG flags, ULONG* number, Attach** out) = 0;
    virtual SCODE DeleteAttach(ULONG number, ULONG window, void* progress, ULONG flags) = 0;
    // Columns include PR_ROWID; every row keeps the properties it was given.
    virtual SCODE GetRecipientTable(ULONG flags, MAPITable** table) = 0;
    // MODRECIP_ADD, MODRECIP_MODIFY (rows matched by PR_ROWID), MODRECIP_REMOVE.
    virtual SCODE ModifyRecipients(ULONG flags, const ADRLIST* mods) = 0;
    virtual SCODE SubmitMessage(ULONG flags) = 0;
    virtual SCODE SetReadFlag(ULONG flags) = 0;
};

// A MAPI session of a profile (the part a message service's entry uses).
class MAPISession : public Unknown {
public:
    virtual SCODE GetLastError(SCODE error, ULONG flags, MAPIERROR** out) = 0;
    // The entry identifier of the profile's owner (allocated with the
    // memory routines).
    virtual SCODE QueryIdentity(ULONG* size, BYTE** entry_id) = 0;
    virtual SCODE OpenEntry(ULONG size, const BYTE* entry_id, const GUID* iid, ULONG flags,
                            ULONG* type, Unknown** out) = 0;
    virtual SCODE Logoff(ULONG window, ULONG flags, ULONG reserved) = 0;
};

// What the spooler and the profile administration offer a transport
// provider and its message service, beyond MAPISupport.
class XPSupport : public MAPISupport {
public:
    // Lets the spooler run while a long call works.
    virtual SCODE SpoolerYield(ULONG flags) = 0;
    // NOTIFY_NEWMAIL, NOTIFY_SENTDEFERRED, NOTIFY_CONFIG_CHANGE, ...
    virtual SCODE SpoolerNotify(ULONG flags, void* data) = 0;
    // A one-off entry identifier (allocated with the memory routines).
    virtual SCODE CreateOneOff(const char* name, const char* address_type, const char* address,
                               ULONG flags, ULONG* size, BYTE** entry_id) = 0;
    virtual SCODE GetMemAllocRoutines(ALLOCATEBUFFER* allocate, ALLOCATEMORE* allocate_more,
                                      FREEBUFFER* free) = 0;
    // Shows a property sheet built from a display table over the data
    // object; returns when the sheet is closed.
    virtual SCODE DoConfigPropsheet(ULONG window, ULONG flags, const char* title,
                                    MAPITable* display_table, MAPIProp* config_data,
                                    ULONG top_page) = 0;
    // MAPI's extended logon to a profile (MAPI_EXTENDED | MAPI_NO_MAIL).
    virtual SCODE LogonProfile(ULONG window, const char* profile_name, ULONG flags,
                               MAPISession** out) = 0;
};

// The profile administration object a message service entry gets.
class ProviderAdmin : public Unknown {
public:
    virtual SCODE GetLastError(SCODE error, ULONG flags, MAPIERROR** out) = 0;
    virtual SCODE OpenProfileSection(const GUID* uid, const GUID* iid, ULONG flags,
                                     ProfSect** out) = 0;
};

class XPLogon : public Unknown {
public:
    // The address types the transport handles (buffers owned by the logon).
    virtual SCODE AddressTypes(ULONG* flags, ULONG* type_count, const char*** types,
                               ULONG* uid_count, GUID*** uids) = 0;
    virtual SCODE RegisterOptions(ULONG* flags, ULONG* count, void** options) = 0;
    virtual SCODE TransportNotify(ULONG* flags, void** data) = 0;
    virtual SCODE Idle(ULONG flags) = 0;
    virtual SCODE TransportLogoff(ULONG flags) = 0;
    // Sends the message (recipients of the transport's address types).
    virtual SCODE SubmitMessage(ULONG flags, Message* message, ULONG_PTR* message_ref,
                                ULONG_PTR* return_parm) = 0;
    virtual SCODE EndMessage(ULONG_PTR message_ref, ULONG* flags) = 0;
    // Looks for incoming messages; SpoolerNotify(NOTIFY_NEWMAIL) when there are.
    virtual SCODE Poll(ULONG* incoming) = 0;
    // Fills the spooler's new message with the next incoming one; 1 when
    // there was none (the message is left untouched).
    virtual SCODE StartMessage(ULONG flags, Message* message, ULONG_PTR* message_ref) = 0;
    virtual SCODE OpenStatusEntry(const GUID* iid, ULONG flags, ULONG* type, MAPIStatus** out) = 0;
    virtual SCODE ValidateState(ULONG window, ULONG flags) = 0;
    virtual SCODE FlushQueues(ULONG window, ULONG size, const BYTE* target, ULONG flags) = 0;
};

class XPProvider : public Unknown {
public:
    virtual SCODE Shutdown(ULONG* flags) = 0;
    // flags: LOGON_* in, LOGON_SP_* out.
    virtual SCODE TransportLogon(XPSupport* support, ULONG window, const char* profile_name,
                                 ULONG* flags, MAPIERROR** error, XPLogon** out) = 0;
};

// The provider entry's shape (arguments in MAPI's order).
using XPPROVIDERINIT = SCODE (*)(void* module, void* malloc_interface, ALLOCATEBUFFER allocate,
                                 ALLOCATEMORE allocate_more, FREEBUFFER free, ULONG flags,
                                 ULONG mapi_version, ULONG* provider_version,
                                 XPProvider** provider);

// The message service entry's shape (arguments in MAPI's order).
using MSGSERVICEENTRY = SCODE (*)(void* module, void* malloc_interface, XPSupport* support,
                                  ULONG window, ULONG flags, ULONG context, ULONG count,
                                  const SPropValue* values, ProviderAdmin* admin,
                                  MAPIERROR** error);

// A stream on a file (MAPI's stream-on-file function): flags STGM_READ,
// STGM_READWRITE, STGM_CREATE, SOF_UNIQUEFILENAME (then path is a folder
// and prefix names the new file). Commit flushes; Release closes.
SCODE OpenStreamOnFile(const MemoryRoutines& m, ULONG flags, const char* path, const char* prefix,
                       Stream** out);

// MAPI's HrAddColumns: the table's columns become the added ones first,
// then its other current ones (QueryColumns, then SetColumns).
SCODE HrAddColumns(MAPITable* table, const SPropTagArray* add, const MemoryRoutines& m);

} // namespace orvl::mapilayer
