// COutqueueApp: the fax manager's start-up: one copy per instance, splash,
// login, the user's record, the frame and its server registrations.
#pragma once

#include "outqueue/mainframe.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"

#include <memory>

class QLockFile;

namespace orvl::outqueue {

class COutqueueApp {
public:
    explicit COutqueueApp(FrameServices services);
    ~COutqueueApp();
    COutqueueApp(const COutqueueApp&) = delete;
    COutqueueApp& operator=(const COutqueueApp&) = delete;

    // True when the frame runs; false when the program ends at once (a copy
    // already runs, or a start-up step failed).
    bool InitInstance();

    CMainFrame* frame() const { return frame_.get(); }
    // Name of the lock file in the instance's run folder.
    static std::string LockFileName();

    std::uint32_t m_userId = 0;
    DsaUserRecord m_user{};
    std::uint32_t m_outbox = 0;

private:
    bool fail_start(int message, bool with_terminating);

    FrameServices services_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<CMainFrame> frame_;
    NuLoginHandle* login_ = nullptr;
};

} // namespace orvl::outqueue
