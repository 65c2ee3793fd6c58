// Server events: registrations, the fetch of fired registrations and their
// delivery to windows of the message bus or to callbacks, the idle poll and
// the error notices.
#include "dsa/internal.h"
#include "dsa/on_exit.h"

#include "dsa/testhooks.h"

#include "msgbus/msgbus.h"

#include <algorithm>

namespace orvl::dsa {
namespace {

// Keeps a client's list of event registrations and error notices and turns server activity into
// window posts or callback calls. Ids of fired registrations are pulled from the server in
// batches, either when the connection signals events or when a poll finds it has been idle, and
// each id is matched to its registration and delivered. Error notices travel apart from this: a
// code raised in the client is posted straight to the windows that asked for it. The shared lists
// and fetch flags live in the process state and are worked on under one recursive lock.
constexpr uint16_t kFetchBatch = 10;
constexpr uint32_t kIdlePollMs = 5000;
// Counts fetch rounds, including one that ends at once because there is no connection.
uint32_t g_fetches = 0;

// Registrations, error notices and the fetch flags. Taken after the state
// lock (logout drops the registrations) and never before it.
std::recursive_mutex g_events_mu;
using EventsLock = std::unique_lock<std::recursive_mutex>;
// The mutex is recursive because registration callbacks run while it is held, and may themselves
// register, unregister or poll on the same thread.
EventsLock lock_events() {
    return EventsLock(g_events_mu);
}

using RegHandle = Handle<DsaEventRegistration>;

// Takes the pointer out of the list only; the handle behind it stays alive until the caller drops
// it.
void unlink_registration(DsaEventRegistration* r) {
    auto& regs = state().registrations;
    regs.erase(std::remove(regs.begin(), regs.end(), r), regs.end());
}

DsaEventRegistration* by_server_id(uint32_t id) {
    for (DsaEventRegistration* r : state().registrations)
        if (r->server_id == id)
            return r;
    return nullptr;
}

// Clears the failure mark before trying, so a registration whose window is gone is not retried;
// only a refused post sets the mark, and the next fetch tries that one again.
void post_registration(DsaEventRegistration* r) {
    r->flags &= uint16_t(~DSA_EVENT_POST_FAILED);
    if (!msgbus::is_window(r->window))
        return;
    // The receiver gets the registration's own address as the long argument, the same pointer the
    // registering call handed out.
    if (msgbus::post(r->window, r->message, r->message_word,
                     std::int64_t(reinterpret_cast<intptr_t>(r))) != msgbus::kOk)
        r->flags |= DSA_EVENT_POST_FAILED;
}

// Looks the id up afresh for each delivery, so an id whose registration an earlier callback of the
// same batch removed is skipped.
void deliver(uint32_t id) {
    DsaEventRegistration* r = by_server_id(id);
    if (!r)
        return;
    if (r->flags & DSA_EVENT_BY_MESSAGE)
        post_registration(r);
    else if (r->callback)
        r->callback(r->message_word, r);
}

// Fetches fired registrations and delivers them. A fetch asked for while one
// runs (from the events bit of the fetch's own reply, or from a callback)
// only sets the repeat flag.
void fetch_and_deliver() {
    ProcessState& s = state();
    if (s.fetch_busy) {
        s.fetch_repeat = true;
        return;
    }
    s.fetch_busy = true;
    // Earlier failed posts are retried before new ids are fetched. They are collected first and
    // checked against the live list again before use, so the loop does not depend on the list
    // staying unchanged while posting.
    std::vector<DsaEventRegistration*> failed;
    for (DsaEventRegistration* r : s.registrations)
        if (r->flags & DSA_EVENT_POST_FAILED)
            failed.push_back(r);
    for (DsaEventRegistration* r : failed)
        if (std::find(s.registrations.begin(), s.registrations.end(), r) != s.registrations.end())
            post_registration(r);
    for (;;) {
        // Cleared before the request, so a repeat flag seen after the deliveries was set during
        // this round.
        s.fetch_repeat = false;
        uint32_t ids[kFetchBatch] = {};
        uint16_t n = 0;
        ++g_fetches;
        if (!s.connection || ck(NW_OVObjEventFunc(s.connection, OBJ_EVENT_QUERY, kFetchBatch,
                                                  nullptr, &n, ids)) != OBJ_OK)
            break;
        // The second bound keeps the read inside the array should the reply count more ids than
        // were asked for.
        for (uint16_t i = 0; i < n && i < kFetchBatch; ++i)
            deliver(ids[i]);
        // A short batch means nothing is left, so a pending repeat is dropped: 4 ids end the loop.
        // With 10 ids, another round runs only if a repeat was asked for meanwhile; otherwise the
        // rest waits for the next signal or idle poll.
        if (n < kFetchBatch) {
            s.fetch_repeat = false;
            break;
        }
        if (!s.fetch_repeat)
            break;
    }
    s.fetch_busy = false;
}

// Each sign of traffic on the current connection restarts the idle period that poll_events_at
// measures.
void on_activity(OBJ_CONN_HANDLE c) {
    if (c == state().connection)
        state().last_traffic = GetTime();
}

// Ignores signals from a connection that is no longer the current one, or that come while there is
// no session.
void on_events(OBJ_CONN_HANDLE c) {
    EventsLock lock = lock_events();
    if (c == state().connection && state().session)
        fetch_and_deliver();
}

DsaResult register_event(uint32_t object_id, uint16_t kind, uint32_t object_class,
                         DsaEventRegistration** out, uint16_t flag, DsaWindow window,
                         uint32_t message, DsaEventProc callback) {
    EventsLock lock = lock_events();
    *out = nullptr;
    if (kind != DSA_EVENT_OBJECT && kind != DSA_EVENT_CHILDREN)
        return DSAERR_INVALID_PARAMETER;
    if (DsaResult rc = check_connection())
        return rc;
    RegHandle* h = make_handle<RegHandle>();
    if (!h)
        return DSAERR_OUT_OF_MEMORY;
    DsaEventRegistration* r = &h->pub;
    // The handle made above is dropped again when memory runs out.
    OnExit drop([&] { drop_handle(r); });
    // The insert can throw; from here on the list holds the registration, so the guard is
    // dismissed and the failure path below undoes both steps itself.
    state().registrations.insert(state().registrations.begin(), r);
    drop.dismiss();
    r->signature = DSA_SIG_EVENT;
    r->flags = flag;
    r->window = window;
    r->message = message;
    r->callback = callback;
    // The object class only narrows a children registration; for a single object it is sent as 0.
    OVObjEventKey key{kind, object_id, kind == DSA_EVENT_CHILDREN ? object_class : 0};
    uint16_t n = 0;
    uint32_t id = 0;
    uint16_t rc = ck(NW_OVObjEventFunc(conn(), OBJ_EVENT_REGISTER, 1, &key, &n, &id));
    // Success needs exactly one accepted key and a nonzero id; anything else removes the local
    // registration and leaves the caller's pointer null.
    if (rc != OBJ_OK || n != 1 || id == 0) {
        unlink_registration(r);
        drop_handle(r);
        return DSAERR_EVENT_FAULT;
    }
    r->server_id = id;
    *out = r;
    return 0;
}

} // namespace

uint16_t install_callbacks(OBJ_CONN_HANDLE c) {
    uint16_t rc = NW_OVObjSetActivityCallback(c, on_activity);
    if (rc == OBJ_OK)
        rc = NW_OVObjSetEventCallback(c, on_events);
    return rc;
}

void remove_callbacks(OBJ_CONN_HANDLE c) {
    if (!c)
        return;
    NW_OVObjSetActivityCallback(c, nullptr);
    NW_OVObjSetEventCallback(c, nullptr);
}

// The list is emptied by the swap before the server is told, so an event arriving during these
// calls finds no registration to deliver to. The server's answers are ignored and the handles go
// regardless.
void drop_all_registrations(bool tell_server) {
    EventsLock lock = lock_events();
    ProcessState& s = state();
    std::vector<DsaEventRegistration*> regs;
    regs.swap(s.registrations);
    for (DsaEventRegistration* r : regs) {
        if (tell_server && s.connection)
            ck(NW_OVObjEventFunc(s.connection, OBJ_EVENT_UNREGISTER, 1, &r->server_id, nullptr,
                                 nullptr));
        drop_handle(r);
    }
}

void drop_all_notices() {
    EventsLock lock = lock_events();
    state().notices.clear();
}

// Posts the code to each window registered for it and weeds out matching notices whose window is
// gone. After an erase the index stays put, since the next notice has moved into that slot.
void notify_error(uint16_t code) {
    EventsLock lock = lock_events();
    auto& notices = state().notices;
    for (size_t i = 0; i < notices.size();) {
        ErrorNotice& n = notices[i];
        if (n.code != code) {
            ++i;
            continue;
        }
        if (!msgbus::is_window(n.window)) {
            notices.erase(notices.begin() + long(i));
            continue;
        }
        msgbus::post(n.window, n.message, code, 0);
        ++i;
    }
}

namespace testhooks {

uint32_t fetch_count() {
    EventsLock lock = lock_events();
    return g_fetches;
}

DsaResult poll_events_at(uint32_t now) {
    EventsLock lock = lock_events();
    // Unsigned subtraction keeps the age right when the clock wraps: last traffic at 0xFFFFFC18
    // and now at 1000 gives 2000, still under 5000, so no fetch.
    if (uint32_t(now - state().last_traffic) < kIdlePollMs)
        return 0;
    if (DsaResult rc = check_connection())
        return rc;
    fetch_and_deliver();
    return 0;
}

} // namespace testhooks
} // namespace orvl::dsa

using namespace orvl::dsa;

extern "C" DsaResult DsaRegisterEventMsg(uint32_t object_id, uint16_t kind, uint32_t object_class,
                                         DsaEventRegistration** out, DsaWindow window,
                                         uint32_t message) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!out)
                return DSAERR_INVALID_PARAMETER;
            return register_event(object_id, kind, object_class, out, DSA_EVENT_BY_MESSAGE, window,
                                  message, nullptr);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaRegisterEventCallback(uint32_t object_id, uint16_t kind,
                                              uint32_t object_class, DsaEventRegistration** out,
                                              DsaEventProc callback) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!out || !callback)
                return DSAERR_INVALID_PARAMETER;
            return register_event(object_id, kind, object_class, out, DSA_EVENT_BY_CALLBACK, 0, 0,
                                  callback);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// The local registration is removed and its handle dropped even when the server cannot be told, so
// after DSAERR_EVENT_FAULT the pointer is just as dead as after success.
extern "C" DsaResult DsaUnregisterEvent(DsaEventRegistration* registration) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            EventsLock lock = lock_events();
            auto* h = find_handle<RegHandle>(registration, DSA_SIG_EVENT);
            if (!h)
                return DSAERR_INVALID_PARAMETER;
            DsaResult result = 0;
            if (check_connection() != 0 ||
                ck(NW_OVObjEventFunc(conn(), OBJ_EVENT_UNREGISTER, 1, &h->pub.server_id, nullptr,
                                     nullptr)) != OBJ_OK)
                result = DSAERR_EVENT_FAULT;
            unlink_registration(registration);
            drop_handle(registration);
            return result;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaPollEvents(void) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult { return testhooks::poll_events_at(GetTime()); },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaRegisterErrorNotification(DsaWindow window, uint16_t error_code,
                                                  uint16_t message) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            EventsLock lock = lock_events();
            // A window and code pair is held once; registering it again only replaces the message.
            for (ErrorNotice& n : state().notices) {
                if (n.window == window && n.code == error_code) {
                    n.message = message;
                    return 0;
                }
            }
            ErrorNotice n;
            n.window = window;
            n.code = error_code;
            n.message = message;
            state().notices.insert(state().notices.begin(), n);
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaUnRegisterErrorNotification(DsaWindow window, uint16_t error_code) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            EventsLock lock = lock_events();
            auto& notices = state().notices;
            for (size_t i = 0; i < notices.size();) {
                // Code 0 matches every notice of the window. For any other code the search stops
                // at the first hit, because a pair is never listed twice.
                if (notices[i].window == window &&
                    (error_code == 0 || notices[i].code == error_code)) {
                    notices.erase(notices.begin() + long(i));
                    if (error_code != 0)
                        break;
                } else {
                    ++i;
                }
            }
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
