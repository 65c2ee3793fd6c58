// The printer engine: decodes each page of device raster data and writes it
// as a PNG into <state>/print, keeps print-queue data as received, and
// plays paper out (pages wait, the job goes on once paper is back) and jams
// (the page is lost, the print fails).
#include "emulator/printer_engine.h"

#include "pagecodec/imgconvert.h"

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace orvl::emulator {

namespace {

constexpr std::uint16_t kPrinting = 2;
constexpr std::uint16_t kRecovery = 8;
constexpr std::uint16_t kPrinted = 256;
constexpr std::uint16_t kFailed = 257;
constexpr std::uint16_t kSenseNoPaper = 0x3A00;
constexpr std::uint16_t kSenseJam = 0x3B05;

// An empty result means no state folder or one that could not be created; callers then skip the
// file but keep their counts going.
std::string print_dir(const DeviceState& st) {
    if (st.out_dir.empty())
        return {};
    std::string dir = st.out_dir + "/print";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return ec ? std::string() : dir;
}

// The row width follows from the resolution word alone and the height from the page's line count.
// Data that does not decode, or a page of 0 lines, returns false before any counter moves; after
// that the page counts as printed whether or not its PNG could be written.
bool print_one(DeviceState& st, const PageAttr& attr, const std::vector<std::uint8_t>& data) {
    Printer& pr = st.printer;
    const std::uint16_t dpi = dpi_of_word(attr.xres);
    const std::uint32_t width = print_width(dpi);
    const std::uint32_t height = attr.lines;
    const std::vector<std::uint8_t> rows = decode_raster(data, width, height);
    if (rows.empty())
        return false;
    ++pr.pages_printed;
    ++pr.sheet;
    ++pr.job_pages;
    const std::string dir = print_dir(st);
    if (!dir.empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "/job%04u-page%03u.png", unsigned(pr.jobs),
                      unsigned(pr.job_pages));
        write_bilevel_png(dir + name, rows, width, height);
    }
    return true;
}

} // namespace

std::uint32_t print_width(std::uint16_t dpi) {
    // Both widths are multiples of 8, so rows carry no padding bits: 638 bytes at 600 dpi, 318
    // otherwise. An unknown resolution, passed as 0, gets the narrow width.
    return dpi == 600 ? 5104 : 2544;
}

std::uint16_t dpi_of_word(std::uint16_t word) {
    // 0x1258 gives 0x258 = 600; 0x0258 lacks the leading 1 and gives 0.
    return (word & 0xF000) == 0x1000 ? std::uint16_t(word & 0x0FFF) : 0;
}

std::vector<std::uint8_t> decode_raster(const std::vector<std::uint8_t>& coded, std::uint32_t width,
                                        std::uint32_t height) {
    std::vector<std::uint8_t> rows;
    if (width == 0 || height == 0)
        return {};
    ImgConvert c;
    int error = 0;
    if (!c.Initialize(IMG_ENC_RASTER, width, IMG_BO_LSB_FIRST, IMG_ENC_BILEVEL_W1, IMG_BO_MSB_FIRST,
                      65536, error))
        return {};
    const std::size_t row_bytes = (width + 7) / 8;
    const std::size_t want = row_bytes * height;
    bool given = false, ended = false, done = false;
    std::vector<std::uint8_t> block(65536);
    // Stops once the page is full. The last block may run past the wanted size, and the resize at
    // the end cuts that off.
    while (!done && rows.size() < want) {
        IMG_PROCESS_STS s = 0;
        if (!c.RunEngine(s))
            break;
        if (s == IMG_STS_NEED_INPUT) {
            if (!given) {
                c.ProvideInput(coded.data(), std::uint32_t(coded.size()));
                given = true;
            } else if (!ended) {
                // The first request for input got the whole page; the second gets an empty block
                // to mark the end, and a third leaves the loop, so cut-off data cannot keep it
                // turning.
                c.ProvideInput(nullptr, 0);
                ended = true;
            } else {
                break;
            }
        } else if (s == IMG_STS_OUTPUT_WAITING) {
            std::uint32_t got = 0;
            c.GetOutput(block.data(), std::uint32_t(block.size()), got);
            rows.insert(rows.end(), block.begin(), block.begin() + got);
        } else {
            // The result is all or nothing: a status other than page done drops a partial page,
            // and a page that is done but too short is refused after the loop.
            done = true;
            if (s != IMG_STS_PAGE_DONE && rows.size() < want)
                rows.clear();
        }
    }
    c.Terminate(error);
    if (rows.size() < want)
        return {};
    rows.resize(want);
    return rows;
}

bool write_bilevel_png(const std::string& path, const std::vector<std::uint8_t>& rows,
                       std::uint32_t width, std::uint32_t height) {
    const std::size_t row_bytes = (std::size_t(width) + 7) / 8;
    if (rows.size() < row_bytes * height)
        return false;
    // Written under a side name and renamed when complete, so a reader of the folder does not find
    // a half-written PNG under the final name.
    const std::string part = path + ".part";
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // libpng reports errors by jumping back here with a nonzero value; the block is then skipped,
    // ok stays false and the cleanup below still runs.
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (std::uint32_t y = 0; y < height; ++y)
            png_write_row(png, const_cast<png_bytep>(&rows[y * row_bytes]));
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // fclose stands first so that the file is closed even after an error; it can also fail itself
    // when the last buffered bytes do not reach the disk.
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if (ok)
        std::filesystem::rename(part, path, ec);
    else
        std::filesystem::remove(part, ec);
    return ok && !ec;
}

void printer_job_start(DeviceState& st) {
    Printer& pr = st.printer;
    ++pr.jobs;
    pr.job_pages = 0;
    pr.page_data.clear();
    // Pages still waiting for paper are dropped with the old job. An armed jam and the paper-out
    // state are left alone and carry over into the new one.
    pr.held.clear();
    pr.end_held = false;
    pr.print_status = kPrinting;
}

bool printer_page_end(DeviceState& st) {
    Printer& pr = st.printer;
    std::vector<std::uint8_t> data;
    // Takes the data out on every path, so the next page starts with an empty buffer. The jam is
    // tested before paper out: with both set, the page is lost, not held.
    data.swap(pr.page_data);
    if (pr.jam_armed) {
        pr.jam_armed = false;
        pr.jammed = true;
        pr.print_status = kFailed;
        pr.last_error = Sense{3, 0, kSenseJam};
        pr.page_bytes = 0;
        // True although the page is lost: false is kept for undecodable data, and the jam shows in
        // print_status and last_error.
        return true;
    }
    if (pr.paper_out) {
        // The attributes are copied with the data because the next page may change pr.attr before
        // the paper is back.
        pr.held.emplace_back(pr.attr, std::move(data));
        pr.print_status = kRecovery;
        pr.last_error = Sense{3, 0, kSenseNoPaper};
        return true;
    }
    pr.page_bytes = 0;
    if (!print_one(st, pr.attr, data)) {
        pr.print_status = kFailed;
        pr.last_error = Sense{3, 0, 0x3100}; // the page's data is not readable
        return false;
    }
    return true;
}

void print_queue_start(DeviceState& st) {
    Printer& pr = st.printer;
    ++pr.queue_jobs;
    pr.queue_file.clear();
    const std::string dir = print_dir(st);
    if (dir.empty())
        return;
    char name[64];
    std::snprintf(name, sizeof name, "/queue%04u.bin", unsigned(pr.queue_jobs));
    pr.queue_file = dir + name;
    std::ofstream(pr.queue_file, std::ios::binary | std::ios::trunc);
}

void print_queue_bytes(DeviceState& st, std::span<const std::uint8_t> bytes) {
    Printer& pr = st.printer;
    // Data without a start opens a queue job itself. If the name is still empty afterwards there
    // is no print folder, and the bytes are dropped.
    if (pr.queue_file.empty())
        print_queue_start(st);
    if (pr.queue_file.empty())
        return;
    std::ofstream f(pr.queue_file, std::ios::binary | std::ios::app);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void print_queue_end(DeviceState& st) {
    // The empty name marks the job as closed; later bytes would open a new numbered file.
    st.printer.queue_file.clear();
}

std::string printer_control(DeviceState& st, const std::vector<std::string>& a) {
    Printer& pr = st.printer;
    if (a.size() != 2)
        return "ERR usage: paper out|in|jam|clear";
    const std::string& what = a[1];
    if (what == "out") {
        pr.paper_out = true;
        return "OK";
    }
    if (what == "in") {
        pr.paper_out = false;
        auto held = std::move(pr.held);
        pr.held.clear();
        bool ok = true;
        // print_one stands before the && so that the remaining pages are still printed after one
        // fails.
        for (auto& [attr, data] : held)
            ok = print_one(st, attr, data) && ok;
        pr.page_bytes = 0;
        // Only a job that was waiting for paper changes state. If it had already ended, two good
        // held pages give kPrinted and "OK 2"; if it is still active it returns to kPrinting, and
        // one bad page makes it kFailed.
        if (pr.print_status == kRecovery) {
            pr.last_error = ok ? Sense{} : Sense{3, 0, 0x3100};
            pr.print_status = !ok ? kFailed : (pr.job_active ? kPrinting : kPrinted);
        }
        return "OK " + std::to_string(held.size());
    }
    if (what == "jam") {
        // Strikes at the next page end, once.
        pr.jam_armed = true;
        return "OK";
    }
    if (what == "clear") {
        pr.jam_armed = false;
        pr.jammed = false;
        // This also clears a failure caused by an undecodable page, not just a jam.
        if (pr.print_status == kFailed) {
            pr.print_status = kPrinted;
            pr.last_error = Sense{};
        }
        return "OK";
    }
    return "ERR usage: paper out|in|jam|clear";
}

} // namespace orvl::emulator
