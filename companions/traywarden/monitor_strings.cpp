// String table of the status monitor and the bounded text helpers.
#include "traywarden/monitor_strings.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace orvl::traywarden {

namespace {

// Built at the first call and constant from then on, so threads may read it at the same time. The
// numbers have gaps, and MonitorString gives "" for them. FillString fills placeholders strictly
// by position, so changing their order or count in a text means changing the arguments of its
// callers too.
const std::map<int, const char*>& table() {
    static const std::map<int, const char*> t = {
        {2, "Vantor FAX Status Monitor (Idle...)  "},
        {3, "Printing... "},
        {4, "Scanning...  "},
        {5, "Sending  "},
        {6, "Receiving...  "},
        {7, "Warning:  "},
        {8, "Attention:  "},
        {9, "Please check."},
        {10, "Device unavailable. "},
        {11, "Please add paper."},
        {12, "Printer is out of paper."},
        {13, "Page %ld of %ld"},
        {14, "Page %ld"},
        {16, "Toner/ink level is low."},
        {17, "Please replace the cartridge."},
        {18, "Printer is not ready."},
        {20, "Printer cover is open."},
        {21, "Please close the cover."},
        {22, "Document is too long."},
        {23, "Scanner paper jam."},
        {24, "Device error."},
        {25, "Printer paper jam."},
        {26, "Printer error."},
        {27, "Modem memory is full."},
        {28, "Modem error."},
        {29, "Incorrect size paper is used."},
        {30, "Please use correct size paper."},
        {33, "Scanner cover is open."},
        {36, "Modem is not ready."},
        {37, "Could not start %s."},
        {38, "%s Status Monitor"},
        {40, "New fax(es) received in InBox..."},
        {41, "&Restore"},
        {42, "Scanner is not ready."},
        {48, "Printer memory full."},
        {50, "Vantor FAX Status Monitor (Idle...) "},
        {51, "Please check printer cartridge, "},
        {52, "and/or close cover."},
        {53, "Host initiated scanning..."},
        {54, "Device initiate scanning..."},
        {55, "Page is too long for fax transmission."},
        {56, "Scan Push Button is clicked ..."},
        {57, "Tray number %d - Cassette is open."},
        {58, "Dialling..."},
        {60, "Wait for the connection ..."},
        {62, "Could not start the fax manager %s."},
        {63, "New Fax Received."},
        {64, "Fax Spooling."},
        {65, "Wait for the connection to %s..."},
        {73, "Downloading user settings..."},
        {74, "Wrong device. Attach correct device"},
        {75, "and right-click to Reconnect."},
        {76, "Successful!"},
        {77, "Failure!"},
        {78, "Redialling ..."},
        {80, "%s Initialisation"},
        {81, "The %s hardware could not be initialised.\n\nThere are several possible causes for "
             "this warning message to appear. Please see below for the most common reasons why "
             "the hardware will not initialise.\n\n1. The %s unit is not plugged in to a power "
             "source, or the %s unit is not ready prior to launching the %s Status Monitor.\n2. "
             "The printer cable is loose or disconnected.\n3. The %s unit is configured to use a "
             "port which does not exist or which is malfunctioning.\n4. There is another port "
             "application, or driver, which is interfering with the %s port drivers.\n\nPlease "
             "refer to the Troubleshooting section of the %s User's Manual for more details on "
             "how to resolve this problem."},
        {82, "Failed Fax in Fax Spooling."},
        {83, "Fax failed."},
        {84, "See Send Fax Manager."},
        {85, "Phoning..."},
        {86, "Phone Number: %s"},
        {87, " from %s"},
        {88, " to %s"},
        {89, "quickbar \"/p button\""},
        {90, "Copying..."},
        {91, "Uploading incoming fax(es) to Inbox..."},
        {107, "Initialising..."},
        {108, "Printer is busy."},
        {111, "%s Status Monitor"},
        {112, "Failed to start %s Status Monitor. Please restart the computer and try again."},
        {115, "Closing the %s Status Monitor stops the status display.\nDo you want to close "
              "the %s Status Monitor?"},
        {116, "Do you want the %s Status Monitor no longer to start when you log in?"},
    };
    return t;
}

// True for the second and later bytes of a UTF-8 character, 0x80 to 0xBF. In the pair C3 A9 only
// A9 passes, since C3 & C0 is C0.
bool continuation(uint8_t c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

namespace {
// Atomic, so a text may be fetched on one thread while another installs the translator.
std::atomic<TextTranslator> g_translator{nullptr};
} // namespace

// Passing nullptr brings back the English texts.
void SetTextTranslator(TextTranslator translator) {
    g_translator = translator;
}

// The translator is loaded once, so the pointer tested is the pointer called. An empty text is
// returned directly and never reaches the translator.
std::string MonitorText(int id) {
    const char* english = MonitorString(id);
    TextTranslator t = g_translator.load();
    return t && *english ? t(english) : std::string(english);
}

// The pointer refers to a string literal, so it stays valid for the whole run and must not be
// freed.
const char* MonitorString(int id) {
    auto it = table().find(id);
    return it == table().end() ? "" : it->second;
}

// Copies the pattern once from left to right and appends arguments to the output, which is not
// scanned again; a "%s" inside a job or server name therefore stays as it is. "Page %ld of %ld"
// with "2" and "5" gives "Page 2 of 5".
std::string FillString(std::string_view pattern, std::vector<std::string> args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A percent sign at the very end is copied as text. This test also guarantees that `rest`
        // below has at least one character.
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        std::string_view rest = pattern.substr(i + 1);
        if (rest[0] == '%') {
            out += '%';
            ++i;
        } else if (rest[0] == 's' || rest[0] == 'd') {
            out += next < args.size() ? args[next] : std::string();
            // Counted even when the argument is missing, so each placeholder keeps its own
            // position.
            ++next;
            ++i;
        } else if (rest.substr(0, 2) == "ld") {
            out += next < args.size() ? args[next] : std::string();
            ++next;
            // Skips both letters of "ld"; the loop itself steps over the percent sign.
            i += 2;
        } else {
            // For an unknown placeholder only the percent sign is written here and the next round
            // copies the letter, so "%x" comes out unchanged.
            out += '%';
        }
    }
    return out;
}

// Needs no closing zero: without one the length of the buffer is the limit.
std::string BoundedText(std::span<const uint8_t> raw, size_t most) {
    size_t n = 0;
    while (n < raw.size() && raw[n] != 0)
        ++n;
    if (n > most) {
        n = most;
        // raw[n] is the first byte left out. If it is a continuation byte the cut lies inside a
        // character, so the end moves back to that character's first byte. With 61 C3 A9 and most
        // = 2, raw[2] is A9, n drops to 1 and "a" is returned.
        while (n > 0 && continuation(raw[n]))
            --n;
    }
    return std::string(reinterpret_cast<const char*>(raw.data()), n);
}

// `starts` gives the byte offset at which character number `limit`, counted from 0, begins.
// Exactly 24 characters have no character 24 and pass unchanged; 25 characters are cut before
// character 21, and the dots bring the result to 24 again.
std::string ShortenName(std::string_view name) {
    // Counted in characters (UTF-8 sequences), cut only between them.
    auto starts = [&](size_t limit) {
        size_t chars = 0, i = 0;
        for (; i < name.size(); ++i) {
            if (!continuation(uint8_t(name[i]))) {
                // Compared before counting, so the offset returned is that of the character's
                // first byte.
                if (chars == limit)
                    return i;
                ++chars;
            }
        }
        return std::string_view::npos; // fewer than limit + 1 characters
    };
    if (starts(24) == std::string_view::npos)
        return std::string(name);
    return std::string(name.substr(0, starts(21))) + "...";
}

} // namespace orvl::traywarden
