// The emulated fax line: host calls with their recipient block, send memory
// drained at the line rate (process clock), the outbox TIFF of each fax,
// scripted faults and the fax control commands.
#include "emulator/faxline.h"

#include "emulator/faxcodec.h"
#include "emulator/faxinbox.h"
#include "osglue/sysclock.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace orvl::emulator {

namespace {

namespace fs = std::filesystem;

// Carries host fax calls from dialling to the outbox. start_fax_call takes the line, fax_page_attr
// opens a page, and fax_image_data appends its bytes and runs advance_fax_line, which turns
// elapsed time into byte credit and lets drain_call spend it. A page that is complete and fully
// drained is decoded; after the last one the fax is written out and end_call frees the line. The
// handlers share the activity's call record and the line state in st.fax, where a scripted fault
// waits until it fires once.
constexpr std::uint16_t kCallFailed = 0x4780; // sense of a command on a failed call
constexpr std::uint8_t kEndOfPage = 0x08;
constexpr std::uint8_t kEndOfJob = 0x10;

// Stops at the first zero byte, after n bytes or at the end of the record, so a short record gives
// shorter or empty text instead of a read past its end.
std::string field_text(std::span<const std::uint8_t> r, std::size_t at, std::size_t n) {
    std::string s;
    for (std::size_t i = at; i < at + n && i < r.size() && r[i] != 0; ++i)
        s.push_back(static_cast<char>(r[i]));
    return s;
}

// Checks only n and the text length; the caller must make r at least at + n bytes long. No
// terminator is written, so the zeros already in the record serve as one.
void put_text(std::vector<std::uint8_t>& r, std::size_t at, std::size_t n, const std::string& s) {
    for (std::size_t i = 0; i < n && i < s.size(); ++i)
        r[at + i] = static_cast<std::uint8_t>(s[i]);
}

// Frees the line only for the call that holds it. Clearing holds_line makes a second release do
// nothing, even if another call has taken the line since.
void release_line(DeviceState& st, FaxCall& c) {
    if (c.holds_line && st.line == Line::Busy)
        st.line = Line::Free;
    c.holds_line = false;
}

// The one place where a call ends: code 0 means Done, any other code Stopped with the error kept.
// Setting finished makes advance_fax_line pass the call over from then on.
void end_call(DeviceState& st, Activity& a, std::uint16_t error_code) {
    FaxCall& c = a.call;
    if (error_code) {
        c.error_present = 1;
        c.error_code = error_code;
        a.state = ActivityState::Stopped;
    } else {
        a.state = ActivityState::Done;
    }
    c.finished = true;
    c.time_text = fax_time_text();
    const std::uint64_t ms = osglue::clock::now_ms() - c.started_ms;
    // Whole seconds, cut off and capped to 16 bits: 2999 ms count as 2.
    c.usage_s = static_cast<std::uint16_t>(std::min<std::uint64_t>(ms / 1000, 0xFFFF));
    // Whatever had not gone out yet no longer counts against send memory.
    a.page_bytes = 0;
    release_line(st, c);
}

// Stopped counts as failed even without an error code, because a host may stop an activity before
// advance_fax_line has given the call its code.
bool call_failed(const Activity& a) {
    return a.call.error_present != 0 || a.state == ActivityState::Stopped;
}

std::string outbox_dir(const DeviceState& st) {
    return st.fax.dir.empty() ? std::string() : st.fax.dir + "/outbox";
}

// Writes the sent fax: one G4 TIFF of its pages and a text of its recipient
// (the password only as set or not).
bool write_outbox(DeviceState& st, const Activity& a) {
    std::vector<FaxRows> pages;
    for (const FaxPage& p : a.call.pages)
        pages.push_back(p.rows);
    const std::string dir = outbox_dir(st);
    if (dir.empty())
        return true; // nowhere to keep it: sent all the same
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::string base;
    // Starts after the last number used and skips TIFF names already in the folder. With
    // sent_count 0 and fax-0001.tif present, the fax becomes fax-0002 and sent_count becomes 2, so
    // the counter follows the file numbers.
    for (std::uint32_t n = st.fax.sent_count + 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/fax-%04u", n);
        base = dir + name;
        if (!fs::exists(base + ".tif", ec)) {
            st.fax.sent_count = n;
            break;
        }
    }
    {
        // The text is written and closed before the TIFF, which appears under its name only when
        // complete. Whoever waits for the TIFF therefore finds the text already there.
        std::ofstream txt(base + ".txt", std::ios::trunc);
        txt << "number=" << a.call.remote << "\n"
            << "connection-id=" << a.call.connection << "\n"
            << "sub-address=" << a.call.t30 << "\n"
            << "password=" << (a.call.password.empty() ? "none" : "set") << "\n"
            << "pages=" << a.call.pages.size() << "\n";
    }
    return write_g4_tiff(base + ".tif", pages);
}

// Drains one call's pages with the bytes the line may carry.
void drain_call(DeviceState& st, Activity& a, std::uint64_t& avail) {
    FaxCall& c = a.call;
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
        FaxPage& p = c.pages[i];
        const std::uint16_t number = static_cast<std::uint16_t>(i + 1);
        // Pages are revisited on each run of the line; those already carried and decoded are
        // skipped here.
        if (p.drained == p.data.size() && p.complete)
            continue;
        if (st.fax.fault && !st.fax.fault->on_transfer && st.fax.fault->page == number &&
            !p.data.empty()) {
            // Fires when the line reaches the chosen page and that page has data. The code is
            // copied first because reset destroys the fault, which lets the next call go through.
            const std::uint16_t code = st.fax.fault->code;
            st.fax.fault.reset();
            end_call(st, a, code);
            return;
        }
        // What one page does not use is left for the next: with 1000 bytes available and 400 left
        // on this page, 600 go on to the following page.
        const std::uint64_t left = p.data.size() - p.drained;
        const std::uint64_t take = std::min(avail, left);
        p.drained += static_cast<std::uint32_t>(take);
        // Capped at page_bytes because the counter is unsigned and would wrap below zero.
        a.page_bytes -= static_cast<std::uint32_t>(std::min<std::uint64_t>(take, a.page_bytes));
        avail -= take;
        // Returning here keeps the pages in order and keeps the job-end step below from running
        // while a page is outstanding.
        if (!p.complete || p.drained < p.data.size())
            return; // the page is still coming or still on the line
        // The remote decodes the page; data that is no page fails the call.
        if (!raster_to_rows(p.data, fax_width_of_word(p.xres), p.rows)) {
            end_call(st, a, 2);
            return;
        }
        p.rows.xdpi = xdpi_of_word(p.xres);
        p.rows.ydpi = ydpi_of_word(p.yres);
        // Set only after a successful decode, so a failed call reports just the pages that got
        // through.
        c.pages_sent = number;
        a.pages = number;
    }
    // Reached only when no page is outstanding. A TIFF that cannot be written fails the call with
    // the same code as a page that does not decode.
    if (c.job_ended) {
        const bool written = write_outbox(st, a);
        end_call(st, a, written ? 0 : 2);
    }
}

// Variant 1 names the activity by its id; other variants take the sending activity with the
// highest id. end_call leaves `sending` set, so a call that has failed is still found here and its
// caller can answer with kCallFailed.
Activity* send_activity(DeviceState& st, const Command& cmd) {
    if (cmd.variant() == 1) {
        auto it = st.activities.find(cmd.field16(3));
        return it == st.activities.end() ? nullptr : &it->second;
    }
    for (auto it = st.activities.rbegin(); it != st.activities.rend(); ++it)
        if (it->second.kind == ActivityKind::Send && it->second.call.sending)
            return &it->second;
    return nullptr;
}

// Without a size set for partition 5, the whole memory of the model is the limit.
std::uint32_t send_partition(const DeviceState& st) {
    auto it = st.partitions.find(5);
    return it == st.partitions.end() ? st.model->memory : it->second;
}

Outcome fax_page_attr(DeviceState& st, const Command& cmd) {
    const auto& p = cmd.payload;
    Activity* a = send_activity(st, cmd);
    if (!a && cmd.variant() != 1) {
        // Without a call the newest activity not yet ended takes the page.
        for (auto it = st.activities.rbegin(); it != st.activities.rend() && !a; ++it)
            if (it->second.kind == ActivityKind::Send && it->second.state != ActivityState::Done &&
                it->second.state != ActivityState::Stopped)
                a = &it->second;
    }
    if (!a)
        return Outcome::fail(11, sense::kUnknownId, cmd.field16(3));
    FaxPage page;
    // The payload holds big-endian words: format at 0, the resolutions at 2 and 4, and the line
    // count at 8. The word at 6 goes only into the activity's attributes below.
    page.format = load_be16(p, 0);
    page.xres = load_be16(p, 2);
    page.yres = load_be16(p, 4);
    page.lines = load_be16(p, 8);
    // Colour pages (data format words 0x501 and 0x511) only on the models
    // whose fax unit sends colour.
    if ((page.format == 0x501 || page.format == 0x511) && !st.model->colour_fax)
        return Outcome::fail(5, sense::kBadParameter, page.format);
    a->attr = PageAttr{load_be16(p, 0), load_be16(p, 2), load_be16(p, 4), load_be16(p, 6),
                       load_be16(p, 8)};
    if (!a->call.sending)
        return {}; // kept for the call the host has yet to start
    // Tested before the order of pages, so a host on a failed call hears of the failure and not of
    // a sequence error.
    if (call_failed(*a))
        return Outcome::fail(11, kCallFailed, a->id);
    if (!a->call.pages.empty() && !a->call.pages.back().complete)
        return illegal(sense::kSequence); // the page before has not ended
    if (a->call.job_ended)
        return illegal(sense::kSequence);
    a->call.pages.push_back(std::move(page));
    return {};
}

Outcome fax_image_data(DeviceState& st, const Command& cmd) {
    const std::uint16_t n = cmd.length();
    // Image data comes in whole 16-bit words; an empty or odd block is refused before any state
    // changes.
    if (n == 0 || n % 2)
        return illegal(sense::kBadLength);
    Activity* a = send_activity(st, cmd);
    if (!a)
        return cmd.variant() == 1 ? Outcome::fail(11, sense::kUnknownId, cmd.field16(3))
                                  : illegal(sense::kSequence);
    FaxCall& c = a->call;
    if (call_failed(*a))
        return Outcome::fail(11, kCallFailed, a->id);
    if (c.pages.empty() || c.pages.back().complete)
        return illegal(sense::kSequence);
    const std::uint16_t number = static_cast<std::uint16_t>(c.pages.size());
    // Here the page compares with <=, so a fault set for page 1 still fires if the call is already
    // at page 3. It fires before the block is stored: the host gets the memory-full sense while
    // the call ends with the fault's own code.
    if (st.fax.fault && st.fax.fault->on_transfer && st.fax.fault->page <= number) {
        const std::uint16_t code = st.fax.fault->code;
        st.fax.fault.reset();
        end_call(st, *a, code);
        return Outcome::fail(11, sense::kNoMemory, n);
    }
    // The sum is taken in 64 bits so that it cannot wrap. A block that does not fit is refused
    // whole and the call stays open, so the host can send it again once the line has drained some
    // bytes.
    if (std::uint64_t{a->page_bytes} + n > send_partition(st))
        return Outcome::fail(11, sense::kNoMemory, n);
    FaxPage& page = c.pages.back();
    page.data.insert(page.data.end(), cmd.payload.begin(), cmd.payload.end());
    a->page_bytes += n;
    const std::uint8_t flags = cmd.cdb[6];
    // End of job closes the page too, so a last block with 0x10 alone is enough.
    if (flags & (kEndOfPage | kEndOfJob))
        page.complete = true;
    if (flags & kEndOfJob)
        c.job_ended = true;
    if (a->state == ActivityState::Queued)
        a->state = ActivityState::Running;
    // Run at once, so with pacing off a finished page leaves send memory, and a finished job
    // reaches the outbox, within this same command.
    advance_fax_line(st);
    return {};
}

// Wraps a command's handler: the fax LUN goes to `fax`, the others as before.
void wrap(Dispatcher& d, std::uint8_t opcode, Handler fax) {
    // The opcode must be registered already; if it is not, nothing is added.
    const CommandEntry* old = d.find(opcode);
    if (!old)
        return;
    // Works on a copy of the entry, so the other settings of the command carry over and only the
    // handler changes. The old handler lives on inside the lambda.
    CommandEntry e = *old;
    Handler before = e.handler;
    e.handler = [before, fax](DeviceState& st, const Command& cmd) {
        return cmd.lun() == 0xA0 ? fax(st, cmd) : before(st, cmd);
    };
    d.add(opcode, std::move(e));
}

std::string onoff(bool v) {
    return v ? "on" : "off";
}

// Null before the first call, and also when the activity of the last call has since been removed.
const Activity* last_send(const DeviceState& st) {
    auto it = st.activities.find(st.fax.last_send);
    return it == st.activities.end() ? nullptr : &it->second;
}

} // namespace

std::string fax_time_text() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[64];
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as "2501". The result is ten
    // characters, the width of the time field in the activity record.
    std::snprintf(b, sizeof b, "%02d%02d%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min);
    return b;
}

void advance_fax_line(DeviceState& st) {
    FaxLineState& f = st.fax;
    const std::uint64_t now = osglue::clock::now_ms();
    // The first run only sets the starting time; otherwise the whole clock value would count as
    // elapsed.
    if (f.last_ms == 0)
        f.last_ms = now;
    const std::uint64_t elapsed = now - f.last_ms;
    f.last_ms = now;
    // The line carries `rate` bytes a second while it has something to
    // carry; an idle line banks no time.
    f.credit += elapsed * f.rate;
    bool waiting = false;
    bool going = false;
    // The flag saves the walk over the activities while no call is open; start_fax_call sets it
    // again.
    for (auto it = st.activities.begin(); f.calls_in_flight && it != st.activities.end(); ++it) {
        Activity& a = it->second;
        FaxCall& c = a.call;
        if (!c.sending || c.finished)
            continue;
        if (a.state == ActivityState::Stopped) {
            // The host's stop changes only the state; here the call gets its error code and times
            // and gives the line back.
            end_call(st, a, 995); // stopped by the host
            continue;
        }
        // With pacing off the limit is the largest 64-bit number, so all that is in send memory
        // goes in one run and the credit is left alone.
        std::uint64_t avail = f.pacing ? f.credit / 1000 : ~std::uint64_t{0};
        const std::uint64_t before = avail;
        drain_call(st, a, avail);
        if (f.pacing)
            f.credit -= (before - avail) * 1000;
        // A call that is open but has no bytes in send memory does not count as waiting. Its
        // credit is cleared below, so a slow host cannot save up time and then send a burst.
        waiting = waiting || (!c.finished && a.page_bytes > 0);
        going = going || !c.finished;
    }
    f.calls_in_flight = going;
    if (!waiting)
        f.credit = 0;
    // The first run looks at once, later ones at most every 500 ms, which keeps disk access low
    // although this runs before every command. It comes after the calls, so a line freed in this
    // run can already take a fax from the inbox.
    if (!f.inbox_checked || now - f.last_inbox_ms >= 500) {
        f.inbox_checked = true;
        f.last_inbox_ms = now;
        take_inbox(st);
    }
}

Outcome start_fax_call(DeviceState& st, Activity& a, std::span<const std::uint8_t> r) {
    if (st.line != Line::Free)
        return illegal(sense::kLineInUse);
    FaxCall c;
    // Fixed places in the recipient block: number at 3, connection at 131, sub-address at 184,
    // password at 206. mask_fax_password relies on the same password place, so the two must change
    // together.
    c.remote = field_text(r, 3, 128);
    c.connection = field_text(r, 131, 30);
    c.t30 = field_text(r, 184, 20);
    c.password = field_text(r, 206, 20);
    c.sending = true;
    // Without this flag advance_fax_line would not visit the call.
    st.fax.calls_in_flight = true;
    c.started_ms = osglue::clock::now_ms();
    c.holds_line = true;
    st.line = Line::Busy;
    // Replaces the whole record, so pages and errors of an earlier call on this activity are gone.
    a.call = std::move(c);
    a.pages = 0;
    a.page_bytes = 0;
    st.fax.last_send = a.id;
    // A call that no one answers fails while it is dialled.
    if (st.fax.fault && st.fax.fault->page == 0) {
        // Done after the call is in place, because end_call works on a.call and must free the line
        // just taken. The command still succeeds; the host sees the failure as status 0x101.
        const std::uint16_t code = st.fax.fault->code;
        st.fax.fault.reset();
        end_call(st, a, code);
    }
    return {};
}

// The order of the tests matters: a failed call also keeps its pages and job_ended, so failure and
// Done must be settled before the progress values 8, 4 and 2.
std::uint16_t fax_send_status(const Activity& a) {
    const FaxCall& c = a.call;
    if (call_failed(a))
        return 0x101;
    if (a.state == ActivityState::Done)
        return 0x100;
    if (!c.sending)
        return 2;
    if (c.job_ended)
        return 8;
    return c.pages.empty() ? 2 : 4;
}

void fax_activity_record(const Activity& a, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> r(416, 0);
    const FaxCall& c = a.call;
    // Copies at most 127 of the 128 bytes, so the number always ends in a zero.
    put_text(r, 0, 127, c.remote);
    put_text(r, 128, 30, c.connection);
    put_text(r, 158, 30, c.terminal);
    put_text(r, 208, 20, c.t30);
    r[228] = static_cast<std::uint8_t>(a.kind);
    r[229] = static_cast<std::uint8_t>(a.state);
    store_be16(r, 230, a.id);
    store_be16(r, 232, a.pages);
    store_be16(r, 234, c.usage_s);
    put_text(r, 236, 10, c.time_text);
    r[246] = a.doc_type;
    r[250] = call_failed(a) ? 1 : 0;
    // A call stopped by the host may not have its code yet; it reports 995, the code
    // advance_fax_line will give it.
    store_be16(r, 251, call_failed(a) && c.error_code == 0 ? 995 : c.error_code);
    out.insert(out.end(), r.begin(), r.end());
}

void mask_fax_password(std::uint8_t opcode, std::vector<std::uint8_t>& following) {
    if (opcode != 0xC7)
        return;
    // Bytes 206 to 225 are the password field read by start_fax_call. Zero bytes stay as they are,
    // and a shorter record is masked as far as it goes.
    for (std::size_t i = 206; i < 226 && i < following.size(); ++i)
        if (following[i] != 0)
            following[i] = '*';
}

void register_faxline_commands(Dispatcher& d) {
    wrap(d, 0xC3, fax_page_attr);
    wrap(d, 0xC5, fax_image_data);
    // The memory inquiry: a scripted free send memory (`fax send-free`).
    if (const CommandEntry* old = d.find(0xFD)) {
        // The original handler answers first and only its result is changed, so failures and other
        // inquiries pass through as they were.
        CommandEntry e = *old;
        Handler before = e.handler;
        e.handler = [before](DeviceState& st, const Command& cmd) {
            Outcome o = before(st, cmd);
            if (o.ok && cmd.lun() == 0x60 && cmd.cdb[3] == 5 && st.fax.send_free &&
                o.data.size() == 20) {
                // The free size never exceeds the word at offset 0: with 1000 there, a scripted
                // 5000 is reported as 1000. The checksum has to be sealed again after the change.
                store_be32(o.data, 4, std::min(*st.fax.send_free, load_be32(o.data, 0)));
                seal_checksum(o.data, 19);
            }
            return o;
        };
        d.add(0xFD, std::move(e));
    }
    // Uploads of received pages mark the end of a page with 0x08 as well.
    if (const CommandEntry* old = d.find(0xD4)) {
        CommandEntry e = *old;
        Handler before = e.handler;
        e.handler = [before](DeviceState& st, const Command& cmd) {
            Outcome o = before(st, cmd);
            if (o.ok && cmd.lun() == 0x60 && !o.data.empty() && (o.data[0] & 0x01))
                o.data[0] |= kEndOfPage;
            return o;
        };
        d.add(0xD4, std::move(e));
    }
}

std::string control_fax(DeviceState& st, const std::vector<std::string>& a,
                        const std::string& line) {
    FaxLineState& f = st.fax;
    // Brings the line up to date first, so time already passed is counted at the old rate and
    // pacing, and the answers below show the present state.
    advance_fax_line(st);
    if (a.size() == 1)
        return "OK pacing=" + onoff(f.pacing) + " rate=" + std::to_string(f.rate) +
               " sent=" + std::to_string(f.sent_count) + " outbox=" + outbox_dir(st);
    const std::string& sub = a[1];
    std::uint64_t v = 0, page = 1;
    if (sub == "pacing") {
        if (a.size() != 3 || (a[2] != "on" && a[2] != "off"))
            return "ERR usage: fax pacing on|off";
        f.pacing = a[2] == "on";
        return "OK";
    }
    if (sub == "rate") {
        if (a.size() != 3 || !parse_number(a[2], v) || v == 0 || v > 100000000)
            return "ERR usage: fax rate BYTES-PER-SECOND";
        f.rate = static_cast<std::uint32_t>(v);
        return "OK";
    }
    if (sub == "send-free") {
        if (a.size() == 3 && a[2] == "off") {
            f.send_free.reset();
            return "OK";
        }
        if (a.size() != 3 || !parse_number(a[2], v) || v > 0xFFFFFFFF)
            return "ERR usage: fax send-free BYTES|off";
        f.send_free = static_cast<std::uint32_t>(v);
        return "OK";
    }
    if (sub == "fault") {
        if (a.size() == 3 && a[2] == "off") {
            f.fault.reset();
            return "OK";
        }
        FaxFault fault;
        // Index of the optional page: "fax fault jam 3" has it at 3, "fax fault code 12 3" at 4.
        // Left out, it is page 1, or 0 for no-answer.
        std::size_t at = 3;
        if (a.size() >= 3 && a[2] == "no-answer") {
            fault.code = 5;
            page = 0;
        } else if (a.size() >= 3 && a[2] == "memory-full") {
            fault.code = 37;
            fault.on_transfer = true;
        } else if (a.size() >= 3 && a[2] == "jam") {
            fault.code = 1;
        } else if (a.size() >= 3 && a[2] == "cleared") {
            fault.code = 99;
        } else if (a.size() >= 4 && a[2] == "code" && parse_number(a[3], v) && v > 0 &&
                   v <= 0xFFFF) {
            fault.code = static_cast<std::uint16_t>(v);
            at = 4;
        } else {
            return "ERR usage: fax fault no-answer|memory-full|jam|cleared|code N [PAGE] | off";
        }
        if (a.size() == at + 1 && (!parse_number(a[at], page) || page > 0xFFFF))
            return "ERR bad page";
        if (a.size() > at + 1)
            return "ERR usage: fax fault KIND [PAGE]";
        // A page given by the user overrides the kind's own: "no-answer 2" fires when the line
        // reaches page 2, and page 0 with any kind fires at dialling. A new fault replaces the one
        // still waiting.
        fault.page = static_cast<std::uint16_t>(page);
        f.fault = fault;
        return "OK";
    }
    if (sub == "last") {
        const Activity* l = last_send(st);
        if (!l)
            return "ERR no call";
        const FaxCall& c = l->call;
        return "OK activity=" + std::to_string(l->id) + " number=" + c.remote +
               " pages=" + std::to_string(c.pages_sent) +
               " status=" + std::to_string(fax_send_status(*l)) +
               " error=" + std::to_string(c.error_code) + " sub-address=" + c.t30 +
               " password=" + (c.password.empty() ? "none" : "set") +
               " connection-id=" + c.connection;
    }
    if (sub == "password-match") {
        const Activity* l = last_send(st);
        if (!l)
            return "ERR no call";
        // The text after "fax password-match " as it stands.
        const std::string key = "password-match";
        // Taken from the raw line and not from the split arguments, so spaces within the password
        // survive; the + 1 skips the one separator after the key.
        std::string text;
        const auto pos = line.find(key);
        if (pos != std::string::npos && pos + key.size() < line.size())
            text = line.substr(pos + key.size() + 1);
        return l->call.password == text ? "OK match" : "OK differ";
    }
    if (sub == "incomplete") {
        // A file still being received: no more pages are ready for now.
        if (a.size() != 3 || !parse_number(a[2], v) || v > 0xFFFF)
            return "ERR usage: fax incomplete FILE";
        auto it = st.files.find(static_cast<std::uint16_t>(v));
        if (it == st.files.end())
            return "ERR no such file";
        it->second.complete = false;
        return "OK";
    }
    if (sub == "inbox") {
        // Restarts the interval, so the timed look does not follow right after this one.
        f.last_inbox_ms = osglue::clock::now_ms();
        return "OK " + std::to_string(take_inbox(st));
    }
    return "ERR usage: fax [pacing|rate|send-free|fault|last|password-match|incomplete|inbox]";
}

} // namespace orvl::emulator
