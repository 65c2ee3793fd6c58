// DctSearchList: an ordered word list in memory (word index, word text,
// positions) with the lookups Find and GetDispWord; DctSearchInfo: the
// search words of a query; DctFindInfo: one matched list word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "isrdefs/isrdefs.h"

struct DctFindInfo {
    uint16_t occurrences = 0; // occurrences of the matched word
    uint16_t index = 0;       // index of the word in the list
};

class DctSearchInfo {
public:
    // Splits the text at blanks (0x20), lower-cases A to Z and sorts the
    // words in the order of the lists.
    explicit DctSearchInfo(const char* text);
    int32_t words_count() const { return int32_t(words_.size()); }
    int IsEmpty() const { return words_.empty() ? 1 : 0; }
    // The word at the index in sorted order; null beyond the count.
    void LowerCase(int32_t index, const char** text) const;
    const std::vector<std::string>& words() const { return words_; }

private:
    std::vector<std::string> words_;
};

class DctSearchList {
public:
    // One occurrence of a word, as kept in memory and in the file.
    struct Position {
        uint16_t x = 0;
        uint16_t y = 0;
        uint16_t width_page = 0;  // bits 0-11 width, 12-15 page bits 4-7
        uint16_t height_page = 0; // bits 0-11 height, 12-15 page bits 0-3
        uint32_t case_mask = 0;
    };
    struct Entry {
        uint32_t text = 0; // offset in the text block
        uint8_t length = 0;
        uint16_t occurrences = 0;
    };

    virtual ~DctSearchList() = default;

    uint32_t NumOfWords() const { return words_; }
    uint32_t NumOfOccurances() const { return occurrences_; }

    // One count per search word in sorted order (mode 0: 1 or 0; modes 1
    // and 2: the number of list words beginning with / containing it). Each
    // matched list word is appended to infos until it holds maxInfos;
    // matches beyond that are neither recorded nor counted. With null infos
    // nothing is recorded or limited. 7 when the list has no word index.
    IsrDefs::ISTAT Find(std::vector<int32_t>* counts, std::vector<DctFindInfo>* infos,
                        int32_t maxInfos, const DctSearchInfo& words, int32_t mode) const;
    // The same for one word (lower-cased first). In mode 0 without a match
    // the info holds the index next to where the word would stand.
    IsrDefs::ISTAT Find(int32_t* count, std::vector<DctFindInfo>* infos, int32_t maxInfos,
                        const char* word, int32_t mode) const;

    // Box and page of one occurrence, and the word with its capitals when
    // the buffer holds it (an empty string when it does not). 5 without
    // positions, 4 for a word or occurrence outside the list.
    IsrDefs::ISTAT GetDispWord(uint32_t word, uint32_t occurrence, uint16_t* left, uint16_t* top,
                               uint16_t* right, uint16_t* bottom, long* page, char* buffer,
                               int32_t length) const;

    void debug_print(int flag) const;
    void debug_print(uint32_t word, int flag) const;

    // The stored word text of an entry (without terminator).
    std::string_view word(uint32_t i) const {
        return std::string_view(text_.data() + index_[i].text, index_[i].length);
    }

protected:
    // Fills the start index from the occurrences.
    void build_start_index();
    void clear();

    uint32_t words_ = 0;       // W
    uint32_t text_bytes_ = 0;  // T
    uint32_t occurrences_ = 0; // P
    bool has_index_ = false;
    bool has_positions_ = false;
    bool text_in_order_ = true; // entries' texts follow each other in word order
    std::vector<Entry> index_;
    std::vector<char> text_;
    std::vector<Position> positions_;
    std::vector<uint32_t> start_;

private:
    // Lower bound of w in [from, W).
    uint32_t lower_bound(std::string_view w, uint32_t from) const;
    // Appends the entries that contain w (mode 2) in list order.
    void contained(std::string_view w, std::vector<uint32_t>* out) const;
    int32_t find_one(std::string_view w, int32_t mode, uint32_t* from,
                     std::vector<DctFindInfo>* infos, int32_t maxInfos, bool record_miss) const;
};
