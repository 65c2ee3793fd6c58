// The device options dialog: the device library named in the profile store,
// loaded only from the installation's library folder.
#include "dispatchdev/dispatchdev.h"

#include "osglue/profile.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace orvl::dispatchdev {

namespace {
// Finds the options library for a device in two profile steps: the device's value_a selects a
// section, and that section names the library. The name is reduced to a plain file name and joined
// to the folder beside this library, then the file is loaded, its entry is called with the device
// id, and it is unloaded. A missing section is filled with default entries on the way. A library
// that can't be loaded or has no entry still ends with result 0.
constexpr const char* kSection = "devices";                // string 6
constexpr const char* kDeviceKey = "Device_%ld";           // string 7
constexpr const char* kDll16 = "DLL16";                    // string 8
constexpr const char* kDll32 = "DLL32";                    // string 9
constexpr const char* kDefault16 = "GARNOP16.DLL";         // string 10
constexpr const char* kDefault32 = "GARNOP32.DLL";         // string 11
constexpr const char* kDefaultSection = "Garnop LaserFax"; // string 1
} // namespace

std::string LibraryFileName(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find("..") != std::string::npos)
        return "";
    std::string base = name;
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // The name is already in lower case here, so ".DLL" and ".dll" are both cut. A name of just
    // ".dll" becomes empty and is refused below.
    if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".dll") == 0)
        base.resize(base.size() - 4);
    if (base.empty())
        return "";
    return "lib" + base + ".so";
}

std::string LibraryFolder() {
    Dl_info info{};
    // Looks up the module that contains this very function, so the folder follows the installed
    // library and not the program or the working directory.
    if (!dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) || !info.dli_fname)
        return "";
    const std::string self = info.dli_fname;
    const std::size_t slash = self.rfind('/');
    return slash == std::string::npos ? "" : self.substr(0, slash) + "/devopts";
}

} // namespace orvl::dispatchdev

extern "C" std::uint16_t YDDisplayDeviceOptions(const YDDevice* device) {
    using namespace orvl::dispatchdev;
    if (!device)
        return 1;
    char key[32];
    // A device with value_a 42 is looked up under "Device_42", so devices with the same value
    // share one section.
    std::snprintf(key, sizeof key, kDeviceKey, long(device->record.value_a));
    char section[260] = {};
    char library[260] = {};
    ReadProfileStr(kSection, key, section, sizeof section - 1, "");
    if (section[0]) {
        // A section that exists but has no DLL32 entry falls back to the default library; nothing
        // is written in that case.
        ReadProfileStr(section, kDll32, library, sizeof library - 1, kDefault32);
    } else {
        // The first call for an unknown value stores the link and both default names, so a later
        // call takes the branch above.
        WrtProfileString(kSection, key, kDefaultSection);
        WrtProfileString(kDefaultSection, kDll16, kDefault16);
        WrtProfileString(kDefaultSection, kDll32, kDefault32);
        std::snprintf(library, sizeof library, "%s", kDefault32);
    }
    const std::string file = LibraryFileName(library);
    const std::string folder = LibraryFolder();
    if (file.empty() || folder.empty())
        return 0;
    void* module = dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return 0;
    // The call has to return before dlclose, since the code it runs is in the module being
    // unloaded.
    if (auto proc =
            reinterpret_cast<YDDisplayDeviceOptionsProc>(dlsym(module, "DisplayDeviceOptions")))
        proc(device->id);
    dlclose(module);
    return 0;
}
