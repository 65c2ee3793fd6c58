// What the opens of every job kind share: the answer to running out of
// memory, and handing the opened job its data and calls.
#include "unitrelix/module.h"

#include "osglue/boundary.h"

namespace orvl::unitrelix {

uint16_t GuardedJobOpen(MfdJobRecord* job, MfdOpenJobFn open, const char* no_memory_line,
                        long bytes) {
    return osglue::guarded([&] { return open(job); },
                           [&] {
                               if (no_memory_line)
                                   LogPrintf(ModuleLog(), no_memory_line, bytes);
                               UnlockFunction(job);
                               job->module_data = nullptr;
                               return uint16_t(MFDERR_OUT_OF_MEMORY);
                           });
}

void StartJob(MfdJobRecord* job, void* data, const JobCalls& calls) {
    job->module_data = data;
    job->CloseJob = calls.close;
    job->SetParam = calls.set_param;
    job->GetParam = calls.get_param;
    job->StartPage = calls.start_page;
    job->EndPage = calls.end_page;
    job->TransferData = calls.transfer;
    job->QueryJobStatus = calls.query_status;
    job->AbortJob = calls.abort;
}

} // namespace orvl::unitrelix
