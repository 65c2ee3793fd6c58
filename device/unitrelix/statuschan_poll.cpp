// The status channel's queues, its receive buffer and the records that set
// values of the "Device" object.
#include "osglue/boundary.h"
#include "osglue/mutexguard.h"
#include "unitrelix/statuschan.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

namespace orvl::unitrelix {

using osglue::MutexGuard;

namespace {

// The type code write_at passes with each value it writes. The value is always four bytes long, so
// this code and the length 4 in that call belong together.
enum : uint8_t { TYPE_U32 = 3 };

// The value of an instance of a "Device" attribute, written when it changes.
void write_at(MfdDeviceRecord* d, uint32_t id, uint32_t index, uint32_t v) {
    if (!d || !d->attr)
        return;
    uint8_t type = 0;
    uint16_t len = 0;
    uint32_t old = 0;
    if (ASReadAttribute(d->attr, id, index, 4, &type, &len, &old) == AS_OK && len == 4 && old == v)
        return;
    ASWriteAttribute(d->attr, id, index, TYPE_U32, 4, &v);
}

// Matching ignores case, so "a4h" gives 2 just as "A4" does. A name not listed, or an empty one,
// gives 12, so a new paper name has to be added here before cassettes report it as its own size.
uint32_t paper_size(const std::string& s) {
    if (SameText(s, "A4") || SameText(s, "A4H"))
        return 2;
    if (SameText(s, "Letter") || SameText(s, "LetterH"))
        return 1;
    if (SameText(s, "Legal"))
        return 3;
    if (SameText(s, "A3"))
        return 6;
    if (SameText(s, "B5") || SameText(s, "B5H"))
        return 9;
    if (SameText(s, "B4"))
        return 7;
    if (SameText(s, "A5H"))
        return 5;
    return 12;
}

// The position in this table is the code stored in OVAID_DEV_COUNTRY_CODE: "Japan" is 0, "USA" 1,
// "Germany" 25. Add names only at the end, since one inserted earlier shifts the code of every
// name after it. The settings exchange reads the same value back as its country.
const char* const kDestinations[] = {
    "Japan",   "USA",      "Canada",  "Europe",    "UK",        "Sweden",  "Switzerland", "Austria",
    "Denmark", "Norway",   "Holland", "Belgium",   "Australia", "Finland", "NZ",          "Italy",
    "Spain",   "Portugal", "Ireland", "Hongkong",  "Malaysia",  "Hungary", "SouthAfrica", "Korea",
    "China",   "Germany",  "France",  "Singapore", "Czech",     "Slovenia"};

// The part reports of "Opr" records.
void device_part(MfdDeviceRecord* d, const std::string& part, const std::vector<std::string>& v) {
    const size_t n = v.size();
    if (SameText(part, "Cassette")) {
        // The cassette must be a single digit from 1 to 5, which becomes the zero-based instance 0
        // to 4 below. Because of this check the subtraction can't wrap and the instance stays in
        // range.
        if (n < 3 || v[0].size() != 1 || v[0][0] < '1' || v[0][0] > '5')
            return;
        const uint32_t c = uint32_t(v[0][0] - '1');
        // The count in 10000 only grows: a report for cassette 3 raises a count of 1 to 3, and a
        // later one for cassette 1 leaves it at 3. It is raised before the values of that instance
        // are written.
        const uint32_t count = ReadDeviceValue(d, 10000, 0);
        if (count < c + 1)
            write_at(d, 10000, 0, c + 1);
        // For "OprCassette=2,A4,NoPaper" c is 1, so instance 1 gets paper size 2 and tray status
        // 1. A state other than "NoCassette" and "NoPaper" gives status 2.
        write_at(d, 10002, c, paper_size(v[1]));
        write_at(d, OVAID_DEV_TRAY_STATUS, c,
                 SameText(v[2], "NoCassette") ? 3
                 : SameText(v[2], "NoPaper")  ? 1
                                              : 2);
    } else if (SameText(part, "Adf")) {
        if (n < 1)
            return;
        WriteDeviceValue(d, 10009,
                         SameText(v[0], "A4")   ? 2
                         : SameText(v[0], "B4") ? 7
                         : SameText(v[0], "A3") ? 6
                                                : 13);
    } else if (SameText(part, "Cover")) {
        if (n < 2 || !SameText(v[0], "Printer"))
            return;
        WriteDeviceValue(d, 10013, SameText(v[1], "Open") ? 2 : 1);
    } else if (SameText(part, "Cartridge")) {
        if (n < 2)
            return;
        // With a cartridge present, its second value is sent back to the device in an
        // "OprInkStatus" query with "?" in the other places. The result of that send isn't checked
        // here, and MflSend logs a failure itself.
        const bool none = SameText(v[0], "None");
        WriteDeviceValue(d, 10008, none ? 2 : 1);
        if (!none)
            MflSend(d, ("OprInkStatus=" + v[1] + ",?,?;").c_str());
    } else if (SameText(part, "InkStatus")) {
        if (n < 2)
            return;
        WriteDeviceValue(d, 10010, SameText(v[1], "NoInk") ? 2 : 1);
    } else if (SameText(part, "PrinterOnline")) {
        if (n < 1)
            return;
        WriteDeviceValue(d, 10016, SameText(v[0], "Offline") ? 2 : 1);
    } else if (SameText(part, "PrinterJam")) {
        if (n < 1)
            return;
        WriteDeviceValue(d, 10006, SameText(v[0], "Jam") ? 2 : 1);
    } else if (SameText(part, "PrtCassette")) {
        if (n < 2)
            return;
        // The stored value is the leading digit of v[0] while the state is "Error", so "3,Error"
        // stores 3. Any other state, or a v[0] that doesn't start with a digit, stores 0 and so
        // clears an earlier error.
        const bool error =
            SameText(v[1], "Error") && !v[0].empty() && v[0][0] >= '0' && v[0][0] <= '9';
        WriteDeviceValue(d, 10015, error ? uint32_t(v[0][0] - '0') : 0);
    }
    // Any other part: nothing.
}

void keyword(MfdDeviceRecord* d, MflState* s, const std::string& key,
             const std::vector<std::string>& v) {
    const size_t n = v.size();
    // The "Opr" prefix is compared with case, while the keywords below go through SameText, which
    // ignores it. The prefix test comes first, so an "Opr" record never reaches the other branches
    // or the log line for unexpected keywords.
    if (key.compare(0, 3, "Opr") == 0) {
        device_part(d, key.substr(3), v);
    } else if (SameText(key, "LocRequest")) {
        if (n < 1 || !SameText(v[0], "Scan"))
            return;
        SetDeviceErrorBits(d, 0x80, 2);
        SetDeviceErrorBits(d, 0x80, 1);
    } else if (SameText(key, "NetFirstUserName")) {
        // The module data isn't tested for null here because MflDispatch has already found the
        // channel state through it. Both fields are changed under the device mutex, so the request
        // bit and the pending function become visible together.
        RelixModuleData* md = Module(d);
        const MutexGuard guard(d->mutex);
        md->management_request |= 1;
        md->pending |= DEV_FUNC_DEV_MANAGEMENT;
    } else if (SameText(key, "DispLanguage")) {
        // 15 stays for a language that is named but not known. A missing or empty value counts as
        // English and gives 1.
        uint32_t code = 15;
        if (n < 1 || v[0].empty() || SameText(v[0], "English"))
            code = 1;
        else if (SameText(v[0], "Japanese"))
            code = 0;
        else if (SameText(v[0], "French"))
            code = 2;
        else if (SameText(v[0], "Spanish"))
            code = 3;
        else if (SameText(v[0], "German"))
            code = 4;
        else if (SameText(v[0], "Italian"))
            code = 5;
        WriteDeviceValue(d, 11015, code);
    } else if (SameText(key, "MemBlockSize")) {
        // Only remembered in the channel state, with no device value written. An empty value keeps
        // the earlier size.
        if (n >= 1 && !v[0].empty())
            s->block_size = uint32_t(std::strtoul(v[0].c_str(), nullptr, 10));
    } else if (SameText(key, "MemBlockCount")) {
        // The block count is multiplied by the size from the last "MemBlockSize" record, so that
        // record has to come first: a size of 1024 and a count of 512 store 524288. The product is
        // taken in 32 bits. Without a count the value is 2048, whatever the block size.
        const bool has = n >= 1 && !v[0].empty();
        WriteDeviceValue(d, OVAID_DEV_SEND_MEMORY,
                         has ? uint32_t(std::strtoul(v[0].c_str(), nullptr, 10)) * s->block_size
                             : 2048);
    } else if (SameText(key, "PrtMemSize")) {
        const bool has = n >= 1 && !v[0].empty();
        WriteDeviceValue(d, 10025, has ? uint32_t(std::strtoul(v[0].c_str(), nullptr, 10)) : 2048);
    } else if (SameText(key, "Destination")) {
        if (n < 1)
            return;
        uint32_t code = 0;
        for (uint32_t i = 0; i < sizeof kDestinations / sizeof kDestinations[0]; ++i)
            if (SameText(v[0], kDestinations[i])) {
                code = i;
                break;
            }
        WriteDeviceValue(d, OVAID_DEV_COUNTRY_CODE, code);
    } else {
        LogPrintf(ModuleLog(), "Unexpected keyword %s", key.c_str());
    }
}

// The first line has room for 73 characters of the record after the seven of the prefix, later
// lines for 80, so a record of 100 is split into 73 and 27. The prefix must stay shorter than 80
// characters, or the subtraction below would wrap.
void log_record(const std::string& record) {
    // "mfl << " and the record in lines of at most 80 characters.
    std::string line = "mfl << ";
    size_t at = 0;
    do {
        const size_t take = std::min(record.size() - at, size_t(80) - line.size());
        line += record.substr(at, take);
        at += take;
        LogPrintf(ModuleLog(), "%s", line.c_str());
        line.clear();
    } while (at < record.size());
}

} // namespace

// The comparison goes through C strings, so text after an embedded zero byte in a doesn't count.
bool SameText(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// Null both for a device without module data and for a channel that isn't open. The callers take
// either as nothing to do.
MflState* MflStateOf(MfdDeviceRecord* d) {
    RelixModuleData* md = Module(d);
    if (!md)
        return nullptr;
    const MutexGuard guard(d->mutex);
    MflState* s = md->status_channel.get();
    return s;
}

// All three separators split alike, so "InfFaxPhase=1,2" gives three tokens with the command name
// first. Empty tokens are kept, which leaves later ones at their positions. Tokens past
// MFL_MAX_TOKENS are dropped and the answer is false, but those already stored remain usable.
bool ParseMFLCommand(const std::string& text, std::vector<std::string>* tokens) {
    tokens->clear();
    std::string cur;
    size_t count = 0;
    bool fits = true;
    for (size_t i = 0; i <= text.size(); ++i) {
        // One step past the end a ";" is supplied, so the last token is stored even though MflPoll
        // has cut the record's own ";" off.
        const char c = i < text.size() ? text[i] : ';';
        if (c == '=' || c == ',' || c == ';') {
            if (count < MFL_MAX_TOKENS)
                tokens->push_back(cur);
            else
                fits = false;
            ++count;
            cur.clear();
        } else {
            cur += c;
        }
    }
    return fits;
}

void MflDispatch(MfdDeviceRecord* d, const std::string& record) {
    MflState* s = MflStateOf(d);
    if (!s)
        return;
    LogHandle log = ModuleLog();
    // "Inf" records are split by ParseMFLCommand and go to the copy, fax or print handler by their
    // first token. The others are split into key and values below and go to keyword.
    if (record.compare(0, 3, "Inf") == 0) {
        // At most 127 characters are parsed and the rest of a longer record is ignored. A failed
        // parse is only logged, and the handlers still run with the tokens that fitted.
        const std::string text = record.substr(0, 127);
        std::vector<std::string> t;
        if (!ParseMFLCommand(text, &t))
            LogPrintf(log, "  ParseMFLCommand (\"%s\", 0x%lx, %ld, 0x%lx) failed!", text.c_str(),
                      (unsigned long)(uintptr_t)&t, long(MFL_MAX_TOKENS),
                      (unsigned long)(uintptr_t)&t);
        if (t[0] == "InfCopyPage")
            ProcessCopy(d, s, t);
        else if (t[0] == "InfFaxPhase")
            ProcessFax(d, s, t);
        else if (t[0] == "InfPrintPhase")
            ProcessPrint(d, s, t);
        else
            LogPrintf(log, "Unsupported Mfl-Inf command \"%s\".", t[0].c_str());
        return;
    }
    // Without "=" the whole record is the key and there are no values, as find answers npos and
    // substr then takes everything.
    const size_t eq = record.find('=');
    const std::string key = record.substr(0, eq);
    std::vector<std::string> values;
    if (eq != std::string::npos) {
        size_t at = eq + 1;
        for (;;) {
            const size_t comma = record.find(',', at);
            values.push_back(
                record.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
        // "Key=" counts as no values rather than one empty value, so the n < 1 checks catch it.
        // With "Key=," two empty values remain, which is why some handlers also test for an empty
        // string.
        if (values.size() == 1 && values[0].empty())
            values.clear();
    }
    keyword(d, s, key, values);
}

namespace {

bool open_channel(MfdDeviceRecord* d, RelixModuleData* md) {
    LogHandle log = ModuleLog();
    RelixHandle* h = Link(d);
    LogPrintf(log, "Calling OpenQueue (ActHandle = 0x%lx).", (unsigned long)(uintptr_t)h);
    // The poll thread already runs and reads the channel as soon as its state
    // is there: the state is published only once both queues are open, so no
    // poll reads a queue that is not open yet.
    std::unique_ptr<MflState, MflStateDeleter> s;
    // A channel that already has a state keeps it, with any bytes of an unfinished record. s then
    // stays empty and nothing is published below.
    if (!MflStateOf(d))
        s.reset(new MflState);
    if (uint16_t e = OpenQueue(h, AQUEUE_MFL_RX)) {
        LogPrintf(log, "OpenQueue AQUEUE_MFL_RX failed with 0x%x", e);
        return false;
    }
    if (uint16_t e = OpenQueue(h, AQUEUE_MFL_TX)) {
        LogPrintf(log, "OpenQueue AQUEUE_MFL_TX failed with 0x%x", e);
        // The receive queue is open by now, so the failure goes through MflClose, which closes it
        // and also takes down a state left from an earlier open.
        MflClose(d);
        return false;
    }
    if (s) {
        const MutexGuard guard(d->mutex);
        md->status_channel = std::move(s);
    }
    // The sends run in this order and stop at the first that fails, so true means the queue took
    // all three. They come after the state is published, and so a poll can already handle what the
    // device sends back.
    return MflSend(d, "OprStatus=Enable;") == 0 && MflSend(d, "TmoRelix=60;") == 0 &&
           MflSend(d, "OprPrinterJam=?;") == 0;
}

} // namespace

bool MflOpen(MfdDeviceRecord* d) {
    RelixModuleData* md = Module(d);
    if (!md)
        return false;
    return osglue::guarded([&] { return open_channel(d, md); }, [] { return false; });
}

// The sending queue is closed before the receiving one. A failed close is logged and doesn't stop
// the rest, so the state is dropped in any case and the answer is true.
bool MflClose(MfdDeviceRecord* d) {
    RelixModuleData* md = Module(d);
    if (!md)
        return true;
    LogHandle log = ModuleLog();
    RelixHandle* h = Link(d);
    if (uint16_t e = CloseQueue(d, h, AQUEUE_MFL_TX))
        LogPrintf(log, "CloseQueue AQUEUE_MFL_TX failed with 0x%x", e);
    if (uint16_t e = CloseQueue(d, h, AQUEUE_MFL_RX))
        LogPrintf(log, "CloseQueue AQUEUE_MFL_RX failed with 0x%x", e);
    std::unique_ptr<MflState, MflStateDeleter> s;
    {
        // Only the move happens under the mutex. The module's pointer is null from here on, and
        // later polls return at once.
        const MutexGuard guard(d->mutex);
        s = std::move(md->status_channel);
    }
    return true; // s is freed here, outside the device mutex
}

void MflStateDeleter::operator()(MflState* s) const noexcept {
    delete s;
}

// At most 1024 bytes of text are sent. The result is the raw queue code, 0 for success, which
// open_channel compares with 0.
uint16_t MflSend(MfdDeviceRecord* d, const char* text) {
    LogHandle log = ModuleLog();
    LogPrintf(log, "mfl >> %s", text);
    uint16_t e = RelixQueueSet(Link(d), AQUEUE_MFL_TX, text, uint16_t(strnlen(text, 1024)));
    if (e) {
        char n[NAME_TEXT_SIZE];
        LogPrintf(log, "Failed to send MFL command. %s",
                  DescribeResult(MapRelixFailure(e, "RelixQueueSet"), n));
    }
    return e;
}

bool MflPoll(MfdDeviceRecord* d) {
    // A channel that isn't open is no failure: the poll answers true and reads nothing.
    MflState* s = MflStateOf(d);
    if (!s)
        return true;
    LogHandle log = ModuleLog();
    // Keep the bytes of a record not yet ended.
    if (s->parse) {
        // With parse at 6 and fill at 10, the four unread bytes move to the front, fill becomes 4
        // and parse 0. The ranges may overlap, hence memmove.
        std::memmove(s->buffer, s->buffer + s->parse, size_t(s->fill - s->parse));
        s->fill = uint16_t(s->fill - s->parse);
        s->parse = 0;
    }
    // The room is rounded down to an even number, so a buffer with one byte left counts as full
    // too.
    uint16_t room = uint16_t((MFL_BUFFER_BYTES - s->fill) & ~1u);
    if (room == 0) {
        // A full buffer without a record end never completes: drop it.
        LogPrintf(log, "Status channel: %ld bytes without a record end discarded.", long(s->fill));
        s->fill = 0;
        room = MFL_BUFFER_BYTES;
    }
    uint16_t got = 0, r6 = 0;
    uint8_t r8 = 0;
    if (ReadQueue(Link(d), AQUEUE_MFL_RX, s->buffer + s->fill, room, &got, &r6, &r8)) {
        LogPrintf(log, "Failed to read queue 0x%x", AQUEUE_MFL_RX);
        return false;
    }
    // Keeps fill within the buffer even if the queue reports more bytes than were asked for.
    if (got > room)
        got = room;
    s->fill = uint16_t(s->fill + got);
    if (r8)
        LogPrintf(log, "Queue overflow detected.");
    // One read may bring several records, and each is handled in turn. Bytes after the last ";"
    // stay between parse and fill, and the next poll moves them to the front and reads on behind
    // them.
    for (;;) {
        const uint8_t* start = s->buffer + s->parse;
        const void* end = std::memchr(start, ';', size_t(s->fill - s->parse));
        if (!end)
            break;
        const size_t len = size_t(static_cast<const uint8_t*>(end) - start);
        const std::string record(reinterpret_cast<const char*>(start), len);
        // The record and its ";" count as consumed before it is dispatched. Moving parse past both
        // is also what ends the loop.
        s->parse = uint16_t(s->parse + len + 1);
        log_record(record + ";");
        MflDispatch(d, record);
    }
    return true;
}

// Only fax sending and copying are set to idle here, while printing is left as it is.
void ResetActivities(MfdDeviceRecord* d) {
    ReportActivity(d, DEV_FUNC_SEND_FAX, STATUS_IDLE, 0, "", "");
    ReportActivity(d, DEV_FUNC_COPY, STATUS_IDLE, 0, "", "");
}

void AddStatusChannelHooks(ModuleHooks* h) {
    h->mfl_open = MflOpen;
    h->mfl_close = MflClose;
    h->mfl_poll = MflPoll;
    h->reset_activities = ResetActivities;
}

} // namespace orvl::unitrelix
