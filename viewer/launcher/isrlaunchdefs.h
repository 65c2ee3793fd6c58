// IsrLaunchDefs: the viewer kinds, launched document kinds, synch modes and
// viewer events of the launcher; IsrViewEventHandlingPolicy, the caller's
// handler of editor events.
#pragma once

#include <cstdint>

class IsrViewerLauncher;
class IsrViewDocLaunch;

class IsrLaunchDefs {
public:
    enum LAUNCHED_VIEWER_TYPE : int32_t {
        LVT_VIEWER = 0,
        LVT_CVP_DESIGNER = 1,
        LVT_PREVIEW = 2,
        LVT_BURN = 3,
        LVT_FAST_BURN = 4,
    };
    enum LAUNCHED_DOC_TYPE : int32_t {
        LDT_DOCUMENT = 0,
        LDT_FORM = 1,
        LDT_CVP = 2,
    };
    enum SYNCH_MODE : int32_t {
        SM_SYNCH = 0,
        SM_ASYNCH = 1,
    };
    enum VIEWER_EVENT : int32_t {
        VE_SAVE = 0,
        VE_SAVE_AS = 1,
        VE_SAVE_ALL = 2,
        VE_DATA_CHANGED = 3,
        VE_CLOSED = 5,
        VE_OPEN = 6,
        VE_NEW = 7,
        VE_IMPORT = 8,
        VE_EXPORT = 9,
        VE_SEND = 10,
        VE_ABOUT = 11,
    };
};

// Feature masks and open options the launcher composes.
namespace orvl::launcher {
inline constexpr int32_t kViewerMask = 0x7C692;
inline constexpr int32_t kNoColourBit = 0x2000;       // the system has no colour pages
inline constexpr int32_t kColourNoEditBit = 0x200000; // colour, without its bit 2
inline constexpr int32_t kDesignerBits = 0x60;
inline constexpr int32_t kPreviewBits = 0x1105;
inline constexpr int32_t kOpenWithTarget = 0x220;
inline constexpr int32_t kOpenWithoutTarget = 0x26B;
inline constexpr int32_t kOpenPreviewBits = 0x500;
inline constexpr int32_t kViewBackground = 0x141414;
inline constexpr int32_t kMarkClearFlag = 32;
inline constexpr int32_t kRestoreCommand = 9;
} // namespace orvl::launcher

class IsrViewEventHandlingPolicy {
public:
    IsrViewEventHandlingPolicy() = default;
    IsrViewEventHandlingPolicy(const IsrViewEventHandlingPolicy&) = delete;
    IsrViewEventHandlingPolicy& operator=(const IsrViewEventHandlingPolicy&) = delete;
    // Nonzero when the event was handled. doc is null for application events.
    virtual int OnViewerEvent(IsrViewerLauncher* launcher, IsrViewDocLaunch* doc,
                              IsrLaunchDefs::VIEWER_EVENT event) = 0;
    virtual ~IsrViewEventHandlingPolicy() = default;
};
