// DctWordInsert: collecting words into sorted buckets, ordering, storing.
#include "wordlists/dctwordinsert.h"

#include "osglue/boundary.h"

#include <algorithm>
#include <new>

#include "wordlists/listfile.h"
#include "wordlists/wordorder.h"

using namespace orvl::wordlists;

namespace {
// Gathers words one occurrence at a time and turns them into an ordered list that can be searched
// and written to a file. state_ fixes the order of calls: Push works in state 1, Order moves to 2
// and Store to 3, and Store orders first when that is still due. While collecting, buckets_ holds
// numbers into collected_, so keeping a bucket sorted moves small integers instead of words. Order
// then copies the words into the index, text and position arrays of the base class and empties
// both collections.
constexpr size_t kMaxWord = 255;
constexpr uint16_t kMaxExtent = 0x0FFF;

// A reversed or empty range gives 0 instead of a wrapped difference: 100 to 90 gives 0, and 0 to
// 5000 gives 4095.
uint16_t extent(uint16_t low, uint16_t high) {
    if (high <= low)
        return 0;
    return uint16_t(std::min<unsigned>(unsigned(high - low), kMaxExtent));
}
} // namespace

DctWordInsert::DctWordInsert() {
    has_index_ = false;
}

IsrDefs::ISTAT DctWordInsert::Push(const char* text, uint8_t page, uint16_t left, uint16_t top,
                                   uint16_t right, uint16_t bottom, int32_t) {
    if (state_ != 1)
        return IsrDefs::CALL_ERROR;
    if (!text)
        return IsrDefs::PARAMETER_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            std::string w(text);
            if (w.size() > kMaxWord) {
                // Cut to 255 bytes without splitting a UTF-8 character.
                size_t n = kMaxWord;
                // w[n] is the first byte to be dropped. With a two-byte character at bytes 254 and
                // 255, n steps back from 255 to its lead byte at 254, and the whole character
                // goes.
                while (n > 0 && (static_cast<unsigned char>(w[n]) & 0xC0) == 0x80)
                    --n;
                w.resize(n);
            }
            Position p;
            for (size_t i = 0; i < w.size(); ++i)
                if (w[i] >= 'A' && w[i] <= 'Z') {
                    // The text is kept in lower case, so the capitals survive only in this mask,
                    // per occurrence: "McDonald" sets bits 0 and 2, a mask of 5. The remainder
                    // keeps the shift below 32, so byte 32 shares the bit of byte 0.
                    p.case_mask |= 1u << (i % 32);
                    w[i] = lower_ascii(w[i]);
                }
            p.x = left;
            p.y = top;
            // extent() leaves bits 12 to 15 clear for the page: page 44 (0x2C) puts 2 above the
            // width and 12 above the height.
            p.width_page = uint16_t(extent(left, right) | ((page >> 4) << 12));
            p.height_page = uint16_t(extent(top, bottom) | ((page & 0x0F) << 12));

            auto& bucket = buckets_[bucket_of(w)];
            // The search must compare as the bucket is sorted. As w is lower-cased by now, "Dog"
            // and "dog" meet in one entry with two positions.
            auto it = std::lower_bound(bucket.begin(), bucket.end(), w,
                                       [this](uint32_t k, const std::string& x) {
                                           return compare_words(collected_[k].text, x) < 0;
                                       });
            if (it != bucket.end() && collected_[*it].text == w) {
                Word& word = collected_[*it];
                // The count is 16 bits: further occurrences are not kept.
                if (word.positions.size() >= kMaxOccurrences)
                    return IsrDefs::OK_STATUS;
                word.positions.push_back(p); // in push order; Order() stores them
            } else {
                if (collected_.size() >= 0xFFFFFFFEu)
                    return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
                const uint32_t k = uint32_t(collected_.size());
                // Room in the bucket first: the word is added to both or to
                // neither.
                const auto at = it - bucket.begin();
                // Growing invalidates iterators, which is why the place is kept as an offset. Once
                // there is room, insert() cannot fail, and a failing push_back leaves the bucket's
                // contents unchanged.
                if (bucket.size() == bucket.capacity())
                    bucket.reserve(std::max<size_t>(8, 2 * bucket.capacity()));
                collected_.push_back(Word{w, {p}});
                bucket.insert(bucket.begin() + at, k);
                ++pending_words_;
                // The extra byte is the terminator that Order writes: "cat" counts 4.
                pending_text_ += uint32_t(w.size()) + 1;
            }
            ++pending_positions_;
            words_ = pending_words_;
            text_bytes_ = pending_text_;
            occurrences_ = pending_positions_;
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}

// An annotation is a point: equal corners make width and height 0.
IsrDefs::ISTAT DctWordInsert::PushAnnot(const char* text, uint8_t page, uint16_t x, uint16_t y) {
    return Push(text, page, x, y, x, y, 0);
}

IsrDefs::ISTAT DctWordInsert::Order() {
    if (state_ != 1)
        return IsrDefs::CALL_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            index_.clear();
            text_.clear();
            positions_.clear();
            // Push counts only what it keeps, so these sizes fit and the loop below appends
            // without reallocating.
            index_.reserve(pending_words_);
            text_.reserve(pending_text_);
            positions_.reserve(pending_positions_);
            // The buckets give the order of words whose first bytes are letters;
            // words whose first bytes share a class but differ ("1b", "2a") can
            // sit in buckets out of byte order, so the whole list is sorted once
            // more (cheap: it is nearly sorted already).
            std::vector<uint32_t> order;
            order.reserve(collected_.size());
            for (const auto& bucket : buckets_)
                order.insert(order.end(), bucket.begin(), bucket.end());
            std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
                return compare_words(collected_[a].text, collected_[b].text) < 0;
            });
            for (uint32_t k : order) {
                const Word& w = collected_[k];
                // The narrow casts lose nothing, because Push cuts words to 255 bytes and keeps at
                // most 65535 occurrences. The offset is taken before the text is appended: "cat"
                // and "dog" start at 0 and 4.
                index_.push_back(Entry{uint32_t(text_.size()), uint8_t(w.text.size()),
                                       uint16_t(w.positions.size())});
                text_.insert(text_.end(), w.text.begin(), w.text.end());
                text_.push_back('\0');
                // The first occurrence, then the others newest first.
                positions_.push_back(w.positions.front());
                // Pushes 1 2 3 4 are stored as 1 4 3 2; rend() - 1 leaves out the first, which is
                // already stored.
                positions_.insert(positions_.end(), w.positions.rbegin(), w.positions.rend() - 1);
            }
            collected_.clear();
            collected_.shrink_to_fit();
            // Swapping with an empty vector gives the memory back, which clear() would keep.
            for (auto& b : buckets_)
                std::vector<uint32_t>().swap(b);
            words_ = uint32_t(index_.size());
            text_bytes_ = uint32_t(text_.size());
            occurrences_ = uint32_t(positions_.size());
            build_start_index();
            has_index_ = true;
            has_positions_ = true;
            text_in_order_ = true;
            state_ = 2;
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}

IsrDefs::ISTAT DctWordInsert::Store(const char* path) {
    if (state_ == 1) {
        const IsrDefs::ISTAT st = Order();
        if (st != IsrDefs::OK_STATUS)
            return st;
    }
    if (state_ != 2)
        return IsrDefs::CALL_ERROR;
    // Checked after ordering, so a call without a path still leaves the list in state 2, ready for
    // another Store.
    if (!path || !*path)
        return IsrDefs::RUNTIME_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            const auto bytes =
                encode_list(words_, text_bytes_, occurrences_, index_, text_, positions_);
            if (!write_file_atomically(path, bytes))
                return IsrDefs::RUNTIME_ERROR;
            // Set only after the rename: a failed write stays in state 2 and can be repeated,
            // while Store after a success gives CALL_ERROR.
            state_ = 3;
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::RUNTIME_ERROR; });
}
