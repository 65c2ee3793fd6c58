// Thread creation and sleeping.
#include "osglue/systhread.h"

#include <pthread.h>

#include <memory>

#include "osglue/boundary.h"
#include "osglue/sysclock.h"
#include "sysobjects.h"

using namespace orvl::osglue::sys;

namespace {

struct Start {
    SysThreadProc fn;
    void* arg;
    std::shared_ptr<Thread> self;
};

// pthreads wants void* (*)(void*); the start function's result is the exit
// code, which nothing on Linux reads.
void* trampoline(void* p) {
    std::unique_ptr<Start> s(static_cast<Start*>(p));
    SysThreadProc fn = s->fn;
    void* arg = s->arg;
    set_current_thread_object(std::move(s->self)); // signalled when the thread ends
    s.reset();
    fn(arg);
    return nullptr;
}

// A started thread running start(arg), or null when it could not start.
SysThread create_thread(SysThreadProc start, void* arg) {
    auto obj = std::make_shared<Thread>();
    auto s = std::make_unique<Start>(Start{start, arg, obj});
    SysHandle h = add(std::move(obj));
    if (!h)
        return nullptr;
    pthread_attr_t attr;
    pthread_t tid;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        rc = pthread_create(&tid, &attr, trampoline, s.get());
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        remove(h);
        return nullptr;
    }
    s.release(); // the new thread frees it
    return h;
}

} // namespace

extern "C" {

SysThread ThreadCreate(SysThreadProc start, void* arg) {
    if (!start)
        return nullptr;
    return orvl::osglue::guarded([&] { return create_thread(start, arg); },
                                 [] { return SysThread(nullptr); });
}

SysThread ThreadCreateEx(SysThreadProc start, void* arg) {
    return ThreadCreate(start, arg);
}

SysResult ThreadRelinquish(int milliseconds) {
    orvl::osglue::clock::sleep_ms(milliseconds);
    return SYS_OK;
}

SysResult ThreadDestroy(SysHandle handle) {
    return SemDestroy(handle);
}

} // extern "C"
