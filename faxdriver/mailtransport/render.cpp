// Rendering one file to a fax page-image file through the fax redirector:
// a rendering request on the relay channel, then a wait on the reply slot.
#include "mailtransport/render.h"

#include "mailtransport/objects.h"

#include "osglue/sysclock.h"
#include "relaychannel/relaychannel.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

namespace orvl::mailtransport {

namespace rc = orvl::relaychannel;

// Sends one source file to the fax redirector over a relay channel and waits for the name of the
// resulting image. The steps depend on each other: the request is built and written, the wait ends
// on data, time-out or loss of the redirector, and only arrived data is read for a name. Once the
// channel is open, all these outcomes lead to the same shutdown at the end.
bool RenderThroughRelay(FaxXPLogon* logon, const std::string& source, std::string* image,
                        bool* refused) {
    image->clear();
    if (refused)
        *refused = false;
    if (source.empty())
        return false;
    // Without a redirector nobody would answer: fail now, not after the
    // channel's time-out.
    if (!rc::redirector_running()) {
        log_line("render: no fax redirector runs");
        return false;
    }
    IPC_OBJ* channel = FxDsEstablish(FXDS_CLIENT | FXDS_NOTIFY, rc::kRedirectorSlot);
    if (!channel)
        return false;
    bool rendered = false;
    FxBlock block{};
    if (FxSetupDocToRasterize(channel, source.c_str(), &block) == 1 &&
        FxDsWrite(channel, block.size, block.data) == 1) {
        const uint64_t end = osglue::clock::now_ms() + rc::kSlotTimeoutMs;
        bool ready = false;
        // Data is looked for before the time-out and the redirector are checked, so an answer that
        // has already arrived is still taken in the last round.
        while (!(ready = FxIsDataToBeRead(channel) == 1)) {
            if (logon)
                logon->yield();
            if (!rc::redirector_running() || osglue::clock::now_ms() >= end)
                break;
            const int fd = rc::readiness_fd(channel);
            if (fd >= 0) {
                pollfd p{fd, POLLIN, 0};
                // The wait is at least one millisecond: a slice rounded down to zero would make
                // poll return at once and turn the loop into a busy one.
                const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(
                    osglue::clock::real_duration(200));
                ::poll(&p, 1, std::max(1, static_cast<int>(slice.count())));
            } else {
                osglue::clock::sleep_ms(200);
            }
        }
        if (ready && FxDsRead(channel) == 1) {
            if (FxIsImgNameAvailable(channel) == 1)
                if (const char* name = FxDocGetField(channel, 1, 1); name && *name) {
                    *image = name;
                    rendered = true;
                }
            // An answer that was read but names no image counts as a refusal; a time-out never
            // gets here and leaves the flag false.
            if (!rendered && refused)
                *refused = true;
        }
        if (!ready)
            log_line("render: no answer from the fax redirector for %s", source.c_str());
    }
    FxDsShut(channel);
    return rendered;
}

} // namespace orvl::mailtransport
