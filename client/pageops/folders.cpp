// Folder selectors and the folder primitives of the current user.
#include "pageops/pageops.h"

#include "osglue/boundary.h"
#include "pageops_internal.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace orvl::pageops {

// Turns an out-of-memory result into an exception. The helpers below answer 0 for other failures,
// so without this a lack of memory would look like a missing folder. Callers must therefore run
// inside guarded, whose second function supplies the answer for that case.
DsaResult memory_thrown(DsaResult r) {
    if (r == DSAERR_OUT_OF_MEMORY)
        throw std::bad_alloc();
    return r;
}

// Gives 0 if the user cannot be determined; user_folder_by_type takes that as "no folder".
uint32_t current_user() {
    char name[64] = {};
    uint32_t id = 0;
    if (memory_thrown(DsaGetCurrentUserInfo(name, &id)) != 0)
        return 0;
    return id;
}

// Searches the folders directly below user_id and returns the first of the wanted type, or 0. A
// member that cannot be read is passed over, so one bad folder does not hide the others.
uint32_t user_folder_by_type(uint32_t user_id, uint32_t type) {
    DsaSet* raw = nullptr;
    uint16_t n = 0;
    if (user_id == 0 || memory_thrown(DsaEstablishSet(6, user_id, 0, &raw, &n)) != 0)
        return 0;
    // Owns the set from here on, so that the early return and a thrown bad_alloc both release it.
    const SetOwner set(raw);
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t id = 0;
        DsaFolderRecord r{};
        if (memory_thrown(DsaGetMember(set.get(), i, &id)) == 0 &&
            memory_thrown(DsaReadFolderAttributes(id, &r, nullptr)) == 0 && r.folder_type == type)
            return id;
    }
    return 0;
}

// Resolves a selector to a folder id, 0 if there is none. The out box is a well-known object, the
// public folder is looked up below another one, and the rest belong to the current user. Other
// values are returned unchecked as folder ids, which lets callers pass either form.
uint32_t our_folder(uint32_t selector) {
    uint32_t id = 0;
    switch (selector) {
    case DOCX_IN_BOX:
        return user_folder_by_type(current_user(), DSA_FOLDER_IN_BOX);
    case DOCX_OUT_BOX:
        return memory_thrown(DsaGetWellKnownId(21, &id)) == 0 ? id : 0;
    case DOCX_SCAN:
        return user_folder_by_type(current_user(), 3);
    case DOCX_SENT_FAX:
        return user_folder_by_type(current_user(), 4);
    case DOCX_TRASH:
        return user_folder_by_type(current_user(), 7);
    case DOCX_PUBLIC:
        return memory_thrown(DsaGetWellKnownId(10, &id)) == 0 ? user_folder_by_type(id, 5) : 0;
    default:
        return selector;
    }
}

// Appends the ids of all members of one class below parent; out is not cleared first. On failure
// it keeps the ids read so far. The set is released on return, so callers can delete the members
// without a set open on them.
DocXResult member_ids(uint32_t object_class, uint32_t parent, std::vector<uint32_t>& out) {
    DsaSet* raw = nullptr;
    uint16_t n = 0;
    if (DsaResult rc = DsaEstablishSet(object_class, parent, 0, &raw, &n))
        return failed(rc);
    const SetOwner set(raw);
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t id = 0;
        if (DsaResult rc = DsaGetMember(set.get(), i, &id))
            return failed(rc);
        out.push_back(id);
    }
    return DOCX_OK;
}

// Copies at most max_chars bytes and fills the rest of out with zeros, so the result is terminated
// and no old bytes remain. For a 60-character text with size 48 and limit 47, 47 bytes are copied
// and the last one stays zero. Null gives an empty string. The size must be at least 1, and text
// must not lie inside out, which is cleared first.
void copy_text(char* out, size_t size, const char* text, size_t max_chars) {
    memset(out, 0, size);
    if (!text)
        return;
    size_t n = strnlen(text, max_chars);
    if (n >= size)
        n = size - 1;
    memcpy(out, text, n);
}

} // namespace orvl::pageops

using namespace orvl::pageops;

extern "C" {

// Answers 0 both for a folder that is not found and for lack of memory.
uint32_t NF_OurFolder(uint32_t selector) {
    return orvl::osglue::guarded([&] { return our_folder(selector); }, [] { return 0u; });
}

uint32_t NF_GetOutboxId(void) {
    return NF_OurFolder(DOCX_OUT_BOX);
}

// Creates a plain folder directly below the current user; names are cut at 47 bytes.
DocXResult DocXCreateFolder(const char* name, uint32_t* id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!name || !id)
                return DOCX_BAD_ARGUMENT;
            DsaFolderRecord r{};
            copy_text(r.name, sizeof r.name, name, 47);
            r.folder_type = DSA_FOLDER_PLAIN;
            return answer(DsaCreateFolder(&r, current_user(), id));
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXDeleteFolder(uint32_t selector) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult { return answer(DsaDeleteFolder(our_folder(selector))); },
        [] { return DOCX_NO_MEMORY; });
}

// Reads the whole record under a lock, changes the name and writes it back, so the other
// attributes survive.
DocXResult DocXRenameFolder(uint32_t selector, const char* name) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!name)
                return DOCX_BAD_ARGUMENT;
            DsaFolderRecord r{};
            DsaLock* lock = nullptr;
            if (DsaResult rc = DsaReadFolderAttributes(our_folder(selector), &r, &lock))
                return failed(rc);
            copy_text(r.name, sizeof r.name, name, 47);
            // The lock is released here only if the write fails; after a successful write it is
            // not touched again.
            if (DsaResult rc = DsaWriteFolderAttributes(lock, &r)) {
                DsaReleaseLock(lock);
                return failed(rc);
            }
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Deletes the documents of a folder; its subfolders are left alone. The first failure ends the
// loop, with earlier documents already gone and later ones still there.
DocXResult DocXDeleteAllInFolder(uint32_t selector) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            std::vector<uint32_t> ids;
            DocXResult r = member_ids(3, our_folder(selector), ids);
            if (r != DOCX_OK)
                return r;
            for (uint32_t id : ids)
                if (DsaResult rc = DsaDeleteDocument(id))
                    return failed(rc);
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXCountFolder(uint16_t* count) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!count)
                return DOCX_BAD_ARGUMENT;
            DsaSet* set = nullptr;
            // The count arrives with the set, so the members need not be read.
            if (DsaResult rc = DsaEstablishSet(6, current_user(), 0, &set, count))
                return failed(rc);
            DsaReleaseSet(set);
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Indexes 0 to 5 stand for the selectors 1 to 6; higher ones count into the current user's own
// folders.
DocXResult DocXGetFolderID(uint16_t index, uint32_t* id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!id)
                return DOCX_BAD_ARGUMENT;
            if (index < 6) {
                *id = our_folder(index + 1u);
                // On failure *id has already been set to 0.
                return *id == 0 ? DOCX_FAILED : DOCX_OK;
            }
            DsaSet* raw = nullptr;
            uint16_t n = 0;
            if (DsaResult rc = DsaEstablishSet(6, current_user(), 0, &raw, &n))
                return failed(rc);
            const SetOwner set(raw);
            // The index is shifted down by one: index 6 asks for member 5. An index beyond the end
            // is left for DsaGetMember to answer.
            return answer(DsaGetMember(set.get(), uint16_t(index - 1), id));
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXGetFolderInfo(uint32_t selector, DocXFolderInfo* info) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!info)
                return DOCX_BAD_ARGUMENT;
            uint32_t folder = our_folder(selector);
            DsaSet* set = nullptr;
            uint16_t docs = 0, subs = 0;
            // Class 3 counts documents and class 6 folders. Each set is released at once, because
            // only its count is wanted and the pointer is used again.
            if (DsaResult rc = DsaEstablishSet(3, folder, 0, &set, &docs))
                return failed(rc);
            DsaReleaseSet(set);
            if (DsaResult rc = DsaEstablishSet(6, folder, 0, &set, &subs))
                return failed(rc);
            DsaReleaseSet(set);
            DsaFolderRecord r{};
            if (DsaResult rc = DsaReadFolderAttributes(folder, &r, nullptr))
                return failed(rc);
            // The caller's structure is touched only after all queries succeeded. The name is cut
            // at 39 bytes and the type to its low 8 bits.
            memset(info, 0, sizeof *info);
            copy_text(info->name, sizeof info->name, r.name, 39);
            info->folder_type = uint8_t(r.folder_type & 0xFF);
            info->document_count = docs;
            info->subfolder_count = subs;
            info->new_documents = r.new_documents;
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Takes a real folder id, not a selector. new_documents is written as a flag: 0 once examined, 1
// otherwise. Reading under the lock keeps the other attributes intact.
DocXResult DocXSetFolderExamined(uint32_t folder_id, uint32_t examined) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            DsaFolderRecord r{};
            DsaLock* lock = nullptr;
            if (DsaResult rc = DsaReadFolderAttributes(folder_id, &r, &lock))
                return failed(rc);
            r.new_documents = examined ? 0 : 1;
            if (DsaResult rc = DsaWriteFolderAttributes(lock, &r)) {
                DsaReleaseLock(lock);
                return failed(rc);
            }
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

} // extern "C"
