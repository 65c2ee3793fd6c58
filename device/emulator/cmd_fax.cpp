// Fax-communication commands (LUN 0xA0) and the activity lists (LUN 0x80):
// receive mode, activities for sending and polling, dialing and hanging up.
#include "emulator/command.h"
#include "emulator/faxline.h"

#include <algorithm>

namespace orvl::emulator {

namespace {

constexpr std::size_t kMaxActivities = 256;

Activity* find_activity(DeviceState& st, std::uint16_t id) {
    auto it = st.activities.find(id);
    return it == st.activities.end() ? nullptr : &it->second;
}

Outcome change_receive_mode(DeviceState& st, const Command& cmd) {
    if (cmd.cdb[3] > 2)
        return illegal(sense::kInvalidField);
    st.receive_mode = cmd.cdb[3];
    return {};
}

Outcome designate_doc_type(DeviceState& st, const Command& cmd) {
    Activity* a = find_activity(st, cmd.field16(3));
    // The host names its call in progress by 1 when that is not an id.
    if (!a && cmd.field16(3) == 1)
        a = find_activity(st, st.fax.last_send);
    if (!a)
        return Outcome::fail(11, sense::kUnknownId, cmd.field16(3));
    a->doc_type = cmd.cdb[6];
    return {};
}

Outcome poll(DeviceState& st, const Command& cmd) {
    const auto& p = cmd.payload;
    const bool form1 = cmd.variant() == 1;
    const std::size_t rec = form1 ? 226 : 225;
    Activity& a = new_activity(st, ActivityKind::Poll);
    a.record.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(rec));
    a.b = p[rec];
    a.n32 = load_be32(p, rec + 1);
    a.c = p[rec + 5];
    a.state = ActivityState::Queued;
    return {};
}

Outcome send_from_host(DeviceState& st, const Command& cmd) {
    const auto& p = cmd.payload;
    const bool form1 = cmd.variant() == 1;
    const std::size_t rec = form1 ? 226 : 225;
    // The send goes to the newest activity the host asked for and has not
    // started yet; without one the device makes one, whose id the host asks
    // next (GetActivityId).
    Activity* target = nullptr;
    for (auto it = st.activities.rbegin(); it != st.activities.rend(); ++it)
        if (it->second.state == ActivityState::Allocated && it->second.kind == ActivityKind::Send) {
            target = &it->second;
            break;
        }
    const bool made = !target;
    if (made)
        target = &new_activity(st, ActivityKind::Send);
    Outcome o = start_fax_call(st, *target, std::span(p).first(rec));
    if (!o.ok) {
        if (made)
            st.activities.erase(target->id);
        return o;
    }
    target->record.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(rec));
    target->n = load_be16(p, rec);
    target->b = p[rec + 2];
    target->c = p[rec + 3];
    if (target->state == ActivityState::Allocated)
        target->state = ActivityState::Queued;
    st.fax.unreported = made ? target->id : 0;
    return {};
}

// The dial record: P0 1, P1-2 0, P3-130 the dial string, zero-padded.
Outcome designate_dial(DeviceState& st, const Command& cmd) {
    if (st.line != Line::Free)
        return illegal(sense::kLineInUse);
    const auto& p = cmd.payload;
    if (p[0] != 1)
        return illegal(sense::kBadParameter);
    std::string number;
    for (std::size_t i = 3; i < 131 && p[i] != 0; ++i)
        number.push_back(static_cast<char>(p[i]));
    st.line = Line::Dialled;
    st.dial_record.assign(p.begin(), p.begin() + 131);
    st.dialled = number;
    return {};
}

// Hang-up ends the host's call; a fax at work or a call the host did not
// make keeps the line ("line in use"), a free line is "already released".
Outcome hangup(DeviceState& st, const Command&) {
    if (st.line == Line::Busy)
        return illegal(sense::kLineInUse);
    if (st.line == Line::Free)
        return illegal(sense::kLineReleased);
    st.line = Line::Free;
    return {};
}

// The activity of a send the host just started, or a new one.
Outcome get_activity_id(DeviceState& st, const Command& cmd) {
    if (cmd.length() != 6)
        return illegal(sense::kInvalidField);
    std::uint16_t id = st.fax.unreported;
    st.fax.unreported = 0;
    if (id == 0 || !st.activities.count(id))
        id = new_activity(st, ActivityKind::Send).id;
    std::vector<std::uint8_t> r(6, 0);
    store_be16(r, 0, id);
    return fixed_reply(cmd, std::move(r), 6);
}

// R0-1 the activity and R3-4 the file id of the oldest received fax in
// memory, R5 how many wait (0 none, 1 one, 2 more than one), R2 the receive
// mode, R6-7 the pages they hold.
Outcome get_receive_info(DeviceState& st, const Command& cmd) {
    std::vector<std::uint8_t> r(12, 0);
    std::size_t waiting = 0, pages = 0;
    for (const auto& [id, f] : st.files) {
        if (!f.complete)
            continue;
        if (waiting++ == 0) {
            store_be16(r, 0, f.activity);
            store_be16(r, 3, f.id);
        }
        pages += f.pages.size();
    }
    r[2] = st.receive_mode;
    r[5] = static_cast<std::uint8_t>(std::min<std::size_t>(waiting, 2));
    store_be16(r, 6, static_cast<std::uint16_t>(std::min<std::size_t>(pages, 0xFFFF)));
    return fixed_reply(cmd, std::move(r), 12);
}

Outcome get_send_info(DeviceState& st, const Command& cmd) {
    Activity* a = find_activity(st, cmd.field16(3));
    if (!a)
        return Outcome::fail(11, sense::kUnknownId, cmd.field16(3));
    // R0-1 the send status, R2-3 the pages sent.
    std::vector<std::uint8_t> r(6, 0);
    store_be16(r, 0, fax_send_status(*a));
    store_be16(r, 2, a->pages);
    return fixed_reply(cmd, std::move(r), 6);
}

Outcome get_poll_info(DeviceState& st, const Command& cmd) {
    Activity* a = find_activity(st, cmd.field16(3));
    if (!a)
        return Outcome::fail(11, sense::kUnknownId, cmd.field16(3));
    std::vector<std::uint8_t> r(10, 0);
    store_be16(r, 0, static_cast<std::uint16_t>(a->state));
    r[2] = static_cast<std::uint8_t>(a->kind);
    store_be16(r, 3, a->pages);
    r[5] = a->b;
    return fixed_reply(cmd, std::move(r), 10);
}

Outcome get_activity_id_list(DeviceState& st, const Command& cmd) {
    if (cmd.length() < 6)
        return illegal(sense::kInvalidField);
    const std::size_t max = (cmd.length() - 6u) / 4;
    std::vector<std::uint8_t> entries;
    std::uint8_t count = 0;
    for (const auto& [id, a] : st.activities) {
        if (count == max)
            break;
        entries.push_back(static_cast<std::uint8_t>(id >> 8));
        entries.push_back(static_cast<std::uint8_t>(id));
        entries.push_back(static_cast<std::uint8_t>(a.kind));
        entries.push_back(static_cast<std::uint8_t>(a.state));
        ++count;
    }
    return list_reply(count, entries);
}

void activity_record(const Activity& a, std::vector<std::uint8_t>& out) {
    fax_activity_record(a, out);
}

Outcome get_activity_info(DeviceState& st, const Command& cmd) {
    if (cmd.length() < 6)
        return illegal(sense::kInvalidField);
    const std::size_t max = (cmd.length() - 6u) / 416;
    const std::uint16_t id = cmd.field16(3);
    std::vector<std::uint8_t> entries;
    std::uint8_t count = 0;
    if (id != 0) {
        Activity* a = find_activity(st, id);
        if (!a)
            return Outcome::fail(11, sense::kUnknownId, id);
        if (max > 0) {
            activity_record(*a, entries);
            count = 1;
        }
    } else {
        for (const auto& [aid, a] : st.activities) {
            if (count == max)
                break;
            activity_record(a, entries);
            ++count;
        }
    }
    return list_reply(count, entries);
}

} // namespace

Activity& new_activity(DeviceState& st, ActivityKind kind) {
    // The device remembers a bounded number of activities: the oldest go.
    while (st.activities.size() >= kMaxActivities)
        st.activities.erase(st.activities.begin());
    std::uint16_t id = st.next_activity_id;
    while (id == 0 || st.activities.count(id))
        ++id;
    st.next_activity_id = static_cast<std::uint16_t>(id + 1);
    Activity& a = st.activities[id];
    a.id = id;
    a.kind = kind;
    return a;
}

void register_fax_commands(Dispatcher& d) {
    const Luns fax{0xA0};
    d.add(0xE3, params_cmd("ChangeReceiveMode", fax, 0, change_receive_mode));
    d.add(0xE2, params_cmd("DesignateDocType", fax, 0, designate_doc_type));
    d.add(0xCA, params_cmd("Poll", fax, 238, poll, variants({0, 1})));
    d.add(0xC7, params_cmd("SendFromHost", fax, 236, send_from_host, variants({0, 1})));
    d.add(0xCB, params_cmd("DesignateDial", fax, 134, designate_dial));
    d.add(0xCC, params_cmd("Hangup", fax, 0, hangup));
    d.add(0xD6, read_cmd("GetActivityId", fax, get_activity_id));
    d.add(0xD7, read_cmd("GetReceiveInfo", fax, get_receive_info));
    d.add(0xF4, read_cmd("GetSendInfo", fax, get_send_info));
    d.add(0xF5, read_cmd("GetPollInfo", fax, get_poll_info));
    d.add(0xF8, read_cmd("GetActivityIdList", {0x80}, get_activity_id_list));
    d.add(0xF9, read_cmd("GetActivityInfo", {0x80}, get_activity_info));
}

} // namespace orvl::emulator
