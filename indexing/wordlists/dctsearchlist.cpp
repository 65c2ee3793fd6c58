// DctSearchList lookups (exact, beginning, contained) and DctSearchInfo.
#include "wordlists/dctsearchlist.h"

#include "osglue/boundary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "wordlists/wordorder.h"

using orvl::wordlists::compare_words;
using orvl::wordlists::lower_ascii;

// Looks up lower-case words in a sorted word list and returns the places where they occur. The
// search text is split at spaces, lowered and sorted here; Find then sends each word through
// find_one, which picks the exact, beginning or contained search and notes the matching word
// indexes. GetDispWord turns such an index and an occurrence number into a box, a page and the
// word in its original case. The arrays are filled elsewhere and must be complete before
// has_index_ and has_positions_ are set, because the lookups check only those flags.
DctSearchInfo::DctSearchInfo(const char* text) {
    if (!text)
        return;
    std::string cur;
    // The end of the text is handled like a space, so the last word is stored by the same branch.
    // Runs of spaces give no empty words.
    for (const char* p = text;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!cur.empty())
                words_.push_back(std::move(cur));
            // The string may just have been moved from, so it is emptied before it is used again.
            cur.clear();
            if (*p == '\0')
                break;
        } else {
            cur += lower_ascii(*p);
        }
    }
    // The same order as the index, which lets an exact Find continue each search from the last
    // place. Repeated words stay, so each one gets its own count.
    std::sort(words_.begin(), words_.end(),
              [](const std::string& a, const std::string& b) { return compare_words(a, b) < 0; });
}

// The returned pointer belongs to this object. An index out of range gives null and no error.
void DctSearchInfo::LowerCase(int32_t index, const char** text) const {
    if (!text)
        return;
    *text = (index >= 0 && index < words_count()) ? words_[size_t(index)].c_str() : nullptr;
}

void DctSearchList::clear() {
    words_ = text_bytes_ = occurrences_ = 0;
    has_index_ = has_positions_ = false;
    // Back to true because the file loader only ever turns it off.
    text_in_order_ = true;
    index_.clear();
    text_.clear();
    positions_.clear();
    start_.clear();
}

// Running totals of the occurrences: 2, 1 and 3 give 0, 2, 3, 6, so the positions of word 1 start
// at 2. words_ and index_ must be set before.
void DctSearchList::build_start_index() {
    start_.assign(size_t(words_) + 1, 0);
    for (uint32_t i = 0; i < words_; ++i)
        start_[i + 1] = start_[i] + index_[i].occurrences;
}

// Index of the first word at or after `from` that does not sort before w, or words_ when there is
// none. The caller must still compare the word found.
uint32_t DctSearchList::lower_bound(std::string_view w, uint32_t from) const {
    uint32_t lo = from, hi = words_;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (compare_words(word(mid), w) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void DctSearchList::contained(std::string_view w, std::vector<uint32_t>* out) const {
    // The block scan needs a search text that is not empty and entries with rising text offsets.
    // Otherwise each word is tested alone; an empty search text is found in every word.
    if (w.empty() || !text_in_order_) {
        for (uint32_t i = 0; i < words_; ++i) {
            const std::string_view t = word(i);
            if (w.size() <= t.size() && t.find(w) != std::string_view::npos)
                out->push_back(i);
        }
        return;
    }
    // The texts lie in word order in one block, separated by zero bytes (a
    // search word has none), so one scan of the block finds every entry.
    const char* base = text_.data();
    const size_t total = text_.size();
    size_t pos = 0;
    while (pos < total) {
        const void* hit = memmem(base + pos, total - pos, w.data(), w.size());
        if (!hit)
            break;
        const uint32_t off = uint32_t(static_cast<const char*>(hit) - base);
        // The first entry that starts behind the hit; the one before it is the only word that can
        // hold the hit. With "cat" at 0 and "catalog" at 4, a hit at 4 stops past the second entry
        // and gives index 1.
        auto it = std::upper_bound(index_.begin(), index_.end(), off,
                                   [](uint32_t o, const Entry& e) { return o < e.text; });
        // A hit before the first word or in bytes between words (a file may
        // leave gaps) belongs to no word.
        if (it == index_.begin() || off + w.size() > size_t((it - 1)->text) + (it - 1)->length) {
            // Only one byte further, since a real match may overlap the rejected one.
            pos = size_t(off) + 1;
            continue;
        }
        const uint32_t i = uint32_t(it - index_.begin()) - 1;
        out->push_back(i);
        // Goes on behind the word and its terminator, so "an" reports "banana" once although it
        // occurs there twice.
        pos = size_t(index_[i].text) + index_[i].length + 1;
    }
}

// `from` is read and moved only by the exact search. The result is the number of matching words,
// not of their occurrences; those go into the infos.
int32_t DctSearchList::find_one(std::string_view w, int32_t mode, uint32_t* from,
                                std::vector<DctFindInfo>* infos, int32_t maxInfos,
                                bool record_miss) const {
    // The limit applies to the whole vector, including what earlier words or the caller put there.
    // Once it is reached the count stops too; without infos every match is counted.
    auto full = [&] { return infos && int64_t(infos->size()) >= int64_t(maxInfos); };
    // A find result holds a 16-bit word index: a word past it is counted but
    // not recorded, so that no marking ever points at another word's boxes.
    auto record = [&](uint32_t i, uint16_t occ) {
        if (i <= 0xFFFF)
            infos->push_back(DctFindInfo{occ, uint16_t(i)});
    };
    int32_t count = 0;
    switch (mode) {
    case 0: {
        const uint32_t i = lower_bound(w, *from);
        *from = i;
        if (i < words_ && word(i) == w) {
            if (infos) {
                if (full())
                    return 0;
                record(i, index_[i].occurrences);
            }
            return 1;
        }
        // A miss notes the place where the word would stand, with 0 occurrences. In a list of
        // "apple" and "pear", "fig" gives index 1, and "zoo", which sorts behind the end, gives
        // the last index, also 1.
        if (record_miss && infos && !full() && words_ > 0)
            record(std::min(i, words_ - 1), 0);
        return 0;
    }
    case 1:
        // Starts at the first word not before w and stops at the first one without that beginning,
        // so it relies on the order keeping such words side by side.
        for (uint32_t i = lower_bound(w, 0);
             i < words_ && word(i).substr(0, w.size()) == w && word(i).size() >= w.size(); ++i) {
            if (infos) {
                if (full())
                    break;
                record(i, index_[i].occurrences);
            }
            ++count;
        }
        return count;
    case 2: {
        std::vector<uint32_t> hits;
        contained(w, &hits);
        for (uint32_t i : hits) {
            if (infos) {
                if (full())
                    break;
                record(i, index_[i].occurrences);
            }
            ++count;
        }
        return count;
    }
    default:
        return 0;
    }
}

// The counts are in the sorted order of the search words, not in the order of the typed text. They
// replace the old contents, while infos are added behind the existing ones.
IsrDefs::ISTAT DctSearchList::Find(std::vector<int32_t>* counts, std::vector<DctFindInfo>* infos,
                                   int32_t maxInfos, const DctSearchInfo& words,
                                   int32_t mode) const {
    if (!has_index_)
        return IsrDefs::RUNTIME_ERROR;
    const size_t recorded = infos ? infos->size() : 0;
    return orvl::osglue::guarded(
        [&] {
            std::vector<int32_t> out;
            out.reserve(words.words().size());
            // Shared by all words: as they are sorted, an exact search never has to look before
            // the previous result.
            uint32_t from = 0;
            for (const auto& w : words.words())
                out.push_back(find_one(w, mode, &from, infos, maxInfos, false));
            // Handed over only when every word was searched, so a search that runs out of memory
            // leaves the caller's counts unchanged.
            if (counts)
                *counts = std::move(out);
            return IsrDefs::OK_STATUS;
        },
        [&] {
            // The infos of a search that ran out of memory are taken back.
            if (infos)
                infos->resize(recorded);
            return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
        });
}

// Takes the text as one word: it is lowered but not split at spaces, and null is searched as an
// empty word. Unlike the search for several words, it records a near place on a miss.
IsrDefs::ISTAT DctSearchList::Find(int32_t* count, std::vector<DctFindInfo>* infos,
                                   int32_t maxInfos, const char* word, int32_t mode) const {
    if (!has_index_)
        return IsrDefs::RUNTIME_ERROR;
    const size_t recorded = infos ? infos->size() : 0;
    return orvl::osglue::guarded(
        [&] {
            std::string w = word ? word : "";
            for (char& c : w)
                c = lower_ascii(c);
            uint32_t from = 0;
            const int32_t n = find_one(w, mode, &from, infos, maxInfos, true);
            if (count)
                *count = n;
            return IsrDefs::OK_STATUS;
        },
        [&] {
            if (infos)
                infos->resize(recorded);
            return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
        });
}

// Each output pointer may be null and is then skipped.
IsrDefs::ISTAT DctSearchList::GetDispWord(uint32_t w, uint32_t occurrence, uint16_t* left,
                                          uint16_t* top, uint16_t* right, uint16_t* bottom,
                                          long* page, char* buffer, int32_t length) const {
    if (!has_positions_)
        return IsrDefs::CALL_ERROR;
    if (w >= words_ || occurrence >= index_[w].occurrences)
        return IsrDefs::PARAMETER_ERROR;
    // start_ gives the word's first position and the occurrence counts on from there.
    const Position& p = positions_[start_[w] + occurrence];
    if (left)
        *left = p.x;
    if (top)
        *top = p.y;
    if (right)
        *right = uint16_t(p.x + (p.width_page & 0x0FFF));
    if (bottom)
        *bottom = uint16_t(p.y + (p.height_page & 0x0FFF));
    if (page)
        *page = long(((p.width_page >> 12) << 4) | (p.height_page >> 12));
    if (buffer && length > 0) {
        const std::string_view t = word(w);
        // The terminator needs room as well: a four-letter word takes a length of 5. A shorter
        // buffer gets an empty string, and the status is still OK.
        if (int64_t(t.size()) + 1 > length) {
            buffer[0] = '\0';
        } else {
            for (size_t i = 0; i < t.size(); ++i) {
                char c = t[i];
                // Bit i of the mask stands for letter i, so a mask of 1 turns "word" into "Word".
                // From the 33rd letter on the bits are used again, and only a to z are changed.
                if ((p.case_mask >> (i % 32)) & 1u && c >= 'a' && c <= 'z')
                    c = char(c - 'a' + 'A');
                buffer[i] = c;
            }
            buffer[t.size()] = '\0';
        }
    }
    return IsrDefs::OK_STATUS;
}

void DctSearchList::debug_print(uint32_t w, int flag) const {
    if (w >= words_) {
        std::printf("Entry %d Empty ", int(w));
        return;
    }
    // A copy, because printf needs a zero-terminated string and a string view does not promise
    // one.
    const std::string t(word(w));
    std::printf("#%d ", int(w));
    std::printf("%s ", t.c_str());
    if (flag && has_positions_) {
        for (uint32_t k = 0; k < index_[w].occurrences; ++k) {
            uint16_t l, tp, r, b;
            long pg;
            // The result needs no check: the word, the occurrence and the positions were tested
            // above, so all five values are set.
            GetDispWord(w, k, &l, &tp, &r, &b, &pg, nullptr, 0);
            std::printf(" %s (%d,%d,%d,%d)%d  ", t.c_str(), l, tp, r, b, int(pg));
        }
    } else {
        std::printf(" %s ", t.c_str());
    }
    std::printf("\n");
}

void DctSearchList::debug_print(int flag) const {
    for (uint32_t w = 0; w < words_; ++w) {
        debug_print(w, flag);
        if (flag)
            std::printf("----------------------------------------\n");
    }
}
