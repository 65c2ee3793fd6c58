// Helpers of the kitbridge tests.
#include "kbtest.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "imagekit/imagekit.h"
#include "pagecodec/imgxfile.h"
#include "testsupport.h"

namespace ik = orvl::imagekit;

namespace kbtest {

// Builds images with computable pixels and gives the tests ways to inspect results. pattern
// supplies the bytes, make_image loads them into a kit image and hands its handle to a CSImage,
// and lines_of and rgb_of read pixels back. The PIL helpers run short Python scripts as child
// processes, and the container helpers read pages through ImgXFile. No helper asserts: a failure
// shows as false, an empty string, ok left false or an image left as it was, so the caller has to
// check.
std::string pattern(uint32_t cls, uint32_t w, uint32_t h, uint32_t colours) {
    const uint32_t bpp = cls == CSImage::CLASS_RGB ? 3 : 1;
    std::string out(size_t(w) * h * bpp, '\0');
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w * bpp; ++x) {
            uint8_t v;
            switch (cls) {
            case CSImage::CLASS_BILEVEL:
                v = ((x / 5 + y / 3) % 3 == 0) ? 0 : 255;
                break;
            case CSImage::CLASS_PALETTE:
                // The remainder keeps indexes inside the palette; colours must not be 0.
                v = uint8_t((x / 3 + y / 2) % colours);
                break;
            default:
                v = uint8_t(x * 7 + y * 3 + (x % 3) * 40);
                break;
            }
            out[size_t(y) * w * bpp + x] = char(v);
        }
    return out;
}

void make_image(CSImage& img, uint32_t cls, uint32_t w, uint32_t h, uint32_t dpi, uint32_t bits,
                uint32_t colours) {
    const int32_t handle = ik::create_image(w, h, ik::ImageClass(cls), bits);
    ik::Image* k = ik::image_of(handle);
    if (!k)
        return;
    if (cls == CSImage::CLASS_PALETTE) {
        std::vector<ik::Rgb> pal;
        // The casts wrap, so entry 3 is 111, 222, 14. Since 37 is odd, the first components of up
        // to 256 entries are all different.
        for (uint32_t i = 0; i < colours; ++i)
            pal.push_back({uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 90)});
        k->set_palette(pal);
    }
    const std::string px = pattern(cls, w, h, colours);
    k->put_lines(0, h, reinterpret_cast<const uint8_t*>(px.data()), 0, ik::LineFlag::Bytes);
    // From here the CSImage holds the kit image. The resolutions are set afterwards because
    // adopting a handle also takes over the resolution the kit image carries.
    img.SetHandle(handle);
    img.SetXResolution(dpi);
    img.SetYResolution(dpi);
}

std::string lines_of(CSImage& img) {
    std::string out(size_t(img.GetLineSize()) * img.GetHeight(), '\0');
    if (img.GetLineData(0, img.GetHeight(), out.data(), 0, CSImage::LINE_BYTES) != 0)
        return {};
    return out;
}

std::string rgb_of(CSImage& img) {
    const ik::Image* k = ik::image_of(img.GetHandle());
    if (!k)
        return {};
    // Converting into a local image leaves the caller's image in its own class.
    ik::Image rgb;
    if (ik::convert(*k, ik::ImageClass::Rgb, &rgb) != ik::kOk)
        return {};
    return std::string(rgb.pixels().begin(), rgb.pixels().end());
}

std::string Pil::summary() const {
    // Putting PIL's error text here makes a failed comparison print the reason.
    if (!ok)
        return "error: " + error;
    return std::to_string(w) + " " + std::to_string(h) + " " + mode + " " + dpi;
}

Pil pil(const std::string& file, const std::string& as, uint32_t frame) {
    const char* script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
frames = getattr(im, 'n_frames', 1)
im.seek(int(sys.argv[3]))
im.load()
d = im.info.get('dpi')
dpi = ' '.join(str(round(v)) for v in d) if d else '-'
print(im.size[0], im.size[1], im.mode, frames, dpi)
px = im.convert(sys.argv[2]) if sys.argv[2] else im
sys.stdout.write(px.tobytes().hex() + '\n')
)";
    Pil p;
    // The script prints one line of facts and one of pixels. Hex keeps zero and newline bytes
    // intact in text output.
    const auto r =
        orvltest::run({orvltest::kPython, "-c", script, file, as, std::to_string(frame)});
    if (r.exit_code != 0) {
        p.error = r.err;
        return p;
    }
    std::istringstream in(r.out);
    std::string first, hex;
    std::getline(in, first);
    std::getline(in, hex);
    std::istringstream f(first);
    std::string dpi1, dpi2;
    // The order must match the script's print call. The resolution is either a lone "-" or two
    // numbers, hence the optional second read.
    f >> p.w >> p.h >> p.mode >> p.frames >> dpi1;
    if (dpi1 != "-" && f >> dpi2)
        dpi1 += " " + dpi2;
    p.dpi = dpi1;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        p.pixels.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    p.ok = true;
    return p;
}

bool pil_write(const std::string& file, const std::string& mode, uint32_t w, uint32_t h,
               const std::string& pixels, uint32_t dpi, const std::string& extra) {
    // Mode 1 data comes as a byte per pixel and is forced to 0 or 255 first, which leaves
    // convert('1') nothing to dither. The extra text becomes part of the Python source, and a dpi
    // of 0 leaves the resolution out.
    const std::string script =
        "import sys\nfrom PIL import Image\n"
        "mode = sys.argv[1]\n"
        "data = sys.stdin.buffer.read()\n"
        "im = Image.frombytes('L' if mode == '1' else mode, (int(sys.argv[2]), int(sys.argv[3])), "
        "data)\n"
        "if mode == '1':\n    im = im.point(lambda v: 255 if v else 0).convert('1')\n"
        "kw = {'dpi': (int(sys.argv[5]),) * 2} if int(sys.argv[5]) else {}\n"
        "im.save(sys.argv[4], **kw" +
        (extra.empty() ? "" : ", " + extra) + ")\n";
    const auto r = orvltest::run({orvltest::kPython, "-c", script, mode, std::to_string(w),
                                  std::to_string(h), file, std::to_string(dpi)},
                                 pixels);
    return r.exit_code == 0;
}

bool render_text(const std::string& file, const std::vector<std::string>& lines, uint32_t size) {
    std::string args;
    const char* script = R"(
import sys
from PIL import Image, ImageDraw, ImageFont
font = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', int(sys.argv[2]))
lines = sys.argv[3:]
im = Image.new('L', (2000, 200 + 150 * len(lines)), 255)
d = ImageDraw.Draw(im)
for i, t in enumerate(lines):
    d.text((120, 100 + 150 * i), t, font=font, fill=0)
im.save(sys.argv[1], dpi=(300, 300))
)";
    // Each text line is its own argument and needs no quoting. Two lines give a page 500 pixels
    // high, with text at 100 and 250.
    std::vector<std::string> argv = {orvltest::kPython, "-c", script, file, std::to_string(size)};
    argv.insert(argv.end(), lines.begin(), lines.end());
    return orvltest::run(argv).exit_code == 0;
}

int max_diff(const std::string& a, const std::string& b) {
    // No two bytes differ by more than 255, so 256 fails any sensible tolerance.
    if (a.size() != b.size())
        return 256;
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Without the unsigned casts, 0xff could count as -1 and differ from 0 by just 1.
        const int d = std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
        m = std::max(m, d);
    }
    return m;
}

double mean_diff(const std::string& a, const std::string& b) {
    // Two empty strings also give 256, which avoids dividing by zero.
    if (a.size() != b.size() || a.empty())
        return 256;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
    return sum / double(a.size());
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string read_bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0;
}

ContainerPage container_page(const std::string& file, uint32_t page) {
    ContainerPage p;
    ImgXFile f;
    int err = 0;
    if (!f.Open(file.c_str(), 0, err))
        return p;
    // The chain stops at the first step that fails, so with ok false some fields may already be
    // filled. Reading as stored yields the coded bytes, which lets tests compare pages without
    // decoding.
    if (f.SelectPage(page, err) && f.GetPageEncoding(p.encoding) &&
        f.GetPageDimensions(p.width, p.height) && f.GetPageResolution(p.x_dpi, p.y_dpi) &&
        f.InitializePageRead(IMG_ENC_AS_STORED, 0, err)) {
        char buf[4096];
        uint32_t got = 0;
        while (f.ReadPageData(buf, sizeof buf, got, err) && got > 0)
            p.stored.append(buf, got);
        f.EndPageRead(err);
        p.ok = true;
    }
    f.Close(1, err);
    return p;
}

// Returns 0 both for a container without pages and for one that can't be opened.
uint32_t container_pages(const std::string& file) {
    ImgXFile f;
    int err = 0;
    uint32_t n = 0;
    if (f.Open(file.c_str(), 0, err))
        f.GetPageCount(n);
    f.Close(1, err);
    return n;
}

} // namespace kbtest
