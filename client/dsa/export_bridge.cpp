// The page-conversion bridge: jpegbridge loaded by name from the folder of
// this library at the first conversion, its entries looked up at each use;
// the local file conversion between formats.
#include "dsa/doc_internal.h"

#include "osglue/ovfile.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>

namespace orvl::dsa {
namespace {

using ConvertFn = int (*)(const char*, uint32_t, uint32_t, const char*, uint32_t, uint32_t);
using ScaleFn = int (*)(const char*, uint32_t, const char*, uint32_t, uint32_t, uint32_t, uint32_t);

void* g_bridge = nullptr;
std::mutex g_bridge_mu; // the module handle, only while it is loaded or freed

// The bridge from the folder that holds this library, never from a search
// path.
void* bridge() {
    std::lock_guard<std::mutex> lock(g_bridge_mu);
    if (g_bridge)
        return g_bridge;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&bridge_kind_of_format), &info) || !info.dli_fname)
        return nullptr;
    std::string self = info.dli_fname;
    size_t slash = self.rfind('/');
    if (slash == std::string::npos)
        return nullptr;
    std::string path = self.substr(0, slash + 1) + "libjpegbridge.so";
    g_bridge = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return g_bridge;
}

} // namespace

void release_bridge() {
    std::lock_guard<std::mutex> lock(g_bridge_mu);
    if (g_bridge)
        dlclose(g_bridge);
    g_bridge = nullptr;
}

uint32_t bridge_kind_of_format(uint32_t format) {
    switch (format) {
    case DSA_FMT_BMP:
        return 1;
    case DSA_FMT_FLASHPIX:
        return 2;
    case DSA_FMT_JPEG:
        return 3;
    case DSA_FMT_PCX:
        return 4;
    case DSA_FMT_CONVERT_IMAGE:
        return 10;
    default:
        return 5;
    }
}

DsaResult bridge_convert(const char* source, uint32_t source_kind, const char* target,
                         uint32_t target_kind) {
    void* lib = bridge();
    if (!lib)
        return DSAERR_INTERNAL_FAULT;
    auto fn = reinterpret_cast<ConvertFn>(dlsym(lib, "OVCconvertImgPage"));
    if (!fn || fn(source, source_kind, 6, target, target_kind, 6) != 0)
        return DSAERR_INTERNAL_FAULT;
    return 0;
}

DsaResult bridge_scale(const char* source, uint32_t source_kind, const char* target,
                       uint32_t target_kind, uint32_t x, uint32_t y, uint32_t third) {
    void* lib = bridge();
    if (!lib)
        return DSAERR_INTERNAL_FAULT;
    auto fn = reinterpret_cast<ScaleFn>(dlsym(lib, "OVConvertPageResolutionAndScale"));
    if (!fn || fn(source, source_kind, target, target_kind, x, y, third) != 0)
        return DSAERR_INTERNAL_FAULT;
    return 0;
}

} // namespace orvl::dsa

using namespace orvl::dsa;

extern "C" DsaResult DsaLocalFileConvertFormat(const char* path, const char* target,
                                               uint32_t source_format, uint32_t target_format) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!path)
                return DSAERR_INVALID_PARAMETER;
            if (source_format == target_format)
                return 0;
            const uint32_t from = bridge_kind_of_format(source_format);
            const uint32_t to = bridge_kind_of_format(target_format);
            if (target)
                return bridge_convert(path, from, target, to);
            std::string tmp = temp_name();
            if (tmp.empty())
                return DSAERR_FILE_FAULT;
            DsaResult rc = bridge_convert(path, from, tmp.c_str(), to);
            if (rc == 0 && OvCopyFile(tmp.c_str(), path, 0) != 0)
                rc = DSAERR_FILE_FAULT;
            remove_file(tmp);
            return rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
