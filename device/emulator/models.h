// The nine model variants the device can be: what each answers differently
// (document memory, scanner limits, colour fax, which queues it offers, the
// command languages named in its device id).
#pragma once

#include <cstdint>
#include <string>

namespace orvl::emulator {

struct Model {
    const char* name;      // MDL value of the device id, e.g. "XD-TA1"
    std::uint16_t code;    // model code 11 to 19
    const char* family;    // "TA", "RM", "SV", "HQ" or "WE"
    std::uint32_t memory;  // bytes of document memory
    std::uint16_t max_dpi; // highest scan resolution
    bool colour_scan;      // the scanner reads colour
    bool colour_fax;       // the fax unit sends and receives colour pages
    bool status_queues;    // queues 0x40/0x41 (status channel) and 0x46/0x47 (system data)
    bool print_queue;      // queue 0x44
    const char* firmware;  // revision in the inquiry reply
};

// The model whose name is `mdl` (compared without regard to case); the
// default model (XD-SV1) for any other name.
const Model& model_by_name(const std::string& mdl);
const Model& default_model();
// Null when `name` is none of the nine.
const Model* find_model(const std::string& name);

// The IEEE 1284 id text the model reports when no id text is configured.
std::string default_id_text(const Model& m);

} // namespace orvl::emulator
