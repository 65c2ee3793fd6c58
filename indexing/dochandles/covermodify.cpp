// KELCoverPageModify: saves an edited cover page back into the cover-page
// list, or adds a new one under the name its user gives.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "dochandles/coverhandles.h"
#include "dochandles/isrhandlecommon.h"
#include "osglue/boundary.h"
#include "osglue/textfield.h"
#include "pageops/pageops.h"

using namespace orvl::dochandles;

namespace {

// Room of the name callback's buffer, and of a name in the list.
constexpr int32_t kNameBuffer = 48;
// The name callback may fill 47 bytes, so a name longer than the list holds can arrive; EndNew
// cuts it to this length.
constexpr size_t kListNameMax = 39;

// The temporary folder with a trailing "/", or "" when there is none.
std::string tmp_folder() {
    std::vector<char> folder(4096, '\0');
    if (IsrHandleCommon::GetExistingTmpPath(folder.data(), int32_t(folder.size())) !=
        IsrDefs::OK_STATUS)
        return {};
    std::string f = folder.data();
    if (!f.empty() && f.back() != '/')
        f += '/';
    return f;
}

// A new empty private field file in the temporary folder; "" when none can
// be made.
std::string make_empty_field_file() {
    const std::string folder = tmp_folder();
    if (folder.empty())
        return {};
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name =
            folder + "cvp_Emp" + std::to_string(IsrHandleCommon::TmpRandom()) + ".ant";
        // O_EXCL makes the open fail when the name is already taken, so a file that belongs to
        // someone else is never reused or emptied.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (::close(fd) != 0) {
                ::unlink(name.c_str());
                return {};
            }
            return name;
        }
        // Only a taken name is worth another random number; other errors, such as a missing
        // folder, would just come back on each attempt.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// Deletes the working files a save made once it is over.
struct MadeFiles {
    // An empty path means that nothing was made. Files the caller gave are not entered here, so
    // the destructor leaves them alone, while it removes the working files on every way out of a
    // save, early returns and exceptions included.
    std::string image, field;
    ~MadeFiles() {
        if (!image.empty())
            ::unlink(image.c_str());
        if (!field.empty())
            ::unlink(field.c_str());
    }
};

} // namespace

// Only DOCX_BAD_ARGUMENT puts the object into an error status. After any other answer exists_ is
// 1, even if the lookup failed, which is why EndExisting asks the list again before it writes.
KELCoverPageModify::KELCoverPageModify(uint16_t coverPageId, KELCoverPageCheckCallback check,
                                       void* checkUserData, KELCoverPageNameCallback name,
                                       void* nameUserData)
    : nameUserData_(nameUserData), checkUserData_(checkUserData), coverPageId_(coverPageId),
      nameCallback_(name), checkCallback_(check) {
    orvl::osglue::guarded(
        [&] {
            DocCvPageInfo info{};
            if (DocCvPageGetInfo(coverPageId, &info) == DOCX_BAD_ARGUMENT) {
                status_ = IsrDefs::PARAMETER_ERROR;
                exists_ = 0;
            } else {
                exists_ = 1;
            }
        },
        [&] { status_ = IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

// exists_ and coverPageId_ stay 0 until EndNew has added the page, and exists_ is what sends
// EndDocUpdate to EndNew instead of EndExisting.
KELCoverPageModify::KELCoverPageModify(KELCoverPageCheckCallback check, void* checkUserData,
                                       KELCoverPageNameCallback name, void* nameUserData)
    : newCoverPage_(1), nameUserData_(nameUserData), checkUserData_(checkUserData),
      nameCallback_(name), checkCallback_(check) {
    if (!name)
        status_ = IsrDefs::PARAMETER_ERROR;
}

// Builds the copy from the constructor values alone: files already set, the erase flag and a name
// already given are not carried over. Once EndNew has cleared newCoverPage_, the copy is an edit
// of the added page. Null when the copy cannot be made.
IsrHostDocModify* KELCoverPageModify::Duplicate() {
    return orvl::osglue::guarded(
        [&]() -> IsrHostDocModify* {
            if (newCoverPage_)
                return std::make_unique<KELCoverPageModify>(checkCallback_, checkUserData_,
                                                            nameCallback_, nameUserData_)
                    .release();
            return std::make_unique<KELCoverPageModify>(
                       coverPageId_, checkCallback_, checkUserData_, nameCallback_, nameUserData_)
                .release();
        },
        [] { return static_cast<IsrHostDocModify*>(nullptr); });
}

int KELCoverPageModify::Exists() {
    return exists_;
}

int32_t KELCoverPageModify::GetSavedDocId() const {
    return coverPageId_;
}

IsrDocDefs::DATA_TRANSFARE_MODE KELCoverPageModify::GetInfoTransferMode() {
    return IsrDocDefs::TRANSFER_FILE_OWNED;
}

IsrDefs::ISTAT KELCoverPageModify::CanModifyDoc(int saveAsNew, int* allowed) {
    if (!allowed)
        return IsrDefs::PARAMETER_ERROR;
    // Updating a page in place keeps its name, so this path neither asks the callback nor needs
    // one.
    if (exists_ && !saveAsNew) {
        *allowed = 1;
        return IsrDefs::OK_STATUS;
    }
    *allowed = 0;
    if (!nameCallback_)
        return IsrDefs::CALL_ERROR;
    char name[kNameBuffer] = {};
    // One byte of the buffer is held back, so a callback that writes 47 bytes and a zero still
    // fits; the line below ends the text even if the callback did not.
    nameCallback_(name, kNameBuffer - 1, nameUserData_);
    name[kNameBuffer - 1] = '\0';
    return orvl::osglue::guarded(
        [&] {
            // The name is kept for StartNewDocSave and EndNew, which both go by hasPendingTitle_.
            pendingTitle_ = name;
            hasPendingTitle_ = !pendingTitle_.empty();
            if (!hasPendingTitle_)
                return IsrDefs::OK_STATUS; // the user gave no name
            *allowed = 1;
            return IsrDefs::OK_STATUS;
        },
        [&] {
            hasPendingTitle_ = false;
            return IsrDefs::MEMORY_ALLOCATION_ERROR;
        });
}

IsrDefs::ISTAT KELCoverPageModify::StartNewDocSave(int32_t pages) {
    if (pages != 1)
        return IsrDefs::PARAMETER_ERROR;
    // This save can only add a new cover page, also when the user declines
    // to name it: then it saves nothing, and the page it was made from is
    // never overwritten.
    exists_ = 0;
    // A name kept from an earlier CanModifyDoc is used as it is, so the user is not asked a second
    // time for the same save.
    if (!hasPendingTitle_) {
        int allowed = 0;
        const IsrDefs::ISTAT st = CanModifyDoc(1, &allowed);
        if (st != IsrDefs::OK_STATUS || !allowed)
            return st;
    }
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT KELCoverPageModify::StartDocUpdate(int32_t pages) {
    // Zero pages is accepted here, unlike in StartNewDocSave, because an update may leave out the
    // image: EndExisting then takes it from the list.
    if (pages != 0 && pages != 1)
        return IsrDefs::PARAMETER_ERROR;
    return status_;
}

IsrDefs::ISTAT KELCoverPageModify::SetPageFile(int32_t page, const char* path, std::string& file) {
    if (status_ != IsrDefs::OK_STATUS)
        return status_;
    if (page != 0)
        return IsrDefs::PARAMETER_ERROR;
    return orvl::osglue::guarded(
        [&] {
            // A null path is no error and keeps the file set before.
            if (path)
                file = path;
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

IsrDefs::ISTAT KELCoverPageModify::SetDocPageData(int32_t page, const char* path, IMAGE_TYPE,
                                                  int32_t, int32_t, int32_t, int32_t) {
    // Only the path is recorded; the type, size and resolution passed along are not used.
    return SetPageFile(page, path, imageFile_);
}

IsrDefs::ISTAT KELCoverPageModify::SetDocPageAnnotation(int32_t page, const char* path) {
    return SetPageFile(page, path, fieldFile_);
}

IsrDefs::ISTAT KELCoverPageModify::SetDocPageDataInfo(int32_t page, IMAGE_TYPE, int32_t, int32_t,
                                                      int32_t, int32_t) {
    if (status_ != IsrDefs::OK_STATUS)
        return status_;
    return page != 0 ? IsrDefs::PARAMETER_ERROR : IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT KELCoverPageModify::EraseDocPageAnnotation(int32_t) {
    // Nothing is erased yet. EndDocUpdate acts on the flag by saving an empty field file, which
    // takes precedence over one given through SetDocPageAnnotation.
    eraseAnnotation_ = 1;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT KELCoverPageModify::EndDocUpdate() {
    if (status_ != IsrDefs::OK_STATUS)
        return status_;
    if (imageFile_.empty() && fieldFile_.empty() && !eraseAnnotation_)
        return IsrDefs::CALL_ERROR;
    // A new page has no list entry from which a missing image could be taken, so the caller must
    // have given one.
    if (!exists_ && imageFile_.empty())
        return IsrDefs::CALL_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            // EndExisting may point these copies at temporary files. The members keep the caller's
            // paths, so they are still set if EndExisting or EndNew fails.
            std::string image = imageFile_;
            std::string field = fieldFile_;
            MadeFiles made;
            // An existing page without a new field file is left out here, since EndExisting
            // fetches the one it has; a new page starts with an empty one.
            if (eraseAnnotation_ || (!exists_ && field.empty())) {
                made.field = make_empty_field_file();
                if (made.field.empty()) {
                    fieldFile_.clear();
                    return IsrDefs::FILE_OPEN_ERROR;
                }
                field = made.field;
            }
            const IsrDefs::ISTAT st =
                exists_ ? EndExisting(image, field, !imageFile_.empty(), made.image, made.field)
                        : EndNew(image, field);
            if (st == IsrDefs::OK_STATUS) {
                // The next save starts from nothing given.
                imageFile_.clear();
                fieldFile_.clear();
                eraseAnnotation_ = 0;
            }
            return st;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

IsrDefs::ISTAT KELCoverPageModify::EndExisting(std::string& image, std::string& field,
                                               bool imageGiven, std::string& madeImage,
                                               std::string& madeField) {
    // The list must know the page, or its files would be written for an id
    // that no list entry names.
    DocCvPageInfo info{};
    if (DocCvPageGetInfo(coverPageId_, &info) != DOCX_OK)
        return IsrDefs::INTERNAL_ERROR;
    // A file the caller did not give is the list's own, through a copy.
    auto take_from_list = [&](const char* listFile, size_t room, std::string& target,
                              std::string& made) -> IsrDefs::ISTAT {
        const std::string folder = tmp_folder();
        if (folder.empty())
            return IsrDefs::IO_ERROR;
        // The length is bounded by the array's size, so a path that fills the array without a
        // closing zero is not read past its end.
        const std::string source(listFile, strnlen(listFile, room));
        const std::string copy =
            folder + "cvp_" + std::to_string(IsrHandleCommon::TmpRandom()) + FileNameOf(source);
        // With the random number 17 and a list file named fax.tif, the copy is called
        // cvp_17fax.tif.
        const IsrDefs::ISTAT st =
            IsrHandleCommon::CreateReadWriteCopy(source.c_str(), copy.c_str(), 1);
        if (st != IsrDefs::OK_STATUS)
            return st;
        // Noted only after the copy succeeded; from here on MadeFiles in EndDocUpdate deletes it
        // when the save is over.
        made = copy;
        target = copy;
        return IsrDefs::OK_STATUS;
    };
    if (image.empty()) {
        const IsrDefs::ISTAT st =
            take_from_list(info.image_path, sizeof info.image_path, image, madeImage);
        if (st != IsrDefs::OK_STATUS)
            return st;
    }
    if (field.empty()) {
        const IsrDefs::ISTAT st =
            take_from_list(info.field_path, sizeof info.field_path, field, madeField);
        if (st != IsrDefs::OK_STATUS)
            return st;
    }
    // The check is for images that come from the caller; one just copied from the list is not put
    // to it. imageGiven is needed because image is filled by now in both cases.
    if (imageGiven && checkCallback_ && checkCallback_(image.c_str(), checkUserData_) != 0)
        return IsrDefs::CORRUPTED_DOCUMENT_ERROR;
    // Working files still exist during this call, as they are deleted only when EndDocUpdate
    // leaves its scope.
    if (DocCvPageUpdate(coverPageId_, image.c_str(), field.c_str()) != DOCX_OK)
        return IsrDefs::INTERNAL_ERROR;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT KELCoverPageModify::EndNew(const std::string& image, const std::string& field) {
    // This still counts as success, so EndDocUpdate forgets the files it was given, just as after
    // a real save.
    if (!hasPendingTitle_)
        return IsrDefs::OK_STATUS; // no name: nothing is saved
    if (checkCallback_ && checkCallback_(image.c_str(), checkUserData_) != 0)
        return IsrDefs::CORRUPTED_DOCUMENT_ERROR;
    // The list keeps 39 bytes of a name; cut it here at a character
    // boundary so that the list and the new title agree.
    std::string title =
        pendingTitle_.substr(0, orvl::osglue::utf8_fit(pendingTitle_, kListNameMax));
    uint16_t id = 0;
    if (DocCvPageAdd(image.c_str(), field.c_str(), title.c_str(), &id) != DOCX_OK)
        return IsrDefs::INTERNAL_ERROR;
    // Reached only once the page is in the list; after a refusal or a failed add the pending name
    // stays for another try. The recorded title is the cut one: 38 ASCII letters and a two-byte
    // character make 40 bytes, and the cut falls after byte 38, not inside the character.
    newTitle_ = std::move(title);
    hasNewTitle_ = true;
    hasPendingTitle_ = false;
    pendingTitle_.clear();
    // From here the object stands for the added page: the next EndDocUpdate goes through
    // EndExisting with the new id, and GetSavedDocId returns it.
    exists_ = 1;
    newCoverPage_ = 0;
    coverPageId_ = id;
    return IsrDefs::OK_STATUS;
}
