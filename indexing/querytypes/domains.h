// Sets of documents a search is limited to (IsrDocDomain) and ranked search
// results (IsrDocRankedDomain of HitInfo).
//
// Packed forms (little-endian words):
//   IsrDocDomain:        range type, n, then n ids               (8 + 4n bytes)
//   IsrDocRankedDomain:  range type, n, then n (doc id, rank)     (8 + 8n bytes)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "querytypes/complexparam.h"

class IsrDocRankedDomain;

// One search hit. Two zeros mark the end of an iteration.
struct HitInfo {
    int32_t docId = 0;
    int32_t rank = 0; // 0 to 100 from the search
    bool operator==(const HitInfo&) const = default;
};

class IsrDomain : public IsrComplexParam {
public:
    // 0 all documents, 1 no documents, 2 the listed ids. Values read from a
    // message are kept as they came.
    enum RANGE_TYPE : int32_t { ALL_DOCUMENTS = 0, NO_DOCUMENTS = 1, LISTED_ITEMS = 2 };

    ~IsrDomain() override = default;
    virtual int32_t GetNumofItems() const = 0;

    // 2 when the set lists items; otherwise 1 when the range type is not 0;
    // otherwise 0.
    int32_t GetDomainType() const;
    int32_t GetRangeType() const { return range_; }

protected:
    explicit IsrDomain(int32_t range) : range_(range) {}
    IsrDomain(const IsrDomain&) = default;
    IsrDomain& operator=(const IsrDomain&) = default;

    int32_t range_;
    int32_t position_ = 0; // iteration position of the ranked set
};

class IsrDocDomain : public IsrDomain {
public:
    explicit IsrDocDomain(RANGE_TYPE range = LISTED_ITEMS);
    // Copies the invalid flag and range type, and the ids when the source is
    // valid (from a ranked set: the hits' document ids).
    IsrDocDomain(const IsrDocDomain& other);
    explicit IsrDocDomain(const IsrDocRankedDomain& other);
    IsrDocDomain& operator=(const IsrDocDomain& other);
    IsrDocDomain& operator=(const IsrDocRankedDomain& other);
    ~IsrDocDomain() override;

    void Add(int32_t id);
    void Append(const IsrDocDomain& other);
    void Append(const IsrDocRankedDomain& other);

    // Membership: with no ids, 1 for range type 0 and 0 otherwise; 1 when the
    // id is listed; otherwise the folder chain of the id is walked upwards
    // through the parent lookup (see SetParentLookup) and 1 is answered when
    // a listed id is reached; a failed lookup answers 0.
    int32_t IsInDomain(int32_t id) const;

    int32_t GetNumofItems() const override { return static_cast<int32_t>(ids_.size()); }
    const std::vector<int32_t>& Items() const { return ids_; }

    int32_t GetPackedSize() const override;
    IsrDefs::ISTAT Pack(void* buffer, int32_t length) const override;
    IsrDefs::ISTAT UnPack(const void* buffer, int32_t length, int32_t* used) override;

    // The folder walk asks this function for the parent of an object: it
    // returns 0 and sets *parent, or non-zero when the parent cannot be had.
    // Without one (null), the walk asks the client API (DsaGetParent), the
    // process logged in by NuLogin on the first walk and logged out when the
    // last document domain is gone. Process-wide.
    using ParentLookup = std::function<int(int32_t id, int32_t* parent)>;
    static void SetParentLookup(ParentLookup lookup);
    // 1: the folder walk is available (an installed lookup or the client API).
    static int32_t FolderWalkAvailable();

private:
    std::vector<int32_t> ids_;
};

namespace orvl::querytypes {

// Membership in one document domain for the length of one search: the
// parent lookup is asked once per object, and a folder's answer is kept, so
// the documents of one folder do not walk its chain again.
class DomainMembership {
public:
    explicit DomainMembership(const IsrDocDomain& domain);
    // The answer IsInDomain gives.
    bool contains(int32_t id);

private:
    // Whether the walk reaches a listed id from the parent given.
    bool reaches(int32_t id);

    bool empty_;
    bool all_;
    std::unordered_set<int32_t> listed_;
    std::unordered_map<int32_t, bool> folders_;
    IsrDocDomain::ParentLookup lookup_;
};

} // namespace orvl::querytypes

class IsrDocRankedDomain : public IsrDomain {
public:
    explicit IsrDocRankedDomain(RANGE_TYPE range = LISTED_ITEMS);
    IsrDocRankedDomain(const IsrDocRankedDomain& other);
    IsrDocRankedDomain& operator=(const IsrDocRankedDomain& other);
    ~IsrDocRankedDomain() override = default;

    void Add(HitInfo hit);
    void Append(const IsrDocRankedDomain& other);

    // The hit at the 0-based index; two zeros outside the list.
    HitInfo Get(int32_t index) const;
    // First hit (two zeros when empty); the iteration continues behind it.
    HitInfo GetFirst();
    // Hit at the iteration position, which moves on; two zeros at the end.
    HitInfo GetNext();
    // With no hits: 1 for range type 0, else 0; else 1 when a hit has the id.
    int32_t IsInDomain(int32_t id) const;

    int32_t GetNumofItems() const override { return static_cast<int32_t>(hits_.size()); }
    const std::vector<HitInfo>& Hits() const { return hits_; }

    int32_t GetPackedSize() const override;
    IsrDefs::ISTAT Pack(void* buffer, int32_t length) const override;
    IsrDefs::ISTAT UnPack(const void* buffer, int32_t length, int32_t* used) override;

private:
    std::vector<HitInfo> hits_;
};
