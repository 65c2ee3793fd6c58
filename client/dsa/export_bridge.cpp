// The page-conversion bridge: jpegbridge loaded by name from the folder of
// this library at the first conversion, its entries looked up at each use;
// the local file conversion between formats.
#include "dsa/doc_internal.h"
#include "dsa/on_exit.h"

#include "isrdefs/isrdefs.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// The answer of a conversion: the bridge running out of memory is the call's
// out of memory, any other failure 10.
DsaResult bridge_answer(int status) {
    if (status == IsrDefs::MEMORY_ALLOCATION_ERROR || status == IsrDefs::MEMORY_ALLOCATION_PROBLEM)
        return DSAERR_OUT_OF_MEMORY;
    return status == IsrDefs::OK_STATUS ? 0 : DSAERR_INTERNAL_FAULT;
}

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Copies `from` over the file `to`, which keeps its place and mode. The
// buffer is had before the target is opened, so that running out of memory
// leaves the target as it was.
bool copy_over(const std::string& from, const char* to) {
    std::vector<char> block(65536);
    const std::unique_ptr<std::FILE, FileClose> in(std::fopen(from.c_str(), "rbe"));
    if (!in)
        return false;
    std::unique_ptr<std::FILE, FileClose> out(std::fopen(to, "wbe"));
    if (!out)
        return false;
    for (;;) {
        const size_t got = std::fread(block.data(), 1, block.size(), in.get());
        if (got > 0 && std::fwrite(block.data(), 1, got, out.get()) != got)
            return false;
        if (got < block.size())
            break;
    }
    return !std::ferror(in.get()) && std::fclose(out.release()) == 0;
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
    return fn ? bridge_answer(fn(source, source_kind, 6, target, target_kind, 6))
              : DsaResult(DSAERR_INTERNAL_FAULT);
}

DsaResult bridge_scale(const char* source, uint32_t source_kind, const char* target,
                       uint32_t target_kind, uint32_t x, uint32_t y, uint32_t third) {
    void* lib = bridge();
    if (!lib)
        return DSAERR_INTERNAL_FAULT;
    auto fn = reinterpret_cast<ScaleFn>(dlsym(lib, "OVConvertPageResolutionAndScale"));
    return fn ? bridge_answer(fn(source, source_kind, target, target_kind, x, y, third))
              : DsaResult(DSAERR_INTERNAL_FAULT);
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
            const std::string tmp = temp_name();
            if (tmp.empty())
                return DSAERR_FILE_FAULT;
            OnExit gone([&] { remove_file(tmp); }); // a throw leaves it too
            DsaResult rc = bridge_convert(path, from, tmp.c_str(), to);
            if (rc == 0 && !copy_over(tmp, path))
                rc = DSAERR_FILE_FAULT;
            return rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
