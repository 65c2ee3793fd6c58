// mailtransport: the fax transport provider. A MAPI-shaped spooler loads it
// and calls XPProviderInit; through its logon outgoing messages for "FAX"
// recipients become fax jobs on the server, and the documents received into
// the user's In Box come back as messages with a page-image attachment.
// ServiceEntry configures the message service's profile section.
#pragma once

#include "mapilayer/mapilayer.h"
#include "mapilayer/transport.h"

#include <string>

namespace orvl::mailtransport {

using namespace orvl::mapilayer;

// The configuration properties of the service's profile section.
inline constexpr ULONG PR_FAX_SERVER_NAME = 0x6600001E;
inline constexpr ULONG PR_FAX_MAILBOX_NAME = 0x67F1001E;
inline constexpr ULONG PR_FAX_USER_ID = 0x67F20003;
inline constexpr ULONG PR_FAX_FULL_NAME = 0x6601001E;
inline constexpr ULONG PR_FAX_RESERVED_TEXT = 0x67F3001E;
inline constexpr ULONG PR_FAX_CONNECTION_TYPE = 0x66050003;
// The sheet's "&Browse" button control.
inline constexpr ULONG PR_FAX_BROWSE_CONTROL = 0x6602000D;
inline constexpr ULONG PR_FAX_PASSWORD_CONTROL = 0x6603000D;

// The only address type of the transport.
inline constexpr const char* kAddressType = "FAX";
inline constexpr const char* kProviderDisplay = "Orvella Transport";
// The MAPI version this provider speaks.
inline constexpr ULONG kProviderVersion = 0x10010;

// A profile section kept in the user part of the key store under key (one
// value per property, named by its tag in hexadecimal): numbers, texts and
// binaries. GetProps, SetProps, DeleteProps, GetPropList work; SaveChanges
// succeeds (values are written at once).
SCODE OpenKeyStoreProfSect(const MemoryRoutines& m, const char* key, ProfSect** out);

// A part of a submitted message that was to be faxed and was not. Such a
// message gets no job at all: its recipient rows stay unhandled.
struct NotFaxed {
    enum class Cause {
        None,    // every part that was to be faxed was rendered
        Content, // the redirector would not render this part
        Service, // the redirector or the server failed for it
    };
    Cause cause = Cause::None;
    std::string part; // the attachment's name, or "the message text"
};

// What the last SubmitMessage of a logon of this provider left unfaxed.
NotFaxed LastNotFaxed(XPLogon* logon);

} // namespace orvl::mailtransport

extern "C" {
// The provider entry, arguments in MAPI's order.
orvl::mapilayer::SCODE
XPProviderInit(void* module, void* malloc_interface, orvl::mapilayer::ALLOCATEBUFFER allocate,
               orvl::mapilayer::ALLOCATEMORE allocate_more, orvl::mapilayer::FREEBUFFER free,
               orvl::mapilayer::ULONG flags, orvl::mapilayer::ULONG mapi_version,
               orvl::mapilayer::ULONG* provider_version, orvl::mapilayer::XPProvider** provider);

// The message service entry, arguments in MAPI's order.
orvl::mapilayer::SCODE ServiceEntry(void* module, void* malloc_interface,
                                    orvl::mapilayer::XPSupport* support,
                                    orvl::mapilayer::ULONG window, orvl::mapilayer::ULONG flags,
                                    orvl::mapilayer::ULONG context, orvl::mapilayer::ULONG count,
                                    const orvl::mapilayer::SPropValue* values,
                                    orvl::mapilayer::ProviderAdmin* admin,
                                    orvl::mapilayer::MAPIERROR** error);

// The profile wizard's entry: no pages.
orvl::mapilayer::SCODE WizardEntry(void* module, const char** resource_name, void** dialog_proc,
                                   void** wizard_proc, void** reserved);
}
