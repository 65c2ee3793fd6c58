// Status-channel records: the host's commands on queue 0x40, the device's
// records on queue 0x41 and the panel and engine events behind them.
#include "emulator/statuschannel.h"

#include "emulator/command.h"
#include "emulator/sysdata.h"

#include <array>
#include <cctype>
#include <set>

namespace orvl::emulator {

namespace {

// Turns scripted events into text records for the host, and answers the host's own commands from
// the same stored state. Host bytes are gathered up to a ";" and then either change a setting or
// ask for a part's state. Events go through a dispatcher to a fax, panel, memory or print routine,
// which updates the device state and then emits records through one shared gate. That gate drops
// records until the host has opened the queue and enabled the channel, yet the state change stays,
// so a later query still reports it.
constexpr std::array<const char*, 30> kDestinations{
    "Japan",   "USA",      "Canada",  "Europe",    "UK",        "Sweden",  "Switzerland", "Austria",
    "Denmark", "Norway",   "Holland", "Belgium",   "Australia", "Finland", "NZ",          "Italy",
    "Spain",   "Portugal", "Ireland", "Hongkong",  "Malaysia",  "Hungary", "SouthAfrica", "Korea",
    "China",   "Germany",  "France",  "Singapore", "Czech",     "Slovenia"};

// The limit is on stored characters: a command of exactly 1024 still runs when its ";" comes,
// while one more character before the ";" drops it.
constexpr std::size_t kCommandKeep = 1024; // longest host command kept unended
// The free-memory check and the stored page size both use this value, so they have to change
// together.
constexpr std::uint32_t kPageBytes = 64;   // bytes of a page the events store

bool same(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 0x7F can have.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Returns at least one value: "" gives one empty string and "A,,B" gives "A", "" and "B". Empty
// positions are kept so that later values don't shift.
std::vector<std::string> split_values(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (true) {
        std::size_t comma = text.find(',', pos);
        // Without a further comma the count is huge and substr cuts it at the end of the text.
        // After a trailing comma pos equals the size, which substr accepts and answers with an
        // empty string.
        out.push_back(text.substr(pos, comma - pos));
        if (comma == std::string::npos)
            return out;
        pos = comma + 1;
    }
}

// The records that report one part's present state.
std::vector<std::string> part_records(const DeviceState& st, const std::string& part,
                                      const std::vector<std::string>& values) {
    const StatusChannel& m = st.mfl;
    std::vector<std::string> out;
    if (part == "OprPrinterJam") {
        out.push_back(std::string("OprPrinterJam=") + (m.jam ? "Jam" : "NoJam") + ";");
    } else if (part == "OprInkStatus") {
        // "OprInkStatus=?" asks about the cartridge now fitted, "OprInkStatus=NAME,?" about the
        // named one. An ink that no event has set counts as "Ok".
        const std::string name = values.empty() || values[0] == "?" ? m.cart_name : values[0];
        auto it = m.ink.find(name);
        out.push_back("OprInkStatus=" + name + "," + (it == m.ink.end() ? "Ok" : it->second) + ";");
    } else if (part == "OprCassette") {
        // One record goes out per known cassette, whatever number the query named; with none
        // known, the query gets no answer.
        for (const auto& [n, c] : m.cassettes)
            out.push_back("OprCassette=" + std::to_string(n) + "," + c.first + "," + c.second +
                          ";");
    } else if (part == "OprAdf") {
        out.push_back("OprAdf=" + m.adf + ";");
    } else if (part == "OprCover") {
        out.push_back(std::string("OprCover=Printer,") + (m.cover_open ? "Open" : "Closed") + ";");
    } else if (part == "OprCartridge") {
        out.push_back("OprCartridge=" + m.cart_kind + "," + m.cart_name + ";");
    } else if (part == "OprPrinterOnline") {
        out.push_back(std::string("OprPrinterOnline=") + (m.online ? "Online" : "Offline") + ";");
    } else if (part == "OprPrtCassette") {
        for (const auto& [n, s] : m.prt_cassettes)
            out.push_back("OprPrtCassette=" + std::to_string(n) + "," + s + ";");
    }
    return out;
}

// Takes one command without its ";". Keys must match in exact case, while Enable and Disable are
// accepted in any case. Text without "=" has no values, so it can't be a query; a bare "TmoRelix"
// clears the timeout.
void host_command(DeviceState& st, const std::string& text) {
    const std::size_t eq = text.find('=');
    const std::string key = text.substr(0, eq);
    const std::vector<std::string> values =
        eq == std::string::npos ? std::vector<std::string>{} : split_values(text.substr(eq + 1));
    if (key == "OprStatus") {
        if (!values.empty() && same(values[0], "Enable"))
            st.mfl.enabled = true;
        else if (!values.empty() && same(values[0], "Disable"))
            st.mfl.enabled = false;
        return;
    }
    if (key == "TmoRelix") {
        st.mfl.relix_timeout = values.empty() ? "" : values[0];
        return;
    }
    // A query: some value is "?"; the device answers the part's state.
    bool query = false;
    for (const auto& v : values)
        query = query || v == "?";
    // An unknown key yields an empty list, so the host gets no reply and no error. Replies pass
    // the same gate as events, so a query before "OprStatus=Enable" is answered with nothing.
    if (query)
        for (const auto& r : part_records(st, key, values))
            mfl_emit(st, r);
}

// Counts the records that really entered the queue, for the "OK n" answer. An event can therefore
// succeed with "OK 0" while the channel is disabled, its state change still made.
struct Emitter {
    DeviceState& st;
    int queued = 0;
    void operator()(const std::string& record) {
        if (mfl_emit(st, record))
            ++queued;
    }
    std::string done() const { return "OK " + std::to_string(queued); }
};

// Fails when the argument is missing, so callers with an optional argument test a.size() first and
// keep their default.
bool count_arg(const std::vector<std::string>& a, std::size_t i, std::uint64_t& v,
               std::uint64_t max) {
    return i < a.size() && parse_number(a[i], v) && v <= max;
}

std::string arg(const std::vector<std::string>& a, std::size_t i, const char* def) {
    return i < a.size() ? a[i] : def;
}

// One fax phase record of the call in progress; the first phase of a call
// makes its activity and takes the line, "termination" and "idle" free it.
void fax_phase(DeviceState& st, Emitter& emit, const std::string& phase, std::uint16_t page,
               const std::string& remote, const std::string& name) {
    StatusChannel& m = st.mfl;
    // An empty fax_dir means no call is in progress. Direction, activity, remote and name are
    // fixed here by the first phase; what later phases pass for remote and name is ignored until
    // "idle" ends the call.
    if (m.fax_dir.empty()) {
        const bool rx = phase == "receive" || phase == "negotiation";
        m.fax_dir = rx ? "Rx" : "Tx";
        Activity& a = new_activity(st, rx ? ActivityKind::Receive : ActivityKind::Send);
        a.state = ActivityState::Running;
        m.fax_activity = a.id;
        m.fax_remote = remote;
        m.fax_name = name;
    }
    // The activity is looked up by its id at each phase, so the record still goes out if the
    // activity has gone. Its page count only grows: the page 0 of a closing "idle" doesn't reset
    // it.
    auto it = st.activities.find(m.fax_activity);
    if (it != st.activities.end() && page > it->second.pages)
        it->second.pages = page;
    const bool ends = phase == "termination" || phase == "idle";
    // Only a busy line is freed, so a line in the Dialled state is left as it is.
    if (ends && st.line == Line::Busy)
        st.line = Line::Free;
    else if (!ends)
        st.line = Line::Busy;
    emit("InfFaxPhase=" + m.fax_dir + "," + phase + "," + std::to_string(m.fax_activity) + "," +
         m.fax_remote + "," + m.fax_name + "," + std::to_string(page) + ";");
    // This has to follow the emit, because the "idle" record still carries the direction and
    // activity id of the call. "termination" leaves both in place, so a call that stops there
    // still blocks a new fax-send or fax-receive.
    if (phase == "idle") {
        if (it != st.activities.end() && it->second.state == ActivityState::Running)
            it->second.state = ActivityState::Done;
        m.fax_dir.clear();
        m.fax_activity = 0;
    }
}

// A print of the device's own: starting, one record per page, done, idle.
void print_run(Emitter& emit, const std::string& kind, std::uint64_t pages) {
    emit("InfPrintPhase=" + kind + ",0;");
    for (std::uint64_t p = 1; p <= pages; ++p)
        emit("InfPrintPhase=" + kind + "," + std::to_string(p) + ";");
    emit("InfPrintPhase=" + kind + ",0;");
    emit("InfPrintPhase=idle;");
}

// A fax phase, or a whole fax sent or received with its phases, the file it
// leaves and the printing of it.
std::string fax_event(DeviceState& st, Emitter& emit, const std::vector<std::string>& a) {
    const std::string& ev = a[1];
    StatusChannel& m = st.mfl;
    std::uint64_t n = 0;
    if (ev == "fax-phase") {
        if (a.size() < 3 || a.size() > 6 || (a.size() > 3 && !count_arg(a, 3, n, 0xFFFF)))
            return "ERR usage: event fax-phase PHASE [PAGE [REMOTE [NAME]]]";
        // A dialled line refuses just the opening phase of a new call; further phases of a call
        // already in progress pass.
        if (m.fax_dir.empty() && st.line == Line::Dialled)
            return "ERR line in use";
        fax_phase(st, emit, a[2], static_cast<std::uint16_t>(n), arg(a, 4, "Unknown"),
                  arg(a, 5, "Unknown"));
        return emit.done();
    }
    if (ev == "fax-send" || ev == "fax-receive") {
        if (a.size() < 3 || a.size() > 5 || !count_arg(a, 2, n, 999) || n == 0)
            return "ERR usage: event " + ev + " PAGES [REMOTE [NAME]]";
        if (st.line != Line::Free || !m.fax_dir.empty())
            return "ERR line in use";
        const std::string remote = arg(a, 3, "Unknown"), name = arg(a, 4, "Unknown");
        const auto pages = static_cast<std::uint16_t>(n);
        if (ev == "fax-send") {
            // A sent fax makes pages + 5 records: three before the first page, one per page, then
            // termination and idle. Sending 3 pages answers "OK 8" if all are queued.
            for (const char* ph : {"dialing", "waitconnect", "negotiation"})
                fax_phase(st, emit, ph, 0, remote, name);
            for (std::uint16_t p = 1; p <= pages; ++p)
                fax_phase(st, emit, "transmit", p, remote, name);
            fax_phase(st, emit, "termination", pages, remote, name);
            fax_phase(st, emit, "idle", 0, remote, name);
            return emit.done();
        }
        // In receive mode "Memory" (1) or "Print&Memory" (2) the fax is
        // kept as a file; in "Print" (0) and "Print&Memory" it is printed.
        const bool keep = st.receive_mode == 1 || st.receive_mode == 2;
        // Checked before the first phase, so a refused fax leaves no activity, no busy line and no
        // records. A 3-page fax needs 3 * 64 = 192 bytes. The 64-bit sum can't wrap at these
        // sizes.
        if (keep && st.memory_used() + std::uint64_t{pages} * kPageBytes > st.model->memory)
            return "ERR document memory full";
        // Page 0 of "receive" opens the call and makes its direction "Rx".
        fax_phase(st, emit, "receive", 0, remote, name);
        // Saved now because the "idle" phase below sets fax_activity to 0, and the file made after
        // it needs the id.
        const std::uint16_t activity = m.fax_activity;
        fax_phase(st, emit, "negotiation", 1, remote, name);
        for (std::uint16_t p = 1; p <= pages; ++p)
            fax_phase(st, emit, "receive", p, remote, name);
        fax_phase(st, emit, "termination", pages, remote, name);
        fax_phase(st, emit, "idle", 0, remote, name);
        if (keep) {
            // Finds a free id from next_file_id upward. The 16-bit id wraps from 65535 to 0, and 0
            // is skipped as it is not used for a file here.
            std::uint16_t id = st.next_file_id;
            while (id == 0 || st.files.count(id))
                ++id;
            add_received_file(st, id, 1, pages, kPageBytes, activity);
        }
        // Printing adds its own records to the count: 2 pages in mode 0 give 6 fax and 5 print
        // records, "OK 11".
        if (st.receive_mode != 1)
            print_run(emit, "rx", pages);
        return emit.done();
    }
    return "ERR unknown event " + ev;
}

// A change the panel reports: cassettes, feeder, language, destination, user,
// cover, online state, jams, cartridge and ink.
std::string panel_event(DeviceState& st, Emitter& emit, const std::vector<std::string>& a) {
    const std::string& ev = a[1];
    StatusChannel& m = st.mfl;
    std::uint64_t n = 0;
    if (ev == "cassette") {
        if (a.size() != 5 || !count_arg(a, 2, n, 9) || n == 0)
            return "ERR usage: event cassette N SIZE STATE";
        m.cassettes[static_cast<int>(n)] = {a[3], a[4]};
        emit("OprCassette=" + a[2] + "," + a[3] + "," + a[4] + ";");
        return emit.done();
    }
    if (ev == "adf" || ev == "language" || ev == "destination" || ev == "net-user") {
        if (a.size() > 3 || (a.size() < 3 && ev != "language"))
            return "ERR usage: event " + ev + (ev == "language" ? " [NAME]" : " NAME");
        const std::string v = arg(a, 2, "");
        if (ev == "adf") {
            m.adf = v;
            emit("OprAdf=" + v + ";");
        } else if (ev == "language") {
            // Without a name the stored language becomes "English", while the record goes out with
            // an empty value.
            m.language = v.empty() ? "English" : v;
            emit("DispLanguage=" + v + ";");
        } else if (ev == "net-user") {
            emit("NetFirstUserName=" + v + ";");
        } else {
            m.destination = v;
            // The system data's country number follows the destination.
            if (int c = destination_index(v); c >= 0) {
                st.sysdata.values["ST"] = country_digits(c);
                st.sysdata.dirty = true;
            }
            emit("Destination=" + v + ";");
        }
        return emit.done();
    }
    if (ev == "cover" || ev == "online" || ev == "jam") {
        if (a.size() != 3 || !count_arg(a, 2, n, 1))
            return "ERR usage: event " + ev + " 0|1";
        if (ev == "cover") {
            m.cover_open = n != 0;
            emit(std::string("OprCover=Printer,") + (n ? "Open" : "Closed") + ";");
        } else if (ev == "online") {
            m.online = n != 0;
            emit(std::string("OprPrinterOnline=") + (n ? "Online" : "Offline") + ";");
        } else {
            m.jam = n != 0;
            emit(std::string("OprPrinterJam=") + (n ? "Jam" : "NoJam") + ";");
        }
        return emit.done();
    }
    if (ev == "cartridge" || ev == "ink" || ev == "prt-cassette") {
        if (a.size() != 4 || (ev == "prt-cassette" && (!count_arg(a, 2, n, 9) || n == 0)))
            return "ERR usage: event " + ev +
                   (ev == "cartridge" ? " KIND NAME"
                    : ev == "ink"     ? " NAME STATE"
                                      : " N STATE");
        if (ev == "cartridge") {
            m.cart_kind = a[2];
            m.cart_name = a[3];
            emit("OprCartridge=" + a[2] + "," + a[3] + ";");
        } else if (ev == "ink") {
            m.ink[a[2]] = a[3];
            emit("OprInkStatus=" + a[2] + "," + a[3] + ";");
        } else {
            m.prt_cassettes[static_cast<int>(n)] = a[3];
            emit("OprPrtCassette=" + a[2] + "," + a[3] + ";");
        }
        return emit.done();
    }
    return "ERR unknown event " + ev;
}

// The memory's block size and count and the printer's memory; defaults:
// blocks of the kept size over the whole memory, and the printer's memory as
// partition 4 has it (a quarter without one).
std::string memory_event(DeviceState& st, Emitter& emit, const std::vector<std::string>& a) {
    StatusChannel& m = st.mfl;
    std::uint64_t size = m.block_size, count = 0, prt = 0;
    // The check for 0 covers a size given as 0 as well as a stored one, and protects the division
    // below. Nothing is stored until all arguments have passed.
    if (a.size() > 5 || (a.size() > 2 && !count_arg(a, 2, size, 0xFFFFFFFF)) || size == 0 ||
        (a.size() > 3 && !count_arg(a, 3, count, 0xFFFFFFFF)) ||
        (a.size() > 4 && !count_arg(a, 4, prt, 0xFFFFFFFF)))
        return "ERR usage: event memory [BLOCKSIZE [BLOCKCOUNT [PRTSIZE]]]";
    if (a.size() <= 3)
        count = st.model->memory / size;
    if (a.size() <= 4) {
        auto it = st.partitions.find(4);
        prt = it == st.partitions.end() ? st.model->memory / 4 : it->second;
    }
    // Kept as the default size for the next memory event; count and printer size are only
    // reported.
    m.block_size = static_cast<std::uint32_t>(size);
    emit("MemBlockSize=" + std::to_string(size) + ";");
    emit("MemBlockCount=" + std::to_string(count) + ";");
    emit("PrtMemSize=" + std::to_string(prt) + ";");
    return emit.done();
}

} // namespace

int destination_index(const std::string& name) {
    for (std::size_t i = 0; i < kDestinations.size(); ++i)
        if (same(name, kDestinations[i]))
            return static_cast<int>(i);
    return -1;
}

// The partial command and the discarding flag live in the state, so a command may be split at any
// byte across calls.
void mfl_receive(DeviceState& st, std::span<const std::uint8_t> bytes) {
    std::string& in = st.mfl.incoming;
    for (auto c : bytes) {
        if (c == ';') {
            if (!st.mfl.discarding)
                host_command(st, in);
            st.mfl.discarding = false;
            // Cleared after host_command, which reads this same string by reference.
            in.clear();
        } else if (c == 0 || c == '\r' || c == '\n' || st.mfl.discarding) {
            // padding of an odd-length set and line ends carry nothing
        } else if (in.size() < kCommandKeep) {
            in.push_back(static_cast<char>(c));
        } else {
            // An overlong command is dropped whole, up to its ";".
            in.clear();
            st.mfl.discarding = true;
        }
    }
}

bool mfl_emit(DeviceState& st, const std::string& record) {
    if (!st.model->status_queues || !st.mfl.enabled)
        return false;
    Queue& q = st.queues[0x41];
    if (!q.open)
        return false;
    // A record goes in whole or not at all, so the host never reads a cut one. A full queue sets
    // the overflow mark; a disabled channel or closed queue drops the record without it.
    if (q.data.size() + record.size() > DeviceState::kQueueCapacity) {
        q.overflow = 1;
        return false;
    }
    q.data.insert(q.data.end(), record.begin(), record.end());
    return true;
}

File& add_received_file(DeviceState& st, std::uint16_t id, std::uint8_t doc_type,
                        std::uint16_t pages, std::uint32_t bytes, std::uint16_t activity) {
    File f;
    f.id = id;
    f.doc_type = doc_type;
    f.activity = activity;
    for (std::uint16_t p = 0; p < pages; ++p) {
        Page pg;
        pg.number = f.next_page++;
        pg.attr = {0x0001, 1, 1, 2, static_cast<std::uint16_t>(bytes / 216)};
        pg.width = 1728;
        pg.data.resize(bytes);
        // Fills the page with a running pattern that starts at its page number and wraps at 256,
        // so neighbouring pages differ: page 1 holds 1, 2, 3 and page 2 holds 2, 3, 4.
        for (std::size_t i = 0; i < bytes; ++i)
            pg.data[i] = static_cast<std::uint8_t>(pg.number + i);
        f.pages.push_back(std::move(pg));
    }
    // Moves the next id past this one but never back for a lower id. After id 65535 it becomes 0,
    // which the id search in fax_event steps over.
    if (id >= st.next_file_id)
        st.next_file_id = static_cast<std::uint16_t>(id + 1);
    return st.files[id] = std::move(f);
}

std::string mfl_event(DeviceState& st, const std::vector<std::string>& a, const std::string& raw) {
    if (a.size() < 2)
        return "ERR usage: event NAME ...";
    const std::string& ev = a[1];
    Emitter emit{st};
    std::uint64_t n = 0, k = 0;

    if (ev == "raw") {
        if (raw.empty())
            return "ERR usage: event raw TEXT";
        // Sent as given: no ";" is added, no state changes, and text holding several records still
        // counts as one.
        emit(raw);
        return emit.done();
    }
    if (ev == "fax-phase" || ev == "fax-send" || ev == "fax-receive")
        return fax_event(st, emit, a);
    if (ev == "print") {
        if (a.size() != 4 || !count_arg(a, 3, n, 999) || n == 0)
            return "ERR usage: event print KIND PAGES";
        print_run(emit, a[2], n);
        st.printer.pages_printed = static_cast<std::uint16_t>(st.printer.pages_printed + n);
        return emit.done();
    }
    if (ev == "copy") {
        k = 1;
        if (a.size() < 3 || a.size() > 4 || !count_arg(a, 2, n, 999) || n == 0 ||
            (a.size() == 4 && !count_arg(a, 3, k, 99)))
            return "ERR usage: event copy PAGES [COPIES]";
        // Each record holds the page, the copies and the pages left: 3 pages with 2 copies give
        // "1,2,2", "2,2,1" and "3,2,0", then the closing "0,2,0".
        for (std::uint64_t p = 1; p <= n; ++p)
            emit("InfCopyPage=" + std::to_string(p) + "," + std::to_string(k) + "," +
                 std::to_string(n - p) + ";");
        emit("InfCopyPage=0," + std::to_string(k) + ",0;");
        return emit.done();
    }
    // A new event in panel_event must also be named here, or it ends as an unknown event.
    static const std::set<std::string> kPanel = {"cassette",  "adf",   "language",    "destination",
                                                 "net-user",  "cover", "online",      "jam",
                                                 "cartridge", "ink",   "prt-cassette"};
    if (kPanel.count(ev))
        return panel_event(st, emit, a);
    if (ev == "memory")
        return memory_event(st, emit, a);
    if (ev == "scan-button") {
        if (a.size() != 2)
            return "ERR usage: event scan-button";
        emit("LocRequest=Scan;");
        return emit.done();
    }
    return "ERR unknown event " + ev;
}

} // namespace orvl::emulator
