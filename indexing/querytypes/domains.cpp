// Document domains and ranked hit lists, with their packed forms.
#include "querytypes/domains.h"

#include "osglue/boundary.h"

#include <algorithm>
#include <mutex>

#include "querytypes/domain_walk.h"
#include "querytypes/lewords.h"

using orvl::querytypes::get_le32s;
using orvl::querytypes::items_fit;
using orvl::querytypes::packed_size32;

namespace {

// Guards g_lookup, which may be replaced while searches on other threads read it.
std::mutex g_lookup_mutex;
IsrDocDomain::ParentLookup g_lookup;

// The installed lookup, else the walk over the client API.
IsrDocDomain::ParentLookup current_lookup() {
    // The lookup is returned as a copy, so a walk calls it without holding the lock and can finish
    // with it even if another one is installed meanwhile.
    std::lock_guard<std::mutex> lock(g_lookup_mutex);
    if (g_lookup)
        return g_lookup;
    return orvl::querytypes::client_api_parent;
}

// A walk stops after this many steps, so a looping folder chain cannot hang
// a search thread.
constexpr int kMaxWalkSteps = 4096;

} // namespace

// Items take precedence over the range: a domain with items is type 2 whatever its range, and only
// an empty one is told apart by a zero or non-zero range.
int32_t IsrDomain::GetDomainType() const {
    if (GetNumofItems() > 0)
        return 2;
    return range_ != 0 ? 1 : 0;
}

// ---- IsrDocDomain ----

IsrDocDomain::IsrDocDomain(RANGE_TYPE range) : IsrDomain(range) {
    // Each constructor counts the object and the destructor uncounts it. A new constructor must do
    // the same, or the shared login would be given up while domains still exist.
    orvl::querytypes::domain_made();
}

IsrDocDomain::IsrDocDomain(const IsrDocDomain& other) : IsrDomain(other.range_) {
    orvl::querytypes::domain_made();
    *this = other;
}

IsrDocDomain::IsrDocDomain(const IsrDocRankedDomain& other) : IsrDomain(other.GetRangeType()) {
    orvl::querytypes::domain_made();
    *this = other;
}

IsrDocDomain::~IsrDocDomain() {
    orvl::querytypes::domain_gone();
}

// Without the self check, clearing the ids would empty the source as well. An invalid source
// passes on its flag and range but leaves the list empty.
IsrDocDomain& IsrDocDomain::operator=(const IsrDocDomain& other) {
    if (this == &other)
        return *this;
    ids_.clear();
    invalid_ = other.invalid_;
    range_ = other.range_;
    if (!other.invalid_)
        ids_ = other.ids_;
    return *this;
}

// Only the document ids are kept, in hit order; the ranks are lost.
IsrDocDomain& IsrDocDomain::operator=(const IsrDocRankedDomain& other) {
    ids_.clear();
    invalid_ = other.IsInvalid();
    range_ = other.GetRangeType();
    if (!invalid_)
        Append(other);
    return *this;
}

void IsrDocDomain::Add(int32_t id) {
    ids_.push_back(id);
}

void IsrDocDomain::Append(const IsrDocDomain& other) {
    // A vector must not be given its own iterators to insert, as growth would invalidate them. The
    // copy makes a self-append double the list: 1, 2 becomes 1, 2, 1, 2.
    if (this == &other) {
        std::vector<int32_t> copy = ids_;
        ids_.insert(ids_.end(), copy.begin(), copy.end());
        return;
    }
    ids_.insert(ids_.end(), other.ids_.begin(), other.ids_.end());
}

void IsrDocDomain::Append(const IsrDocRankedDomain& other) {
    ids_.reserve(ids_.size() + other.Hits().size());
    for (const HitInfo& h : other.Hits())
        ids_.push_back(h.docId);
}

// An empty function brings back the client API walk. A DomainMembership that already exists keeps
// the lookup it was built with.
void IsrDocDomain::SetParentLookup(ParentLookup lookup) {
    std::lock_guard<std::mutex> lock(g_lookup_mutex);
    g_lookup = std::move(lookup);
}

int32_t IsrDocDomain::FolderWalkAvailable() {
    // The walk over the client API stands in whenever no lookup is installed.
    return 1;
}

// An empty list is decided by the range alone. Otherwise the range is ignored, and the id belongs
// if it or one of the parents reached by the walk is listed.
int32_t IsrDocDomain::IsInDomain(int32_t id) const {
    if (ids_.empty())
        return range_ == ALL_DOCUMENTS ? 1 : 0;
    auto listed = [this](int32_t v) {
        return std::find(ids_.begin(), ids_.end(), v) != ids_.end();
    };
    if (listed(id))
        return 1;
    ParentLookup lookup = current_lookup();
    if (!lookup)
        return 0;
    int32_t current = id;
    for (int step = 0; step < kMaxWalkSteps; ++step) {
        int32_t parent = 0;
        if (lookup(current, &parent) != 0)
            return 0;
        // The parent is compared with the list before its kind is tested, so a listed parent
        // counts even if the walk could not climb past it.
        if (listed(parent))
            return 1;
        // The walk climbs on only from parents whose top byte is 0x06: 0x06000123 continues,
        // 0x05000123 ends it. The unsigned cast keeps the shift from copying the sign bit.
        if ((static_cast<uint32_t>(parent) >> 24) != 0x06)
            return 0;
        current = parent;
    }
    return 0;
}

namespace orvl::querytypes {

// Takes a snapshot, so later changes to the domain are not seen. empty_ must be declared before
// lookup_ in the class, because members are initialised in declaration order and lookup_ reads it.
DomainMembership::DomainMembership(const IsrDocDomain& domain)
    : empty_(domain.Items().empty()), all_(domain.GetRangeType() == IsrDomain::ALL_DOCUMENTS),
      listed_(domain.Items().begin(), domain.Items().end()),
      lookup_(empty_ ? IsrDocDomain::ParentLookup() : current_lookup()) {}

// Gives the answer of IsInDomain for many ids at less cost, by remembering folders already walked.
// The memory is written without a lock, so one object must not be used by several threads at once.
bool DomainMembership::contains(int32_t id) {
    if (empty_)
        return all_;
    if (listed_.count(id))
        return true;
    int32_t parent = 0;
    if (!lookup_ || lookup_(id, &parent) != 0)
        return false;
    return reaches(parent);
}

// Climbs until it meets a listed id, an id that is no 0x06 folder, or a folder with a known
// answer. If folder A lies in B and B is listed, A is stored as true, and the next document in A
// needs just its own parent lookup.
bool DomainMembership::reaches(int32_t id) {
    std::vector<int32_t> chain;
    bool found = false;
    int32_t current = id;
    for (int step = 0; step < kMaxWalkSteps; ++step) {
        if (listed_.count(current)) {
            found = true;
            break;
        }
        if ((static_cast<uint32_t>(current) >> 24) != 0x06)
            break;
        if (auto known = folders_.find(current); known != folders_.end()) {
            found = known->second;
            break;
        }
        chain.push_back(current);
        int32_t parent = 0;
        if (lookup_(current, &parent) != 0)
            break;
        current = parent;
    }
    // All folders passed on the way share the result. A failed lookup or an exhausted step limit
    // is also stored as false and is not tried again by this object.
    for (int32_t folder : chain)
        folders_[folder] = found;
    return found;
}

} // namespace orvl::querytypes

// Two words, range and count, then one word per id: three ids take 8 + 12 = 20 bytes. The sum is
// made in 64 bits so that a huge list cannot overflow it.
int32_t IsrDocDomain::GetPackedSize() const {
    return packed_size32(8 + 4 * static_cast<int64_t>(ids_.size()));
}

IsrDefs::ISTAT IsrDocDomain::Pack(void* buffer, int32_t length) const {
    if (invalid_)
        return IsrDefs::CALL_ERROR;
    int32_t size = GetPackedSize();
    // A size of 0 marks an object that cannot be packed. All checks come before the first write,
    // so a refused call leaves the buffer untouched.
    if (size == 0 || !buffer || length < size)
        return IsrDefs::PARAMETER_ERROR;
    auto* p = static_cast<uint8_t*>(buffer);
    orvl::corekit::store_le32({p, 4}, 0, static_cast<uint32_t>(range_));
    orvl::corekit::store_le32({p, 8}, 4, static_cast<uint32_t>(ids_.size()));
    p += 8;
    for (int32_t id : ids_) {
        orvl::corekit::store_le32({p, 4}, 0, static_cast<uint32_t>(id));
        p += 4;
    }
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrDocDomain::UnPack(const void* buffer, int32_t length, int32_t* used) {
    if (used)
        *used = 0;
    // The object counts as invalid until the last id is read, so each early return leaves one that
    // Pack refuses.
    invalid_ = 1;
    if (!buffer || length < 8)
        return IsrDefs::PARAMETER_ERROR;
    const auto* p = static_cast<const uint8_t*>(buffer);
    range_ = get_le32s(p);
    ids_.clear();
    int32_t n = get_le32s(p + 4);
    // The count is checked against the bytes present before memory is reserved for it. A length of
    // 20 leaves 12 bytes, so a count of 4 is refused.
    if (!items_fit(n, 4, static_cast<int64_t>(length) - 8))
        return IsrDefs::PARAMETER_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            ids_.reserve(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i)
                ids_.push_back(get_le32s(p + 8 + 4 * static_cast<size_t>(i)));
            invalid_ = 0;
            // Bytes behind the last id are allowed; the caller uses this value to find what
            // follows the domain.
            if (used)
                *used = 8 + 4 * n;
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}

// ---- IsrDocRankedDomain ----

IsrDocRankedDomain::IsrDocRankedDomain(RANGE_TYPE range) : IsrDomain(range) {}

IsrDocRankedDomain::IsrDocRankedDomain(const IsrDocRankedDomain& other) : IsrDomain(other.range_) {
    *this = other;
}

IsrDocRankedDomain& IsrDocRankedDomain::operator=(const IsrDocRankedDomain& other) {
    if (this == &other)
        return *this;
    hits_.clear();
    // The reading position is not copied, so iteration over the copy starts at its first hit.
    position_ = 0;
    invalid_ = other.invalid_;
    range_ = other.range_;
    if (!other.invalid_)
        hits_ = other.hits_;
    return *this;
}

void IsrDocRankedDomain::Add(HitInfo hit) {
    hits_.push_back(hit);
}

void IsrDocRankedDomain::Append(const IsrDocRankedDomain& other) {
    if (this == &other) {
        std::vector<HitInfo> copy = hits_;
        hits_.insert(hits_.end(), copy.begin(), copy.end());
        return;
    }
    hits_.insert(hits_.end(), other.hits_.begin(), other.hits_.end());
}

// An index out of range gives a default HitInfo instead of an error, so callers should check the
// index against the number of hits.
HitInfo IsrDocRankedDomain::Get(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= hits_.size())
        return HitInfo{};
    return hits_[static_cast<size_t>(index)];
}

// position_ is the index that GetNext will return, hence 1 after the first hit. With three hits,
// GetFirst gives hit 0, two GetNext calls give 1 and 2, and further calls give a default HitInfo.
HitInfo IsrDocRankedDomain::GetFirst() {
    position_ = 0;
    if (hits_.empty())
        return HitInfo{};
    position_ = 1;
    return hits_[0];
}

HitInfo IsrDocRankedDomain::GetNext() {
    if (position_ < 0 || static_cast<size_t>(position_) >= hits_.size())
        return HitInfo{};
    return hits_[static_cast<size_t>(position_++)];
}

// Unlike IsrDocDomain, this compares document ids only and never walks up through folders.
int32_t IsrDocRankedDomain::IsInDomain(int32_t id) const {
    if (hits_.empty())
        return range_ == ALL_DOCUMENTS ? 1 : 0;
    for (const HitInfo& h : hits_)
        if (h.docId == id)
            return 1;
    return 0;
}

// Each hit takes two words, id and rank, so three hits take 8 + 24 = 32 bytes.
int32_t IsrDocRankedDomain::GetPackedSize() const {
    return packed_size32(8 + 8 * static_cast<int64_t>(hits_.size()));
}

IsrDefs::ISTAT IsrDocRankedDomain::Pack(void* buffer, int32_t length) const {
    if (invalid_)
        return IsrDefs::CALL_ERROR;
    int32_t size = GetPackedSize();
    if (size == 0 || !buffer || length < size)
        return IsrDefs::PARAMETER_ERROR;
    auto* p = static_cast<uint8_t*>(buffer);
    orvl::corekit::store_le32({p, 4}, 0, static_cast<uint32_t>(range_));
    orvl::corekit::store_le32({p, 8}, 4, static_cast<uint32_t>(hits_.size()));
    p += 8;
    for (const HitInfo& h : hits_) {
        orvl::corekit::store_le32({p, 4}, 0, static_cast<uint32_t>(h.docId));
        orvl::corekit::store_le32({p, 8}, 4, static_cast<uint32_t>(h.rank));
        p += 8;
    }
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrDocRankedDomain::UnPack(const void* buffer, int32_t length, int32_t* used) {
    if (used)
        *used = 0;
    invalid_ = 1;
    // The position is reset even when unpacking fails, since the old one may lie beyond the new
    // list.
    position_ = 0;
    if (!buffer || length < 8)
        return IsrDefs::PARAMETER_ERROR;
    const auto* p = static_cast<const uint8_t*>(buffer);
    range_ = get_le32s(p);
    hits_.clear();
    int32_t n = get_le32s(p + 4);
    if (!items_fit(n, 8, static_cast<int64_t>(length) - 8))
        return IsrDefs::PARAMETER_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            hits_.reserve(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) {
                // Hit i starts 8 + 8 * i bytes into the buffer, so hit 2 has its id at 24 and its
                // rank at 28.
                const uint8_t* q = p + 8 + 8 * static_cast<size_t>(i);
                hits_.push_back(HitInfo{get_le32s(q), get_le32s(q + 4)});
            }
            invalid_ = 0;
            if (used)
                *used = 8 + 8 * n;
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}
