// The table of model variants.
#include "emulator/models.h"

#include <array>
#include <cctype>

namespace orvl::emulator {

namespace {

constexpr std::uint32_t kMiB = 1u << 20;

// Families TA and RM speak system data through the data commands only and
// have no queues; SV, HQ and WE add the status channel and system-data
// queues, and the SV family prints through queue 0x44.
const std::array<Model, 9> kModels{{
    {"XD-TA1", 11, "TA", 2 * kMiB, 600, true, false, false, false, "1.02"},
    {"XD-TA3", 12, "TA", 2 * kMiB, 600, true, false, false, false, "1.05"},
    {"XD-TA4", 13, "TA", 1 * kMiB, 400, false, false, false, false, "1.01"},
    {"XD-RM", 14, "RM", 2 * kMiB, 600, false, false, false, false, "2.10"},
    {"XD-SV1", 15, "SV", 8 * kMiB, 600, true, true, true, true, "1.20"},
    {"XD-SV2", 16, "SV", 4 * kMiB, 600, true, true, true, true, "1.31"},
    {"XD-HQ", 17, "HQ", 4 * kMiB, 600, false, false, true, false, "3.00"},
    {"XD-WE", 18, "WE", 8 * kMiB, 600, true, true, true, true, "1.40"},
    {"XD-SVU", 19, "SV", 4 * kMiB, 600, true, true, true, true, "1.33"},
}};

bool same_text(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

} // namespace

const Model* find_model(const std::string& name) {
    for (const auto& m : kModels)
        if (same_text(name, m.name))
            return &m;
    return nullptr;
}

const Model& default_model() {
    return kModels[4];
}

const Model& model_by_name(const std::string& mdl) {
    const Model* m = find_model(mdl);
    return m ? *m : default_model();
}

std::string default_id_text(const Model& m) {
    // "Orvella" in the command languages says the device speaks the
    // command blocks (the host checks it on the TA family).
    return std::string("MFG:Vantor;MDL:") + m.name + ";CMD:RELIX,Orvella;CLS:PRINTER;DES:Vantor " +
           m.name + " fax, print and scan;";
}

} // namespace orvl::emulator
