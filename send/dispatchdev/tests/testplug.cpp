// A device options library for the tests: writes the device id it is given
// into the file named by ORVL_TEST_DEVOPT_OUT.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int
DisplayDeviceOptions(std::uint32_t device_id) {
    const char* path = std::getenv("ORVL_TEST_DEVOPT_OUT");
    if (!path)
        return 1;
    if (FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "%u", device_id);
        std::fclose(f);
    }
    return 0;
}
