// Native mode: the printer's own language between the command-set switch
// and the switch-back sequence, with scripted switch and print times.
#include "emulator/native_engine.h"

#include "osglue/sysclock.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace orvl::emulator {

namespace {

constexpr std::uint8_t kSwitchBack[16] = {0x1B, 0x5B, 0x4B, 0x02, 0x00, 0x00, 0x0F, 0x1B,
                                          0x28, 0x7A, 0x04, 0x00, 0xFF, 0x00, 0x00, 0x00};

std::uint64_t now() {
    return orvl::osglue::clock::now_ms();
}

// The file is opened and closed for each piece, so what has arrived is in the file between writes.
// Without a state folder the name is empty and the bytes are dropped.
void keep(DeviceState& st, const std::uint8_t* p, std::size_t n) {
    if (n == 0 || st.native.file.empty())
        return;
    std::ofstream f(st.native.file, std::ios::binary | std::ios::app);
    f.write(reinterpret_cast<const char*>(p), std::streamsize(n));
}

// The job has printed: the device answers in Relix again.
void settle(DeviceState& st) {
    // No timer ends the print time: the change back happens at the first native_write or
    // native_reports_dw at or after print_end, which is why both call this before they look at
    // active.
    NativeMode& n = st.native;
    if (n.printing && now() >= n.print_end) {
        n.printing = false;
        n.active = false;
        st.cmd_set = 0;
    }
}

} // namespace

void native_enter(DeviceState& st) {
    NativeMode& n = st.native;
    n.active = true;
    n.printing = false;
    n.switched_at = now();
    // A partial sequence left from an earlier job must not be joined to this job's first bytes.
    n.held.clear();
    ++n.jobs;
    n.file.clear();
    if (!st.out_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(st.out_dir + "/print", ec);
        char name[64];
        std::snprintf(name, sizeof name, "/print/native%04u.bin", unsigned(n.jobs));
        n.file = st.out_dir + name;
        // Creates the file even for a job without bytes, and empties one of the same number so
        // that keep() does not append to old data.
        std::ofstream(n.file, std::ios::binary | std::ios::trunc);
    }
}

std::size_t native_write(DeviceState& st, std::span<const std::uint8_t> data) {
    settle(st);
    NativeMode& n = st.native;
    if (!n.active || n.printing)
        return 0;
    // Bytes held from the last write that may begin the switch-back
    // sequence come first.
    std::vector<std::uint8_t> all(n.held);
    all.insert(all.end(), data.begin(), data.end());
    n.held.clear();
    auto at = std::search(all.begin(), all.end(), std::begin(kSwitchBack), std::end(kSwitchBack));
    if (at != all.end()) {
        keep(st, all.data(), std::size_t(at - all.begin()));
        n.printing = true;
        n.print_end = now() + n.print_ms;
        const std::size_t end_in_all = std::size_t(at - all.begin()) + sizeof kSwitchBack;
        const std::size_t held = all.size() - data.size();
        // Only bytes of this call count. With 6 sequence bytes held and 30 new ones that start
        // with the other 10, end_in_all is 16 and the result 10. At most 15 bytes are held, so the
        // result is at least 1.
        return end_in_all - held; // what follows the sequence is Relix again
    }
    // Keep back a tail that may be the start of the sequence.
    std::size_t tail = 0;
    // The longest match must win. After the first 8 sequence bytes, the last one, 0x1B, also
    // matches alone as k = 1; keeping just that would lose the sequence's start. 15 is the limit
    // because a full match was handled above.
    for (std::size_t k = std::min<std::size_t>(sizeof kSwitchBack - 1, all.size()); k > 0; --k)
        if (std::equal(all.end() - std::ptrdiff_t(k), all.end(), std::begin(kSwitchBack))) {
            tail = k;
            break;
        }
    keep(st, all.data(), all.size() - tail);
    n.held.assign(all.end() - std::ptrdiff_t(tail), all.end());
    return data.size();
}

void native_reset(DeviceState& st) {
    NativeMode& n = st.native;
    if (!n.active)
        return;
    // The sequence can no longer be completed, so the held bytes were job data after all.
    keep(st, n.held.data(), n.held.size());
    n.held.clear();
    n.active = false;
    n.printing = false;
    st.cmd_set = 0;
}

bool native_reports_dw(DeviceState& st) {
    settle(st);
    const NativeMode& n = st.native;
    return n.active && now() >= n.switched_at + n.switch_ms;
}

std::string native_id_text(const std::string& id) {
    for (const char* key : {"CMD:", "COMMAND:"}) {
        std::size_t at = 0;
        while ((at = id.find(key, at)) != std::string::npos) {
            // The key counts only at the start of a field: "XCMD:" is passed over.
            if (at == 0 || id[at - 1] == ';') {
                const std::size_t from = at + std::string(key).size();
                const std::size_t end = id.find(';', from);
                return id.substr(0, from) + "DW" +
                       (end == std::string::npos ? std::string() : id.substr(end));
            }
            ++at;
        }
    }
    return id;
}

std::string native_control(DeviceState& st, const std::vector<std::string>& a) {
    NativeMode& n = st.native;
    auto number = [&](std::uint32_t& out) {
        if (a.size() != 2)
            return false;
        char* end = nullptr;
        // Base 0 takes 0x10 as 16 and 010 as 8; text after the digits, as in 50ms, is refused.
        const unsigned long v = std::strtoul(a[1].c_str(), &end, 0);
        if (!end || *end || v > 0xFFFFFFFFul)
            return false;
        out = std::uint32_t(v);
        return true;
    };
    std::uint32_t v = 0;
    if (a[0] == "native-switch") {
        if (!number(v))
            return "ERR usage: native-switch MS";
        // Read at each query, so a new value also moves a switch already under way; print_ms is
        // read once, when the switch-back sequence arrives.
        n.switch_ms = v;
        return "OK";
    }
    if (a[0] == "native-print") {
        if (!number(v))
            return "ERR usage: native-print MS";
        n.print_ms = v;
        return "OK";
    }
    if (a.size() == 1)
        return "OK " + std::to_string(n.comm_status);
    if (!number(v) || v > 0xFFFF)
        return "ERR usage: comm-status [WORD]";
    n.comm_status = std::uint16_t(v);
    return "OK";
}

} // namespace orvl::emulator
