// The scanner engine: feeder, page rendering under the scanning window and
// the coding the window asks for; answers the scanner's image-data requests
// (flags 0x20 end of page, 0x08 page ejected, 0x10 feeder empty).
#include "emulator/scanner_engine.h"

#include "pagecodec/imgencode.h"
#include "pagecodec/imgline.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace orvl::emulator {

namespace {

namespace fs = std::filesystem;

// Source pages are taken as 300 dpi whatever their own size or resolution data; render_window
// scales from this.
constexpr std::uint32_t kSourceDpi = 300;
constexpr std::uint8_t kEndOfPage = 0x20, kEjected = 0x08, kFeederEmpty = 0x10;

std::vector<std::string> scanner_files(const DeviceState& st) {
    std::vector<std::string> out;
    if (st.out_dir.empty())
        return out;
    std::error_code ec;
    // With the error code given, a missing folder yields an empty list instead of an exception.
    // The walk does not go into subfolders, so pages moved to done are not found again.
    for (const auto& e : fs::directory_iterator(st.out_dir + "/scanner", ec)) {
        if (!e.is_regular_file())
            continue;
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".png")
            out.push_back(e.path().string());
    }
    // Directory order is unspecified, so the sort decides which page feeds first. It compares
    // text: 10.png comes before 2.png.
    std::sort(out.begin(), out.end());
    return out;
}

struct Rgb {
    std::uint32_t w = 0, h = 0;
    std::vector<std::uint8_t> px;
};

Rgb read_png(const std::string& path) {
    Rgb img;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    // Setting the format between the two read calls makes libpng convert any PNG, grey or palette
    // included, to 8-bit RGB, so the buffer is 3 bytes per pixel.
    image.format = PNG_FORMAT_RGB;
    img.w = image.width;
    img.h = image.height;
    img.px.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, img.px.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    return img;
}

// A drawn test page (letter size at 300 dpi): grey ramps and bars.
Rgb test_page() {
    Rgb img{2550, 3300, {}};
    img.px.resize(std::size_t(img.w) * img.h * 3);
    for (std::uint32_t y = 0; y < img.h; ++y)
        for (std::uint32_t x = 0; x < img.w; ++x) {
            std::uint8_t* p = &img.px[(std::size_t(y) * img.w + x) * 3];
            // Bars are 100 pixels wide and repeat every 500: x = 0 to 99, 500 to 599 and so on.
            // They clear red and green only; blue keeps its diagonal ramp.
            const bool bar = (x / 100) % 5 == 0;
            p[0] = bar ? 0 : std::uint8_t(x * 255 / img.w);
            p[1] = bar ? 0 : std::uint8_t(y * 255 / img.h);
            p[2] = std::uint8_t(255 - (x + y) % 256);
        }
    return img;
}

std::vector<std::uint8_t> encode_jpeg(const std::vector<std::uint8_t>& px, std::uint32_t w,
                                      std::uint32_t h, bool grey) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // As mem starts null, libjpeg allocates the buffer and grows it as needed. It belongs to this
    // function, which copies it into out before freeing it.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // Needs the colour space set above, and resets the other parameters, so the quality has to
    // follow it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    const std::size_t stride = std::size_t(w) * (grey ? 1 : 3);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&px[c.next_scanline * stride]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<std::uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

std::vector<std::uint8_t> encode_bilevel(const std::vector<std::uint8_t>& grey, std::uint32_t w,
                                         std::uint32_t h, std::uint32_t dpi) {
    ImgEncode enc;
    ImgLine line;
    int error = 0;
    std::vector<std::uint8_t> out;
    if (!line.InitializeClass(w) ||
        !enc.InitializePage(w, IMG_ENC_RASTER_L1, IMG_BO_LSB_FIRST, 65536, error))
        return out;
    enc.SetEncodingParameter(1, IMG_RES_INCH, dpi * 1000);
    std::vector<std::uint8_t> buf(65536), row((w + 7) / 8);
    // Collects the coded data that is ready. With until_done false it returns at the first status
    // that is not waiting output, so the next line can go in; with true it goes on until the page
    // is done.
    auto drain = [&](bool until_done) {
        for (;;) {
            IMG_PROCESS_STS st = 0;
            if (!enc.Process(st))
                return;
            if (st == IMG_STS_OUTPUT_WAITING) {
                std::uint32_t got = 0;
                enc.GetEncodedData(buf.data(), std::uint32_t(buf.size()), got);
                out.insert(out.end(), buf.begin(), buf.begin() + got);
                continue;
            }
            if (!until_done || st == IMG_STS_PAGE_DONE)
                return;
        }
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        // The loop below only sets bits, so the black pixels of the previous row would remain
        // without this.
        std::fill(row.begin(), row.end(), 0);
        // Grey below 128 becomes a 1 bit, black: 127 is black, 128 white. The leftmost pixel is
        // the top bit, so x = 10 sets 0x20 in byte 1.
        for (std::uint32_t x = 0; x < w; ++x)
            if (grey[std::size_t(y) * w + x] < 128)
                row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
        if (y == 0)
            line.InitializeReferenceLine();
        else
            line.UpdateReferenceLine();
        line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, row.data());
        enc.ProcessLine(line);
        drain(false);
    }
    enc.EndPage();
    // Ending the page can release more coded data, which has to be collected before Terminate.
    drain(true);
    enc.Terminate();
    line.TerminateClass();
    return out;
}

// Raw colour (data format 0x8100) goes line by line as three planes: the
// line's red samples, then its green ones, then its blue ones.
std::vector<std::uint8_t> colour_planes(const std::vector<std::uint8_t>& rgb, std::uint32_t w,
                                        std::uint32_t h) {
    // With w = 4, the green sample of pixel 1 moves from offset 1 * 3 + 1 = 4 of the line to 1 * 4
    // + 1 = 5. The size stays the same.
    std::vector<std::uint8_t> out(rgb.size());
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* in = &rgb[y * w * 3];
        std::uint8_t* line = &out[y * w * 3];
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                line[c * w + x] = in[x * 3 + c];
    }
    return out;
}

// The next page of the feeder in the window's coding.
bool load_page(DeviceState& st) {
    Scanner& sc = st.scanner;
    const auto& w = sc.window;
    if (w.size() < 45)
        return false;
    // The low 12 bits of the resolution word: 0x112C gives 300. The offsets and sizes read next
    // are pixels at this resolution, not at that of the source.
    const std::uint32_t dpi = load_be16(w, 4) & 0x0FFF;
    const std::uint32_t ox = load_be32(w, 8), oy = load_be32(w, 12), width = load_be32(w, 16),
                        length = load_be32(w, 20);
    const std::uint8_t mode = w[24];
    const std::uint16_t format = load_be16(w, 35);
    const std::vector<std::string> files = scanner_files(st);
    const std::string file = files.empty() ? std::string() : files.front();
    std::vector<std::uint8_t> rgb = render_window(st, file, dpi, ox, oy, width, length);
    // Fails before the page leaves the feeder, so an unreadable file stays at the front.
    if (rgb.empty())
        return false;
    const std::size_t n = std::size_t(width) * length;
    std::vector<std::uint8_t> grey(n);
    // The weights add up to 1000, so white stays 255 and black 0; pure red becomes 255 * 299 /
    // 1000 = 76.
    for (std::size_t i = 0; i < n; ++i)
        grey[i] =
            std::uint8_t((rgb[3 * i] * 299 + rgb[3 * i + 1] * 587 + rgb[3 * i + 2] * 114) / 1000);
    const bool jpeg = format == 0x502 || format == 0x501;
    // The mode picks the kind of image and the format only chooses between JPEG and raw samples
    // for grey and colour; bilevel pages ignore it.
    if (mode == 1 || mode == 2)
        sc.page = encode_bilevel(grey, width, length, dpi);
    else if (mode == 4)
        sc.page = jpeg ? encode_jpeg(grey, width, length, true) : std::move(grey);
    else
        sc.page = jpeg ? encode_jpeg(rgb, width, length, false) : colour_planes(rgb, width, length);
    // The page leaves the feeder.
    if (!file.empty()) {
        // If the file cannot be moved to done it is deleted, since a file left in place would be
        // scanned again as the next page.
        std::error_code ec;
        fs::create_directories(st.out_dir + "/scanner/done", ec);
        fs::rename(file, st.out_dir + "/scanner/done/" + fs::path(file).filename().string(), ec);
        if (ec)
            fs::remove(file, ec);
    } else if (sc.docs) {
        --sc.docs;
    }
    ++sc.pages_scanned;
    return true;
}

} // namespace

std::size_t feeder_pages(const DeviceState& st) {
    // Files take precedence over the scripted count: with 2 files and docs at 5 the feeder holds 2
    // pages, and 5 once both files are gone. load_page draws from them in the same order.
    const std::size_t files = scanner_files(st).size();
    return files ? files : st.scanner.docs;
}

std::vector<std::uint8_t> render_window(const DeviceState&, const std::string& file,
                                        std::uint32_t dpi, std::uint32_t ox, std::uint32_t oy,
                                        std::uint32_t width, std::uint32_t length) {
    if (dpi == 0 || width == 0 || length == 0)
        return {};
    const Rgb src = file.empty() ? test_page() : read_png(file);
    if (src.px.empty())
        return {};
    // Starts all white, so parts of the window beyond the source page come out as blank paper.
    std::vector<std::uint8_t> out(std::size_t(width) * length * 3, 255);
    for (std::uint32_t y = 0; y < length; ++y) {
        // Nearest lower source pixel, without smoothing: at 600 dpi rows 100 and 101 both read
        // source row 50, at 200 dpi row 100 reads 150. The 64-bit product keeps large offsets from
        // wrapping.
        const std::uint64_t sy = (std::uint64_t(oy) + y) * kSourceDpi / dpi;
        if (sy >= src.h)
            continue;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint64_t sx = (std::uint64_t(ox) + x) * kSourceDpi / dpi;
            if (sx >= src.w)
                continue;
            const std::uint8_t* p = &src.px[(sy * src.w + sx) * 3];
            std::copy_n(p, 3, &out[(std::size_t(y) * width + x) * 3]);
        }
    }
    return out;
}

// Each request moves a page through three states: idle loads the next page and sends its first
// piece, scanning sends further pieces, ejecting answers once without data. A successful reply
// starts with 4 bytes, the flags in byte 0 and the data length big-endian in bytes 2 and 3.
Outcome scan_image_chunk(DeviceState& st, std::uint16_t size) {
    Scanner& sc = st.scanner;
    Outcome o;
    o.data.assign(4, 0);
    if (!sc.scanning) {
        if (sc.ejecting) {
            // While the eject is stuck the flags stay 0 and the state is kept, so each request
            // gets the same empty reply until the control command frees it.
            if (!sc.eject_stuck) {
                sc.ejecting = false;
                // The page has already left the feeder in load_page, so this count covers only the
                // pages still to come.
                o.data[0] = std::uint8_t(kEjected | (feeder_pages(st) == 0 ? kFeederEmpty : 0));
            }
            return o;
        }
        if (feeder_pages(st) == 0)
            return Outcome::fail(3, sense::kNoDocument);
        if (!load_page(st))
            return illegal(sense::kSequence);
        sc.scanning = true;
        sc.sent = 0;
    }
    // The length never exceeds the 16-bit request, so it fits the reply's field. A page of 100000
    // bytes asked for in pieces of 65535 goes out as 65535 and then 34465.
    const std::uint32_t n = std::min<std::uint32_t>(size, std::uint32_t(sc.page.size()) - sc.sent);
    store_be16(o.data, 2, static_cast<std::uint16_t>(n));
    o.data.insert(o.data.end(), sc.page.begin() + sc.sent, sc.page.begin() + sc.sent + n);
    sc.sent += n;
    // The end-of-page flag travels with the last data, not in a reply of its own; the eject flag
    // follows on the next request.
    if (sc.sent == sc.page.size()) {
        sc.scanning = false;
        sc.ejecting = true;
        sc.page.clear();
        sc.sent = 0;
        o.data[0] = kEndOfPage;
    }
    return o;
}

std::string scanner_control(DeviceState& st, const std::vector<std::string>& a) {
    if (a.size() == 2 && (a[1] == "on" || a[1] == "off")) {
        // "off" holds the page before the eject report; "on" lets the next request complete it.
        st.scanner.eject_stuck = a[1] == "off";
        return "OK";
    }
    return "ERR usage: scanner-eject on|off";
}

} // namespace orvl::emulator
