// Finding well-known users, folders and address books, and the indexing
// scope of a document.
#include "dsalogin/internal.h"

#include "dsalogin/testhooks.h"
#include "osglue/boundary.h"

#include "remoteobj/objids.h"

#include <memory>
#include <mutex>
#include <new>

namespace orvl::dsalogin {
namespace {

// Process-wide caches, filled on first success.
struct Caches {
    // Guards the three values below. In each of them 0 means "not known yet", which is why an id
    // of 0 must not be stored as a result.
    std::mutex lock;
    uint32_t public_book = 0;
    uint32_t temp_folder = 0;
    // Indexed directly by user type. Only types 1 and 2 are cached, so element 0 stays unused.
    uint32_t user_by_type[3] = {0, 0, 0};
};

Caches& caches() {
    static Caches c;
    return c;
}

} // namespace

// dsa running out of memory while the members are listed throws, so that the
// call's boundary answers it rather than a caller taking a short list.
bool children(uint32_t object_class, uint32_t parent, std::vector<uint32_t>* out) {
    // The list is built up in place: if a member can not be read, the call returns false with the
    // earlier ids still in *out. Callers must check the result before using the list.
    out->clear();
    DsaSet* raw = nullptr;
    uint16_t count = 0;
    if (memory_thrown(DsaEstablishSet(object_class, parent, 0, &raw, &count)) != 0)
        return false;
    // Owns the set from here on, so it is released on each way out of the loop, including an
    // exception.
    const std::unique_ptr<DsaSet, SetRelease> set(raw);
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        if (memory_thrown(DsaGetMember(set.get(), i, &id)) != 0)
            return false;
        out->push_back(id);
    }
    return true;
}

} // namespace orvl::dsalogin

namespace orvl::dsalogin::testhooks {
void reset_caches() {
    Caches& c = caches();
    std::lock_guard<std::mutex> lock(c.lock);
    c.public_book = 0;
    c.temp_folder = 0;
    c.user_by_type[1] = c.user_by_type[2] = 0;
}
} // namespace orvl::dsalogin::testhooks

using namespace orvl::dsalogin;

// Returns the first user under the root whose record has the wanted type. Types 1 and 2 are
// remembered for the life of the process and then answered without asking the server; other types
// are searched anew on each call.
extern "C" uint32_t NuGetUserByType(uint32_t user_type, uint32_t* user_id) {
    return orvl::osglue::guarded(
        [&]() -> uint32_t {
            if (!user_id)
                return 0;
            Caches& c = caches();
            const bool cached = user_type == 1 || user_type == 2;
            if (cached) {
                std::lock_guard<std::mutex> lock(c.lock);
                if (c.user_by_type[user_type]) {
                    *user_id = c.user_by_type[user_type];
                    return 1;
                }
            }
            std::vector<uint32_t> users;
            // The search runs without the cache lock, so server calls do not hold up other
            // threads. Two threads may therefore search at the same time, each storing what it
            // found.
            if (!children(OBJ_CLASS_USER, OBJID_ROOT, &users))
                return 0;
            for (uint32_t u : users) {
                DsaUserRecord rec{};
                // A user whose record can not be read is passed over like one of another type, so
                // one bad record does not end the search.
                if (DsaReadUserAttributes(u, &rec, nullptr) != 0 || rec.user_type != user_type)
                    continue;
                if (cached) {
                    std::lock_guard<std::mutex> lock(c.lock);
                    c.user_by_type[user_type] = u;
                }
                *user_id = u;
                return 1;
            }
            return 0;
        },
        [] { return 0u; });
}

// Takes the first folder directly under the user that has the wanted type; deeper folders are not
// searched. When none matches, *folder_id is left unchanged.
extern "C" uint32_t NuGetUserFolderByType(uint32_t user_id, uint32_t folder_type,
                                          uint32_t* folder_id) {
    return orvl::osglue::guarded(
        [&]() -> uint32_t {
            if (!folder_id)
                return 0;
            std::vector<uint32_t> folders;
            if (!children(OBJ_CLASS_FOLDER, user_id, &folders))
                return 0;
            for (uint32_t f : folders) {
                DsaFolderRecord rec{};
                if (DsaReadFolderAttributes(f, &rec, nullptr) == 0 &&
                    rec.folder_type == folder_type) {
                    *folder_id = f;
                    return 1;
                }
            }
            return 0;
        },
        [] { return 0u; });
}

extern "C" uint32_t NuGetTempTempFolder(uint32_t* folder_id) {
    return orvl::osglue::guarded(
        [&]() -> uint32_t {
            if (!folder_id)
                return 0;
            Caches& c = caches();
            // Held across the server call, unlike in NuGetUserByType, so simultaneous first
            // callers wait for a single lookup. A failure stores nothing, and the next call tries
            // again.
            std::lock_guard<std::mutex> lock(c.lock);
            if (!c.temp_folder) {
                uint32_t id = 0;
                if (DsaGetWellKnownId(DSA_WK_TEMP_FOLDER, &id) != 0 || id == 0)
                    return 0;
                c.temp_folder = id;
            }
            *folder_id = c.temp_folder;
            return 1;
        },
        [] { return 0u; });
}

// A user may have several books; the first one listed is used. A result of 0 means either no book
// or a failed listing, with *book_id at 0 in both cases.
extern "C" uint32_t NuGetUserAddressBook(uint32_t user_id, uint32_t* book_id) {
    return orvl::osglue::guarded(
        [&]() -> uint32_t {
            if (!book_id)
                return 0;
            *book_id = 0;
            std::vector<uint32_t> books;
            if (!children(OBJ_CLASS_ADDRESS_BOOK, user_id, &books) || books.empty())
                return 0;
            *book_id = books.front();
            return 1;
        },
        [] { return 0u; });
}

// The book is created under the user with the given name and no comment.
static uint32_t user_book_or_new(uint32_t user_id, const char* name, uint32_t* book_id) {
    // An existing book is taken whatever it is called; `name` matters just for a new one.
    if (NuGetUserAddressBook(user_id, book_id))
        return 1;
    DsaNameRecord rec{};
    set_field(rec.name, sizeof rec.name, name);
    uint32_t id = 0;
    if (DsaCreateAdrsBook(&rec, user_id, &id) != 0 || id == 0)
        return 0;
    *book_id = id;
    return 1;
}

extern "C" uint32_t NuGetPrivateAddressBook(uint32_t user_id, uint32_t* book_id) {
    return orvl::osglue::guarded(
        [&]() -> uint32_t {
            if (!book_id)
                return 0;
            return user_book_or_new(user_id, "", book_id);
        },
        [] { return 0u; });
}

extern "C" uint32_t NuGetPublicAddressBook(uint32_t* book_id) {
    return orvl::osglue::guarded(
        [&]() -> uint32_t {
            if (!book_id)
                return 0;
            Caches& c = caches();
            {
                // The inner block drops the lock before the search. NuGetUserByType locks the same
                // mutex, which is not recursive, so holding it here would deadlock.
                std::lock_guard<std::mutex> lock(c.lock);
                if (c.public_book) {
                    *book_id = c.public_book;
                    return 1;
                }
            }
            uint32_t system_user = 0;
            // The public address book is the first book of the user of type 1, so it can not be
            // found or created without that user.
            if (!NuGetUserByType(1, &system_user))
                return 0;
            uint32_t id = 0;
            if (!user_book_or_new(system_user, NuLoadString(18), &id))
                return 0;
            std::lock_guard<std::mutex> lock(c.lock);
            c.public_book = id;
            *book_id = id;
            return 1;
        },
        [] { return 0u; });
}

// Climbs from the object through its parent folders until something settles the matter. The return
// value says whether a decision was reached; *in_scope is preset to 1 and means nothing when the
// call returns 0.
extern "C" uint32_t NuInEdmsScope(uint32_t object_id, uint16_t* in_scope, uint32_t flags) {
    return orvl::osglue::guarded(
        [&]() -> uint32_t {
            if (!in_scope)
                return 0;
            *in_scope = 1;
            uint32_t system_user = 0;
            const bool have_system = NuGetUserByType(1, &system_user) != 0;
            uint32_t id = object_id;
            for (int depth = 0; depth < 256; ++depth) {
                uint32_t parent = 0;
                if (DsaGetParent(id, &parent) != 0)
                    return 0;
                // The top eight bits of an id hold its object class, so an id of 0x07000012 would
                // be of class 7.
                const uint32_t object_class = parent >> 24;
                if (object_class == OBJ_CLASS_FOLDER) {
                    DsaFolderRecord rec{};
                    uint32_t owner = 0;
                    // A public folder directly under the type 1 user puts the document in scope at
                    // once, and *in_scope is still 1 from above. Any other folder is just a step
                    // further up.
                    if (have_system && DsaReadFolderAttributes(parent, &rec, nullptr) == 0 &&
                        rec.folder_type == DSA_FOLDER_PUBLIC && DsaGetParent(parent, &owner) == 0 &&
                        owner == system_user)
                        return 1;
                    id = parent;
                    continue;
                }
                *in_scope = 0;
                // The first parent that is not a folder decides. If it is not a user, or is the
                // type 1 user, the 0 set above stands. Documents of other users are in scope,
                // apart from the type 2 user's.
                if (object_class == OBJ_CLASS_USER && !(have_system && parent == system_user)) {
                    // The second built-in user's documents only when the caller asks.
                    uint32_t second = 0;
                    // For the type 2 user's documents bit 0 of flags decides: flags 0 gives 0 and
                    // flags 1 gives 1. If that user can not be found, the owner is treated as an
                    // ordinary user.
                    const bool is_second = NuGetUserByType(2, &second) && parent == second;
                    *in_scope = !is_second || (flags & 1) ? 1 : 0;
                }
                return 1;
            }
            // A parent chain this deep is a loop: decide nothing.
            return 0;
        },
        [] { return 0u; });
}
