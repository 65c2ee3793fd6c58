// Feeds arbitrary device responses to the command layer and the transport:
// the first byte picks a command, the rest is a series of responses (u16
// little-endian length, then the bytes, status word first) that a scripted
// device gives to the command and to any sense request or repetition.
#include "cmdblocks/cmdblocks.h"

#include "osglue/sysclock.h"
#include "portapi/portapi.h"

// By path: fuzz targets have no test-support include folder.
#include "../../../tests/support/scripted_device.h"

#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::shared_ptr<orvltest::ScriptState> g_script;
RelixHandle* g_handle = nullptr;

void start() {
    // A private instance folder, and busy waits that take no real time.
    std::string base = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    std::string dir = base + "/relixfuzz.XXXXXX";
    if (mkdtemp(dir.data()))
        setenv("ORVL_HOME", dir.c_str(), 1);
    orvl::osglue::clock::set_scale(1e7);
    g_script = orvltest::install_scripted_device();
    if (RelixOpen(0, &g_handle) != RELIXERR_SUCCESS)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_handle)
        start();
    if (size < 1)
        return 0;
    {
        std::lock_guard lock(g_script->mutex);
        g_script->exchanges.clear();
        g_script->replies.clear();
        g_script->pending.clear();
        g_script->reading = false;
        size_t at = 1;
        while (at + 2 <= size && g_script->replies.size() < 16) {
            size_t n = size_t(data[at] | (data[at + 1] << 8));
            at += 2;
            n = std::min(n, size - at);
            g_script->replies.emplace_back(data + at, data + at + n);
            at += n;
        }
    }
    RelixHandle* h = g_handle;
    uint8_t buf[512];
    uint16_t ids[8];
    uint16_t a = 0, b = 0, c = 0, d = 0, e = 0;
    uint8_t x = 0, y = 0, z = 0, w = 0;
    uint32_t u = 0, v = 0;
    char t1[9], t2[17], t3[5];
    switch (data[0] % 24) {
    case 0:
        RelixGetActivityId(h, &a);
        break;
    case 1:
        RelixGetErrorInfo(h, 0x40, &x, &u, &y, &z);
        break;
    case 2:
        RelixGetFaxInfo(h, t1, t2, t3);
        break;
    case 3:
        RelixGetFaxInfoEx(h, buf);
        break;
    case 4:
        RelixGetFileInfo(h, 1, &x, &a, &y, &b, &c, &d, &z);
        break;
    case 5:
        RelixGetPageInfo(h, 1, 1, &a, &b, &c, &d, &e, &u);
        break;
    case 6:
        RelixGetPrinterStatus(h, &x, &y, ids, 8, &z, &w);
        break;
    case 7:
        RelixGetPrintInfo(h, &a, &x, &y, &z, &b, &c);
        break;
    case 8:
        RelixGetScannerStatus(h, &x, &y, &a, &z, &b);
        break;
    case 9:
        RelixInquireMemoryCondition(h, 0x60, 0x44, &u, &v, &x, 0, 1);
        break;
    case 10:
        RelixGetActivityIdList(h, 8, ids, &a, &x);
        break;
    case 11:
        RelixGetFileId(h, 0, 0, 8, ids, &a, &x);
        break;
    case 12: {
        std::vector<uint8_t> rec(416);
        RelixGetActivityInfo(h, 1, 1, rec.data(), &a, &x);
        break;
    }
    case 13:
        RelixQueueGet(h, 0x41, buf, 64, &a, &b, &x);
        break;
    case 14:
        RelixRequestImageData(h, 0x60, buf, 100, 1, &x, &a);
        break;
    case 15:
        RelixRequestSystemData(h, buf, 32, &a, &x);
        break;
    case 16:
        RelixHangup(h);
        break;
    case 17:
        RelixPrintFromHost(h, 1, 2, 3, 4);
        break;
    case 18:
        RelixSwitchCmdSet(h, 1);
        break;
    case 19:
        RelixQueueSet(h, 0x40, data, uint16_t(std::min<size_t>(size, 300)));
        break;
    case 20:
        RelixTransferSystemData(h, data, uint16_t(std::min<size_t>(size, 300)), 1);
        break;
    case 21:
        RelixGetDeviceId(h, reinterpret_cast<char*>(buf), sizeof buf);
        break;
    case 22:
        RelixGetReceiveInfo(h, &a, &x, &b, &y, &c);
        break;
    case 23: {
        RelixInterface info;
        RelixInterfaceInfo(h, &info);
        RelixGetSendInfo(h, 1, &a, &b);
        break;
    }
    }
    // The handle's sense arrays are indexed by unit; nothing else may change.
    if (h->device != 0)
        abort();
    return 0;
}
