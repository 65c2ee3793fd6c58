// Document-memory commands (LUN 0x60): files and pages, upload of a stored
// page, memory partitions and the memory inquiry, image data to the host.
#include "emulator/command.h"

#include <algorithm>

namespace orvl::emulator {

namespace {

// Searches by page number, not by position, because deleting a page leaves a gap in the numbers.
// The pointer goes into f.pages and must not be kept across a change to that vector.
Page* find_page(File& f, std::uint16_t number) {
    for (auto& p : f.pages)
        if (p.number == number)
            return &p;
    return nullptr;
}

Outcome delete_file(DeviceState& st, const Command& cmd) {
    const std::uint16_t id = cmd.field16(3);
    auto it = st.files.find(id);
    if (it == st.files.end())
        return Outcome::fail(11, sense::kNotFound, id);
    if (!it->second.complete)
        return Outcome::fail(2, 0x5302, id); // still being received
    // An upload of this file ends with it, so the next chunk request is answered with the sequence
    // error.
    if (st.upload.active && st.upload.file == id)
        st.upload.active = false;
    st.files.erase(it);
    return {};
}

Outcome delete_page(DeviceState& st, const Command& cmd) {
    const std::uint16_t id = cmd.field16(3);
    auto it = st.files.find(id);
    if (it == st.files.end())
        return Outcome::fail(11, sense::kNotFound, id);
    auto& pages = it->second.pages;
    const std::uint16_t number = cmd.field16(5);
    auto p = std::find_if(pages.begin(), pages.end(),
                          [&](const Page& pg) { return pg.number == number; });
    if (p == pages.end())
        return Outcome::fail(11, sense::kOutOfRange, number);
    // Only an upload of this very page is ended. One of another page in the file goes on, since
    // upload_chunk finds its page by number and not by index.
    if (st.upload.active && st.upload.file == id && st.upload.page == number)
        st.upload.active = false;
    // The remaining pages keep their numbers: after deleting page 1 of 1, 2 and 3, the file holds
    // 2 and 3.
    pages.erase(p);
    return {};
}

Outcome get_file_id(DeviceState& st, const Command& cmd) {
    const std::uint16_t alloc = cmd.length();
    if (alloc < 6)
        return illegal(sense::kInvalidField);
    // The reply has 6 bytes of header and 4 per entry, so an allocation of 20 leaves room for 3
    // entries. The check above keeps the subtraction from going negative and turning into a huge
    // limit.
    const std::size_t max = (alloc - 6) / 4;
    const std::uint8_t type = cmd.cdb[3];
    const bool complete_only = cmd.cdb[4] != 0;
    std::vector<std::uint8_t> entries;
    std::uint8_t count = 0;
    for (const auto& [id, f] : st.files) {
        // Type 0 matches every document type. Files filtered out here do not use up room in the
        // reply, because the limit is tested afterwards.
        if ((type != 0 && f.doc_type != type) || (complete_only && !f.complete))
            continue;
        if (entries.size() / 4 == max)
            break;
        entries.push_back(static_cast<std::uint8_t>(id >> 8));
        entries.push_back(static_cast<std::uint8_t>(id));
        entries.push_back(f.doc_type);
        // One byte holds the page count, so a file of 300 pages reports 255.
        entries.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(f.pages.size(), 255)));
        ++count;
    }
    return list_reply(count, entries);
}

Outcome get_file_info(DeviceState& st, const Command& cmd) {
    const std::uint16_t id = cmd.field16(3);
    auto it = st.files.find(id);
    if (it == st.files.end())
        return Outcome::fail(11, sense::kNotFound, id);
    const File& f = it->second;
    const bool extended = cmd.variant() == 1;
    std::vector<std::uint8_t> r(16, 0);
    r[0] = f.doc_type;
    store_be16(r, 1, f.activity);
    r[3] = f.complete ? 1 : 0;
    store_be16(r, 4, static_cast<std::uint16_t>(f.pages.size()));
    // The number of the first page still held, which need not be 1 after deletions; a file without
    // pages gives the number its next page will get.
    store_be16(r, 6, f.pages.empty() ? f.next_page : f.pages.front().number);
    if (extended) {
        // Deleting a page does not lower this value, unlike the count in bytes 4 and 5: with
        // next_page at 4 and one page deleted, this is 3 while the other is 2.
        store_be16(r, 8, static_cast<std::uint16_t>(f.next_page - 1)); // pages stored so far
        r[10] = f.complete ? 1 : 0;
    }
    return fixed_reply(cmd, std::move(r), extended ? 16 : 10);
}

Outcome get_page_info(DeviceState& st, const Command& cmd) {
    const std::uint16_t id = cmd.field16(3);
    auto it = st.files.find(id);
    if (it == st.files.end())
        return Outcome::fail(11, sense::kNotFound, id);
    const Page* p = find_page(it->second, cmd.field16(5));
    if (!p)
        return Outcome::fail(11, sense::kOutOfRange, cmd.field16(5));
    std::vector<std::uint8_t> r(18, 0);
    store_be16(r, 0, p->attr.format);
    store_be16(r, 2, p->attr.xres);
    store_be16(r, 4, p->attr.yres);
    store_be16(r, 6, p->width);
    store_be16(r, 8, p->attr.lines);
    store_be32(r, 10, static_cast<std::uint32_t>(p->data.size()));
    return fixed_reply(cmd, std::move(r), 18);
}

Outcome specify_upload_attr(DeviceState& st, const Command& cmd) {
    const auto& p = cmd.payload;
    st.upload.attr.format = load_be16(p, 0);
    st.upload.attr.xres = load_be16(p, 2);
    st.upload.attr.yres = load_be16(p, 4);
    st.upload.attr.lines = load_be16(p, 6); // width of the upload
    return {};
}

Outcome upload_page(DeviceState& st, const Command& cmd) {
    const auto& p = cmd.payload;
    const std::uint16_t id = load_be16(p, 0);
    const std::uint16_t number = load_be16(p, 2);
    const std::uint32_t offset = load_be32(p, 5);
    auto it = st.files.find(id);
    if (it == st.files.end())
        return Outcome::fail(11, sense::kNotFound, id);
    const Page* page = find_page(it->second, number);
    // An offset equal to the page size is accepted, and the first chunk then carries no data, only
    // the end mark. For a page of 1000 bytes, 1000 passes and 1001 is refused.
    if (!page || offset > page->data.size())
        return Outcome::fail(11, sense::kOutOfRange, number);
    // Reached only after all checks, so a refused command leaves an earlier upload as it was. The
    // position is held as file id and page number, not as a pointer, because files and pages can
    // be deleted between commands.
    st.upload.active = true;
    st.upload.file = id;
    st.upload.page = number;
    st.upload.offset = offset;
    return {};
}

Outcome set_memory_partition(DeviceState& st, const Command& cmd) {
    const std::uint8_t part = cmd.payload[0];
    const std::uint32_t size = load_be32(cmd.payload, 2);
    if (part == 0 || part > 8)
        return illegal(sense::kBadParameter);
    // The sum is 64 bits wide so that large 32-bit sizes cannot wrap and slip under the limit. The
    // old size of the partition being set is left out: with a memory of 100 and partitions of 60
    // and 30, the first can grow to 70 but not to 71.
    std::uint64_t total = size;
    for (const auto& [id, s] : st.partitions)
        if (id != part)
            total += s;
    if (total > st.model->memory)
        return Outcome::fail(11, sense::kNoMemory, size);
    // Size 0 gives the partition back. Its entry has to go, because the memory inquiry tells a
    // partition given out from a free one by the presence of the entry.
    if (size == 0)
        st.partitions.erase(part);
    else
        st.partitions[part] = size;
    return {};
}

// Bytes of image data held for a partition: the page being printed (4), the
// page being sent (5) and the scan page not yet read (1).
std::uint32_t partition_used(const DeviceState& st, std::uint8_t part) {
    switch (part) {
    case 4:
        return st.printer.page_bytes;
    case 5: {
        std::uint32_t used = 0;
        // Adds up all activities whatever their kind or state; stopping an activity sets its share
        // to 0.
        for (const auto& [id, a] : st.activities)
            used += a.page_bytes;
        return used;
    }
    default:
        return 0;
    }
}

Outcome inquire_memory_condition(DeviceState& st, const Command& cmd) {
    if (cmd.variant() > 1)
        return illegal(sense::kInvalidField);
    const std::uint8_t area = cmd.cdb[3];
    std::uint32_t total = 0, used = 0;
    std::uint8_t status = 0;
    // The LUN decides what the area number means. On 0x80 only area 0 exists, the incoming system
    // data. Otherwise the order of the tests matters: a known queue number is taken first, then
    // the whole memory, then partitions up to 8.
    if (cmd.lun() == 0x80) {
        if (area != 0)
            return illegal(sense::kInvalidField);
        total = DeviceState::kSystemDataCapacity;
        used = static_cast<std::uint32_t>(st.sysdata.incoming.size());
    } else if (queue_known(area)) {
        if (!queue_offered(*st.model, area))
            return illegal(sense::kInvalidField);
        Queue& q = st.queues[area];
        total = DeviceState::kQueueCapacity;
        used = static_cast<std::uint32_t>(q.data.size());
        // A free limit caps the room reported by raising the used amount. With a capacity of 1000,
        // 200 bytes queued and a limit of 300, used becomes 700 and 300 are free; with 900 queued,
        // the real 100 remain. A limit above the capacity changes nothing.
        if (q.free_limit)
            used = std::max(used, total - std::min(total, *q.free_limit));
        status = q.overflow ? 2 : 0;
        // A scripted status overrides the overflow status and is consumed, one for each inquiry
        // that gets here; once the script is empty the overflow status shows again.
        if (!q.status_script.empty()) {
            status = q.status_script.front();
            q.status_script.pop_front();
        }
    } else if (area == 0 || area == 0x80) {
        // The whole document memory (0x80: the system memory the settings
        // exchange waits for): what the received files leave free.
        total = st.model->memory;
        used = st.memory_used();
    } else if (area <= 8) {
        auto it = st.partitions.find(area);
        if (it != st.partitions.end()) {
            total = it->second;
            used = std::min(total, partition_used(st, area));
        } else {
            // A partition not given out answers the memory the partitions
            // share (the host asks its memory class this way).
            total = st.model->memory;
            // Here free comes out as the model's memory less everything already given to
            // partitions.
            used = st.partitions_total();
        }
    } else {
        return illegal(sense::kInvalidField);
    }
    std::vector<std::uint8_t> r(20, 0);
    store_be32(r, 0, total);
    // Used is capped at total because the values are unsigned: 120 used of 100 must give 0 free,
    // not a wrapped huge number.
    store_be32(r, 4, total - std::min(total, used));
    r[8] = status;
    return fixed_reply(cmd, std::move(r), 20);
}

// Sends the next piece of the page chosen by upload_page and moves the offset on, so repeated
// requests walk through the page. File and page are looked up afresh each time; if either is gone,
// the upload ends with an error.
Outcome upload_chunk(DeviceState& st, std::uint16_t size) {
    if (!st.upload.active)
        return illegal(sense::kSequence);
    auto it = st.files.find(st.upload.file);
    Page* page = it == st.files.end() ? nullptr : find_page(it->second, st.upload.page);
    if (!page) {
        st.upload.active = false;
        return Outcome::fail(11, sense::kNotFound, st.upload.file);
    }
    // Relies on the offset never passing the end: upload_page refuses larger ones, and each chunk
    // advances by no more than what is left.
    const std::size_t left = page->data.size() - st.upload.offset;
    const std::size_t n = std::min<std::size_t>(left, size);
    Outcome o;
    o.data.assign(4, 0);
    store_be16(o.data, 2, static_cast<std::uint16_t>(n));
    auto from = page->data.begin() + st.upload.offset;
    o.data.insert(o.data.end(), from, from + static_cast<std::ptrdiff_t>(n));
    st.upload.offset += static_cast<std::uint32_t>(n);
    // A page of 10000 bytes read 4096 at a time gives 4096, 4096 and 1808, the last with the end
    // mark. A further request is then a sequence error until another upload is started.
    if (st.upload.offset == page->data.size()) {
        o.data[0] = 0x01; // end of page
        st.upload.active = false;
    }
    return o;
}

Outcome request_image_data(DeviceState& st, const Command& cmd) {
    if (cmd.length() < 4)
        return illegal(sense::kInvalidField);
    // The host's length includes the 4-byte header, so 4100 asks for 4096 bytes of image; the
    // check above keeps this from wrapping.
    const auto size = static_cast<std::uint16_t>(cmd.length() - 4);
    // Variant 1 also names an activity, which has to exist; it does not influence which data is
    // sent.
    if (cmd.variant() == 1 && !st.activities.count(cmd.field16(3)))
        return Outcome::fail(11, sense::kUnknownId, cmd.field16(3));
    if (cmd.lun() == 0x20)
        return scan_image_chunk(st, size);
    return upload_chunk(st, size);
}

} // namespace

void register_memory_commands(Dispatcher& d) {
    const Luns mem{0x60};
    d.add(0xE0, params_cmd("DeleteFile", mem, 0, delete_file));
    d.add(0xE1, params_cmd("DeletePage", mem, 0, delete_page));
    d.add(0xF0, read_cmd("GetFileId", mem, get_file_id));
    d.add(0xF1, read_cmd("GetFileInfo", mem, get_file_info, variants({0, 1})));
    d.add(0xF2, read_cmd("GetPageInfo", mem, get_page_info));
    d.add(0xC4, params_cmd("SpecifyUploadAttr", mem, 12, specify_upload_attr, variants({0, 1})));
    d.add(0xC2, params_cmd("UploadPage", mem, 14, upload_page, kAnyVariant));
    d.add(0xCF, params_cmd("SetMemoryPartition", mem, 10, set_memory_partition));
    // LUN 0x80 is listed for the system data branch of the inquiry, which tells the two LUNs apart
    // itself.
    d.add(0xFD, read_cmd("InquireMemoryCondition", {0x60, 0x80}, inquire_memory_condition,
                         variants({0, 1})));
    // One opcode serves two sources: LUN 0x20 reads from the scanner, 0x60 from a stored page.
    d.add(0xD4, read_cmd("RequestImageData", {0x20, 0x60}, request_image_data, variants({0, 1})));
}

} // namespace orvl::emulator
