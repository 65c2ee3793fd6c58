// Kinds and states of the indexing server's background jobs.
#pragma once

#include <cstdint>

class AutoindexCommon {
public:
    enum BKGR_JOB_TYPE : int32_t {
        JOB_AUTOINDEX = 0, // automatic indexing of one document
        JOB_SEARCH = 1,
    };
    enum BKKGROUND_JOB_STATE : int32_t {
        JOB_UNKNOWN = 0, // what a failed status request reports
        JOB_QUEUED = 1,  // no thread yet
        JOB_RUNNING = 2,
        JOB_SEARCH_DONE = 3, // hit list waiting to be fetched
        JOB_FINISHED = 4,
        JOB_FAILED = 5,
    };
};
