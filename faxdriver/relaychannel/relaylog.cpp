// The relay log: lines to the system services' log (bound by name) and to
// the debugger output; the prompt hook and the tick source.
#include "channelobj.h"

#include "keystore/keystore.h"
#include "localsock/debugout.h"
#include "osglue/ovtime.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace orvl::relaychannel {
namespace {

using LogOpenFn = intptr_t (*)(const char*);
using LogPrintfFn = int16_t (*)(intptr_t, const char*, ...);
using LogCloseFn = int (*)(intptr_t);

// A non-zero handle means the library is loaded and the three entry points are set, so code that
// finds a handle calls them unchecked.
struct LogState {
    bool on = false;
    void* library = nullptr;
    intptr_t handle = 0;
    LogOpenFn open = nullptr;
    LogPrintfFn printf = nullptr;
    LogCloseFn close = nullptr;
};

// Guards g_log, g_prompt and g_tick. It is not recursive, so the hook and the tick source are
// copied under it and called after it is released; otherwise one that logs or installs a new hook
// would deadlock.
std::mutex g_mutex;
LogState g_log;
PromptHook g_prompt;
std::function<uint32_t()> g_tick;

// The caller holds g_mutex. The function pointers go together with the library they point into,
// and `on` goes back to false, so the next FxDbgOpen has to find the setting again.
void switch_off() {
    if (g_log.library)
        dlclose(g_log.library);
    g_log = LogState{};
}

// libosglue.so from the folder this library was loaded from.
void* load_osglue() {
    // dladdr on this function's own address gives the path of the library holding it:
    // /opt/a/lib/x.so leads to /opt/a/lib/libosglue.so. A path without a slash has no folder to
    // take and ends in null.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&load_osglue), &info) || !info.dli_fname)
        return nullptr;
    std::string lib = info.dli_fname;
    const auto slash = lib.rfind('/');
    if (slash == std::string::npos)
        return nullptr;
    return dlopen((lib.substr(0, slash) + "/libosglue.so").c_str(), RTLD_NOW | RTLD_LOCAL);
}

} // namespace

void set_prompt_hook(PromptHook hook) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_prompt = std::move(hook);
}

void set_tick_source(std::function<uint32_t()> source) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_tick = std::move(source);
}

namespace detail {

uint32_t tick() {
    std::function<uint32_t()> source;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        source = g_tick;
    }
    return source ? source() : GetTime();
}

void LogLine(const std::string& message, bool with_error) {
    std::string line;
    // Both branches keep the line within 120 bytes: 120 of the message, or 60 of it and 60 of the
    // error text. errno is saved before the string work, which could change it.
    if (with_error) {
        const int err = errno;
        line = message.substr(0, 60) + std::string(strerror(err)).substr(0, 60);
    } else {
        line = message.substr(0, 120);
    }
    FxDbgOutputStg(line.c_str());
}

// LogLine runs with g_mutex free, since FxDbgOutputStg locks it again. With no hook set the text
// is still logged.
void prompt(const std::string& text) {
    PromptHook hook;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        hook = g_prompt;
    }
    if (hook)
        hook(text);
    LogLine(text);
}

} // namespace detail
} // namespace orvl::relaychannel

using namespace orvl::relaychannel;

extern "C" {

intptr_t FxDbgOpen(const char* module) {
    // Logging is asked for by a number of exactly 0; a missing value, another type or a 1 does not
    // turn it on.
    orvl::keystore::Value v;
    const bool wanted = orvl::keystore::get_value(orvl::keystore::Part::Machine, "SOFTWARE\\Vantor",
                                                  "LogFxInfo", &v) == orvl::keystore::Status::Ok &&
                        v.type == orvl::keystore::Type::Number && v.number == 0;
    std::lock_guard<std::mutex> guard(g_mutex);
    if (wanted)
        g_log.on = true;
    if (!g_log.on || !module)
        return 0;
    // An open log is shared: a second call gets the same handle, and its module name is not used.
    if (g_log.handle)
        return g_log.handle;
    g_log.library = load_osglue();
    if (g_log.library) {
        g_log.open = reinterpret_cast<LogOpenFn>(dlsym(g_log.library, "LogOpen"));
        g_log.printf = reinterpret_cast<LogPrintfFn>(dlsym(g_log.library, "LogPrintf"));
        g_log.close = reinterpret_cast<LogCloseFn>(dlsym(g_log.library, "LogClose"));
    }
    if (g_log.open && g_log.printf && g_log.close)
        g_log.handle = g_log.open(module);
    if (!g_log.handle) {
        switch_off();
        return 0;
    }
    return g_log.handle;
}

void FxDbgOutputStg(const char* text) {
    if (!text)
        return;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        if (g_log.handle)
            g_log.printf(g_log.handle, "%s", text); // outside text is never the format
    }
    NetDebugOutput("%s\n", text);
}

int FxDbgClose(void) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_log.handle)
        return 0;
    // LogClose lives in the library, so it must return before switch_off unloads it.
    int rc = g_log.close(g_log.handle);
    switch_off();
    return rc;
}

void FxRDbgPrint(const char* format, ...) {
    char text[128];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    // vsnprintf cuts the text at 127 characters, and the prefix comes on top, up to 131 in all.
    FxDbgOutputStg(("FxUI" + std::string(text)).c_str());
}

void FxSimRDbgPrint(const char* format, ...) {
    char text[128];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    FxDbgOutputStg(text);
}

} // extern "C"
