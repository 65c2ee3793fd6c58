// Table-driven scaling of packed bilevel rows.
#include "rescaler/bilevel_lookup.h"

#include <algorithm>
#include <cstring>

#include "rescaler/area_scaler.h"
#include "rescaler/bilinear_scaler.h"
#include "rescaler/binariser.h"
#include "rescaler/change_list.h"

namespace orvl::rescaler {

namespace {

// k (at most 16) pixels of a packed row from pixel x on, pixel x at bit 0.
inline std::uint32_t bits_at(const std::uint64_t* row, std::uint32_t x, std::uint32_t k) {
    const std::size_t w = x / 64;
    const unsigned s = x % 64;
    std::uint64_t v = row[w] >> s;
    // A shift by 64 is undefined, so an aligned x takes its word alone. Otherwise the next word is
    // read even if the k pixels end before it, so a row needs a spare word at its end.
    if (s)
        v |= row[w + 1] << (64 - s);
    return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << k) - 1));
}

// 64 pixels of a packed row from pixel x on.
inline std::uint64_t bits64_at(const std::uint64_t* row, std::uint32_t x) {
    const std::size_t w = x / 64;
    const unsigned s = x % 64;
    return s ? (row[w] >> s) | (row[w + 1] << (64 - s)) : row[w];
}

// Whether pixels [from, to) of a packed row are all black (ones) or all
// white (zeros).
bool span_all(const std::uint64_t* row, std::uint32_t from, std::uint32_t to, bool ones) {
    // An empty span counts as uniform; it also keeps to - 1 below from wrapping when `to` is 0.
    if (from >= to)
        return true;
    // XOR with the wanted colour leaves a one at each pixel that differs, so both colours share
    // the same tests.
    const std::uint64_t want = ones ? ~std::uint64_t{0} : 0;
    const std::size_t first = from / 64, last = (to - 1) / 64;
    const std::uint64_t head = ~std::uint64_t{0} << (from % 64);
    const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (to - 1) % 64);
    if (first == last)
        return ((row[first] ^ want) & head & tail) == 0;
    if ((row[first] ^ want) & head)
        return false;
    for (std::size_t w = first + 1; w < last; ++w)
        if (row[w] != want)
            return false;
    return ((row[last] ^ want) & tail) == 0;
}

} // namespace

std::unique_ptr<BilevelLookup> BilevelLookup::make(const Geometry& g, std::uint32_t in_width,
                                                   const ThresholdBinariser& bin) {
    // Null stands for a case the tables don't handle, here and at the limits below. Past this
    // point in_width - 1 is a valid pixel, which load() needs.
    if (in_width == 0 || g.out_width == 0)
        return nullptr;
    std::unique_ptr<BilevelLookup> l(new BilevelLookup);
    l->in_width_ = in_width;
    l->out_width_ = g.out_width;
    const std::uint32_t out_width = g.out_width;
    // Per (i, j) of the cycle: the weights of the covered pixels (rows of i,
    // columns of j) and how a sum of them becomes a grey value.
    std::vector<std::vector<int>> weights;
    int cycle_i = 1;
    // Per output pixel of a block: its first input pixel within the block,
    // and its position in the column cycle.
    std::vector<std::uint32_t> offsets, phases;
    std::uint32_t step = 0, span = 0;
    if (g.kind == ScalerKind::AreaAverage) {
        const Ratio r = g.x;
        // Checked first, so the loops over the ratio below stay short.
        if (r.num > 64 || r.den > 256)
            return nullptr;
        l->kind_ = Kind::Area;
        l->num_ = static_cast<int>(r.num);
        l->den_ = static_cast<int>(r.den);
        cycle_i = l->cycle_j_ = l->num_;
        std::vector<std::vector<AreaScaler::Cover>> cover;
        for (int j = 0; j < l->num_; ++j) {
            cover.push_back(AreaScaler::coverage(r, j));
            // A table index has one bit per covered pixel and is held to 16 bits, so a longer side
            // can't fit. An empty cover has no first pixel for front() to return.
            if (cover.back().empty() || cover.back().size() > 16)
                return nullptr;
        }
        for (int i = 0; i < cycle_i; ++i) {
            std::vector<int> offs;
            // A cover that rounding carried past the block reads its last row, the same clamp as
            // in AreaScaler::next_row.
            for (const auto& c : cover[i])
                offs.push_back(std::min(c.offset, l->den_ - 1));
            l->row_offsets_.push_back(std::move(offs));
        }
        for (const auto& c : cover)
            l->kx_.push_back(static_cast<std::uint32_t>(c.size()));
        l->first_x_.resize(out_width);
        l->column_j_.resize(out_width);
        for (std::uint32_t m = 0; m < out_width; ++m) {
            const std::uint32_t j = m % l->num_;
            l->column_j_[m] = j;
            l->first_x_[m] = static_cast<std::uint32_t>((m / l->num_) * std::uint64_t(l->den_) +
                                                        cover[j].front().offset);
        }
        // Tables: weights sum to 256 per output pixel; the sum is rounded.
        for (const auto& c : l->row_offsets_)
            for (int j = 0; j < l->cycle_j_; ++j)
                if (c.size() * l->kx_[j] > 16)
                    return nullptr;
        // The size is added up before anything is built. Ratio 2/5 has covers of 3 x 3 pixels at
        // four positions: 4 * 512 = 2048 entries.
        std::size_t total = 0;
        for (int i = 0; i < cycle_i; ++i)
            for (int j = 0; j < l->cycle_j_; ++j)
                total += std::size_t{1} << (l->row_offsets_[i].size() * l->kx_[j]);
        if (total > kMaxTableEntries)
            return nullptr;
        // Built only to ask for its weights, so the tables take over its exact rounding and its
        // correction to 256.
        AreaScaler weigher(r, in_width, out_width);
        for (int j = 0; j < l->num_; ++j)
            offsets.push_back(static_cast<std::uint32_t>(cover[j].front().offset));
        for (int j = 0; j < l->num_; ++j)
            phases.push_back(static_cast<std::uint32_t>(j));
        // A block of num output pixels moves on by den input pixels and reads nothing beyond them,
        // so step and span are equal.
        step = static_cast<std::uint32_t>(r.den);
        span = step;
        for (int i = 0; i < cycle_i; ++i)
            for (int j = 0; j < l->cycle_j_; ++j)
                weights.push_back(weigher.weights(i, j));
    } else if (g.kind == ScalerKind::Bilinear) {
        if (g.x.num > 1024 || g.y.num > 1024)
            return nullptr;
        l->kind_ = Kind::Bilinear;
        l->ry_ = g.y;
        cycle_i = static_cast<int>(g.y.num);
        l->cycle_j_ = static_cast<int>(g.x.num);
        // Each pair of phases has a 2 x 2 cover, so 2^4 = 16 entries.
        if (std::size_t(cycle_i) * std::size_t(l->cycle_j_) * 16 > kMaxTableEntries)
            return nullptr;
        l->row_offsets_.assign(cycle_i, {0, 1});
        l->kx_.assign(l->cycle_j_, 2);
        l->first_x_.resize(out_width);
        l->column_j_.resize(out_width);
        for (std::uint32_t m = 0; m < out_width; ++m) {
            // Position in units of 1/num input pixel: the quotient is the left pixel, the
            // remainder the phase. At ratio 3/2, output 4 has t = 8, so pixel 2 and phase 2. The
            // clamp keeps the left pixel inside the row.
            const std::int64_t t = static_cast<std::int64_t>(m) * g.x.den;
            l->first_x_[m] =
                static_cast<std::uint32_t>(std::min<std::int64_t>(t / g.x.num, in_width - 1));
            l->column_j_[m] = static_cast<std::uint32_t>(t % g.x.num);
        }
        BilinearScaler weigher(g.x, g.y, in_width, out_width);
        // The same split for one block. Ratio 3/2 gives offsets 0, 0, 1 and phases 0, 2, 1, so
        // here the phase is not the position in the block and the two lists must be kept apart.
        for (std::int64_t j = 0; j < g.x.num; ++j)
            offsets.push_back(static_cast<std::uint32_t>(j * g.x.den / g.x.num));
        for (std::int64_t j = 0; j < g.x.num; ++j)
            phases.push_back(static_cast<std::uint32_t>(j * g.x.den % g.x.num));
        step = static_cast<std::uint32_t>(g.x.den);
        span = step + 1; // the right-hand neighbour of the block's last pixel
        for (int i = 0; i < cycle_i; ++i)
            for (int j = 0; j < l->cycle_j_; ++j) {
                const auto& w = weigher.weights(i, j);
                weights.push_back({w[0], w[1], w[2], w[3]});
            }
    } else {
        return nullptr;
    }

    // The tables, and the colours of uniform covers.
    l->all_white_.assign(cycle_i, -1);
    l->all_black_.assign(cycle_i, -1);
    for (int i = 0; i < cycle_i; ++i) {
        const std::size_t ky = l->row_offsets_[i].size();
        for (int j = 0; j < l->cycle_j_; ++j) {
            const std::size_t kx = l->kx_[j];
            const std::vector<int>& w = weights[std::size_t(i) * l->cycle_j_ + j];
            const std::size_t bits = ky * kx;
            // Noted before the entries are added. Tables go in order of i, then j, as the lookups
            // in emit() and make_block_tables() expect.
            l->table_at_.push_back(l->table_.size());
            // Runs through every black and white pattern of the cover. Bit k stands for weight k,
            // rows first, so emit() has to put its index together in that order.
            for (std::uint32_t p = 0; p < (std::uint32_t{1} << bits); ++p) {
                unsigned sum = 0;
                for (std::size_t k = 0; k < bits; ++k)
                    if (!((p >> k) & 1u))
                        sum += 255u * static_cast<unsigned>(w[k]);
                // The area case rounds and the bilinear one drops the fraction: a sum of 32640,
                // exactly 127.5, becomes 128 in the first and 127 in the second.
                const unsigned v = l->kind_ == Kind::Area ? std::min((sum + 128) >> 8, 255u)
                                                          : std::min(sum >> 8, 255u);
                l->table_.push_back(bin.white(static_cast<std::uint8_t>(v)) ? 0 : 1);
            }
            // Pattern 0 is the all-white cover and the last pattern the all-black one, so the
            // first and last entries give their colours.
            const int white = l->table_[l->table_at_.back()];
            const int black = l->table_.back();
            // -2 marks columns that disagree. It equals neither 0 nor 1, so once set it stays for
            // the rest of the row phase, and is turned into -1 after the loop.
            l->all_white_[i] = j == 0 || l->all_white_[i] == white ? white : -2;
            l->all_black_[i] = j == 0 || l->all_black_[i] == black ? black : -2;
        }
        if (l->all_white_[i] < 0)
            l->all_white_[i] = -1;
        if (l->all_black_[i] < 0)
            l->all_black_[i] = -1;
    }

    // Needs the finished table_ and kx_, since each block entry is put together from the
    // single-pixel tables. It also decides blocks_, which is read below.
    l->make_block_tables(offsets, phases, step, span);

    // Rows: wide enough for every covered pixel; past the width the last
    // pixel repeats, as the byte scalers pad.
    std::uint64_t reach = in_width;
    for (std::uint32_t m = 0; m < out_width; ++m)
        reach = std::max<std::uint64_t>(reach, l->first_x_[m] + l->kx_[l->column_j_[m]]);
    if (l->blocks_) {
        const std::uint64_t blocks = (std::uint64_t{out_width} + l->cycle_j_ - 1) / l->cycle_j_;
        // The block path reads whole blocks even if the output ends inside the last one, so the
        // rows must reach that far too.
        reach = std::max<std::uint64_t>(reach, blocks * l->step_ + l->span_);
    }
    // Rounds up and leaves a spare word, because the unaligned reads in bits_at() and bits64_at()
    // touch the word after the one they start in. A reach of 1728 gives 27 + 2 = 29 words.
    l->words_ = static_cast<std::size_t>(reach / 64 + 2);
    // The area case keeps a whole block of rows; the bilinear one only the two it mixes.
    const std::size_t slots = l->kind_ == Kind::Area ? std::size_t(l->den_) : 2;
    l->rows_.assign(slots, std::vector<std::uint64_t>(l->words_, 0));
    return l;
}

void BilevelLookup::make_block_tables(const std::vector<std::uint32_t>& offsets,
                                      const std::vector<std::uint32_t>& phases, std::uint32_t step,
                                      std::uint32_t span) {
    std::size_t most_rows = 0;
    for (const auto& r : row_offsets_)
        most_rows = std::max(most_rows, r.size());
    // An entry holds one bit per output pixel in 16 bits, and the index one bit per input pixel of
    // the block, which limits a table to 65536 entries. On an early return blocks_ isn't set here
    // and next_row() uses emit().
    if (cycle_j_ > 16 || most_rows * span > 16 || offsets.size() != std::size_t(cycle_j_))
        return;
    // Every cover must lie within the span, or its pixels would be taken from the next row's bits
    // of the pattern.
    for (int j = 0; j < cycle_j_; ++j)
        if (offsets[j] + kx_[phases[j]] > span)
            return;
    const int cycle_i = static_cast<int>(row_offsets_.size());
    for (int i = 0; i < cycle_i; ++i) {
        const std::size_t ky = row_offsets_[i].size();
        const std::uint32_t bits = static_cast<std::uint32_t>(ky * span);
        block_at_.push_back(block_table_.size());
        // In p, row a takes up span bits from bit a * span on, the same layout as the index in
        // emit_blocks().
        for (std::uint32_t p = 0; p < (std::uint32_t{1} << bits); ++p) {
            std::uint16_t v = 0;
            for (int j = 0; j < cycle_j_; ++j) {
                const std::uint32_t kx = kx_[phases[j]];
                std::uint32_t idx = 0;
                // Cuts one output pixel's cover out of the block pattern. For ratio 2/3, p =
                // 100110 holds row 0 = 110 and row 1 = 100; output 1 starts at pixel 1 and covers
                // two, so it takes 11 and 10, and idx is 1011.
                for (std::size_t a = 0; a < ky; ++a)
                    idx |= ((p >> (a * span + offsets[j])) & ((1u << kx) - 1)) << (a * kx);
                // Output pixel j of the block goes to bit j, so the leftmost one ends up lowest.
                v |= static_cast<std::uint16_t>(
                    table_[table_at_[std::size_t(i) * cycle_j_ + phases[j]] + idx] << j);
            }
            block_table_.push_back(v);
        }
    }
    // Set last, when every row phase has its table.
    blocks_ = true;
    step_ = step;
    span_ = span;
}

void BilevelLookup::load(std::vector<std::uint64_t>& out, const std::uint32_t* changes,
                         std::size_t n) const {
    std::uint64_t* row = out.data();
    pack_changes(changes, n, in_width_, row, words_);
    // Words that hold real pixels. For a width of 100 that is 2; a black last pixel sets word 1
    // from bit 36 up, and the loop below fills the words after it.
    const std::size_t used = (std::size_t{in_width_} + 63) / 64;
    const bool last_black = (row[(in_width_ - 1) / 64] >> ((in_width_ - 1) % 64)) & 1u;
    // Pixels past the width repeat the last one.
    if (last_black && in_width_ % 64)
        row[used - 1] |= ~std::uint64_t{0} << (in_width_ % 64);
    // Writes white as well as black, so the padding always matches the row just loaded.
    for (std::size_t w = used; w < words_; ++w)
        row[w] = last_black ? ~std::uint64_t{0} : 0;
}

bool BilevelLookup::area_rows(ChangeFeed& feed) {
    // loaded_ survives a false return, so a block may be filled over several calls.
    while (loaded_ < den_) {
        std::size_t n = 0;
        if (const std::uint32_t* c = feed.take_changes(n)) {
            load(rows_[loaded_], c, n);
        } else if (feed.exhausted()) {
            // Out of input inside a block: the previous row again (the last
            // row of the previous block when the block is empty).
            const int prev = loaded_ > 0 ? loaded_ - 1 : den_ - 1;
            // With den = 1 the row to repeat is already in its slot.
            if (prev != loaded_)
                rows_[loaded_] = rows_[prev];
        } else {
            return false;
        }
        ++loaded_;
    }
    return true;
}

const std::uint64_t* BilevelLookup::bilinear_row(std::int64_t r, ChangeFeed& feed) {
    // Takes input until row r has been taken or the feed ends. Rows are taken strictly in order,
    // so a null return only means that the next row isn't there yet, and the call can be repeated.
    while (taken_ <= r && !feed.exhausted()) {
        std::size_t n = 0;
        const std::uint32_t* c = feed.take_changes(n);
        if (!c)
            return nullptr;
        const int s = slot_row_[0] <= slot_row_[1] ? 0 : 1; // the older row makes room
        load(rows_[s], c, n);
        slot_row_[s] = taken_++;
    }
    // The row asked for may be the older of the two, so both slots are looked at.
    for (int s = 0; s < 2; ++s)
        if (slot_row_[s] == r)
            return rows_[s].data();
    // The input has run out: the last row stands in.
    return rows_[slot_row_[0] >= slot_row_[1] ? 0 : 1].data();
}

bool BilevelLookup::next_row(ChangeFeed& feed, std::uint32_t* out, std::size_t& n) {
    // Enough for every cover, as make() refuses covers of more than 16 rows.
    const std::uint64_t* rows[16];
    int i = 0;
    if (kind_ == Kind::Area) {
        if (out_row_ == 0 && !area_rows(feed))
            return false;
        i = out_row_;
        const auto& offs = row_offsets_[i];
        for (std::size_t a = 0; a < offs.size(); ++a)
            rows[a] = rows_[offs[a]].data();
        // Only the counters go back; the pointers in `rows` stay good, because rows_ isn't written
        // again before the next call.
        if (++out_row_ == num_) {
            out_row_ = 0;
            loaded_ = 0;
        }
    } else {
        // The vertical position, split as the columns are in make(): at ratio 3/2, output row 4
        // has t = 8, so upper row 2 and phase 2.
        const std::int64_t t = k_ * ry_.den;
        const std::int64_t upper_row = t / ry_.num;
        i = static_cast<int>(t % ry_.num);
        const std::uint64_t* upper = bilinear_row(upper_row, feed);
        if (!upper)
            return false;
        const std::uint64_t* lower = upper;
        // On phase 0 the upper row serves as both, so the output doesn't wait for an input row
        // below it.
        if (i != 0) {
            lower = bilinear_row(upper_row + 1, feed);
            if (!lower)
                return false;
            upper = bilinear_row(upper_row, feed); // still held
        }
        rows[0] = upper;
        rows[1] = lower;
        // Moves on only when both rows are in hand; after a false return the next call works out
        // the same output row again.
        ++k_;
    }
    n = blocks_ ? emit_blocks(i, rows, out) : emit(i, rows, out);
    return true;
}

std::size_t BilevelLookup::emit_blocks(int i, const std::uint64_t* const* rows,
                                       std::uint32_t* out) {
    const std::size_t ky = row_offsets_[i].size();
    const std::uint16_t* table = &block_table_[block_at_[i]];
    const std::uint32_t per = static_cast<std::uint32_t>(cycle_j_);
    std::size_t n = 0;
    bool black = false; // colour before the next output pixel
    // Output pixels gather in acc from bit 0 (pixel `base`); each full word
    // of 64 becomes changes.
    unsigned __int128 acc = 0;
    // Between blocks fewer than 64 pixels are left, and a block adds at most 16, so 79 bits at
    // most are in use and acc can't overflow.
    std::uint32_t filled = 0, base = 0;
    auto flush = [&](std::uint64_t px, std::uint32_t count) {
        // Masks out what lies past `count`, such as the surplus pixels of a last block that runs
        // over the output width. The count must be at least 1, as the last pixel's colour is read
        // at count - 1.
        const std::uint64_t lanes =
            count < 64 ? (std::uint64_t{1} << count) - 1 : ~std::uint64_t{0};
        std::uint64_t changes = (px ^ ((px << 1) | (black ? 1u : 0u))) & lanes;
        while (changes) {
            out[n++] = base + static_cast<std::uint32_t>(__builtin_ctzll(changes));
            changes &= changes - 1;
        }
        black = (px >> (count - 1)) & 1u;
        base += count;
    };
    const std::uint32_t blocks = (out_width_ + per - 1) / per;
    // Where every covered row is white over 64 pixels and a white cover
    // stays white, the blocks inside them are skipped together.
    const bool skip_white = table[0] == 0 && span_ <= 64;
    // The number of consecutive blocks whose spans fit into 64 pixels. With step and span 5 it is
    // 59 / 5 + 1 = 12; the twelfth starts at pixel 55 and ends before 60.
    const std::uint32_t skip_blocks = (64 - span_) / step_ + 1;
    if (skip_white) {
        // All covered rows merged, so one 64-pixel read tells whether every one of them is white
        // there.
        any_.assign(rows[0], rows[0] + words_);
        for (std::size_t a = 1; a < ky; ++a)
            for (std::size_t w = 0; w < words_; ++w)
                any_[w] |= rows[a][w];
    }
    std::uint32_t x = 0;
    for (std::uint32_t b = 0; b < blocks; ++b, x += step_) {
        // Skips only when that many blocks are left, and only while the window ends before the
        // last word, so that the unaligned read stays inside the row.
        if (skip_white && b + skip_blocks <= blocks && x + 64 <= (words_ - 1) * 64 &&
            bits64_at(any_.data(), x) == 0) {
            // The skipped pixels are white and the bits of acc above `filled` are already zero, so
            // moving the count is enough.
            filled += skip_blocks * per;
            while (filled >= 64) {
                flush(static_cast<std::uint64_t>(acc),
                      std::min<std::uint32_t>(64, out_width_ - base));
                acc >>= 64;
                filled -= 64;
            }
            // One less in both, because the loop header adds the last block itself.
            b += skip_blocks - 1;
            x += (skip_blocks - 1) * step_;
            continue;
        }
        // Row a goes to bits a * span_ and up, matching the patterns in make_block_tables().
        std::uint32_t idx = 0;
        for (std::size_t a = 0; a < ky; ++a)
            idx |= bits_at(rows[a], x, span_) << (a * span_);
        acc |= static_cast<unsigned __int128>(table[idx]) << filled;
        filled += per;
        if (filled >= 64) {
            // Near the right edge fewer than 64 pixels may belong to the row; the cap keeps
            // changes inside the width.
            flush(static_cast<std::uint64_t>(acc), std::min<std::uint32_t>(64, out_width_ - base));
            acc >>= 64;
            filled -= 64;
        }
    }
    // Whatever didn't fill a word of 64. When the last flush ended exactly at the width there is
    // nothing left, and a count of 0 must not reach flush.
    if (base < out_width_)
        flush(static_cast<std::uint64_t>(acc), out_width_ - base);
    out[n++] = out_width_;
    return n;
}

std::size_t BilevelLookup::emit(int i, const std::uint64_t* const* rows, std::uint32_t* out) const {
    const std::size_t ky = row_offsets_[i].size();
    const std::size_t* tat = &table_at_[static_cast<std::size_t>(i) * cycle_j_];
    const std::uint8_t* table = table_.data();
    const int white_of = all_white_[i], black_of = all_black_[i];
    std::size_t n = 0;
    bool black = false; // colour before the next output pixel
    for (std::uint32_t base = 0; base < out_width_; base += 64) {
        const std::uint32_t count = std::min<std::uint32_t>(64, out_width_ - base);
        const std::uint64_t lanes =
            count < 64 ? (std::uint64_t{1} << count) - 1 : ~std::uint64_t{0};
        const std::uint32_t last = base + count - 1;
        // The input range that all output pixels of this group cover, from the first pixel of the
        // first cover to the end of the last one.
        const std::uint32_t from = first_x_[base];
        const std::uint32_t to = first_x_[last] + kx_[column_j_[last]];
        auto uniform = [&](bool ones) {
            for (std::size_t a = 0; a < ky; ++a)
                if (!span_all(rows[a], from, to, ones))
                    return false;
            return true;
        };
        std::uint64_t px = 0;
        // The stored colour is that of the output, so a threshold that turns white input black is
        // handled as well: px then has all lanes set.
        if (white_of >= 0 && uniform(false)) {
            px = white_of ? lanes : 0;
        } else if (black_of >= 0 && uniform(true)) {
            px = black_of ? lanes : 0;
        } else {
            for (std::uint32_t k = 0; k < count; ++k) {
                const std::uint32_t m = base + k;
                const std::uint32_t j = column_j_[m];
                const std::uint32_t x = first_x_[m];
                const std::uint32_t kx = kx_[j];
                std::uint32_t idx = 0;
                // Puts the covered pixels in the order of the weights, row by row, with the
                // leftmost pixel lowest.
                for (std::size_t a = 0; a < ky; ++a)
                    idx |= bits_at(rows[a], x, kx) << (a * kx);
                // The table is picked by the column's phase j and the result put at the pixel's
                // place k in the group.
                px |= std::uint64_t{table[tat[j] + idx]} << k;
            }
        }
        // A change wherever a pixel differs from the one before it.
        std::uint64_t changes = (px ^ ((px << 1) | (black ? 1u : 0u))) & lanes;
        while (changes) {
            out[n++] = base + static_cast<std::uint32_t>(__builtin_ctzll(changes));
            changes &= changes - 1;
        }
        // Carried into the next group, so a run that crosses the 64-pixel border gives no change
        // there.
        black = (px >> (count - 1)) & 1u;
    }
    // Closes the list with the width, also for a row without any change.
    out[n++] = out_width_;
    return n;
}

} // namespace orvl::rescaler
