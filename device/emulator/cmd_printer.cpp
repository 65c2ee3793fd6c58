// Printer commands (LUN 0x40) and the image path shared with fax sending
// (LUN 0xA0): print job start, page attributes, image data, printer status.
#include "emulator/command.h"
#include "emulator/printer_engine.h"

#include <algorithm>

namespace orvl::emulator {

namespace {

// Bits of byte 6 of the image-data command.
constexpr std::uint8_t kEndOfPage = 0x08;
// This bit does all that kEndOfPage does and also closes the job, so the last page needs no
// separate end-of-page flag.
constexpr std::uint8_t kEndOfJob = 0x10;

// The job fields and counters are filled in before printer_job_start, which receives nothing but
// the device state. A start while a job is active is accepted and overwrites its fields.
Outcome print_from_host(DeviceState& st, const Command& cmd) {
    const auto& p = cmd.payload;
    // Byte 4 carries d exactly when the block's variant is 2.
    if ((cmd.variant() == 2) != (p[4] != 0))
        return illegal(sense::kBadParameter);
    Printer& pr = st.printer;
    pr.job_active = true;
    pr.job_b = p[0];
    pr.job_n = load_be16(p, 1);
    pr.job_c = p[3];
    pr.job_d = p[4];
    pr.page_bytes = 0;
    pr.last_error = Sense{};
    printer_job_start(st);
    return {};
}

// Variant 1 names the activity by its id in bytes 3-4, whatever its kind or state. Otherwise the
// search runs backwards through the ids and takes the highest one that is a send not yet done or
// stopped. Null means no match, and the callers turn it into a sense.
Activity* fax_activity(DeviceState& st, const Command& cmd) {
    if (cmd.variant() == 1) {
        auto it = st.activities.find(cmd.field16(3));
        return it == st.activities.end() ? nullptr : &it->second;
    }
    for (auto it = st.activities.rbegin(); it != st.activities.rend(); ++it)
        if (it->second.kind == ActivityKind::Send && it->second.state != ActivityState::Done &&
            it->second.state != ActivityState::Stopped)
            return &it->second;
    return nullptr;
}

// The first ten parameter bytes are five big-endian words, kept for the printer on LUN 0x40 and
// for one fax activity on 0xA0. The attributes are stored only after the checks, so a refused
// command leaves the old ones in place.
Outcome designate_page_attr(DeviceState& st, const Command& cmd) {
    const auto& p = cmd.payload;
    PageAttr attr{load_be16(p, 0), load_be16(p, 2), load_be16(p, 4), load_be16(p, 6),
                  load_be16(p, 8)};
    if (cmd.lun() == 0x40) {
        st.printer.attr = attr;
        return {};
    }
    Activity* a = fax_activity(st, cmd);
    if (!a)
        return Outcome::fail(11, sense::kUnknownId, cmd.field16(3));
    // Colour pages (data format words 0x501 and 0x511) only on the models
    // whose fax unit sends colour.
    if ((attr.format == 0x501 || attr.format == 0x511) && !st.model->colour_fax)
        return Outcome::fail(5, sense::kBadParameter, attr.format);
    a->attr = attr;
    return {};
}

// Both LUNs share the length check. The printer path keeps the image bytes themselves, while the
// fax path only counts them and advances the activity's page count and state.
Outcome transfer_image_data(DeviceState& st, const Command& cmd) {
    const std::uint16_t n = cmd.length();
    if (n == 0 || n % 2)
        return illegal(sense::kBadLength);
    const std::uint8_t flags = cmd.cdb[6];
    // A size set for the partition wins; without one the model's memory figure is the limit.
    auto partition = [&](std::uint8_t id) {
        auto it = st.partitions.find(id);
        return it == st.partitions.end() ? st.model->memory : it->second;
    };
    if (cmd.lun() == 0x40) {
        Printer& pr = st.printer;
        if (!pr.job_active)
            return illegal(sense::kSequence);
        if (pr.jammed)
            return Outcome::fail(3, 0x3B05);
        // Checked before anything is stored, so a refused block changes nothing. An exact fit
        // passes: with 1000 bytes held and a limit of 4096, a block of 3096 is taken and one of
        // 3098 is refused.
        if (pr.page_bytes + n > partition(4))
            return Outcome::fail(11, sense::kNoMemory, n);
        // The engine prints the data as it comes; without paper it stays in
        // the printer's memory until paper is back.
        if (pr.paper_out)
            pr.page_bytes += n;
        pr.page_data.insert(pr.page_data.end(), cmd.payload.begin(), cmd.payload.begin() + n);
        bool ok = true;
        // With both flags set the page still ends just once.
        if (flags & (kEndOfPage | kEndOfJob))
            ok = printer_page_end(st);
        // The job is closed before the result of the page end is reported, so a failed last page
        // does not leave it active. Only status 2 becomes 256; another status, such as a failure,
        // is kept.
        if (flags & kEndOfJob) {
            pr.job_active = false;
            if (pr.print_status == 2)
                pr.print_status = 256;
        }
        if (!ok)
            return Outcome::fail(3, 0x3100);
        return {};
    }
    Activity* a = fax_activity(st, cmd);
    if (!a)
        return cmd.variant() == 1 ? Outcome::fail(11, sense::kUnknownId, cmd.field16(3))
                                  : illegal(sense::kSequence);
    if (a->page_bytes + n > partition(5))
        return Outcome::fail(11, sense::kNoMemory, n);
    a->page_bytes += n;
    // End of job counts a page even without the end-of-page bit. The byte count restarts because
    // the limit above applies per page.
    if (flags & (kEndOfPage | kEndOfJob)) {
        ++a->pages;
        a->page_bytes = 0;
    }
    // The first block that does not end the job moves a queued activity to running; activities in
    // other states keep theirs.
    if (flags & kEndOfJob)
        a->state = ActivityState::Done;
    else if (a->state == ActivityState::Queued)
        a->state = ActivityState::Running;
    return {};
}

Outcome get_printer_status(DeviceState& st, const Command& cmd) {
    const Printer& pr = st.printer;
    std::vector<std::uint8_t> r(26, 0);
    r[0] = pr.job_active ? 1 : 0;
    r[1] = pr.status_bits;
    store_be16(r, 2, pr.pages_printed);
    store_be16(r, 4, pr.sheet);
    r[18] = pr.cart_status;
    r[20] = pr.cart_type;
    return fixed_reply(cmd, std::move(r), 26);
}

// Variant 1 adds the last error and the sheet counters and needs a 14-byte allocation; variant 0
// needs 6 bytes and fills just the status word.
Outcome get_print_info(DeviceState& st, const Command& cmd) {
    const Printer& pr = st.printer;
    const bool extended = cmd.variant() == 1;
    std::vector<std::uint8_t> r(14, 0);
    store_be16(r, 0, pr.print_status); // 2 printing, 8 recovery, 256 printed, 257 failed
    if (extended) {
        // The sense code goes out high byte first: 0x3B05 becomes 0x3B in byte 4 and 0x05 in byte
        // 5.
        r[3] = pr.last_error.key;
        r[4] = static_cast<std::uint8_t>(pr.last_error.code >> 8);
        r[5] = static_cast<std::uint8_t>(pr.last_error.code);
        store_be16(r, 6, pr.pages_printed);
        store_be16(r, 8, pr.sheet);
    }
    return fixed_reply(cmd, std::move(r), extended ? 14 : 6);
}

} // namespace

// The variant lists become bit masks: {0, 2} gives 5 and {0, 1} gives 3. GetPrinterStatus names
// none and so takes variant 0 only.
void register_printer_commands(Dispatcher& d) {
    const Luns prn{0x40};
    d.add(0xCD, params_cmd("PrintFromHost", prn, 10, print_from_host, variants({0, 2})));
    d.add(0xC3,
          params_cmd("DesignatePageAttr", {0x40, 0xA0}, 14, designate_page_attr, variants({0, 1})));
    d.add(0xC5, data_cmd("TransferImageData", {0x40, 0xA0}, transfer_image_data, variants({0, 1})));
    d.add(0xF6, read_cmd("GetPrinterStatus", prn, get_printer_status));
    d.add(0xD9, read_cmd("GetPrintInfo", prn, get_print_info, variants({0, 1})));
}

} // namespace orvl::emulator
