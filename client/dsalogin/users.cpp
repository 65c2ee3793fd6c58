// Users with their standard folders, public address-book entries and private
// values; the set-up of a new server database.
#include "dsalogin/internal.h"

#include "osglue/boundary.h"
#include "remoteobj/objids.h"

#include <strings.h>

#include <cstring>
#include <new>

namespace orvl::dsalogin {
namespace {

// Builds up user accounts step by step through Dsa calls, each step checking for what is already
// there before it creates anything. NuAddUser and the database set-up both go through create_user,
// which looks the user up by name, creates him if needed, then adds folders, the contact and two
// data values. The first failing step ends the work with false, which the exported functions turn
// into 0; earlier steps are not undone. The calls take no connection argument, so the process must
// already be logged in to the server.
struct FolderKind {
    int string_id;
    uint32_t folder_type;
};

// string_id is the NuLoadString number of the folder's name, and folder_type goes into the new
// record. An existing folder is recognised by that name alone, not by its type.
constexpr FolderKind kStandardFolders[] = {
    {1, DSA_FOLDER_IN_BOX},   {2, DSA_FOLDER_OUT_BOX}, {3, DSA_FOLDER_SCAN},
    {4, DSA_FOLDER_SENT_FAX}, {5, DSA_FOLDER_TRASH},
};

// Creates the folder under the user unless one of that name exists.
bool ensure_folder(uint32_t user_id, const FolderKind& kind) {
    const char* name = NuLoadString(kind.string_id);
    std::vector<uint32_t> folders;
    if (!children(OBJ_CLASS_FOLDER, user_id, &folders))
        return false;
    // An unreadable folder stops the work instead of being skipped, since it might be the one of
    // this name and a second would then be created.
    for (uint32_t f : folders) {
        DsaFolderRecord rec{};
        if (DsaReadFolderAttributes(f, &rec, nullptr) != 0)
            return false;
        if (strcasecmp(field(rec.name, sizeof rec.name).c_str(), name) == 0)
            return true;
    }
    DsaFolderRecord rec{};
    set_field(rec.name, sizeof rec.name, name);
    rec.folder_type = kind.folder_type;
    uint32_t id = 0;
    return DsaCreateFolder(&rec, user_id, &id) == 0;
}

// The contact key: first name, a space and last name, or the last name alone.
std::string contact_key(const DsaContactRecord& c) {
    std::string first = field(c.first_name, sizeof c.first_name);
    std::string last = field(c.last_name, sizeof c.last_name);
    // A first name of spaces only counts as missing, so the key gets no leading space: "" and
    // "bob" give "bob", while "Ann" and "Lee" give "Ann Lee".
    if (first.find_first_not_of(' ') == std::string::npos)
        return last;
    return first + " " + last;
}

bool blank(const std::string& s) {
    return s.find_first_not_of(' ') == std::string::npos;
}

// The user's contact in the public address book: *found 0 when none.
bool find_contact(const DsaUserRecord& user, uint32_t book, uint32_t* found) {
    *found = 0;
    // False means that the contacts could not be listed; a search without a match returns true
    // with *found 0, so callers must test both. Unreadable contacts are passed over.
    std::vector<uint32_t> contacts;
    if (!children(OBJ_CLASS_CONTACT, book, &contacts))
        return false;
    const std::string full = field(user.user_name, sizeof user.user_name);
    const std::string name = field(user.nos_name, sizeof user.nos_name);
    for (uint32_t c : contacts) {
        DsaContactRecord rec{};
        if (DsaReadContact(c, &rec, nullptr) != 0)
            continue;
        // Without a full name the login name is compared with the contact's last name alone. Both
        // comparisons are exact in case, unlike those of folder and user names.
        const bool match = blank(full) ? field(rec.last_name, sizeof rec.last_name) == name
                                       : contact_key(rec) == full;
        if (match) {
            *found = c;
            return true;
        }
    }
    return true;
}

// An existing contact is left as it is, even when the user's other fields differ from it.
bool ensure_contact(const DsaUserRecord& user, uint32_t user_id) {
    uint32_t book = 0;
    if (!NuGetPublicAddressBook(&book))
        return false;
    uint32_t existing = 0;
    if (!find_contact(user, book, &existing))
        return false;
    if (existing)
        return true;
    DsaContactRecord c{};
    const std::string full = field(user.user_name, sizeof user.user_name);
    // Splits at the first space so that contact_key joins the parts to the same text again: "Ann
    // Lee Smith" is stored as "Ann" and "Lee Smith". A name without a space goes into the last
    // name, which contact_key returns alone.
    const size_t space = full.find(' ');
    if (space == std::string::npos) {
        set_field(c.last_name, sizeof c.last_name, full);
    } else {
        set_field(c.first_name, sizeof c.first_name, full.substr(0, space));
        set_field(c.last_name, sizeof c.last_name, full.substr(space + 1));
    }
    // The sizes are those of the contact's fields, so the user record's fields must be at least as
    // wide.
    memcpy(c.title, user.title, sizeof c.title);
    memcpy(c.company, user.company, sizeof c.company);
    memcpy(c.address, user.address, sizeof c.address);
    memcpy(c.phone_prefix, user.phone_prefix, sizeof c.phone_prefix);
    memcpy(c.phone_number, user.phone_number, sizeof c.phone_number);
    memcpy(c.fax_prefix, user.fax_prefix, sizeof c.fax_prefix);
    memcpy(c.fax_number, user.fax_number, sizeof c.fax_number);
    c.title[sizeof c.title - 1] = 0;
    c.company[sizeof c.company - 1] = 0;
    c.address[sizeof c.address - 1] = 0;
    c.contact_type = 1;
    c.user_id = user_id;
    uint32_t id = 0;
    return DsaCreateContact(&c, book, &id) == 0;
}

// Creates (or finds by name) a user with the standard folders, the public
// address-book entry and the private values. The record's name fields may
// fill their whole width without a terminator.
bool create_user(const DsaUserRecord& given, uint32_t* user_id) {
    // Names are compared and stored as the server keeps them: terminated
    // within their 48 bytes.
    DsaUserRecord rec = given;
    set_field(rec.nos_name, sizeof rec.nos_name, field(given.nos_name, sizeof given.nos_name));
    const std::string name = rec.nos_name;
    std::string full = field(given.user_name, sizeof given.user_name);
    // A blank full name is replaced by the login name, so the contact made below has a name to be
    // found by.
    if (blank(full))
        full = name;
    set_field(rec.user_name, sizeof rec.user_name, full);
    uint32_t id = 0;
    // A record without a login name skips this lookup and the contact step, so it is created anew
    // on each call.
    if (!name.empty()) {
        std::vector<uint32_t> users;
        if (!children(OBJ_CLASS_USER, OBJID_ROOT, &users))
            return false;
        for (uint32_t u : users) {
            DsaUserRecord r{};
            // Case is ignored, so "BOB" finds "bob". A user found here keeps his stored record;
            // the given flags and type apply only to a new one.
            if (DsaReadUserAttributes(u, &r, nullptr) == 0 &&
                strcasecmp(field(r.nos_name, sizeof r.nos_name).c_str(), name.c_str()) == 0) {
                id = u;
                break;
            }
        }
    }
    if (!id && DsaCreateUser(&rec, &id) != 0)
        return false;
    for (const FolderKind& f : kStandardFolders)
        if (!ensure_folder(id, f))
            return false;
    if (!name.empty() && !ensure_contact(rec, id))
        return false;
    const uint8_t one = 1;
    if (DsaSetUserData(id, 1001, 1, &one) != 0 || DsaSetUserData(id, 1002, 1, &one) != 0)
        return false;
    *user_id = id;
    return true;
}

DsaUserRecord user_record(const std::string& name, const std::string& full, uint32_t flags,
                          uint32_t type) {
    DsaUserRecord r{};
    set_field(r.nos_name, sizeof r.nos_name, name);
    set_field(r.user_name, sizeof r.user_name, full);
    r.attributes = flags;
    r.user_type = type;
    return r;
}

bool initialize_db() {
    char server[64] = {};
    DsaUserRecord me{};
    if (DsaGetNosUserInfo(server, &me) != 0)
        return false;
    uint32_t id = 0;
    // The nameless user of type 1 also gets the public and event log folders; the one of type 2
    // below gets just the standard folders.
    if (!create_user(user_record("", "", 0, 1), &id) ||
        !ensure_folder(id, {6, DSA_FOLDER_PUBLIC}) || !ensure_folder(id, {7, DSA_FOLDER_EVENT_LOG}))
        return false;
    if (!create_user(user_record("", "", 0, 2), &id))
        return false;
    DsaNosUserList* list = nullptr;
    // If the list cannot be opened, the set-up goes on without these users.
    if (DsaBeginNosUserList(server, &list) == 0) {
        int created = 0;
        DsaUserRecord nu{};
        bool ok = true;
        // The limit is tested before the next entry is fetched. Entries without attribute bit 1
        // are skipped and do not count towards the 99; users who already existed do.
        while (ok && created < 99 && DsaGetNosUser(list, &nu) == 0) {
            if (!(nu.attributes & 1))
                continue;
            DsaUserRecord r = user_record(field(nu.nos_name, sizeof nu.nos_name),
                                          field(nu.user_name, sizeof nu.user_name), 3, 0);
            ok = create_user(r, &id) && ensure_folder(id, {8, DSA_FOLDER_PLAIN});
            ++created;
        }
        // The list is closed before ok is tested, so a failed user does not leave it open.
        DsaEndNosUserList(list);
        if (!ok)
            return false;
    }
    uint32_t v = 0;
    if (DsaWriteRscString(0, 0, NuLoadString(16)) != 0)
        return false;
    // The number is written only if it cannot be read, so a stored value survives another set-up;
    // the strings are written every time.
    if (DsaReadRscDword(1, 0, &v) != 0 && DsaWriteRscDword(1, 0, 1) != 0)
        return false;
    if (DsaWriteRscString(2, 0, NuLoadString(17)) != 0)
        return false;
    if (DsaReadRscDword(3, 0, &v) != 0 && DsaWriteRscDword(3, 0, 1) != 0)
        return false;
    return true;
}

} // namespace
} // namespace orvl::dsalogin

using namespace orvl::dsalogin;

extern "C" uint32_t NuInitializeDB(void) {
    return orvl::osglue::guarded([&]() -> uint32_t { return initialize_db() ? 1 : 0; },
                                 [] { return 0u; });
}

// *user_id is set only on success and may be null. After a failure halfway, a second call with the
// same login name finds the user and adds what is missing.
extern "C" uint32_t NuAddUser(const DsaUserRecord* record, uint32_t* user_id) {
    return orvl::osglue::guarded(
        [&]() -> uint32_t {
            if (!record)
                return 0;
            uint32_t id = 0;
            if (!create_user(*record, &id) || !ensure_folder(id, {8, DSA_FOLDER_PLAIN}))
                return 0;
            if (user_id)
                *user_id = id;
            return 1;
        },
        [] { return 0u; });
}

extern "C" uint32_t NuDeleteUser(uint32_t user_id) {
    return orvl::osglue::guarded(
        [&]() -> uint32_t {
            DsaUserRecord rec{};
            if (DsaReadUserAttributes(user_id, &rec, nullptr) != 0)
                return 0;
            uint32_t book = 0;
            uint32_t contact = 0;
            // The contact is looked up by the names in the user's record, so this comes before the
            // user is deleted. A missing contact, or a failure here, does not stop the deletion.
            if (NuGetPublicAddressBook(&book) && find_contact(rec, book, &contact) && contact)
                DsaDeleteContact(contact);
            return DsaDeleteUser(user_id) == 0 ? 1 : 0;
        },
        [] { return 0u; });
}
