// Message boxes of the send and the fax queue's separator-page check.
#include "internal.h"

#include "dispatchmail/messageoutlet.h"
#include "osglue/profile.h"

#include <cups/cups.h>

namespace orvl::dispatchfax {

namespace {

// One outlet serves the whole process, built on first use. The test hook at the end of the file is
// set on this same object, so it applies to what ShowMessage sends.
dispatchmail::MessageOutlet& outlet() {
    static dispatchmail::MessageOutlet o;
    return o;
}

} // namespace

void ShowMessage(int id, const std::string& text) {
    outlet().show(id, text, QString::fromStdString(Caption()), true);
}

void ShowStatus(std::uint16_t code) {
    if (code == YSERR_OK || code == YSERR_CANCELLED)
        return;
    // The string id is 1100 plus the status, so status 5 shows string 1105.
    ShowMessage(1100 + code, StatusText(code));
}

std::string FaxQueueName() {
    char name[260] = {};
    ReadProfileStr("Drivers", "FaxDriver", name, sizeof name - 1, "Orvella Fax");
    std::string queue = name;
    // A driver named "My Fax" is looked up as "My_Fax". Without the unsigned cast, UTF-8 bytes
    // would be negative where char is signed, and be replaced too.
    for (char& c : queue)
        if (c == ' ' || c == '/' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    return queue;
}

bool FaxQueueHasSeparator() {
    const std::string queue = FaxQueueName();
    if (queue.empty())
        return false;
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
    if (!dest)
        return false; // a queue that can not be read is ignored
    // The value points into dest, so it must be compared before cupsFreeDests.
    const char* sheets = cupsGetOption("job-sheets", dest->num_options, dest->options);
    const bool separator =
        sheets && std::string(sheets) != "none,none" && std::string(sheets) != "none";
    cupsFreeDests(1, dest);
    return separator;
}

} // namespace orvl::dispatchfax

namespace orvl::dispatchfax::testhooks {
void on_message(std::function<void(int, const std::string&)> hook) {
    orvl::dispatchfax::outlet().set_hook(std::move(hook));
}
} // namespace orvl::dispatchfax::testhooks
