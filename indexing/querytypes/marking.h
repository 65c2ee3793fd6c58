// Word-hit marks for the viewer: IsrViewMarking holds IsrViewMarker entries.
//
// Packed form: n, then per marker six words (page, left, top, right, bottom,
// style): 4 + 24n bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "querytypes/complexparam.h"

// One mark. For a hit in annotation text, left and top hold the index of the
// annotation text object and of the word in it, right and bottom 0.
struct IsrViewMarker {
    static constexpr int32_t kStyleFlagged = 40;
    static constexpr int32_t kStylePlain = 24;

    IsrViewMarker() = default;
    IsrViewMarker(int32_t page, int32_t left, int32_t top, int32_t right, int32_t bottom, int flag);
    // Stores the five values; style 40 when flag is non-zero, else 24.
    void Set(int32_t page, int32_t left, int32_t top, int32_t right, int32_t bottom, int flag);
    bool operator==(const IsrViewMarker&) const = default;

    int32_t page = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t style = 0;
};

class IsrViewMarking : public IsrComplexParam {
public:
    // `size` markers, all zero; none for 0 or less.
    explicit IsrViewMarking(int32_t size = 0);
    ~IsrViewMarking() override = default;

    // Sets the marker at the index; an index outside 0..Size()-1 is ignored.
    void Set(int32_t index, int32_t page, int32_t left, int32_t top, int32_t right, int32_t bottom,
             int flag);
    int32_t Size() const { return static_cast<int32_t>(markers_.size()); }
    // The marker at the index, or null outside the array.
    const IsrViewMarker* Get(int32_t index) const;

    int32_t GetPackedSize() const override;
    IsrDefs::ISTAT Pack(void* buffer, int32_t length) const override;
    IsrDefs::ISTAT UnPack(const void* buffer, int32_t length, int32_t* used) override;

private:
    std::vector<IsrViewMarker> markers_;
};
