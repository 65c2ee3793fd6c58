// DctWordInsert: collects words with their positions in 784 sorted buckets,
// orders them into one list and writes the word-list file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "wordlists/dctsearchlist.h"

class DctWordInsert : public DctSearchList {
public:
    DctWordInsert();
    ~DctWordInsert() override = default;

    // Adds one occurrence (5 unless collecting, 4 for a null text). Widths
    // and heights above 4095 are stored as 4095; the value is not stored.
    IsrDefs::ISTAT Push(const char* text, uint8_t page, uint16_t left, uint16_t top, uint16_t right,
                        uint16_t bottom, int32_t value);
    IsrDefs::ISTAT PushAnnot(const char* text, uint8_t page, uint16_t x, uint16_t y);
    // Builds the ordered list (5 unless collecting).
    IsrDefs::ISTAT Order();
    // Orders when still collecting, then writes the file, replacing it:
    // 5 unless ordered, 7 when a write fails.
    IsrDefs::ISTAT Store(const char* path);

    int State() const { return state_; }

    // Largest number of occurrences a word keeps (its count is 16 bits).
    static constexpr uint32_t kMaxOccurrences = 0xFFFF;

private:
    struct Word {
        std::string text;
        std::vector<Position> positions; // in push order
    };
    int state_ = 1;
    std::vector<Word> collected_;
    std::array<std::vector<uint32_t>, 784> buckets_; // word numbers, sorted
    uint32_t pending_words_ = 0, pending_text_ = 0, pending_positions_ = 0;
};
