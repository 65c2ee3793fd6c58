// abprovider: the fax address book provider. A MAPI-shaped caller loads it
// and calls ABProviderInit; through its logon the server's public and
// private address books appear as containers of fax recipients (address
// type "FAX"), their groups as distribution lists and their contacts as
// mail users.
#pragma once

#include "mapilayer/mapilayer.h"

#include <cstdint>

namespace orvl::abprovider {

using namespace orvl::mapilayer;

// Provider-defined properties.
inline constexpr ULONG PR_FAX_OBJECT_KIND = 0x70010003;
inline constexpr ULONG PR_FAX_GROUP_ID = 0x70020003;
inline constexpr ULONG PR_FAX_USE_OUTSIDE_PREFIX = 0x7003000B;
inline constexpr ULONG PR_FAX_MEMBERS_CONTROL = 0x8001000D;
inline constexpr ULONG PR_FAX_FIRST_NAME = 0x8002001E;
inline constexpr ULONG PR_FAX_LAST_NAME = 0x8003001E;

// Names of the two named properties in the provider's property set.
inline constexpr const char* kFirstNameName = "Orvella AB - User First Name";
inline constexpr const char* kLastNameName = "Orvella AB - User Last Name";

// The provider UID (in every entry identifier, the named properties' set,
// PR_MAPPING_SIGNATURE, PR_AB_PROVIDER_ID) and the second UID registered
// beside it (only in 70-byte identifiers).
inline constexpr GUID kProviderUid = {
    0x4F52564C, 0x4641, 0x5841, {0x42, 0x4F, 0x4F, 0x4B, 0x01, 0x00, 0x00, 0x01}};
inline constexpr GUID kSecondUid = {
    0x4F52564C, 0x4641, 0x5841, {0x42, 0x4F, 0x4F, 0x4B, 0x02, 0x00, 0x00, 0x02}};

// Logon flag: no dialog and no message box may be shown (MAPI's value).
inline constexpr ULONG AB_NO_DIALOG = 0x1;

// The MAPI version this provider speaks.
inline constexpr ULONG kProviderVersion = 0x10010;

// Texts of the provider.
inline constexpr const char* kProviderDisplay = "Orvella Fax Address Book";
inline constexpr const char* kRootName = "Orvella Root Container";
inline constexpr const char* kNoDescription = "No description is available for this error.";
const char* resource_string(int id); // 1 to 4; "" otherwise

} // namespace orvl::abprovider

extern "C" {
// The provider entry, arguments in MAPI's order.
orvl::mapilayer::SCODE
ABProviderInit(void* module, void* malloc_interface, orvl::mapilayer::ALLOCATEBUFFER allocate,
               orvl::mapilayer::ALLOCATEMORE allocate_more, orvl::mapilayer::FREEBUFFER free,
               orvl::mapilayer::ULONG flags, orvl::mapilayer::ULONG mapi_version,
               orvl::mapilayer::ULONG* provider_version, orvl::mapilayer::ABProvider** provider);
}
