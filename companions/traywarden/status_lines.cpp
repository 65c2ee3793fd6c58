// Composition of the status lines from the monitor state.
#include "traywarden/status_lines.h"

#include "traywarden/monitor_strings.h"

namespace orvl::traywarden {

namespace {

// Turns the monitor state into two lines of text and a frame count. ComposeLines tests the
// activity flags in a fixed order: the early rows only overwrite each other, the later ones return
// at once, and a problem is looked up only when none of those returned. ProblemLines resolves the
// pair of string numbers from problem_text and adds the prefix. The state is changed in place, so
// text from an earlier call stays where no row writes.
std::string S(int id) {
    return MonitorString(id);
}

std::string num(long v) {
    return std::to_string(v);
}

// " from %s" / " to %s" with the remote number, else the second remote
// identification, else nothing.
std::string remote_part(const DeviceStatusRecord& r, int pattern) {
    const std::string& who = !r.remote.empty() ? r.remote : r.remote2;
    return who.empty() ? std::string() : FillString(S(pattern), {who});
}

struct ProblemText {
    int line1;
    int line2;
};

ProblemText problem_text(int problem) {
    switch (problem) {
    case 0:
        return {33, 21};
    case 1:
        return {42, 9};
    case 3:
        return {22, 9};
    case 4:
        return {23, 9};
    case 7:
        return {24, 9};
    case 8:
        return {51, 52};
    case 9:
        return {20, 21};
    case 10:
        return {18, 9};
    case 11:
        return {12, 11};
    case 12:
        return {16, 17};
    case 13:
        return {29, 30};
    case 16:
        return {25, 9};
    case 17:
        return {48, 9};
    case 18:
        return {108, 9};
    case 19:
        return {26, 9};
    case 20:
        return {36, 9};
    case 21:
        return {27, 9};
    case 22:
        return {55, 9};
    case 23:
        return {28, 9};
    case 24:
        return {83, 84};
    case 25:
        return {57, 9};
    case 26:
        return {10, 9};
    case 27:
        return {74, 75};
    default:
        return {0, 0};
    }
}

} // namespace

void ProblemLines(const MonitorState& s, std::string* line1, std::string* line2) {
    const ProblemText t = problem_text(s.problem);
    // String 57 needs the tray number filled in, and only problem 25 leads to it; tray 300 gives
    // "Tray number 300 - Cassette is open."
    std::string text = t.line1 == 57 ? FillString(S(57), {num(long(s.tray))}) : S(t.line1);
    // The warning flag decides alone, so a state with both flags gets the warning prefix. Problem
    // 27 gets none; its two lines read as one sentence.
    const std::string prefix = s.problem == 27 ? std::string() : S(s.warning ? 7 : 8);
    *line1 = prefix + text;
    *line2 = S(t.line2);
}

int ComposeLines(MonitorState& s, bool printing_only) {
    auto set = [&](int frames, std::string l1, std::string l2) {
        s.frames = frames;
        s.line1 = std::move(l1);
        s.line2 = std::move(l2);
    };
    const long page = s.current_page;
    // The rows down to kCopying do not return, so the last match wins and a problem further down
    // still replaces it: kIdle with kCopying shows "Copying..." with 7 frames.
    if (s.has(kIdle))
        s.has(kNewFax) ? set(2, S(40), "") : set(1, S(2), "");
    if (s.has(kDownloading))
        set(1, S(73), "");
    if (s.has(kScanButton) && !printing_only)
        set(1, S(56), "");
    if (s.has(kDevicePrint))
        set(7, S(3), "");
    if (s.has(kCopying))
        set(7, S(90), "");
    // From here down to kPhoning a matching row returns 0, so its place is its priority and a
    // problem stays hidden: kUploading with kSending shows only the upload.
    if (s.has(kUploading)) {
        set(7, S(91), "");
        return 0;
    }
    if (s.has(kHostScan)) {
        set(7, S(53), FillString(S(14), {num(page)}));
        return 0;
    }
    if (s.has(kDeviceScan)) {
        set(7, S(54), FillString(S(14), {num(page)}));
        return 0;
    }
    if (s.has(kPrintPages)) {
        set(7, S(3), FillString(S(13), {num(page), num(s.total_pages)}));
        return 0;
    }
    if (s.has(kPrintLine)) {
        set(7, S(3), " ");
        return 0;
    }
    const DeviceStatusRecord& r = s.record;
    if (s.has(kSending)) {
        s.frames = 7;
        switch (r.sub_state) {
        case 1:
            set(7, S(58), "");
            break;
        case 3:
            set(7, S(76), "");
            break;
        case 4:
            set(7, S(77), "");
            break;
        case 10:
            set(7, r.remote.empty() ? S(60) : FillString(S(65), {r.remote}), "");
            break;
        case 11:
            s.line1 = S(78);
            break;
        default:
            set(7, S(5) + s.job_name + remote_part(r, 88),
                s.total_pages != 0 ? FillString(S(13), {num(page), num(s.total_pages)})
                                   : FillString(S(14), {num(page)}));
        }
        return 0;
    }
    if (s.has(kReceiving)) {
        std::string l1 = S(6);
        // Sub-state 1 leaves out both the remote and the page; page 0 is left out as well, unlike
        // in the sending row.
        if (r.sub_state != 1)
            l1 += remote_part(r, 87);
        set(7, l1, r.sub_state != 1 && page != 0 ? FillString(S(14), {num(page)}) : "");
        return 0;
    }
    if (s.has(kPhoning)) {
        set(1, S(85) + s.job_name, FillString(S(86), {s.phone_number}));
        return 0;
    }
    // A problem number without one of the two flags shows nothing.
    if (s.warning || s.attention) {
        std::string l1, l2;
        ProblemLines(s, &l1, &l2);
        set(2, l1, l2);
        if (s.problem == 24)
            return 3;
        if (s.problem == 18)
            return 4;
    }
    return 0;
}

} // namespace orvl::traywarden
