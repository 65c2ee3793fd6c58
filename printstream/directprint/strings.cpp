// The string table of direct printing.
#include "directprint/strings.h"

namespace orvl::directprint {
namespace {

// Maps the numeric ids used by the message code to fixed English texts, captions and single words.
// DpString searches a constant array of these entries from the front and hands back the stored
// pointer, so a lookup allocates nothing and needs no lock. Some entries are complete messages,
// some are printf formats, and others are fragments such as cartridge names that are put into
// those formats. A new text needs only a new entry here and a caller that asks for its id.
struct Entry {
    // The message code selects by literal number, so renumbering an entry means changing its
    // callers too. The ids have gaps (20, 36 and 59 are not used), which is why this is a searched
    // field and not an array index. An id should occur once: with a duplicate, the earlier entry
    // would hide the later one.
    int id;
    // Strings 1, 8 and 62 are formats with three %s each, and the order of those placeholders has
    // to match the arguments in the message code: for 1 and 62 the required cartridge, the
    // installed one, then the closing hint. Adding a placeholder without an argument would make
    // snprintf read one that was not passed. The other texts are used as they are, so a percent
    // sign in them would be shown literally.
    const char* text;
};

// clang-format off
constexpr Entry kStrings[] = {
    {1, "\nTo print this document, a %s cartridge is required (as specified in the printer properties). \nThe device has a %s cartridge/ink tank. \n\nPlease choose an option from those listed below: \n\na) Please place the correct type of cartridge in the device or replace any ink tanks that may be empty and click OK when the device is ready.\nb) Click Cancel to cancel this print job. \n\n%s"},
    {2, "Printing Cartridges Mismatched"},
    {3, "Unknown"},
    {4, "Missing"},
    {5, "Black (TB-57)"},
    {6, "Colour (TK-61)"},
    {7, "PhotoColour (TK-62)"},
    {8, "The device does not have a %s cartridge in it.\n Please insert a %s %s cartridge in the device and when the device is ready, press \"OK\", \nor click \"Cancel\" to cancel the print job."},
    {9, "Missing Cartridge"},
    {10, "Colour (TK-61e)"},
    {11, "PhotoColour (TK-62e)"},
    {12, "Pigment Black"},
    {13, "Add Paper"},
    {14, "The printer is out of paper. \nPlease add paper, press RESUME and click OK to continue.\nClick Cancel if you want to abort this print job. "},
    {15, "Print Job Aborted"},
    {16, "This document cannot be printed at this time either because the device is busy or the device is not connected. \nPlease: \ni) Make sure that the device is connected and functioning properly, or \nii) Try printing this job later, when the device is not busy. \n"},
    {17, "  "},
    {18, "If you want to use the current ink cartridge for printing, please select Cancel to terminate the current print job, change the Print Quality in the printer properties from High to Standard and reprint this document."},
    {19, "empty"},
    {21, "Internal error - An unsupported device type was reported."},
    {22, "You have requested to print this document using paper from the Manual Feed slot. \nPlease remove all paper from the Automatic Sheet Feeder and the Manual Feed slots. \nWhen the \"Add Paper\" message appears on the screen, please place one sheet of paper in the Manual Feed slot.\n"},
    {23, "Manual Feed Job"},
    {24, "Please add one sheet of paper to the manual feed slot and\nclick OK to continue or Cancel to abort the print job."},
    {25, "General fault"},
    {26, "No more memory available"},
    {27, "No more resources available"},
    {28, "The request contained an invalid parameter"},
    {29, "An invalid function was requested"},
    {30, "The job was malformed"},
    {31, "Job aborted"},
    {32, "A device error occurred. \nPlease make sure that the device is connected and functioning properly."},
    {33, "Unable to communicate with the device. \nPlease make sure that the device is connected and is functioning properly. \n"},
    {34, "The door is open or there is no cartridge."},
    {35, "No paper available"},
    {37, "The wrong paper size was used. \nPlease check that the paper used to print matches that set in the Printer Properties.\nTo clear this error, please remove all paper from the device."},
    {38, "Cassette error"},
    {39, "There is not enough free memory in the device to print this document. \n\nTo print this document, do one of the following: \n    a) Print the document in draft mode. \n    b) To free some memory, delete some documents with the device operation panel..\n"},
    {40, "The print job failed to complete. \nReason: \n"},
    {41, "Print Job Failed"},
    {42, "General Print Fault."},
    {43, "There was an error writing to the device. \nPlease make sure that the device is functioning properly and that there are no paper jams etc. \nTo clear a paper jam, remove all paper from the device and press the <FUNCTION> button followed by the <PRINTER RESET> button."},
    {44, "PhotoColour (TK-62 or TK-62e)"},
    {45, "Colour (TK-61 or TK-61e)"},
    {46, "Please add paper to the Automatic Sheet Feeder and\nclick OK to continue or Cancel to abort the print job."},
    {47, "Black"},
    {48, "You have requested to print this document using paper from the Manual Feed slot. \n\nWhen the device is ready to print a page, the device will beep and display \"Manual Feed\" on the panel.\nWhen this happens, please place one sheet of paper in the Manual Feed slot (if needed) and \npress the <START/COPY> button to start printing.\n"},
    {49, "There is no paper in the manual feed slot. \nTo continue printing this job, please \n   1. Add paper to the manual feed slot and \n     when the device beeps, press the <START/COPY> button.\n   2. Click OK to cntinue.\n\nTo cancel this print job, please click Cancel.\n "},
    {50, "A paper jam occurred. \n\nPlease clear the paper jam as follows:\ni) Please remove all paper from the device.\nii) Open and close the printer cover.\n\nClick OK to continue."},
    {51, "A paper jam occurred. \n\nPlease clear the paper jam by removing all paper from the device and press the <FUNCTION> button followed by the <PRINTER RESET> button to clear any errors. "},
    {52, "A paper jam occurred. \n\nPlease clear the paper jam by removing all paper from the device and then press the <RESUME> button."},
    {53, "The print job has been aborted. \n\nWhen the device has reset itself, please press the <Resume> button on the device to continue."},
    {54, "There was an error writing to the device. \nPlease make sure that the device is functioning properly and that there are no paper jams etc. \nTo clear a paper jam, remove all paper from the device and press the <Resume> button."},
    {55, "Please add paper to the cassette feeder and\nclick OK to continue or Cancel to abort the print job."},
    {56, "ink"},
    {57, "toner"},
    {58, "TK-73 Colour"},
    {60, "TK-74 Photo"},
    {61, "TK-70"},
    {62, "\nTo print this document, a %s cartridge is required (as specified in the printer properties). \nThe device has an %s cartridge/ink tank. \n\nPlease choose an option from those listed below: \n\na) Please place the correct type of cartridge in the device or replace any ink tanks that may be empty and click OK when the device is ready.\nb) Click Cancel to cancel this print job. \n\n%s"},
};
// clang-format on

} // namespace

// The pointer refers to a string literal: it stays valid for the whole run and must not be freed
// or written to. For example, 56 gives "ink" and 57 gives "toner", the two words that
// AskMissingCartridge puts into string 8.
const char* DpString(int id) {
    // A plain scan, so the entries need not be sorted by id; the table is short and is read only
    // when a message is put together.
    for (const Entry& e : kStrings)
        if (e.id == id)
            return e.text;
    // Never null, because callers build a std::string from the result or pass it to %s, and
    // neither accepts a null pointer. An unknown id therefore shows up as a blank in the message
    // and not as a crash.
    return "";
}

} // namespace orvl::directprint
