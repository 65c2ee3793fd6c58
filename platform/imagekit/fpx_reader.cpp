// FlashPix reader: the full resolution of the first image, monochrome
// (grey image) or NIF RGB and PhotoYCC (RGB image), with tiles stored
// uncompressed, as one colour or as JPEG. Lines are decoded one tile row
// at a time.
#include <algorithm>
#include <cmath>
#include <vector>

#include "compound/compound.h"
#include "imagekit/byteorder.h"
#include "imagekit/codecs.h"
#include "imagekit/fpx_format.h"
#include "imagekit/jpeg_common.h"

namespace orvl::imagekit {
namespace {

namespace cf = orvl::compound;

// Opens the compound file, checks its properties and tile table up front, and decodes tiles only
// when lines are asked for. FpxReader::open fills the descriptor, the resolution and the tile
// records and leaves the data stream open. read_next copies lines out of one cached band;
// load_band refills that band through put_tile, which brings a tile into tile_ and converts its
// visible part to output pixels. open has to succeed before any line is read, because the later
// steps index with the sizes it checked.
constexpr uint64_t kMaxMetaStream = 64u << 20;

// A status without its own case counts as a damaged file.
int32_t kit_code(cf::Status s) {
    switch (s) {
    case cf::Status::Ok:
        return kOk;
    case cf::Status::FileNotFound:
        return kErrOpen;
    case cf::Status::AccessDenied:
    case cf::Status::SharingViolation:
        return kErrOpen;
    case cf::Status::NoMemory:
        return kErrNoMemory;
    case cf::Status::IoError:
        return kErrRead;
    default:
        return kErrCorrupt;
    }
}

// A read that gave fewer bytes than asked: out of memory stays that.
int32_t short_read(cf::Status s) {
    return s == cf::Status::NoMemory ? kErrNoMemory : kErrRead;
}

// Reads a whole stream into memory. A stream that is absent means a damaged FlashPix file, not one
// that can not be opened, so it gives kErrCorrupt where kit_code would give kErrOpen.
int32_t read_stream(cf::Storage& st, const char16_t* name, uint64_t limit, std::string* out) {
    std::unique_ptr<cf::Stream> s;
    cf::Status rc = st.open_stream(name, cf::mode::Read | cf::mode::ShareExclusive, &s);
    if (rc != cf::Status::Ok)
        return rc == cf::Status::FileNotFound ? kErrCorrupt : kit_code(rc);
    uint64_t size = 0;
    s->size(&size);
    // The size comes from the file, so it is held to the limit before memory is taken for it.
    if (size > limit)
        return kErrCorrupt;
    out->resize(size_t(size));
    size_t done = 0;
    rc = s->read(out->data(), out->size(), &done);
    // An Ok status with too few bytes is a failure too, and short_read turns it into kErrRead.
    if (rc != cf::Status::Ok || done != out->size())
        return short_read(rc);
    return kOk;
}

// The offset counts from the end of the data stream's prefix. Type 0 is raw pixels, 1 a single
// colour and 2 JPEG; subtype holds the colour for type 1 and the table number and colour flag for
// type 2.
struct TileRecord {
    uint32_t offset, size, type, subtype;
};

// Decodes one JPEG tile (with an optional table stream) into `out`
// (tile width x tile height x channels).
int32_t decode_jpeg_tile(const std::string* tables, const std::string& tile, uint32_t channels,
                         bool ycc_inside, uint32_t tw, uint32_t th, uint8_t* out) {
    // Zeroed first, so that the destroy call in the error path finds a null memory manager if
    // libjpeg fails before it has set one up.
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = install_jpeg_error(&err);
    // Errors raised by the libjpeg calls below come back here. Do not add locals with destructors
    // after this point, as a longjmp would skip them.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return kErrCorrupt;
    }
    jpeg_create_decompress(&cinfo);
    // The table stream holds no image, hence FALSE: a header with tables only is accepted. The
    // tables stay in cinfo and serve the tile, which is read as a second source.
    if (tables) {
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(tables->data()),
                     (unsigned long)tables->size());
        jpeg_read_header(&cinfo, FALSE);
    }
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(tile.data()),
                 (unsigned long)tile.size());
    // The output buffer is sized from the tile table, so a JPEG of any other size or channel count
    // must be turned away before a row is written.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
        uint32_t(cinfo.num_components) != channels || cinfo.image_width != tw ||
        cinfo.image_height != th || (channels != 1 && channels != 3)) {
        jpeg_destroy_decompress(&cinfo);
        return kErrUnsupported;
    }
    // Set between reading the header and starting, this overrides libjpeg's own guess at the
    // colour space. Without ycc_inside both sides are JCS_RGB, so the three channels pass through
    // unconverted, as PhotoYCC data needs.
    if (channels == 3) {
        cinfo.jpeg_color_space = ycc_inside ? JCS_YCbCr : JCS_RGB;
        cinfo.out_color_space = JCS_RGB;
    }
    jpeg_start_decompress(&cinfo);
    for (uint32_t y = 0; y < th; ++y) {
        JSAMPROW row = out + size_t(y) * tw * channels;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return err.premature_end ? kErrRead : kOk;
}

class FpxReader : public FileReader {
public:
    int32_t open(const std::string& path);

protected:
    int32_t read_next(uint8_t* buffer, uint32_t count) override;

private:
    int32_t load_band(uint32_t band);
    int32_t put_tile(const TileRecord& r, uint32_t tx, uint8_t* band_rows, uint32_t rows);

    // The data stream stays open for the life of the reader, since tiles are fetched from it line
    // by line as bands are needed.
    std::unique_ptr<cf::Storage> root_, store_, res_storage_;
    std::unique_ptr<cf::Stream> data_;
    fpx::Properties props_;
    std::vector<TileRecord> records_;
    uint32_t tile_w_ = 64, tile_h_ = 64, channels_ = 3, space_ = fpx::kNifRgb;
    uint32_t tiles_x_ = 0;
    // The start value matches no band, so the first line read loads band 0.
    uint32_t band_ = UINT32_MAX;
    std::vector<uint8_t> band_data_; // tile_h_ lines of the output
    std::vector<uint8_t> tile_;      // one decoded tile
};

int32_t FpxReader::open(const std::string& path) {
    cf::Status s = cf::open_file(path, cf::mode::Read | cf::mode::ShareDenyWrite, &root_);
    if (s != cf::Status::Ok)
        return kit_code(s);
    s = root_->open_storage(fpx::kStore, cf::mode::Read | cf::mode::ShareExclusive, &store_);
    if (s != cf::Status::Ok)
        return s == cf::Status::FileNotFound ? kErrCorrupt : kit_code(s);
    std::string contents;
    int32_t rc = read_stream(*store_, fpx::kContents, kMaxMetaStream, &contents);
    if (rc != kOk)
        return rc;
    if (!fpx::parse_property_set(contents, &props_))
        return kErrCorrupt;
    // Leaves the target untouched when the property is absent or not an integer, so callers can
    // set a default beforehand.
    auto number = [&](uint32_t id, uint32_t* v) {
        auto it = props_.find(id);
        if (it == props_.end() || (it->second.type != fpx::kVtUi4 && it->second.type != fpx::kVtI4))
            return false;
        *v = it->second.u;
        return true;
    };
    uint32_t levels = 0, w = 0, h = 0;
    if (!number(fpx::kNumResolutions, &levels) || !number(fpx::kFullWidth, &w) ||
        !number(fpx::kFullHeight, &h))
        return kErrCorrupt;
    // The limit also keeps the level index within the bits it is shifted into when a property id
    // is made; with 4 levels the colour id is 0x02030002.
    if (levels < 1 || levels > 32)
        return kErrCorrupt;
    if (w == 0 || h == 0 || w > kMaxDimension || h > kMaxDimension)
        return kErrBadSize;
    const uint32_t top = levels - 1;

    // Colour: number of sub-images, channels, one colour word per channel.
    auto colour = props_.find(fpx::kSubColour | (top << 16));
    if (colour == props_.end() || colour->second.type != fpx::kVtBlob ||
        colour->second.bytes.size() < 8)
        return kErrCorrupt;
    const auto* cb = reinterpret_cast<const uint8_t*>(colour->second.bytes.data());
    channels_ = get_le32(cb + 4);
    if (channels_ < 1 || channels_ > 4 || colour->second.bytes.size() < 8 + 4 * channels_)
        return kErrCorrupt;
    // The top bit is dropped before the space number is taken, so 0x00030000 and 0x80030000 both
    // give 3.
    space_ = (get_le32(cb + 8) & 0x7FFFFFFF) >> 16;
    // Opacity is recognised only as the last channel. Four channels ending in 0x7FFE count as
    // three colour channels, while channels_ stays 4 because the tiles still hold the extra byte.
    const uint32_t colour_channels =
        channels_ - ((get_le32(cb + 8 + 4 * (channels_ - 1)) & 0xFFFF) == fpx::kOpacity ? 1 : 0);
    if (space_ == fpx::kMonochrome && colour_channels == 1) {
        desc_.image_class = ImageClass::Grey;
        desc_.bits = 8;
    } else if ((space_ == fpx::kNifRgb || space_ == fpx::kPhotoYcc) && colour_channels == 3) {
        desc_.image_class = ImageClass::Rgb;
        desc_.bits = 24;
    } else {
        return kErrUnsupported;
    }
    desc_.format = Format::FlashPix;
    desc_.width = w;
    desc_.height = h;
    desc_.option = 1;

    // Physical size: display width and height in the display unit.
    auto dw = props_.find(fpx::kDisplayWidth), dh = props_.find(fpx::kDisplayHeight);
    // Inches are assumed when the file gives no unit.
    uint32_t unit = 0;
    number(fpx::kDisplayUnits, &unit);
    // The factor is the number of units in an inch; 0 marks an unknown unit and skips the
    // resolution. A width of 3000 pixels shown at 25.4 cm gives 25.4 / 2.54 = 10 inches, so 300
    // dpi.
    const double per_inch = unit == 0   ? 1.0
                            : unit == 1 ? 0.0254
                            : unit == 2 ? 2.54
                            : unit == 3 ? 25.4
                                        : 0;
    if (dw != props_.end() && dh != props_.end() && dw->second.type == fpx::kVtR4 &&
        dh->second.type == fpx::kVtR4 && per_inch > 0) {
        const double wi = dw->second.f / per_inch, hi = dh->second.f / per_inch;
        if (wi > 0 && hi > 0 && std::isfinite(wi) && std::isfinite(hi)) {
            const double xd = w / wi, yd = h / hi;
            // The bound comes before the conversion, as a double too large for uint32_t has no
            // defined result.
            if (xd < 1e6 && yd < 1e6) {
                res_.x_dpi = uint32_t(xd + 0.5);
                res_.y_dpi = uint32_t(yd + 0.5);
            }
        }
        res_.unit = unit;
        res_.x_value = dw->second.f;
        res_.y_value = dh->second.f;
    }

    // The full resolution's tile table.
    s = store_->open_storage(fpx::resolution_name(top), cf::mode::Read | cf::mode::ShareExclusive,
                             &res_storage_);
    if (s != cf::Status::Ok)
        return s == cf::Status::FileNotFound ? kErrCorrupt : kit_code(s);
    std::string header;
    rc = read_stream(*res_storage_, fpx::kHeader, kMaxMetaStream, &header);
    if (rc != kOk)
        return rc;
    if (header.size() < fpx::kPrefix + fpx::kHeaderLength)
        return kErrCorrupt;
    const auto* hp = reinterpret_cast<const uint8_t*>(header.data()) + fpx::kPrefix;
    const uint32_t hw = get_le32(hp + 4), hh = get_le32(hp + 8), count = get_le32(hp + 12);
    tile_w_ = get_le32(hp + 16);
    tile_h_ = get_le32(hp + 20);
    const uint32_t hch = get_le32(hp + 24), table = get_le32(hp + 28), entry = get_le32(hp + 32);
    if (hw != w || hh != h || hch != channels_ || tile_w_ == 0 || tile_h_ == 0 || tile_w_ > 1024 ||
        tile_h_ > 1024 || entry < fpx::kRecordLength)
        return kErrCorrupt;
    // Rounded up, so a partly filled last tile counts: 130 pixels with 64-pixel tiles need 3.
    tiles_x_ = (w + tile_w_ - 1) / tile_w_;
    const uint64_t tiles = uint64_t(tiles_x_) * ((h + tile_h_ - 1) / tile_h_);
    if (count != tiles)
        return kErrCorrupt;
    const uint64_t table_at = uint64_t(fpx::kPrefix) + table;
    // An entry may be longer than the 16 bytes used here, so entry is the step from record to
    // record, and the division checks that the whole table fits without overflowing.
    if (table_at > header.size() || (header.size() - table_at) / entry < tiles)
        return kErrCorrupt;
    records_.resize(size_t(tiles));
    band_data_.resize(size_t(line_size()) * tile_h_);
    tile_.resize(size_t(tile_w_) * tile_h_ * channels_);
    if (uint64_t(line_size()) * h > kMaxPixelBytes)
        return kErrTooLarge;
    for (size_t i = 0; i < records_.size(); ++i) {
        const uint8_t* r = reinterpret_cast<const uint8_t*>(header.data()) + table_at + i * entry;
        records_[i] = {get_le32(r), get_le32(r + 4), get_le32(r + 8), get_le32(r + 12)};
    }
    s = res_storage_->open_stream(fpx::kData, cf::mode::Read | cf::mode::ShareExclusive, &data_);
    if (s != cf::Status::Ok)
        return s == cf::Status::FileNotFound ? kErrCorrupt : kit_code(s);
    return kOk;
}

// Decodes tile `tx` of the current band into the band's lines.
int32_t FpxReader::put_tile(const TileRecord& r, uint32_t tx, uint8_t* band_rows, uint32_t rows) {
    const uint32_t x0 = tx * tile_w_;
    // The last tile of a row may reach past the image; at width 130 tile 2 starts at 128 and gives
    // 2 columns.
    const uint32_t cols = std::min(tile_w_, desc_.width - x0);
    uint32_t stride = tile_w_;
    // Channel 0 is the lowest byte: subtype 0x00332211 fills the tile with 0x11, 0x22, 0x33.
    if (r.type == 1) { // one colour for the whole tile
        for (uint32_t i = 0; i < tile_w_ * tile_h_; ++i)
            for (uint32_t c = 0; c < channels_; ++c)
                tile_[size_t(i) * channels_ + c] = uint8_t(r.subtype >> (8 * c));
    } else if (r.type == 0 || r.type == 2) {
        uint64_t size = 0;
        data_->size(&size);
        // The sum is made in 64 bits, and the first test must come first so that the subtraction
        // in the second can not go below zero.
        if (uint64_t(r.offset) + fpx::kPrefix > size || r.size > size - r.offset - fpx::kPrefix)
            return kErrCorrupt;
        std::string raw;
        raw.resize(r.size);
        size_t done = 0;
        if (data_->seek(int64_t(r.offset) + fpx::kPrefix, cf::SeekOrigin::Set, nullptr) !=
            cf::Status::Ok)
            return kErrRead;
        const cf::Status got = data_->read(raw.data(), raw.size(), &done);
        if (got != cf::Status::Ok || done != raw.size())
            return short_read(got);
        if (r.type == 0) {
            const size_t full = size_t(tile_w_) * tile_h_ * channels_;
            // Edge tiles may be stored whole or cut to the image. With 2 columns, 64 rows and 3
            // channels, 12288 bytes are a whole tile and 384 a cut one, whose rows are only cols
            // pixels apart.
            const size_t clipped = size_t(cols) * rows * channels_;
            if (raw.size() >= full) {
                std::copy_n(raw.data(), full, tile_.begin());
            } else if (raw.size() >= clipped) {
                stride = cols;
                std::copy_n(raw.data(), clipped, tile_.begin());
            } else {
                return kErrCorrupt;
            }
        } else {
            // Table number 0 means the tile carries its own tables. Any other number selects a
            // property, so table 2 is looked up as 0x03020001.
            const uint32_t table = (r.subtype >> 24) & 0xFF;
            const bool ycc_inside = ((r.subtype >> 16) & 0xFF) != 0;
            const std::string* tables = nullptr;
            if (table) {
                auto it = props_.find(fpx::kJpegTables | (table << 16));
                if (it == props_.end() || it->second.type != fpx::kVtBlob)
                    return kErrCorrupt;
                tables = &it->second.bytes;
            }
            const int32_t rc = decode_jpeg_tile(tables, raw, channels_, ycc_inside, tile_w_,
                                                tile_h_, tile_.data());
            if (rc != kOk)
                return rc;
        }
    } else {
        return kErrUnsupported;
    }
    const bool rgb = desc_.image_class == ImageClass::Rgb;
    for (uint32_t y = 0; y < rows; ++y) {
        // The source steps by channels_, the output by 3 or 1, so an opacity channel is read past
        // and dropped.
        const uint8_t* s = tile_.data() + size_t(y) * stride * channels_;
        uint8_t* d = band_rows + size_t(y) * line_size() + size_t(x0) * (rgb ? 3 : 1);
        for (uint32_t x = 0; x < cols; ++x) {
            const uint8_t* px = s + size_t(x) * channels_;
            if (!rgb) {
                d[x] = px[0];
            } else if (space_ == fpx::kPhotoYcc) {
                // PhotoYCC to RGB: 156 and 137 are the neutral chroma values, so (100, 156, 137)
                // gives 135.84 in all three channels, stored as 136. Bright pixels can pass 255,
                // as luma 200 gives 271.68, hence the clamp.
                const double l = 1.3584 * px[0];
                const double c1 = 2.2179 * (px[1] - 156.0), c2 = 1.8215 * (px[2] - 137.0);
                const double v[3] = {l + c2, l - 0.194 * c1 - 0.509 * c2, l + c1};
                for (int c = 0; c < 3; ++c)
                    d[3 * x + c] = uint8_t(std::clamp(v[c] + 0.5, 0.0, 255.0));
            } else {
                d[3 * x] = px[0];
                d[3 * x + 1] = px[1];
                d[3 * x + 2] = px[2];
            }
        }
    }
    return kOk;
}

int32_t FpxReader::load_band(uint32_t band) {
    const uint32_t rows = std::min(tile_h_, desc_.height - band * tile_h_);
    for (uint32_t tx = 0; tx < tiles_x_; ++tx) {
        const int32_t rc =
            put_tile(records_[size_t(band) * tiles_x_ + tx], tx, band_data_.data(), rows);
        if (rc != kOk)
            return rc;
    }
    // Set only once every tile is in, so a band that failed part way is not taken for a loaded
    // one.
    band_ = band;
    return kOk;
}

int32_t FpxReader::read_next(uint8_t* buffer, uint32_t count) {
    const uint32_t ls = line_size();
    for (uint32_t i = 0; i < count; ++i) {
        // Relies on lines_read() still giving the count from before this call; i moves on from
        // there.
        const uint32_t y = lines_read() + i;
        if (y / tile_h_ != band_) {
            const int32_t rc = load_band(y / tile_h_);
            if (rc != kOk)
                return rc;
        }
        std::copy_n(band_data_.data() + size_t(y % tile_h_) * ls, ls, buffer + size_t(i) * ls);
    }
    return kOk;
}

} // namespace

// FpxReader is local to this file, so other code reaches it only as a FileReader through this
// function.
int32_t open_fpx_reader(const std::string& path, std::unique_ptr<FileReader>* out) {
    return start_module<FpxReader>(out, &FpxReader::open, path);
}

} // namespace orvl::imagekit
