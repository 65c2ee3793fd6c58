// abdirectory: the address books for Linux mail programs. It starts
// OpenLDAP's slapd on 127.0.0.1 and on an ldapi socket in the instance's
// run folder with a read-only back-sock database for "o=Orvella", and
// answers its searches through the address book provider as a MAPI client
// would: ou=Public and ou=Personal hold the contacts (inetOrgPerson) and
// groups (groupOfNames) of the public and the user's private book.
#pragma once

#include "mapilayer/mapilayer.h"

#include <map>
#include <string>
#include <vector>

namespace orvl::abdirectory {

using namespace orvl::mapilayer;

// One request of slapd's back-sock: its verb and its "name: value" lines.
struct SockRequest {
    std::string verb;
    std::multimap<std::string, std::string> fields;
    std::string get(const std::string& name) const {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    }
};

// Parses a request's text (lines up to the blank line); false if malformed.
bool parse_request(const std::string& text, SockRequest* out);

// One LDAP entry as LDIF, values that are not safe as text in base64.
struct LdapEntry {
    std::string dn;
    std::vector<std::pair<std::string, std::string>> attrs;
};
std::string to_ldif(const LdapEntry& e);
std::string result_text(int code, const std::string& info = "");

// LDAP result codes used.
inline constexpr int LDAP_SUCCESS = 0;
inline constexpr int LDAP_OPERATIONS_ERROR = 1;
inline constexpr int LDAP_UNAVAILABLE = 52;
inline constexpr int LDAP_UNWILLING_TO_PERFORM = 53;
inline constexpr int LDAP_INSUFFICIENT_ACCESS = 50;
inline constexpr int LDAP_NO_SUCH_OBJECT = 32;
inline constexpr int LDAP_FILTER_ERROR = 87;

// The directory over a provider logon (made by the caller).
class Directory {
public:
    explicit Directory(ABLogon* logon) : logon_(logon) {}
    // Answers one search: entries into out, the LDAP result code returned.
    int search(const std::string& base, int scope, const std::string& filter,
               std::vector<LdapEntry>& out);

private:
    struct Book {
        std::string ou;
        std::string entry_id;
    };
    int books(std::vector<Book>& out);
    int book_entries(const Book& b, const SRestriction* r, std::vector<LdapEntry>& out);

    ABLogon* logon_;
};

// The memory routines the directory gives the provider.
MemoryRoutines directory_memory();

// The DN of an entry of a book: "uid=<8 hex digits>,ou=<book>,o=Orvella".
std::string entry_dn(const std::string& ou, uint32_t id);

} // namespace orvl::abdirectory
