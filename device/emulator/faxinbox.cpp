// The inbox of the emulated fax line: TIFF files turned into received files
// of document memory in the device raster coding.
#include "emulator/faxinbox.h"

#include "emulator/command.h"
#include "emulator/faxcodec.h"
#include "emulator/faxline.h"
#include "emulator/statuschannel.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace orvl::emulator {

namespace {

namespace fs = std::filesystem;

// Looks through the inbox folder in name order and turns TIFF faxes into received files of the
// device. take_inbox lists the candidates and hands them to receive, which decodes and converts
// all pages before it touches the device state, then checks memory and line. The fax-receive event
// creates the file and its activity; receive then fills both with the real pages and sender. A
// result of 0 stops the scan and leaves the fax where it is.
struct Sender {
    std::string remote = "Unknown", station = "Unknown", sub_address;
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Text of the record fields: printable, no separators of the status records.
std::string clean(const std::string& s, std::size_t max) {
    std::string out;
    for (unsigned char c : s) {
        if (out.size() == max)
            break;
        // Replaced one for one, so the length stays the same; bytes from 0x80 up pass unchanged.
        out.push_back(c < 0x20 || c == ',' || c == ';' || c == 0x7F ? ' ' : static_cast<char>(c));
    }
    return out;
}

// A text file that is absent or cannot be opened yields no lines, so the defaults stand. When a
// key comes twice, the later line wins.
Sender read_sender(const fs::path& txt) {
    Sender s;
    std::ifstream in(txt);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = lower(line.substr(0, eq)), value = line.substr(eq + 1);
        if (key == "remote" || key == "number")
            s.remote = clean(value, 127);
        else if (key == "station" || key == "station-id")
            s.station = clean(value, 30);
        else if (key == "sub-address" || key == "subaddress")
            s.sub_address = clean(value, 20);
    }
    return s;
}

// A received page in the device's coding; false when its size is not a
// fax page's.
bool to_device_page(const FaxRows& rows, Page& page) {
    // Above 300 dpi a line has twice the pixels: 3456 halves to 1728 and 4096 to 2048. The
    // odd-width test is needed because 3457 / 2 also gives 1728. The row limit comes from the
    // 16-bit line count.
    const bool fine_x = rows.xdpi > 300;
    const std::uint32_t base = fine_x ? rows.width / 2 : rows.width;
    if ((fine_x && rows.width % 2) || (base != 1728 && base != 2048) || rows.rows.size() > 0xFFFF)
        return false;
    page.attr.format = 0x1000;
    page.attr.xres = xword_of_dpi(rows.xdpi);
    page.attr.yres = yword_of_dpi(rows.ydpi);
    page.attr.d = 2;
    page.attr.lines = static_cast<std::uint16_t>(rows.rows.size());
    page.width = base == 2048 ? 0x12 : 0;
    page.data = rows_to_raster(rows);
    return !page.data.empty();
}

// The suffix follows the full name, so "a.tif" becomes "a.tif.rejected" and its extension no
// longer matches in take_inbox.
void set_aside(const fs::path& p, const std::string& suffix) {
    std::error_code ec;
    fs::rename(p, fs::path(p.string() + suffix), ec);
}

// Moves the fax and its text into inbox/taken.
void file_away(const fs::path& tif, const fs::path& txt) {
    std::error_code ec;
    const fs::path taken = tif.parent_path() / "taken";
    fs::create_directories(taken, ec);
    fs::rename(tif, taken / tif.filename(), ec);
    if (fs::exists(txt, ec))
        fs::rename(txt, taken / txt.filename(), ec);
}

// Receives one fax; 1 taken, 0 to try again later, -1 set aside.
int receive(DeviceState& st, const fs::path& tif) {
    fs::path txt = tif;
    txt.replace_extension(".txt");
    std::vector<FaxRows> rows;
    std::string why;
    std::vector<Page> pages;
    if (!read_fax_tiff(tif.string(), rows, &why) || rows.size() > 999) {
        set_aside(tif, ".rejected");
        return -1;
    }
    std::uint64_t bytes = 0;
    for (const FaxRows& r : rows) {
        Page p;
        if (!to_device_page(r, p)) {
            set_aside(tif, ".rejected");
            return -1;
        }
        bytes += p.data.size();
        pages.push_back(std::move(p));
    }
    // The memory limit counts only in receive modes 1 and 2. This test and the line test come
    // before the event, so a waiting fax leaves no trace in the state.
    const bool keep = st.receive_mode == 1 || st.receive_mode == 2;
    if (keep && st.memory_used() + bytes > st.model->memory)
        return 0; // waits until memory is freed
    if (st.line != Line::Free || !st.mfl.fax_dir.empty())
        return 0;
    const Sender s = read_sender(txt);
    // Works out beforehand the id the new file should get: the counter's value, passing over 0 and
    // ids in use. The 16-bit counter wraps from 65535 to 0 and goes on at 1.
    std::uint16_t id = st.next_file_id;
    while (id == 0 || st.files.count(id))
        ++id;
    const std::uint16_t activity_before = st.next_activity_id;
    const std::string answer = mfl_event(
        st, {"event", "fax-receive", std::to_string(pages.size()), s.remote, s.station}, "");
    if (answer.rfind("OK", 0) != 0)
        return 0;
    // The receive's activity carries what the remote said of itself.
    for (auto& [aid, a] : st.activities)
        if (a.kind == ActivityKind::Receive && aid >= activity_before && a.call.remote.empty()) {
            a.call.remote = s.remote;
            a.call.terminal = s.station;
            a.call.t30 = s.sub_address;
            a.call.time_text = fax_time_text();
            // 14400 bit/s is 1800 bytes a second, so 9000 bytes give 9000 / 1800 + 1 = 6 seconds.
            a.call.usage_s = static_cast<std::uint16_t>(
                std::min<std::uint64_t>(bytes / 1800 + 1, 0xFFFF)); // at 14400 bit/s
        }
    // If the event stored no file under that id, the pages are dropped and the fax still counts as
    // received.
    auto it = st.files.find(id);
    if (it != st.files.end()) {
        File& f = it->second;
        f.pages.clear();
        f.next_page = 1;
        for (Page& p : pages) {
            p.number = f.next_page++;
            f.pages.push_back(std::move(p));
        }
    }
    file_away(tif, txt);
    return 1;
}

} // namespace

int take_inbox(DeviceState& st) {
    if (st.fax.dir.empty())
        return 0;
    const fs::path dir = fs::path(st.fax.dir) / "inbox";
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return 0;
    std::vector<fs::path> faxes;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (!e.is_regular_file(ec))
            continue;
        const std::string ext = lower(e.path().extension().string());
        if (ext == ".tif" || ext == ".tiff")
            faxes.push_back(e.path());
    }
    // Directory order is unspecified. Names compare as text, so "fax-10.tif" comes before
    // "fax-9.tif".
    std::sort(faxes.begin(), faxes.end());
    int taken = 0;
    for (const fs::path& p : faxes) {
        const int r = receive(st, p);
        if (r == 0)
            break; // in order: a later fax does not overtake one that waits
        if (r > 0)
            ++taken;
    }
    return taken;
}

} // namespace orvl::emulator
