// The shared memory behind ConnectionInfo, and how a process joins and
// leaves it.
//
// Who uses the record is told by fcntl locks on run/conninfo.lock: every user
// holds a read lock on byte 0 for as long as it lives (the kernel drops it
// when the process ends, however it ends); joining and leaving are serialised
// by a write lock on byte 1. A process that joins and can take a write lock
// on byte 0 is alone, so it clears the record. The last one to leave removes
// the shared memory object.
#pragma once

#include "osglue/boundary.h"

#include <pthread.h>
#include <stdint.h>

namespace orvl::crossproc {

struct SharedRecord {
    uint32_t magic;
    uint32_t size;
    pthread_mutex_t lock; // process-shared, robust
    int32_t login_in_progress;
    int32_t logged_in;
    char server_name[64];
    char user_name[64];
};

// Runs fn on the record with its lock held. False when the record can not be
// reached or locked.
template <class Fn> bool with_record(Fn fn);

// Joins (or rejoins, after a fork or a change of instance) and returns the
// record; null on failure. Called with the process lock held.
SharedRecord* attach_locked();
bool lock_record(SharedRecord* r);
void unlock_record(SharedRecord* r);
void process_lock();
void process_unlock();

template <class Fn> bool with_record(Fn fn) {
    // Joining builds names: when memory runs out the process lock is given
    // back all the same and the call fails.
    struct Held {
        Held() { process_lock(); }
        ~Held() { process_unlock(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
    } held;
    return orvl::osglue::guarded(
        [&] {
            SharedRecord* r = attach_locked();
            const bool ok = r && lock_record(r);
            if (ok) {
                fn(*r);
                unlock_record(r);
            }
            return ok;
        },
        [] { return false; });
}

} // namespace orvl::crossproc
