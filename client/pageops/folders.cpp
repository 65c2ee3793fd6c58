// Folder selectors and the folder primitives of the current user.
#include "pageops/pageops.h"

#include "osglue/boundary.h"
#include "pageops_internal.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace orvl::pageops {

uint32_t current_user() {
    char name[64] = {};
    uint32_t id = 0;
    if (DsaGetCurrentUserInfo(name, &id) != 0)
        return 0;
    return id;
}

uint32_t user_folder_by_type(uint32_t user_id, uint32_t type) {
    DsaSet* set = nullptr;
    uint16_t n = 0;
    if (user_id == 0 || DsaEstablishSet(6, user_id, 0, &set, &n) != 0)
        return 0;
    uint32_t found = 0;
    for (uint16_t i = 0; i < n && found == 0; ++i) {
        uint32_t id = 0;
        DsaFolderRecord r{};
        if (DsaGetMember(set, i, &id) == 0 && DsaReadFolderAttributes(id, &r, nullptr) == 0 &&
            r.folder_type == type)
            found = id;
    }
    DsaReleaseSet(set);
    return found;
}

DocXResult member_ids(uint32_t object_class, uint32_t parent, std::vector<uint32_t>& out) {
    DsaSet* set = nullptr;
    uint16_t n = 0;
    if (DsaEstablishSet(object_class, parent, 0, &set, &n) != 0)
        return DOCX_FAILED;
    DocXResult r = DOCX_OK;
    // The set is released below when memory runs out.
    try {
        for (uint16_t i = 0; i < n; ++i) {
            uint32_t id = 0;
            if (DsaGetMember(set, i, &id) != 0) {
                r = DOCX_FAILED;
                break;
            }
            out.push_back(id);
        }
    } catch (const std::bad_alloc&) {
        r = DOCX_NO_MEMORY;
    }
    DsaReleaseSet(set);
    return r;
}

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

uint32_t NF_OurFolder(uint32_t selector) {
    uint32_t id = 0;
    switch (selector) {
    case DOCX_IN_BOX:
        return user_folder_by_type(current_user(), DSA_FOLDER_IN_BOX);
    case DOCX_OUT_BOX:
        return DsaGetWellKnownId(21, &id) == 0 ? id : 0;
    case DOCX_SCAN:
        return user_folder_by_type(current_user(), 3);
    case DOCX_SENT_FAX:
        return user_folder_by_type(current_user(), 4);
    case DOCX_TRASH:
        return user_folder_by_type(current_user(), 7);
    case DOCX_PUBLIC:
        return DsaGetWellKnownId(10, &id) == 0 ? user_folder_by_type(id, 5) : 0;
    default:
        return selector;
    }
}

uint32_t NF_GetOutboxId(void) {
    return NF_OurFolder(DOCX_OUT_BOX);
}

DocXResult DocXCreateFolder(const char* name, uint32_t* id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!name || !id)
                return DOCX_BAD_ARGUMENT;
            DsaFolderRecord r{};
            copy_text(r.name, sizeof r.name, name, 47);
            r.folder_type = DSA_FOLDER_PLAIN;
            return DsaCreateFolder(&r, current_user(), id) == 0 ? DOCX_OK : DOCX_FAILED;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXDeleteFolder(uint32_t selector) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            return DsaDeleteFolder(NF_OurFolder(selector)) == 0 ? DOCX_OK : DOCX_FAILED;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXRenameFolder(uint32_t selector, const char* name) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!name)
                return DOCX_BAD_ARGUMENT;
            DsaFolderRecord r{};
            DsaLock* lock = nullptr;
            if (DsaReadFolderAttributes(NF_OurFolder(selector), &r, &lock) != 0)
                return DOCX_FAILED;
            copy_text(r.name, sizeof r.name, name, 47);
            if (DsaWriteFolderAttributes(lock, &r) != 0) {
                DsaReleaseLock(lock);
                return DOCX_FAILED;
            }
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXDeleteAllInFolder(uint32_t selector) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            std::vector<uint32_t> ids;
            DocXResult r = member_ids(3, NF_OurFolder(selector), ids);
            if (r != DOCX_OK)
                return r;
            for (uint32_t id : ids)
                if (DsaDeleteDocument(id) != 0)
                    return DOCX_FAILED;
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
            if (DsaEstablishSet(6, current_user(), 0, &set, count) != 0)
                return DOCX_FAILED;
            DsaReleaseSet(set);
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXGetFolderID(uint16_t index, uint32_t* id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!id)
                return DOCX_BAD_ARGUMENT;
            if (index < 6) {
                *id = NF_OurFolder(index + 1u);
                return *id == 0 ? DOCX_FAILED : DOCX_OK;
            }
            DsaSet* set = nullptr;
            uint16_t n = 0;
            if (DsaEstablishSet(6, current_user(), 0, &set, &n) != 0)
                return DOCX_FAILED;
            DsaResult r = DsaGetMember(set, uint16_t(index - 1), id);
            DsaReleaseSet(set);
            return r == 0 ? DOCX_OK : DOCX_FAILED;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXGetFolderInfo(uint32_t selector, DocXFolderInfo* info) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!info)
                return DOCX_BAD_ARGUMENT;
            uint32_t folder = NF_OurFolder(selector);
            DsaSet* set = nullptr;
            uint16_t docs = 0, subs = 0;
            if (DsaEstablishSet(3, folder, 0, &set, &docs) != 0)
                return DOCX_FAILED;
            DsaReleaseSet(set);
            if (DsaEstablishSet(6, folder, 0, &set, &subs) != 0)
                return DOCX_FAILED;
            DsaReleaseSet(set);
            DsaFolderRecord r{};
            if (DsaReadFolderAttributes(folder, &r, nullptr) != 0)
                return DOCX_FAILED;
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

DocXResult DocXSetFolderExamined(uint32_t folder_id, uint32_t examined) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            DsaFolderRecord r{};
            DsaLock* lock = nullptr;
            if (DsaReadFolderAttributes(folder_id, &r, &lock) != 0)
                return DOCX_FAILED;
            r.new_documents = examined ? 0 : 1;
            if (DsaWriteFolderAttributes(lock, &r) != 0) {
                DsaReleaseLock(lock);
                return DOCX_FAILED;
            }
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

} // extern "C"
