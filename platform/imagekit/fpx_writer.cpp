// FlashPix writer: grey and bilevel images as monochrome, palette and RGB
// images as NIF RGB; every resolution from the full image down to one that
// fits a tile, each halved from the one above; tiles stored uncompressed;
// the physical size from the resolution. The image is collected in memory
// and the file written at close, as one commit of a compound file beside
// the target that is then renamed over it: a close that fails leaves what
// was there.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "compound/compound.h"
#include "imagekit/byteorder.h"
#include "imagekit/codecs.h"
#include "imagekit/fpx_format.h"
#include "imagekit/outfile.h"

namespace orvl::imagekit {
namespace {

namespace cf = orvl::compound;

// Gathers the picture in level 0 of levels_: create sizes it, and write_next turns each incoming
// line into one or three 8-bit samples a pixel. The disk is left alone until finish sees a
// complete image and calls write_file, which appends the smaller levels, builds the property set
// and then writes one storage per resolution through write_level. levels_ runs from largest to
// smallest while the file counts resolutions from the smallest, so loops over resolutions index it
// with n - 1 - r. Compound file statuses become kit errors in kit_code.
struct Level {
    uint32_t width, height;
    std::vector<uint8_t> pixels; // channels bytes a pixel
};

// Open failures keep their own code and every status not listed falls to kErrWrite. write_file
// relies on that: when creation gives kErrWrite, it knows no closer reason was found.
int32_t kit_code(cf::Status s) {
    switch (s) {
    case cf::Status::Ok:
        return kOk;
    case cf::Status::NoMemory:
        return kErrNoMemory;
    case cf::Status::FileNotFound:
    case cf::Status::AccessDenied:
    case cf::Status::SharingViolation:
        return kErrOpen;
    default:
        return kErrWrite;
    }
}

int32_t write_stream(cf::Storage& st, const char16_t* name, const std::string& data) {
    std::unique_ptr<cf::Stream> s;
    cf::Status rc = st.create_stream(name, cf::mode::ReadWrite | cf::mode::ShareExclusive, &s);
    if (rc != cf::Status::Ok)
        return kit_code(rc);
    size_t done = 0;
    rc = s->write(data.data(), data.size(), &done);
    // A status of Ok with a short count is still a failure; without the check on done, a truncated
    // stream would pass as written.
    if (rc != cf::Status::Ok || done != data.size())
        return rc == cf::Status::Ok ? kErrWrite : kit_code(rc);
    return kOk;
}

class FpxWriter : public FileWriter {
public:
    int32_t create(const std::string& path, const FileDescriptor& desc);

protected:
    int32_t write_next(const uint8_t* buffer, uint32_t count) override;
    int32_t finish(bool complete) override;

private:
    int32_t write_file();
    int32_t write_level(cf::Storage& store, uint32_t index, const Level& level);

    std::string path_;
    // Samples a pixel in every level, 1 or 3. The size and indexing of all level buffers depend on
    // it, so it must not change once create has sized level 0.
    uint32_t channels_ = 3;
    // Holds just the full image until write_file appends the halved levels behind it.
    std::vector<Level> levels_;
};

int32_t FpxWriter::create(const std::string& path, const FileDescriptor& desc) {
    desc_ = desc;
    path_ = path;
    channels_ =
        desc.image_class == ImageClass::Grey || desc.image_class == ImageClass::Bilevel ? 1 : 3;
    // The first factor is widened so the product cannot wrap before the limit is checked: 65535 x
    // 65535 x 3 needs more than 32 bits.
    const uint64_t bytes = uint64_t(desc.width) * desc.height * channels_;
    if (bytes > kMaxPixelBytes)
        return kErrTooLarge;
    levels_.push_back(Level{desc.width, desc.height, {}});
    levels_[0].pixels.resize(size_t(bytes));
    return kOk;
}

int32_t FpxWriter::write_next(const uint8_t* buffer, uint32_t count) {
    // Indices are turned into colours as the lines arrive, so the palette has to be set before the
    // first line.
    if (desc_.image_class == ImageClass::Palette && palette_.empty())
        return kErrWrongState;
    const uint32_t w = desc_.width, ls = line_size();
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* s = buffer + size_t(i) * ls;
        // lines_written_ must not yet count this block, so that line i lands right behind the
        // earlier calls' lines.
        uint8_t* d = levels_[0].pixels.data() + size_t(lines_written_ + i) * w * channels_;
        switch (desc_.image_class) {
        case ImageClass::Bilevel:
            // Any nonzero byte becomes 255, which makes the level a true grey image. Halving can
            // then yield greys: two white pixels of four give (510 + 2) / 4 = 128.
            for (uint32_t x = 0; x < w; ++x)
                d[x] = s[x] ? 255 : 0;
            break;
        case ImageClass::Palette:
            for (uint32_t x = 0; x < w; ++x) {
                // An index past the palette's end becomes black rather than reading outside the
                // vector.
                const Rgb c = s[x] < palette_.size() ? palette_[s[x]] : Rgb{};
                d[3 * x] = c.r;
                d[3 * x + 1] = c.g;
                d[3 * x + 2] = c.b;
            }
            break;
        default:
            std::copy(s, s + ls, d);
            break;
        }
    }
    return kOk;
}

// Builds both streams in memory in a single pass over the tiles, row by row: each tile adds a
// record to the header's table and its pixels to the data. Both streams are written only after the
// last tile, when the table is complete.
int32_t FpxWriter::write_level(cf::Storage& store, uint32_t index, const Level& level) {
    std::unique_ptr<cf::Storage> st;
    cf::Status s = store.create_storage(fpx::resolution_name(index),
                                        cf::mode::ReadWrite | cf::mode::ShareExclusive, &st);
    if (s != cf::Status::Ok)
        return kit_code(s);
    // Rounded up, so a partly covered tile counts: a width of kTile + 1 takes two tiles, a width
    // of kTile just one.
    const uint32_t tx = (level.width + fpx::kTile - 1) / fpx::kTile;
    const uint32_t ty = (level.height + fpx::kTile - 1) / fpx::kTile;
    const uint32_t tile_bytes = fpx::kTile * fpx::kTile * channels_;
    std::string header = fpx::stream_prefix(fpx::header_stream_clsid());
    append_le32(header, fpx::kHeaderLength);
    append_le32(header, level.width);
    append_le32(header, level.height);
    append_le32(header, tx * ty);
    append_le32(header, fpx::kTile);
    append_le32(header, fpx::kTile);
    append_le32(header, channels_);
    append_le32(header, fpx::kHeaderLength); // table right after the header
    append_le32(header, fpx::kRecordLength);
    std::string data = fpx::stream_prefix(fpx::data_stream_clsid());
    data.reserve(data.size() + size_t(tx) * ty * tile_bytes);
    std::vector<uint8_t> tile(tile_bytes);
    for (uint32_t j = 0; j < ty; ++j) {
        for (uint32_t i = 0; i < tx; ++i) {
            // Pixels past the image's edge repeat the last column and line.
            for (uint32_t y = 0; y < fpx::kTile; ++y) {
                const uint32_t sy = std::min(j * fpx::kTile + y, level.height - 1);
                for (uint32_t x = 0; x < fpx::kTile; ++x) {
                    const uint32_t sx = std::min(i * fpx::kTile + x, level.width - 1);
                    const uint8_t* p =
                        level.pixels.data() + (size_t(sy) * level.width + sx) * channels_;
                    std::copy_n(p, channels_,
                                tile.data() + (size_t(y) * fpx::kTile + x) * channels_);
                }
            }
            // Taken before the tile is appended, so it is the tile's own start, counted without
            // the first kPrefix bytes of the stream. Moving the append above this line would shift
            // every offset by one tile.
            append_le32(header, uint32_t(data.size() - fpx::kPrefix));
            append_le32(header, tile_bytes);
            append_le32(header, 0); // uncompressed
            append_le32(header, 0);
            data.append(reinterpret_cast<const char*>(tile.data()), tile.size());
        }
    }
    int32_t rc = write_stream(*st, fpx::kHeader, header);
    if (rc == kOk)
        rc = write_stream(*st, fpx::kData, data);
    return rc;
}

// Does the pixel work and the properties first and creates the file beside the target only
// afterwards. Any error before the last line returns without tmp.commit(), so the target is not
// replaced.
int32_t FpxWriter::write_file() {
    // Halve until the image fits one tile.
    while (levels_.back().width > fpx::kTile || levels_.back().height > fpx::kTile) {
        const Level& up = levels_.back();
        // Rounding up keeps the odd last column or line and never reaches 0: a width of 5 goes to
        // 3, 2, 1.
        Level down{(up.width + 1) / 2, (up.height + 1) / 2, {}};
        down.pixels.resize(size_t(down.width) * down.height * channels_);
        for (uint32_t y = 0; y < down.height; ++y)
            for (uint32_t x = 0; x < down.width; ++x)
                for (uint32_t c = 0; c < channels_; ++c) {
                    uint32_t sum = 0;
                    // k walks the 2 x 2 block above: bit 0 picks the column, bit 1 the line. At an
                    // odd edge the clamp reads the last one twice; with up.width 5, x = 2 takes
                    // column 4 for both.
                    for (uint32_t k = 0; k < 4; ++k) {
                        const uint32_t sx = std::min(2 * x + (k & 1), up.width - 1);
                        const uint32_t sy = std::min(2 * y + (k >> 1), up.height - 1);
                        sum += up.pixels[(size_t(sy) * up.width + sx) * channels_ + c];
                    }
                    // Adding 2 rounds to nearest: samples 10, 11, 11, 11 sum to 43 and give 11,
                    // where plain division would give 10.
                    down.pixels[(size_t(y) * down.width + x) * channels_ + c] =
                        uint8_t((sum + 2) / 4);
                }
        // up refers into levels_ and may dangle once this push reallocates the vector, so it must
        // not be used after this line.
        levels_.push_back(std::move(down));
    }
    const uint32_t n = uint32_t(levels_.size());

    fpx::Properties props;
    auto ui4 = [](uint32_t v) {
        fpx::Value x;
        x.type = fpx::kVtUi4;
        x.u = v;
        return x;
    };
    props[fpx::kNumResolutions] = ui4(n);
    props[fpx::kFullWidth] = ui4(desc_.width);
    props[fpx::kFullHeight] = ui4(desc_.height);
    // With either resolution unknown (0) the physical size is left out, which also keeps the
    // divisions below from dividing by zero.
    if (x_dpi_ && y_dpi_) {
        fpx::Value w, h;
        w.type = h.type = fpx::kVtR4;
        // Pixels over dots per inch gives inches: 600 pixels at 300 dpi make 2.0.
        w.f = float(double(desc_.width) / x_dpi_);
        h.f = float(double(desc_.height) / y_dpi_);
        props[fpx::kDisplayWidth] = w;
        props[fpx::kDisplayHeight] = h;
        props[fpx::kDisplayUnits] = ui4(0);
    }
    for (uint32_t r = 0; r < n; ++r) {
        // Resolution r holds level n - 1 - r: 0 is the smallest.
        const Level& lv = levels_[n - 1 - r];
        // The resolution number sits in the id from bit 16 up, so each resolution has its own
        // entries: r = 2 adds 0x20000 to the id.
        props[fpx::kSubWidth | (r << 16)] = ui4(lv.width);
        props[fpx::kSubHeight | (r << 16)] = ui4(lv.height);
        fpx::Value colour;
        colour.type = fpx::kVtBlob;
        append_le32(colour.bytes, 1);
        append_le32(colour.bytes, channels_);
        const uint32_t space = channels_ == 1 ? fpx::kMonochrome : fpx::kNifRgb;
        // One entry a channel, with the colour space in the upper half and the channel number in
        // the lower.
        for (uint32_t c = 0; c < channels_; ++c)
            append_le32(colour.bytes, (space << 16) | c);
        props[fpx::kSubColour | (r << 16)] = colour;
        fpx::Value format;
        format.type = fpx::kVtVectorUi4;
        format.v.assign(channels_, fpx::kVtUi1);
        props[fpx::kSubFormat | (r << 16)] = format;
    }

    // Declared before root and store, so on an early return both of those are destroyed before tmp
    // is.
    FileBeside tmp;
    if (!tmp.make(path_))
        return kErrOpen;
    std::unique_ptr<cf::Storage> root, store;
    cf::Status s = cf::create_file(tmp.path(),
                                   cf::mode::ReadWrite | cf::mode::ShareExclusive |
                                       cf::mode::Create | cf::mode::Transacted,
                                   &root);
    // An unlisted status at this point means the file could not be created, so it is reported as
    // an open failure instead of a write failure.
    if (s != cf::Status::Ok)
        return kit_code(s) == kErrWrite ? kErrOpen : kit_code(s);
    s = root->set_class(fpx::root_clsid());
    if (s == cf::Status::Ok)
        s = root->create_storage(fpx::kStore, cf::mode::ReadWrite | cf::mode::ShareExclusive,
                                 &store);
    if (s != cf::Status::Ok)
        return kit_code(s);
    int32_t rc =
        write_stream(*store, fpx::kContents, fpx::build_property_set(fpx::contents_fmtid(), props));
    for (uint32_t r = 0; rc == kOk && r < n; ++r)
        rc = write_level(*store, r, levels_[n - 1 - r]);
    if (rc != kOk)
        return rc;
    // The order matters: the child storage is let go, the root commits its transaction and is let
    // go in turn, and only then does tmp.commit() put the file in place, with no compound object
    // still holding it.
    store.reset();
    s = root->commit();
    if (s != cf::Status::Ok)
        return kit_code(s);
    root.reset();
    return tmp.commit() ? kOk : kErrWrite;
}

int32_t FpxWriter::finish(bool complete) {
    if (!complete)
        return kOk; // nothing is written before the last line
    return write_file();
}

} // namespace

int32_t create_fpx_writer(const std::string& path, const FileDescriptor& desc,
                          std::unique_ptr<FileWriter>* out) {
    return start_module<FpxWriter>(out, &FpxWriter::create, path, desc);
}

} // namespace orvl::imagekit
