// Reading and checking a word-list file.
#include "wordlists/dctdbslist.h"
#include "corekit/byteorder.h"

#include "osglue/boundary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "wordlists/listfile.h"
#include "wordlists/wordorder.h"

using namespace orvl::wordlists;

namespace {

// Loads a word-list file into the arrays that the inherited lookups search. The constructor runs
// the load and wipes the list on failure, so a half-read file is never visible. The load reads the
// start of the file, derives the place of each block from three counts, and checks those against
// the file size before it sizes anything by them. It then checks each word as it is stored, and
// reads the positions only on request. The descriptor is closed on every way out by the small
// owner class.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Bytes read at once from the start of a file.
constexpr uint64_t kFirstRead = 16384;

// pread may return fewer bytes than asked for, so the loop goes on from where it stopped. An end
// of file before n bytes counts as failure, which also ends the loop when the file has shrunk
// since its size was taken.
bool read_at(int fd, void* buf, size_t n, off_t at) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = pread(fd, static_cast<char*>(buf) + done, n - done, at + off_t(done));
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

} // namespace

DctDbsList::DctDbsList(const char* path, int withPositions) {
    status_ = load(path, withPositions != 0);
    // The load fills the index and text while it is still checking them, so a late failure leaves
    // partial arrays that must go.
    if (status_ != IsrDefs::OK_STATUS)
        clear();
}

IsrDefs::ISTAT DctDbsList::load(const char* path, bool withPositions) {
    if (!path || !*path)
        return IsrDefs::FILE_OPEN_ERROR;
    Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    struct stat st;
    // Only a regular file has a size that the checks below can rely on; a directory or a pipe is
    // refused as not openable.
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return IsrDefs::FILE_OPEN_ERROR;
    const uint64_t size = uint64_t(st.st_size);
    if (size < kHeaderSize)
        return IsrDefs::DATA_READ_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            // One read takes the header, the word index and the text of a
            // usual list; a larger one reads the rest afterwards.
            std::vector<uint8_t> raw(size_t(std::min<uint64_t>(size, kFirstRead)));
            if (!read_at(fd.get(), raw.data(), raw.size(), 0))
                return IsrDefs::DATA_READ_ERROR;
            const uint32_t w = orvl::corekit::load_le32(raw), t = orvl::corekit::load_le32(raw, 4),
                           p = orvl::corekit::load_le32(raw, 8);
            // Every count is checked against the file's size before anything
            // more is allocated (64-bit arithmetic: no product can wrap).
            const uint64_t index_at = kHeaderSize;
            // The index block holds one entry more than there are words, and two bytes follow the
            // text. Both are counted here to find the next block, but neither is kept.
            const uint64_t text_at = index_at + kEntrySize * (uint64_t(w) + 1);
            const uint64_t pos_at = text_at + uint64_t(t) + 2;
            const uint64_t end = pos_at + kPositionSize * uint64_t(p);
            if (end > size)
                return IsrDefs::DATA_READ_ERROR;
            // Only when the first read ended before the positions: the buffer grows to their start
            // and just the missing part is read.
            if (raw.size() < pos_at) {
                const size_t have = raw.size();
                raw.resize(size_t(pos_at));
                if (!read_at(fd.get(), raw.data() + have, raw.size() - have, off_t(have)))
                    return IsrDefs::DATA_READ_ERROR;
            }
            // Taken after the resize above, which may move the buffer.
            const uint8_t* entries = raw.data() + index_at;
            index_.resize(w);
            text_.assign(raw.begin() + text_at, raw.begin() + text_at + t);
            // Text offsets in the file are relative to the first entry's offset, whatever that is.
            // With a first offset of 100, an entry at 108 gets text 8. An empty list has no first
            // entry to take it from.
            const uint32_t base = w > 0 ? orvl::corekit::load_le32({entries, 4}) : 0;
            uint64_t sum = 0;
            uint32_t prev_end = 0;
            for (uint32_t i = 0; i < w; ++i) {
                const uint8_t* e = entries + kEntrySize * i;
                Entry& entry = index_[i];
                // Unsigned on purpose of the check below: an offset smaller than the base wraps to
                // a large number, such as 96 - 100 to 4294967292, and the bounds test is made in
                // 64 bits.
                entry.text = orvl::corekit::load_le32({e, 4}) - base;
                entry.length = e[4];
                entry.occurrences = orvl::corekit::load_le16({e, 8}, 6);
                // The text and its terminator lie inside the text block.
                if (uint64_t(entry.text) + entry.length + 1 > t ||
                    text_[entry.text + entry.length] != 0)
                    return IsrDefs::DATA_READ_ERROR;
                // Equal neighbours are refused too, so every word occurs once. The binary search
                // in lower_bound depends on this order.
                if (i > 0 && compare_words(word(i - 1), word(i)) >= 0)
                    return IsrDefs::DATA_READ_ERROR;
                // Texts may lie in another order than the words; the list is still valid, but
                // contained then has to look at each word by itself.
                if (entry.text < prev_end)
                    text_in_order_ = false;
                prev_end = entry.text + entry.length + 1;
                sum += entry.occurrences;
            }
            // The start index adds up these occurrences to reach into the positions, so a
            // different total would lead outside the array or leave positions unused.
            if (sum != p)
                return IsrDefs::DATA_READ_ERROR;
            words_ = w;
            text_bytes_ = t;
            occurrences_ = p;
            if (withPositions) {
                std::vector<uint8_t> praw(size_t(kPositionSize * p));
                // Position bytes that the first read already brought in are reused. If the
                // positions start at 10000 and 16384 bytes were read, up to 6384 are at hand and
                // the rest is read from behind them.
                const uint64_t have =
                    std::min<uint64_t>(raw.size() > pos_at ? raw.size() - pos_at : 0, praw.size());
                std::copy(raw.begin() + pos_at, raw.begin() + pos_at + have, praw.begin());
                if (have < praw.size() && !read_at(fd.get(), praw.data() + have, praw.size() - have,
                                                   off_t(pos_at + have)))
                    return IsrDefs::DATA_READ_ERROR;
                positions_.resize(p);
                for (uint32_t i = 0; i < p; ++i) {
                    const uint8_t* q = praw.data() + kPositionSize * i;
                    positions_[i] = Position{
                        orvl::corekit::load_le16({q, 2}), orvl::corekit::load_le16({q, 4}, 2),
                        orvl::corekit::load_le16({q, 6}, 4), orvl::corekit::load_le16({q, 8}, 6),
                        orvl::corekit::load_le32({q, 12}, 8)};
                }
                // Needs words_ and index_, both set above.
                build_start_index();
                has_positions_ = true;
            }
            // Set last, so Find refuses to work until everything asked for, positions included,
            // has been read.
            has_index_ = true;
            return IsrDefs::OK_STATUS;
        },
        // No room for the list is no fault of the file.
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}
