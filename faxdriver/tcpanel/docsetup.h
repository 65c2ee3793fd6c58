// The document settings without a window: one request's working device
// mode (FaxDocSetup), its set-up from the caller's or the printer's device
// mode, the conversion out to the caller, the hand-over file FAX007.TMP and
// the last settings of each printer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class QWidget;

namespace orvl::tcpanel {

// Mode bits of a document-properties request.
inline constexpr uint32_t DM_UPDATE = 1, DM_COPY = 2, DM_PROMPT = 4, DM_MODIFY = 8;
inline constexpr const char* kHandOverFile = "FAX007.TMP";
inline constexpr const char* kLastSettingsKey = "Software\\Vantor\\FAXDRV\\CurrentDevMode";

// The document-properties header: the printer (its queue name stands for
// the printer handle), the name the caller gave, the input device mode (may
// be empty), the output buffer (may be null), the size reported back and
// the mode bits.
struct DocumentPropertyHeader {
    std::string printer;
    std::string device_name;
    std::span<const uint8_t> in;
    std::vector<uint8_t>* out = nullptr;
    uint32_t out_size = 0;
    uint32_t mode = 0;
};

struct PropertySheetUI;

// One document-settings request.
struct FaxDocSetup {
    std::vector<uint8_t> working;         // 460 bytes
    bool in_use = false;                  // the working copy is the device mode in use
    std::vector<uint8_t> printer_default; // only when the caller gave no device mode
    std::string printer;
    std::string device_name;
    PropertySheetUI* ui = nullptr; // the common property-sheet UI and the added page
    QWidget* page = nullptr;
};

// Null when the default or the merge failed (both traced).
FaxDocSetup* InitDocumentSetup(const DocumentPropertyHeader& header, bool silent);
bool AdjustDevmode(FaxDocSetup* setup);
// Converts the working copy for the caller: with an input, into the version
// and sizes of the smaller parts; without, unchanged. False when nothing was
// copied.
bool ConvertDevmodeOut(std::span<const uint8_t> working, std::span<const uint8_t> in,
                       std::vector<uint8_t>* out);
void DestroyAllocate(FaxDocSetup* setup);
// 460 or 1 (done), -1 when the set-up failed.
int SimpleDocumentProperties(DocumentPropertyHeader* header);

// The hand-over file in the instance's private temporary folder: exactly
// 460 bytes, opened without sharing. A read of fewer bytes is missing data
// without a message; the other failures show their message.
bool GetDevModeDataFromPrinter(std::vector<uint8_t>* devmode);
bool SetDevModeDataIntoPrinter(std::span<const uint8_t> devmode);
std::string hand_over_path();
// The last settings returned for a printer, in the volatile key store part;
// failures are silent.
void SetCurrentDevMode(const std::string& printer, std::span<const uint8_t> devmode);
bool GetCurrentDevMode(const std::string& printer, std::vector<uint8_t>* devmode);

// Debug output, prefixed "FxUI".
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace orvl::tcpanel
