// Job handles: small numbers that map to job records, so that a stale or
// foreign handle is recognised instead of followed.
#include "spoolbridge/job.h"

#include <map>

namespace orvl::spoolbridge {
namespace {

std::mutex gTableMutex;
std::map<OVJOB, std::shared_ptr<Job>> gJobs;
OVJOB gNext = 0x100;

} // namespace

OVJOB AddJob(std::shared_ptr<Job> job) {
    std::lock_guard<std::mutex> lock(gTableMutex);
    OVJOB h = gNext++;
    if (gNext == 0)
        gNext = 0x100;
    job->handle = h;
    gJobs[h] = std::move(job);
    return h;
}

std::shared_ptr<Job> FindJob(OVJOB handle) {
    std::lock_guard<std::mutex> lock(gTableMutex);
    auto it = gJobs.find(handle);
    return it == gJobs.end() ? nullptr : it->second;
}

void RemoveJob(OVJOB handle) {
    std::lock_guard<std::mutex> lock(gTableMutex);
    gJobs.erase(handle);
}

} // namespace orvl::spoolbridge
