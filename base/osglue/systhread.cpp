// Thread creation and sleeping.
#include "osglue/systhread.h"

#include <pthread.h>

#include <new>

#include "osglue/sysclock.h"
#include "sysobjects.h"

using namespace orvl::sys;

namespace {

struct Start {
    SysThreadProc fn;
    void* arg;
    std::shared_ptr<Thread> self;
};

// pthreads wants void* (*)(void*); the start function's result is the exit
// code, which nothing on Linux reads.
void* trampoline(void* p) {
    Start* s = static_cast<Start*>(p);
    SysThreadProc fn = s->fn;
    void* arg = s->arg;
    set_current_thread_object(std::move(s->self)); // signalled when the thread ends
    delete s;
    fn(arg);
    return nullptr;
}

} // namespace

extern "C" {

SysThread ThreadCreate(SysThreadProc start, void* arg) {
    if (!start)
        return nullptr;
    std::shared_ptr<Thread> obj(new (std::nothrow) Thread);
    if (!obj)
        return nullptr;
    SysHandle h = add(obj);
    if (!h)
        return nullptr;
    Start* s = new (std::nothrow) Start{start, arg, obj};
    if (!s) {
        remove(h);
        return nullptr;
    }
    pthread_attr_t attr;
    pthread_t tid;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        rc = pthread_create(&tid, &attr, trampoline, s);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        delete s;
        remove(h);
        return nullptr;
    }
    return h;
}

SysThread ThreadCreateEx(SysThreadProc start, void* arg) {
    return ThreadCreate(start, arg);
}

SysResult ThreadRelinquish(int milliseconds) {
    orvl::clock::sleep_ms(milliseconds);
    return SYS_OK;
}

SysResult ThreadDestroy(SysHandle handle) {
    return SemDestroy(handle);
}

} // extern "C"
