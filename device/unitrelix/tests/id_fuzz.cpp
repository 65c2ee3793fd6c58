// Feeds arbitrary device ids and device texts to the id reader, the model
// identification and the text conversion from the device: the first byte
// picks the country code, the rest is the device's bytes.
#include "unitrelix/module.h"

#include "osglue/profile.h"

#include <stdlib.h>

#include <cstring>
#include <string>

namespace {

void start() {
    std::string base = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    std::string dir = base + "/relixidfuzz.XXXXXX";
    if (mkdtemp(dir.data()))
        setenv("ORVL_HOME", dir.c_str(), 1);
    WrtProfileString("setup", "Device ID", "MFG:Vantor;MDL:XD-SV1;");
    WrtProfileString("Common", "Model ID", "L");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = (start(), true);
    (void)started;
    if (size < 1)
        return 0;
    const uint32_t country = data[0] % 30;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    std::string value;
    for (const char* key : {"MFG", "MDL", "CMD", "DES", "DESCRIPTION"})
        orvl::unitrelix::DeviceIdField(bytes, n, key, &value);
    orvl::unitrelix::IdentifyDevice(bytes, n, &value);
    const std::string text(bytes, n);
    orvl::unitrelix::TextFromDevice(text, country, 1252);
    orvl::unitrelix::TextFromDevice(text, country, 1250);
    orvl::unitrelix::TextForDevice(text, country, 1251);
    return 0;
}
