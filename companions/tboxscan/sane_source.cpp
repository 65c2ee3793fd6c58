// The SANE devices as scan sources in this process: options are found by
// their well-known names and set one value at a time.
#include "tboxscan/sane_local.h"

#include "osglue/sysclock.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace orvl::tboxscan {

namespace {

// Ids of this process's threads.
std::set<long> thread_ids() {
    // Each entry of /proc/self/task is named after a thread id; the dot entries are skipped. If
    // the directory cannot be opened, the set is empty.
    std::set<long> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ids.insert(std::strtol(e->d_name, nullptr, 10));
        closedir(d);
    }
    return ids;
}

// Backends that read on a thread of their own stop it with an asynchronous
// cancel, both when the frame's last bytes are read and at sane_cancel; one
// that lands while the thread is leaving (freeing its buffers, unwinding)
// leaves a C library lock held and the process hangs. So the reader is let
// end before the last byte of a frame is taken, and before a new frame
// starts. One still blocked on its pipe after the bound is cancelled there:
// a blocked write is a safe place for the cancel.
void wait_threads_gone(const std::set<long>& threads) {
    if (threads.empty())
        return;
    const std::uint64_t until = osglue::clock::now_ms() + 15000;
    while (osglue::clock::now_ms() < until) {
        // A fresh snapshot is taken on each round, and the wait ends once none of the given ids is
        // in it. Other threads of the process do not matter.
        const std::set<long> now = thread_ids();
        bool alive = false;
        for (long t : threads)
            alive = alive || now.count(t) != 0;
        if (!alive)
            return;
        osglue::clock::sleep_ms(1);
    }
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// One open SANE handle. Setting an option can change the others, so each access looks its option
// up by name again instead of keeping an index. Start records the reader threads and the byte
// count of the frame, and Read and Cancel rely on both to let those threads end by themselves.
class SaneSource : public ScanSource {
public:
    explicit SaneSource(SANE_Handle h) : h_(h) {}
    // Cancel comes first, so the backend's reader has been waited for before the handle it works
    // on is closed.
    ~SaneSource() override {
        Cancel();
        sane_close(h_);
    }

    // Type 2 asks for the colour mode and any other type for gray; the depth then tells type 0 (1
    // bit) from type 1 (8 bits). The mode is set before the depth is looked up, since the depth
    // option may be active in some modes only.
    bool SetPixelType(int type) override {
        const std::string mode = type == 2 ? SANE_VALUE_SCAN_MODE_COLOR : SANE_VALUE_SCAN_MODE_GRAY;
        if (!set_string(SANE_NAME_SCAN_MODE, mode)) {
            // A source with a line-art mode of its own takes it for one bit.
            if (type != 0 || !set_string(SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_LINEART))
                return false;
            return true;
        }
        const int depth = type == 0 ? 1 : 8;
        // Without an active depth option the source is taken to deliver 8 bits, so types 1 and 2
        // succeed and type 0 does not.
        if (find(SANE_NAME_BIT_DEPTH) < 0)
            return depth == 8;
        return set_number(SANE_NAME_BIT_DEPTH, depth);
    }

    bool SetResolution(int dpi) override { return set_number(SANE_NAME_SCAN_RESOLUTION, dpi); }

    bool SetDepth(int bits) override { return set_number(SANE_NAME_BIT_DEPTH, bits); }

    // Rounds to the nearest integer, as a fixed-point 299.99 stands for 300. Gives 0 when the
    // option cannot be read.
    int Resolution() override {
        double v = 0;
        return get_number(SANE_NAME_SCAN_RESOLUTION, &v) ? int(std::lround(v)) : 0;
    }

    bool EnableFeeder(bool on) override {
        const int i = find(SANE_NAME_SCAN_SOURCE);
        if (i < 0)
            return false;
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h_, i);
        if (d->constraint_type != SANE_CONSTRAINT_STRING_LIST)
            return false;
        // The list ends with a null pointer. The first entry of the wanted kind is used: from
        // "Flatbed" and "ADF", on picks "ADF" and off picks "Flatbed". The loop is left right
        // after the set, which may change the descriptor it walks.
        for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s) {
            if (is_feeder(*s) == on)
                return set_string(SANE_NAME_SCAN_SOURCE, *s);
        }
        return false;
    }

    bool FeederSelected() override {
        std::string v;
        return get_string(SANE_NAME_SCAN_SOURCE, &v) && is_feeder(v);
    }

    // The size runs from the lowest top-left to the highest bottom-right value: a left edge from 0
    // and a right edge up to 215.9 give a width of 215.9 mm. The outputs are written only when all
    // four ranges are known.
    bool PhysicalSize(double* width_mm, double* height_mm) override {
        double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        if (!range(SANE_NAME_SCAN_TL_X, &x0, nullptr) ||
            !range(SANE_NAME_SCAN_BR_X, nullptr, &x1) ||
            !range(SANE_NAME_SCAN_TL_Y, &y0, nullptr) || !range(SANE_NAME_SCAN_BR_Y, nullptr, &y1))
            return false;
        *width_mm = x1 - x0;
        *height_mm = y1 - y0;
        return true;
    }

    // Stops at the first corner value that is refused; those set before it keep their new values.
    bool SetArea(const ScanArea& a) override {
        return set_number(SANE_NAME_SCAN_TL_X, a.tl_x) && set_number(SANE_NAME_SCAN_TL_Y, a.tl_y) &&
               set_number(SANE_NAME_SCAN_BR_X, a.br_x) && set_number(SANE_NAME_SCAN_BR_Y, a.br_y);
    }

    bool GetArea(ScanArea* a) override {
        return get_number(SANE_NAME_SCAN_TL_X, &a->tl_x) &&
               get_number(SANE_NAME_SCAN_TL_Y, &a->tl_y) &&
               get_number(SANE_NAME_SCAN_BR_X, &a->br_x) &&
               get_number(SANE_NAME_SCAN_BR_Y, &a->br_y);
    }

    int PixelType() override {
        std::string mode;
        if (!get_string(SANE_NAME_SCAN_MODE, &mode))
            return -1;
        if (mode == SANE_VALUE_SCAN_MODE_COLOR)
            return 2;
        if (mode == SANE_VALUE_SCAN_MODE_LINEART)
            return 0;
        // Gray, or a mode with some other name, is told apart by its depth: 1 bit gives type 0,
        // while 8 or 16 give type 1. If the depth cannot be read, the 8 set here stands.
        double depth = 8;
        get_number(SANE_NAME_BIT_DEPTH, &depth);
        return depth == 1 ? 0 : 1;
    }

    StartResult Start() override {
        // The last frame's reader has to be gone before the snapshot below. If it were still
        // listed in `before`, it could not be told from the program's own threads.
        wait_threads_gone(readers_);
        const std::set<long> before = thread_ids();
        const SANE_Status st = sane_start(h_);
        readers_.clear();
        // Threads that are there now but were not before sane_start are taken for the backend's
        // readers. The set stays empty for a backend that starts none, and Read and Cancel then
        // skip their special steps.
        for (long t : thread_ids())
            if (!before.count(t))
                readers_.insert(t);
        // SANE gives a line count of -1 when the length is not known in advance; left_ then stays
        // -1 and Read holds nothing back. Otherwise 3300 lines of 2550 bytes give 8415000. The
        // product is taken in 64 bits, as large scans can pass the range of int.
        left_ = -1;
        SANE_Parameters sp{};
        if (st == SANE_STATUS_GOOD && sane_get_parameters(h_, &sp) == SANE_STATUS_GOOD &&
            sp.lines > 0 && sp.bytes_per_line > 0)
            left_ = std::int64_t(sp.lines) * sp.bytes_per_line;
        if (st == SANE_STATUS_GOOD)
            return StartResult::kStarted;
        return st == SANE_STATUS_NO_DOCS ? StartResult::kNoDocs : StartResult::kFailed;
    }

    bool Params(FrameParams* p) override {
        SANE_Parameters sp{};
        if (sane_get_parameters(h_, &sp) != SANE_STATUS_GOOD)
            return false;
        p->pixels_per_line = sp.pixels_per_line;
        p->bytes_per_line = sp.bytes_per_line;
        p->lines = sp.lines;
        // Gray and RGB frames hold the whole image. Separate colour frames do not, and they report
        // 0 bits per pixel; RGB at depth 8 gives 24.
        p->single_pass = sp.format == SANE_FRAME_GRAY || sp.format == SANE_FRAME_RGB;
        p->bits_per_pixel = !p->single_pass               ? 0
                            : sp.format == SANE_FRAME_RGB ? 3 * sp.depth
                                                          : sp.depth;
        return true;
    }

    ReadResult Read(std::uint8_t* data, int size, int* length) override {
        // The read that takes a frame's last byte ends the backend's reader:
        // it waits for the reader to have left by itself.
        if (!readers_.empty() && left_ > 0) {
            // With 1000 bytes left and a size of 4096, this call asks for 999. The next one finds
            // 1 left, waits for the reader and then takes the last byte.
            if (left_ > 1)
                size = int(std::min<std::int64_t>(size, left_ - 1));
            else
                wait_threads_gone(readers_);
        }
        SANE_Int n = 0;
        const SANE_Status st = sane_read(h_, data, size, &n);
        *length = n;
        // The count stops at 0 and never falls to -1, which would mean an unknown length. At 0,
        // further reads go straight to the backend and can report the end.
        if (st == SANE_STATUS_GOOD && left_ > 0)
            left_ -= std::min<std::int64_t>(left_, n);
        switch (st) {
        case SANE_STATUS_GOOD:
            return ReadResult::kData;
        case SANE_STATUS_EOF:
            return ReadResult::kEnd;
        case SANE_STATUS_CANCELLED:
            return ReadResult::kCancelled;
        default:
            *length = 0;
            return ReadResult::kFailed;
        }
    }

    void Cancel() override {
        // A frame broken off is read to its end first, so the backend's
        // reader ends by itself rather than by a cancel.
        if (!readers_.empty()) {
            std::vector<std::uint8_t> scratch(64 * 1024);
            int n = 0;
            // Reading stops at the first result that is not data. The limit of 1048576 rounds, at
            // most 64 GiB in all, ends the loop for a source that never stops sending.
            for (int i = 0; i < 1 << 20; ++i)
                if (Read(scratch.data(), int(scratch.size()), &n) != ReadResult::kData)
                    break;
        }
        wait_threads_gone(readers_);
        readers_.clear();
        // Called after a complete frame as well, because SANE needs it to finish a scan before the
        // next settings or start.
        sane_cancel(h_);
    }

private:
    // Matches any part of the name in either case, so "ADF Duplex" and "Automatic Document Feeder"
    // both count.
    static bool is_feeder(const std::string& s) {
        const std::string l = lower(s);
        return l.find("feeder") != std::string::npos || l.find("adf") != std::string::npos;
    }

    // Gives the index of an active option with this name, or -1. Option 0 holds the number of
    // options including itself, hence the loop from 1. An inactive option counts as missing, and a
    // null name is skipped before the compare.
    int find(const char* name) {
        SANE_Int count = 0;
        const SANE_Option_Descriptor* d0 = sane_get_option_descriptor(h_, 0);
        if (!d0 ||
            sane_control_option(h_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
            return -1;
        for (int i = 1; i < count; ++i) {
            const SANE_Option_Descriptor* d = sane_get_option_descriptor(h_, i);
            if (d && d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_ACTIVE(d->cap))
                return i;
        }
        return -1;
    }

    bool set_string(const char* name, const std::string& value) {
        const int i = find(name);
        if (i < 0)
            return false;
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h_, i);
        if (d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap))
            return false;
        // The backend may write the value it really took back into this buffer, so it has at least
        // the option's full size. The zero fill ends the string: "Gray" in an option of 32 bytes
        // is followed by 28 zeros.
        std::vector<char> buf(std::max<std::size_t>(d->size, value.size() + 1), 0);
        std::memcpy(buf.data(), value.c_str(), value.size());
        SANE_Int info = 0;
        if (sane_control_option(h_, i, SANE_ACTION_SET_VALUE, buf.data(), &info) !=
            SANE_STATUS_GOOD)
            return false;
        // A backend can report success and still choose another value, so only an exact match on
        // reading back counts as set.
        std::string now;
        return get_string(name, &now) && now == value;
    }

    bool get_string(const char* name, std::string* value) {
        const int i = find(name);
        if (i < 0)
            return false;
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h_, i);
        if (d->type != SANE_TYPE_STRING)
            return false;
        // The extra zero byte ends the string even if the backend fills the option's whole size.
        std::vector<char> buf(std::size_t(d->size) + 1, 0);
        if (sane_control_option(h_, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) !=
            SANE_STATUS_GOOD)
            return false;
        *value = buf.data();
        return true;
    }

    // Numbers of one word (integer or fixed point).
    bool set_number(const char* name, double value) {
        const int i = find(name);
        if (i < 0)
            return false;
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h_, i);
        // Options holding an array of words, such as a gamma table, are refused here, since `w`
        // has room for just one.
        if (!SANE_OPTION_IS_SETTABLE(d->cap) || d->size != int(sizeof(SANE_Word)))
            return false;
        SANE_Word w = 0;
        if (d->type == SANE_TYPE_INT)
            w = SANE_Word(std::lround(value));
        else if (d->type == SANE_TYPE_FIXED)
            w = SANE_FIX(value);
        else
            return false;
        SANE_Int info = 0;
        if (sane_control_option(h_, i, SANE_ACTION_SET_VALUE, &w, &info) != SANE_STATUS_GOOD)
            return false;
        double now = 0;
        // Devices may round to their own steps, and fixed point keeps only 16 fractional bits.
        // Asking for 215.9 and getting 215.87 passes; asking for 300 and getting 400 fails.
        return get_number(name, &now) && std::fabs(now - value) < 0.5;
    }

    // Writes *value only on success; PixelType relies on this to keep its default.
    bool get_number(const char* name, double* value) {
        const int i = find(name);
        if (i < 0)
            return false;
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h_, i);
        if (d->size != int(sizeof(SANE_Word)))
            return false;
        SANE_Word w = 0;
        if (sane_control_option(h_, i, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD)
            return false;
        if (d->type == SANE_TYPE_INT)
            *value = w;
        else if (d->type == SANE_TYPE_FIXED)
            *value = SANE_UNFIX(w);
        else
            return false;
        return true;
    }

    // The range of a millimetre option.
    bool range(const char* name, double* min, double* max) {
        const int i = find(name);
        if (i < 0)
            return false;
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h_, i);
        // Limits given in pixels or without a unit are refused, because the caller subtracts them
        // as millimetres.
        if (d->constraint_type != SANE_CONSTRAINT_RANGE || d->unit != SANE_UNIT_MM)
            return false;
        // Limits are raw words in the option's own type, so fixed-point ones must be converted:
        // the word 65536 means 1.0.
        const auto v = [d](SANE_Word w) { return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : w; };
        if (min)
            *min = v(d->constraint.range->min);
        if (max)
            *max = v(d->constraint.range->max);
        return true;
    }

    // Owned by this object and closed in its destructor.
    SANE_Handle h_;
    std::set<long> readers_; // threads the backend started for the frame
    std::int64_t left_ = -1; // bytes of the frame not read yet, -1 unknown
};

// Pairs sane_init with sane_exit through open_. Sources must be destroyed before Close, because
// sane_exit also closes the handles still open.
class SaneManager : public SourceManager {
public:
    ~SaneManager() override { Close(); }

    std::uint32_t Open() override {
        if (open_)
            return 0;
        SANE_Int version = 0;
        if (sane_init(&version, nullptr) != SANE_STATUS_GOOD)
            return 8046;
        open_ = true;
        return 0;
    }

    std::vector<SourceInfo> List() override {
        std::vector<SourceInfo> out;
        const SANE_Device** list = nullptr;
        // SANE_TRUE limits the search to devices attached to this machine. The list ends with a
        // null pointer, and null texts become empty ones, since a string cannot be built from
        // null.
        if (!open_ || sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list)
            return out;
        for (int i = 0; list[i]; ++i)
            out.push_back({list[i]->name ? list[i]->name : "",
                           list[i]->vendor ? list[i]->vendor : "",
                           list[i]->model ? list[i]->model : ""});
        return out;
    }

    std::unique_ptr<ScanSource> OpenSource(const std::string& name) override {
        SANE_Handle h = nullptr;
        if (!open_ || sane_open(name.c_str(), &h) != SANE_STATUS_GOOD || !h)
            return nullptr;
        return std::make_unique<SaneSource>(h);
    }

    void Close() override {
        if (open_)
            sane_exit();
        open_ = false;
    }

private:
    bool open_ = false;
};

} // namespace

std::unique_ptr<SourceManager> MakeLocalSaneManager() {
    return std::make_unique<SaneManager>();
}

// Gives the index of a source whose label contains the model name, with a later match replacing an
// earlier one. Without a match it is the first source, and -1 for an empty list.
int PickSource(const std::vector<SourceInfo>& sources, const std::string& model_name) {
    if (sources.empty())
        return -1;
    int pick = 0;
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (sources[i].label().find(model_name) != std::string::npos)
            pick = int(i);
    return pick;
}

} // namespace orvl::tboxscan
