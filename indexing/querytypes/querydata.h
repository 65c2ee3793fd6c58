// The search query: id lists that restrict creator, owner, document type and
// keywords, the words to look for, where to look, how to match them and a
// creation-time range.
//
// Packed form (little-endian words): c, c creator ids, o, o owner ids,
// d, d document types, k, k keyword ids, text scope, match mode, time from,
// time to, then the pattern with its NUL, zero-padded to a multiple of 4:
// 32 + 4(c+o+d+k) + p bytes. The pattern comes last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "querytypes/complexparam.h"

class IsrQueryData : public IsrComplexParam {
public:
    IsrQueryData() = default;
    // From a valid source everything is copied; from an invalid one only the
    // invalid flag.
    IsrQueryData(const IsrQueryData& other);
    IsrQueryData& operator=(const IsrQueryData& other);
    ~IsrQueryData() override = default;

    // A new empty query (null when it cannot be allocated); Release deletes it
    // and sets the pointer to null.
    static void Create(IsrQueryData** query);
    static void Release(IsrQueryData** query);

    void AddCreator(int32_t id) { creators_.push_back(id); }
    void AddOwner(int32_t id) { owners_.push_back(id); }
    void AddDocType(int32_t type) { docTypes_.push_back(type); }
    void AddKeywords(int32_t id) { keywords_.push_back(id); }

    // The id at the index; an index outside the list gives 0.
    int32_t GetCreator(int32_t index) const { return at(creators_, index); }
    int32_t GetOwner(int32_t index) const { return at(owners_, index); }
    int32_t GetDocType(int32_t index) const { return at(docTypes_, index); }
    int32_t GetKeywords(int32_t index) const { return at(keywords_, index); }
    const std::vector<int32_t>& Creators() const { return creators_; }
    const std::vector<int32_t>& Owners() const { return owners_; }
    const std::vector<int32_t>& DocTypes() const { return docTypes_; }
    const std::vector<int32_t>& Keywords() const { return keywords_; }

    // A null pattern is taken as the empty one.
    void SetPatterns(const char* pattern) { pattern_ = pattern ? pattern : ""; }
    const char* GetPatterns() const { return pattern_.c_str(); }

    // 1 when the list is empty or starts with 0 (no restriction).
    int32_t IgnoreCreator() const { return ignore(creators_); }
    int32_t IgnoreOwner() const { return ignore(owners_); }
    int32_t IgnoreDocType() const { return ignore(docTypes_); }
    int32_t IgnoreKeywords() const { return ignore(keywords_); }
    // 1 unless time from is not 0 and lies before time to.
    int32_t IgnoreTime() const { return (timeFrom != 0 && timeFrom < timeTo) ? 0 : 1; }
    // 1 when the text scope is 0 or the pattern is empty.
    int32_t IgnorePaternMatching() const { return (textScope == 0 || pattern_.empty()) ? 1 : 0; }
    // 1 when all six Ignore tests give 1.
    int32_t IsEmpty() const;

    bool operator==(const IsrQueryData& other) const;

    int32_t GetPackedSize() const override;
    IsrDefs::ISTAT Pack(void* buffer, int32_t length) const override;
    // Unpacks into this query; the id lists are appended to (unpack into a
    // fresh query).
    IsrDefs::ISTAT UnPack(const void* buffer, int32_t length, int32_t* used) override;

    // Public fields; all start at 0.
    int32_t textScope = 0; // 1 text of the page images (OCR), 2 annotation text
    IsrDefs::WORD_MATCH_MODE matchMode = IsrDefs::MATCH_EXACT;
    int32_t timeFrom = 0;
    int32_t timeTo = 0;

private:
    static int32_t at(const std::vector<int32_t>& v, int32_t i) {
        return (i >= 0 && static_cast<size_t>(i) < v.size()) ? v[static_cast<size_t>(i)] : 0;
    }
    static int32_t ignore(const std::vector<int32_t>& v) {
        return (v.empty() || v[0] == 0) ? 1 : 0;
    }

    std::vector<int32_t> creators_;
    std::vector<int32_t> owners_;
    std::vector<int32_t> docTypes_;
    std::vector<int32_t> keywords_;
    std::string pattern_;
};
