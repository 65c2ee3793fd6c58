// The search query and its packed form (pattern last).
#include "querytypes/querydata.h"

#include "osglue/boundary.h"

#include <cstring>
#include <memory>

#include "querytypes/lewords.h"

using orvl::querytypes::get_le32s;
using orvl::querytypes::items_fit;
using orvl::querytypes::packed_size32;

// Copies, compares, packs and unpacks a search query. The copy constructor hands its work to the
// assignment operator, and Pack takes the length it needs from GetPackedSize. UnPack parses into
// local variables and moves the result into the members at the end. The invalid flag ties these
// together: UnPack raises it at the start and lowers it on success, and while it is up the query
// has packed size 0, refuses to pack and passes on nothing but the flag when copied.
IsrQueryData::IsrQueryData(const IsrQueryData& other) : IsrComplexParam() {
    *this = other;
}

IsrQueryData& IsrQueryData::operator=(const IsrQueryData& other) {
    if (this == &other)
        return *this;
    invalid_ = other.invalid_;
    // The target keeps its own ids, pattern and times here; they are not cleared.
    if (other.invalid_)
        return *this;
    creators_ = other.creators_;
    owners_ = other.owners_;
    docTypes_ = other.docTypes_;
    keywords_ = other.keywords_;
    pattern_ = other.pattern_;
    textScope = other.textScope;
    matchMode = other.matchMode;
    timeFrom = other.timeFrom;
    timeTo = other.timeTo;
    return *this;
}

// The caller owns the new query and gives it back through Release. A pointer already stored in
// *query is overwritten, not deleted.
void IsrQueryData::Create(IsrQueryData** query) {
    if (!query)
        return;
    // Null when out of memory.
    *query = orvl::osglue::guarded([] { return std::make_unique<IsrQueryData>().release(); },
                                   [] { return static_cast<IsrQueryData*>(nullptr); });
}

void IsrQueryData::Release(IsrQueryData** query) {
    if (!query)
        return;
    // Deleting null does nothing, so Release also works after a Create that ran out of memory.
    delete *query;
    *query = nullptr;
}

// A reversed time range does not count as a restriction: with times 200 to 100 and nothing else
// set, the query is still empty.
int32_t IsrQueryData::IsEmpty() const {
    return (IgnoreCreator() && IgnoreOwner() && IgnoreDocType() && IgnoreKeywords() &&
            IgnoreTime() && IgnorePaternMatching())
               ? 1
               : 0;
}

// The id lists are compared in order and with duplicates, so creators 5, 7 differ from 7, 5.
bool IsrQueryData::operator==(const IsrQueryData& other) const {
    return invalid_ == other.invalid_ && textScope == other.textScope &&
           matchMode == other.matchMode && timeFrom == other.timeFrom && timeTo == other.timeTo &&
           std::strcmp(pattern_.c_str(), other.pattern_.c_str()) == 0 &&
           creators_ == other.creators_ && owners_ == other.owners_ &&
           docTypes_ == other.docTypes_ && keywords_ == other.keywords_;
}

namespace {

// Adds 1 for the NUL, then rounds up to a multiple of 4: 13 characters take 16 bytes, 3 take 4,
// and 4 take 8.
int64_t padded_pattern(size_t length) {
    return (static_cast<int64_t>(length) + 1 + 3) & ~int64_t{3};
}

} // namespace

int32_t IsrQueryData::GetPackedSize() const {
    if (invalid_)
        return 0;
    int64_t ids = static_cast<int64_t>(creators_.size() + owners_.size() + docTypes_.size() +
                                       keywords_.size());
    // The 32 covers four list counts and four single words. Six ids and a pattern of 13 characters
    // give 32 + 24 + 16 = 72.
    return packed_size32(32 + 4 * ids + padded_pattern(std::strlen(pattern_.c_str())));
}

IsrDefs::ISTAT IsrQueryData::Pack(void* buffer, int32_t length) const {
    // Tested before the size, because an invalid query has size 0 and would otherwise be answered
    // with PARAMETER_ERROR.
    if (invalid_)
        return IsrDefs::CALL_ERROR;
    int32_t size = GetPackedSize();
    if (size == 0 || !buffer || length < size)
        return IsrDefs::PARAMETER_ERROR;
    auto* p = static_cast<uint8_t*>(buffer);
    // UnPack reads the lists back by position, so this order must match there.
    for (const std::vector<int32_t>* list : {&creators_, &owners_, &docTypes_, &keywords_}) {
        orvl::corekit::store_le32({p, 4}, 0, static_cast<uint32_t>(list->size()));
        p += 4;
        for (int32_t v : *list) {
            orvl::corekit::store_le32({p, 4}, 0, static_cast<uint32_t>(v));
            p += 4;
        }
    }
    for (int32_t w : {textScope, static_cast<int32_t>(matchMode), timeFrom, timeTo}) {
        orvl::corekit::store_le32({p, 4}, 0, static_cast<uint32_t>(w));
        p += 4;
    }
    // The pattern up to its first NUL; the padding behind it is left as it is.
    size_t n = std::strlen(pattern_.c_str());
    // The NUL is copied too, since UnPack finds the end of the pattern by it.
    std::memcpy(p, pattern_.c_str(), n + 1);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrQueryData::UnPack(const void* buffer, int32_t length, int32_t* used) {
    if (used)
        *used = 0;
    // Raised first so that a return on any error path leaves the query marked invalid.
    invalid_ = 1;
    if (!buffer || length < 0)
        return IsrDefs::PARAMETER_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            const auto* base = static_cast<const uint8_t*>(buffer);
            int64_t pos = 0;
            // Malformed input is rejected while the ids are still in these locals, before the
            // member lists or the pattern change.
            std::vector<int32_t> lists[4];
            for (std::vector<int32_t>& list : lists) {
                if (length - pos < 4)
                    return IsrDefs::PARAMETER_ERROR;
                int32_t n = get_le32s(base + pos);
                pos += 4;
                // Checked before reserve, so a count from the buffer cannot ask for more ids than
                // the remaining bytes hold: 12 bytes allow 3.
                if (!items_fit(n, 4, length - pos))
                    return IsrDefs::PARAMETER_ERROR;
                list.reserve(static_cast<size_t>(n));
                for (int32_t i = 0; i < n; ++i, pos += 4)
                    list.push_back(get_le32s(base + pos));
            }
            if (length - pos < 16)
                return IsrDefs::PARAMETER_ERROR;
            int32_t words[4];
            for (int32_t& w : words) {
                w = get_le32s(base + pos);
                pos += 4;
            }
            // The search stops at the end of the buffer, so a pattern without a NUL is refused, as
            // is a buffer that ends right after the four words.
            const void* nul = std::memchr(base + pos, 0, static_cast<size_t>(length - pos));
            if (!nul)
                return IsrDefs::PARAMETER_ERROR;
            size_t plen = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (base + pos));
            // The padding behind the pattern is counted as used; a buffer that
            // ends early in the padding (as at the end of a message) is accepted.
            std::vector<int32_t>* mine[4] = {&creators_, &owners_, &docTypes_, &keywords_};
            for (int i = 0; i < 4; ++i)
                mine[i]->insert(mine[i]->end(), lists[i].begin(), lists[i].end());
            pattern_.assign(reinterpret_cast<const char*>(base + pos), plen);
            textScope = words[0];
            // The match mode is taken as it came, with no range check.
            matchMode = static_cast<IsrDefs::WORD_MATCH_MODE>(words[1]);
            timeFrom = words[2];
            timeTo = words[3];
            invalid_ = 0;
            int64_t size = pos + padded_pattern(plen);
            // If the full form is 72 bytes but the buffer stops after the NUL at 70, used is 70.
            if (used)
                *used = static_cast<int32_t>(size < length ? size : length);
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}
