// The queue's name, PPD and lpadmin call.
#include "orvlfaxqueue/queuesetup.h"

#include "osglue/profile.h"

namespace orvl::orvlfaxqueue {

// Turns settings into the pieces of a queue: a name that CUPS accepts, the colour permission, the
// PPD text and the lpadmin arguments. Nothing is run or written here, so each function can be
// tested by its result. As an example, "Office Fax/2" becomes "Office_Fax_2".
std::string queue_name() {
    char name[260] = {};
    ReadProfileStr("Drivers", "FaxDriver", name, sizeof name - 1, "Orvella Fax");
    std::string queue = name[0] ? name : "Orvella Fax";
    for (char& c : queue)
        if (c == ' ' || c == '\t' || c == '/' || c == '#' || static_cast<unsigned char>(c) < 0x20 ||
            c == 0x7F)
            c = '_';
    return queue;
}

bool colour_allowed() {
    // Only the first character decides, so a short buffer is enough.
    char value[4] = {};
    ReadProfileStr("Common", "ColorSendFax", value, sizeof value, "0");
    return value[0] != '\0' && value[0] != '0';
}

std::string queue_ppd(const std::string& shipped, bool colour, bool metric) {
    std::string out;
    bool in_colour = false;
    size_t at = 0;
    while (at < shipped.size()) {
        size_t end = shipped.find('\n', at);
        // Each line keeps its newline; a last line without one runs to the end of the text.
        end = end == std::string::npos ? shipped.size() : end + 1;
        std::string line = shipped.substr(at, end - at);
        at = end;
        if (line.rfind("*% BEGIN COLOUR", 0) == 0) {
            in_colour = true;
            continue;
        }
        if (line.rfind("*% END COLOUR", 0) == 0) {
            in_colour = false;
            continue;
        }
        // The marker lines are dropped in either case, the lines between them only without colour.
        if (in_colour && !colour)
            continue;
        for (const char* key : {"*DefaultPageSize:", "*DefaultPageRegion:",
                                "*DefaultImageableArea:", "*DefaultPaperDimension:"})
            if (line.rfind(key, 0) == 0)
                line = std::string(key) + (metric ? " A4\n" : " Letter\n");
        out += line;
    }
    return out;
}

std::vector<std::string> lpadmin_args(const std::string& queue, const std::string& ppd_path,
                                      bool with_policy) {
    // -E has to follow -p: there it enables the queue and lets it accept jobs, while before it
    // lpadmin takes it as a request for encryption.
    std::vector<std::string> a = {
        "lpadmin", "-p",     queue, "-E",          "-v", "orvlfax:/",
        "-P",      ppd_path, "-D",  "Orvella Fax", "-o", "printer-error-policy=abort-job"};
    if (with_policy) {
        a.push_back("-o");
        a.push_back(std::string("printer-op-policy=") + kPolicy);
    }
    return a;
}

} // namespace orvl::orvlfaxqueue
