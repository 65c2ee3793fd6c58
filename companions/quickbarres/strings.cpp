// The string table of the tool box.
#include "quickbarres/quickbarres.h"

namespace {

// Keeps the texts in one read-only table and finds them by number with a front-to-back scan. The
// ids have gaps, and an id that falls in one gives null, so a caller must be ready for that. The
// texts are string literals, so a returned pointer stays valid for the whole run and is not the
// caller's to free.
struct Entry {
    std::uint32_t id;
    const char* text;
};

// Keep each id unique: a second entry with the same id would never be found. One text under two
// ids is fine, as 205 and 211 show.
constexpr Entry kStrings[] = {
    {100, "The desktop session could not be prepared."},
    {135, "Tool Box Settings"},
    {136, "Fax"},
    {137, "E-mail"},
    {140, "Scan Text"},
    {147, "Colour"},
    {148, "Grey"},
    {149, "Black and white"},
    {151, "204 dpi"},
    {152, "400 dpi"},
    {153, "A4"},
    {156, "Letter"},
    {158, "Custom"},
    {159, "All files (*)"},
    {169, "Card"},
    {170, "200 dpi"},
    {171, "75 dpi"},
    {173, "300 dpi"},
    {174, "360 dpi"},
    {175, "600 dpi"},
    {177, "BMP image"},
    {178, "JPEG image"},
    {179, "FlashPix image"},
    {180, "PCX image"},
    {181, "TIFF image"},
    {183, "None"},
    {184, "The screen must show at least 256 colours at 640 x 400 pixels or more."},
    {186, "Choose the Program"},
    {187, "This system is not supported."},
    {201, "The width must lie between 1.00 and 8.50 inches."},
    {202, "The width must lie between 25.4 and 216.0 millimetres."},
    {203, "The height must lie between 1.00 and 38.98 inches."},
    {204, "The height must lie between 25.4 and 990.0 millimetres."},
    {205, "Orvella Tool Box"},
    {207, "Scan Photo"},
    {211, "Orvella Tool Box"},
    {212, "Preferences"},
    {213, "Help Contents"},
    {214, "Legal"},
    {215, "Custom Application"},
    {216, "A5"},
    {217, "B5"},
    {218, "4 x 6 in"},
    {219, "6 x 4 in"},
    {221, "Setup"},
    {223, "100 dpi"},
    {224, "150 dpi"},
    {225, "The multi-function device can not be reached. The tool box closes."},
    {227, "The tool box could not log in to the document server."},
    {8022, "The scan was cancelled."},
    {8078, "An unexpected error occurred."},
    {8089, "The tool box is busy. Try again when the current job has ended."},
    {8094, "No e-mail program was found (xdg-email)."},
    {8096, "The program of this tool can not be found."},
    {8097, "No fax printer is set up."},
    {8098, "The fax printer's properties can not be shown."},
    {32779, "Millimetres"},
    {32780, "Inches"},
    {57344, "Orvella Toolbar"},
    {57345, "Ready"},
};

} // namespace

extern "C" const char* QbrString(std::uint32_t id) {
    // The scan does not rely on the ids being in order. A lookup of 206 runs through the whole
    // table and ends at the null below.
    for (const Entry& e : kStrings)
        if (e.id == id)
            return e.text;
    return nullptr;
}
