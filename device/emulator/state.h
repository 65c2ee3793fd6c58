// What the emulated device holds between commands: sense per unit, document
// memory (files, pages, partitions, queues), activities and the fax line,
// printer, scanner and the system data. Guarded by the device's mutex.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator/faxline_state.h"
#include "emulator/models.h"

namespace orvl::emulator {

// Logical units (bits 7-5 of the LUN byte).
enum Unit : std::uint8_t {
    kUnitDevice = 0,
    kUnitScanner = 1,
    kUnitPrinter = 2,
    kUnitMemory = 3,
    kUnitSystemData = 4,
    kUnitFax = 5,
};

struct Sense {
    std::uint8_t key = 0;
    std::uint32_t info = 0;
    std::uint16_t code = 0; // ASC * 256 + ASCQ
};

struct PageAttr {
    std::uint16_t format = 0;
    std::uint16_t xres = 0;
    std::uint16_t yres = 0;
    std::uint16_t d = 0;
    std::uint16_t lines = 0; // page length in lines, or width for uploads
};

struct Page {
    std::uint16_t number = 0;
    PageAttr attr;
    std::uint16_t width = 0;
    std::vector<std::uint8_t> data;
};

struct File {
    std::uint16_t id = 0;
    std::uint8_t doc_type = 0;
    std::uint16_t activity = 0;
    bool complete = true;
    std::uint16_t next_page = 1; // number the next stored page gets
    std::vector<Page> pages;
};

enum class ActivityKind : std::uint8_t { Send = 1, Receive = 2, Poll = 3 };
enum class ActivityState : std::uint8_t {
    Allocated = 0,
    Queued = 1,
    Running = 2,
    Done = 3,
    Stopped = 4
};

struct Activity {
    std::uint16_t id = 0;
    ActivityKind kind = ActivityKind::Send;
    ActivityState state = ActivityState::Allocated;
    std::uint8_t doc_type = 0;
    std::uint16_t pages = 0;      // pages completed
    std::uint32_t page_bytes = 0; // bytes of the page being transferred
    PageAttr attr;
    std::vector<std::uint8_t> record; // 226-byte send or poll record
    std::uint16_t n = 0;
    std::uint32_t n32 = 0;
    std::uint8_t b = 0, c = 0;
    FaxCall call; // the fax call of the activity (faxline.cpp)
};

struct Queue {
    bool open = false;
    bool started = false;
    std::deque<std::uint8_t> data;   // device-to-host bytes waiting for the host
    std::vector<std::uint8_t> taken; // host-to-device bytes the device consumed
    std::uint8_t overflow = 0;
    // Host-to-device queues: bytes the device can take now, when it takes
    // them slower than they come (`queue-hold`); none: the whole capacity.
    std::optional<std::uint32_t> free_limit;
    std::deque<std::uint8_t> status_script; // statuses the next inquiries report
};

struct Printer {
    std::uint8_t status_bits = 0x01;
    std::uint8_t cart_status = 0;
    std::uint8_t cart_type = 3;
    bool job_active = false;
    std::uint8_t job_b = 0, job_c = 0, job_d = 0;
    std::uint16_t job_n = 0;
    PageAttr attr;
    std::uint32_t page_bytes = 0; // bytes of the page being printed
    std::uint16_t pages_printed = 0;
    std::uint16_t sheet = 0;
    Sense last_error;
    // The printer engine (printer_engine.h).
    std::vector<std::uint8_t> page_data; // image data of the page in work
    std::uint16_t print_status = 256;    // 2 printing, 8 recovery, 256 printed, 257 failed
    bool paper_out = false;
    bool jam_armed = false; // the next page jams
    bool jammed = false;
    std::vector<std::pair<PageAttr, std::vector<std::uint8_t>>> held; // pages waiting for paper
    bool end_held = false;     // the job ended while pages wait for paper
    std::uint32_t jobs = 0;    // print jobs started
    std::uint16_t job_pages = 0;
    std::uint32_t queue_jobs = 0; // print-queue jobs started
    std::string queue_file;       // file of the queue job in work
};

struct Scanner {
    std::uint8_t status_bits = 0;
    std::uint16_t docs = 0;             // pages waiting in the feeder
    std::uint8_t mode = 0;              // detailed-scan mode
    std::array<std::uint8_t, 5> unit{}; // a, b, c, n
    std::vector<std::uint8_t> window;   // 45 bytes of the scanning window
    std::uint32_t sent = 0;             // bytes of the current page already sent
    bool scanning = false;
    // The scanner engine (scanner_engine.h).
    std::vector<std::uint8_t> page; // the page in the window's coding
    bool ejecting = false;          // the page is read; its eject is still to come
    bool eject_stuck = false;       // `scanner-eject off`: the page never leaves
    std::uint32_t pages_scanned = 0;
};

struct UploadCursor {
    bool active = false;
    std::uint16_t file = 0;
    std::uint16_t page = 0;
    std::uint32_t offset = 0;
    PageAttr attr; // from the upload attributes (format, resolutions, width)
};

struct SystemData {
    // Settings by key: the two-letter command ("KT", "US", ...), or entry
    // and field for the distinctive rings, speed dials and groups
    // ("EI00.ET", "DI05.DT", "GI07.GN").
    std::map<std::string, std::string> values;
    // The dialing service's codes ("UK") and subaddress passwords
    // ("DI05.DP"): memory only, never written to a file.
    std::map<std::string, std::string> secrets;
    std::string entry;          // "EI00", "DI05" or "GI07" the field lines belong to
    std::uint32_t expected = 0; // announced by the write command
    std::vector<std::uint8_t> incoming;
    std::vector<std::uint8_t> outgoing; // reply the host reads next
    std::size_t out_pos = 0;
    std::string line; // text of a command not yet ended by CR LF
    bool dirty = false;
    std::optional<std::string> sd_reply; // scripted reply to "SD" (`sd-reply`)
};

// What the status channel reports and the state of the call on it.
struct StatusChannel {
    bool enabled = false;      // "OprStatus=Enable" received
    std::string incoming;      // host command text not yet ended by ";"
    bool discarding = false;   // an overlong command is dropped up to its ";"
    std::string relix_timeout; // value of the last "TmoRelix"
    std::map<int, std::pair<std::string, std::string>> cassettes{{1, {"A4", "Ready"}}};
    std::string adf = "A4";
    bool cover_open = false;
    bool online = true;
    bool jam = false;
    std::string cart_kind = "Color", cart_name = "Color";
    std::map<std::string, std::string> ink; // cartridge name -> state
    std::map<int, std::string> prt_cassettes;
    std::string language = "English";
    std::string destination = "USA";
    std::uint32_t block_size = 1024;
    // The fax call the channel reports (panel send or receive).
    std::string fax_dir; // "Tx" or "Rx"; empty: no call
    std::uint16_t fax_activity = 0;
    std::string fax_remote, fax_name;
};

// The printer's own command language (native mode), entered with the
// command-set switch and left with the switch-back sequence.
struct NativeMode {
    bool active = false;          // written bytes are the printer's language
    std::uint64_t switched_at = 0; // process-clock ms of the switch
    std::uint32_t switch_ms = 0;   // `native-switch`: until the id says "DW"
    bool printing = false;         // the switch-back came; the job still prints
    std::uint64_t print_end = 0;
    std::uint32_t print_ms = 0;    // `native-print`: how long a job prints
    std::vector<std::uint8_t> held; // bytes that may start the switch-back sequence
    std::uint32_t jobs = 0;
    std::string file;              // where the job's bytes go
    std::uint16_t comm_status = 0; // `comm-status`: the printer's status word
};

enum class Line : std::uint8_t {
    Free = 0,
    Dialled = 1, // dialled by the host (for the handset); hang-up releases it
    Busy = 2,    // a call the host cannot end: a fax at work, a call coming in
};

struct DeviceState {
    static constexpr std::uint32_t kQueueCapacity = 4096;
    static constexpr std::uint32_t kSystemDataCapacity = 10240;

    std::array<Sense, 8> sense{};
    std::uint8_t receive_mode = 0;
    std::uint8_t cmd_set = 0;
    Line line = Line::Free;
    std::vector<std::uint8_t> dial_record;
    std::string dialled; // dial string of the last designated dial
    std::map<std::uint8_t, std::uint32_t> partitions;
    std::map<std::uint16_t, File> files;
    std::uint16_t next_file_id = 1;
    std::map<std::uint16_t, Activity> activities;
    std::uint16_t next_activity_id = 1;
    std::map<std::uint8_t, Queue> queues;
    Printer printer;
    Scanner scanner;
    UploadCursor upload;
    SystemData sysdata;
    StatusChannel mfl;
    NativeMode native;
    const Model* model = &default_model();
    std::string out_dir; // the state folder: printed pages, scanner pages
    std::string vendor = "Vantor";
    std::string product = "XD-SV1";
    std::string firmware = "1.20";
    FaxLineState fax; // the fax line (faxline.cpp)

    // Bytes of document memory the received files hold.
    std::uint32_t memory_used() const;
    std::uint32_t partitions_total() const;
};

// Device-to-host queues; the others are host-to-device.
inline bool queue_to_host(std::uint8_t id) {
    return id == 0x41 || id == 0x47;
}
inline bool queue_known(std::uint8_t id) {
    return id >= 0x40 && id <= 0x47;
}
// The queues the model offers.
inline bool queue_offered(const Model& m, std::uint8_t id) {
    if (!queue_known(id))
        return false;
    if (id == 0x44)
        return m.print_queue;
    return m.status_queues;
}

} // namespace orvl::emulator
