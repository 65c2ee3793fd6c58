// One job as the executor runs it, and the handlers of the job kinds.
#pragma once

#include "jobrunner/executor.h"

#include "corekit/zcbuffer.h"

#include <functional>

namespace orvl::jobrunner {

struct MasterJob {
    OBJ_CONN_HANDLE conn = nullptr;
    ObjectHandle job = 0; // 0 for a job without a server job
    ObjectHandle device_object = 0;
    uint32_t kind = 0;
    uint32_t kind_parameter = 0;
    MfdDeviceRecord* device = nullptr;
    MfdJobRecord* mfd_job = nullptr;
    uint64_t last_abort_check = 0;
    bool checked = false;
};

// true when the job's 1028 is set (read at most once per 2000 ms).
bool abort_check(MasterJob& m);
// Runs the kind's handler; the job's result code.
uint16_t run_handler(MasterJob& m);
// Device settings, date and speed dials of the device object to the device.
uint16_t CopyParamsToDevice(MasterJob& m);
// The page pump on its own: reads the page of the job's open data context
// from the server into a ring of ring_size bytes, which `consumer` (in a
// job, the device module's transfer routine) empties. 0 or a job code.
uint16_t PumpPageThroughRing(OBJ_CONN_HANDLE conn, ObjectHandle job, uint32_t ring_size,
                             const std::function<uint16_t(ZCBuffer*)>& consumer);
// The server's user names to the device, sorted ignoring case.
uint16_t SendUserList(MasterJob& m);

} // namespace orvl::jobrunner
