// dispatchdev: the devices known to the document server for the send
// modules and the address book: the list, the default device, a device's id,
// name and location, and the device options dialog of a device library.
//
// Sources:
//   devlist.cpp     the list, the default device and the questions
//   devoptions.cpp  the device options library named in the profile store
#pragma once

#include "dsa/dsa.h"

#include <cstdint>
#include <string>

// One device entry: its id and its record.
struct YDDevice {
    std::uint32_t id;
    DsaDeviceRecord record;
};

// The devices: children of class 0x0E of the root. 0, 1 for a missing out
// pointer; no device (or a failed set) gives count 0 and a null array.
extern "C" std::uint16_t YDGetDeviceList(YDDevice*** list, std::uint16_t* count);
// Frees each entry and the array; 1 for a null array.
extern "C" std::uint16_t YDFreeDeviceList(YDDevice** list, std::uint16_t count);
// The first device: 0, 1 for a null pointer, 2 when there is none.
extern "C" std::uint16_t YDGetDefaultDevice(YDDevice** device);
extern "C" std::uint16_t YDFreeDefaultDevice(YDDevice* device);
extern "C" std::uint16_t YDGetDeviceId(const YDDevice* device, std::uint32_t* id);
// The name; an empty name gives the network address as lower-case hex
// digits, two per byte. `out` holds 48 bytes at least. 1 for a null pointer.
extern "C" std::uint16_t YDGetDeviceName(const YDDevice* device, char* out);
// The comment (256 bytes); 1 for a null pointer.
extern "C" std::uint16_t YDGetDeviceLocation(const YDDevice* device, char* out);
// The id of the first device; 2 when there is none.
extern "C" std::uint32_t YDGetDeviceID(void);
// Opens the device library's options dialog for the device; 0, 1 for null.
extern "C" std::uint16_t YDDisplayDeviceOptions(const YDDevice* device);

// The entry every device options library exports.
using YDDisplayDeviceOptionsProc = int (*)(std::uint32_t device_id);

namespace orvl::dispatchdev {

// The Linux file name of a device library's profile name ("GARNOP32.DLL"
// gives "libgarnop32.so"); "" for a name with a folder part or "..".
std::string LibraryFileName(const std::string& name);

// The folder device libraries are loaded from: "devopts" in the folder
// holding this library (each of them exports the same entry).
std::string LibraryFolder();

} // namespace orvl::dispatchdev
