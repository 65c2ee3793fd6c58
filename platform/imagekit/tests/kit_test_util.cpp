// Helpers of the kit's tests.
#include "kit_test_util.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "testsupport.h"

namespace kittest {
namespace {

// Turns two hex digits into one byte, so "0aff" gives 10 and 255. A single digit left at the end
// is dropped, and std::stoi throws on text that is not hex.
std::vector<uint8_t> unhex(const std::string& s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Reads the probe's output, one "key values" line at a time. Unknown keys are skipped and missing
// ones leave the field at its default. On a nonzero exit code `ok` stays false and the error text
// comes from stderr, or from stdout if stderr is empty.
PilImage parse(const orvltest::RunResult& r) {
    PilImage p;
    if (r.exit_code != 0) {
        p.error = r.err.empty() ? r.out : r.err;
        return p;
    }
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key;
        ls >> key;
        if (key == "size") {
            ls >> p.width >> p.height;
        } else if (key == "mode") {
            ls >> p.mode;
        } else if (key == "dpi") {
            std::string x, y;
            ls >> x >> y;
            // A dash means that the file has no resolution, which leaves both fields at -1.
            if (x != "-") {
                p.dpi_x = std::stoi(x);
                p.dpi_y = std::stoi(y);
            }
        } else if (key == "palette") {
            std::string h;
            ls >> h;
            p.palette = unhex(h);
        } else if (key == "pixels") {
            std::string h;
            ls >> h;
            p.pixels = unhex(h);
        }
    }
    p.ok = true;
    return p;
}

std::string probe() {
    return std::string(ORVL_TEST_DIR) + "/tests/pil_probe.py";
}

} // namespace

PilImage pil_info(const std::string& file, int page) {
    std::vector<std::string> argv{orvltest::kPython, probe(), "info", file};
    // A negative page is left out of the command, so the probe gets no page argument.
    if (page >= 0)
        argv.push_back(std::to_string(page));
    return parse(orvltest::run(argv));
}

PilImage pil_make(const std::string& format, const std::string& mode, uint32_t w, uint32_t h,
                  const std::string& file, const std::vector<std::string>& options) {
    std::vector<std::string> argv{orvltest::kPython, probe(),           "make", format, mode,
                                  std::to_string(w), std::to_string(h), file};
    // The options go last because the arguments before them are found by position.
    argv.insert(argv.end(), options.begin(), options.end());
    return parse(orvltest::run(argv));
}

// Colours follow from the position alone, so the same arguments give the same image and a test can
// build its expected result again.
Image pattern(ImageClass cls, uint32_t w, uint32_t h, uint32_t bits) {
    Image img;
    Image::create(w, h, cls, bits, &img);
    if (cls == ImageClass::Palette) {
        std::vector<Rgb> pal;
        // The depth is read back from the image because `bits` may be 0, where create picks the
        // depth.
        const uint32_t n = 1u << img.bits();
        // The sums wrap at 256: entry 7 has red 7*37 + 5 = 264, stored as 8. As 37 is odd, red
        // alone differs between any two of up to 256 entries.
        for (uint32_t i = 0; i < n; ++i)
            pal.push_back(Rgb{uint8_t(i * 37 + 5), uint8_t(255 - i * 11), uint8_t(i * 97)});
        img.set_palette(pal);
    }
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* l = img.line(y);
        for (uint32_t x = 0; x < w; ++x) {
            switch (cls) {
            case ImageClass::Bilevel:
                // Blocks of 3x2 pixels, one in three of them black. In rows 0 and 1 the first
                // black block covers x 0 to 2; in rows 2 and 3 it covers x 6 to 8.
                l[x] = ((x / 3 + y / 2) % 3 == 0) ? 0 : 255;
                break;
            case ImageClass::Grey:
                l[x] = uint8_t(x * 7 + y * 13);
                break;
            case ImageClass::Palette:
                // The remainder keeps the index inside the palette: with 4 bits, x = 10 and y = 5
                // give 20 % 16 = 4.
                l[x] = uint8_t((x + 2 * y) % (1u << img.bits()));
                break;
            case ImageClass::Rgb:
                // The three channels follow different formulas, so swapped channels or axes show
                // up in a comparison.
                l[3 * x] = uint8_t(x * 5 + y);
                l[3 * x + 1] = uint8_t(y * 3);
                l[3 * x + 2] = uint8_t(x * y);
                break;
            }
        }
    }
    return img;
}

// Gives three bytes a pixel, row by row, whatever the class, so images of different classes can be
// compared. Other classes than RGB go through colour_of, which takes the stored byte.
std::vector<uint8_t> colours(const Image& img) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < img.height(); ++y) {
        const uint8_t* l = img.line(y);
        for (uint32_t x = 0; x < img.width(); ++x) {
            Rgb c = img.image_class() == ImageClass::Rgb ? Rgb{l[3 * x], l[3 * x + 1], l[3 * x + 2]}
                                                         : img.colour_of(l[x]);
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    }
    return out;
}

std::vector<uint8_t> colours(const PilImage& p) {
    std::vector<uint8_t> out;
    if (p.mode == "RGB")
        return p.pixels;
    if (p.mode == "RGBA") {
        // Alpha is dropped, so four bytes become three.
        for (size_t i = 0; i + 4 <= p.pixels.size(); i += 4)
            out.insert(out.end(), {p.pixels[i], p.pixels[i + 1], p.pixels[i + 2]});
        return out;
    }
    for (uint8_t v : p.pixels) {
        if (p.mode == "P") {
            // Index 2 starts at palette byte 6. An index past the palette gives black, as
            // colour_of does for the kit's own images.
            const size_t at = size_t(v) * 3;
            if (at + 2 < p.palette.size())
                out.insert(out.end(), {p.palette[at], p.palette[at + 1], p.palette[at + 2]});
            else
                out.insert(out.end(), {0, 0, 0});
        } else {
            // Any other mode is taken as one grey byte a pixel.
            out.insert(out.end(), {v, v, v});
        }
    }
    return out;
}

int max_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // 256 is one more than two bytes can differ, so a size mismatch fails whatever tolerance the
    // caller allows.
    if (a.size() != b.size())
        return 256;
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Opening for output empties an existing file, so a test can write the same path again with
    // fewer bytes.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

void le16(std::vector<uint8_t>& v, uint32_t x) {
    // The low byte goes first and higher bits are cut off: 0x1234 is stored as 34 12.
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

void le32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

} // namespace kittest
