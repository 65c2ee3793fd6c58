// Test double of the engine's handle table for the job threads.
#include "job_objects.h"

#include "osglue/sysclock.h"

#include <chrono>
#include <vector>

namespace jobstest {

// Keeps a table of handle numbers, each bound to a session and an open store object, and lends
// those objects to job threads through two callbacks. A job passes the gate, takes op_mu_, and
// only then looks its handles up, so a close made while it waited is seen. Closing also takes
// op_mu_ before mu_, so an object is not closed in the middle of a store call. The callbacks
// capture `this`, so the table must outlive the jobs.
uint32_t JobObjects::add(uint32_t session, StoreHandle h) {
    std::lock_guard lk(mu_);
    handles_[++next_] = {session, h};
    return next_;
}

void JobObjects::close(uint32_t handle) {
    std::lock_guard op(op_mu_);
    std::lock_guard lk(mu_);
    auto it = handles_.find(handle);
    if (it == handles_.end())
        return;
    SM_OVObjCloseObject(nullptr, it->second.second);
    handles_.erase(it);
}

void JobObjects::close_all() {
    std::lock_guard op(op_mu_);
    std::lock_guard lk(mu_);
    for (auto& [h, e] : handles_)
        SM_OVObjCloseObject(nullptr, e.second);
    handles_.clear();
}

void JobObjects::close_gate() {
    std::lock_guard lk(mu_);
    gate_closed_ = true;
}

void JobObjects::open_gate() {
    std::lock_guard lk(mu_);
    gate_closed_ = false;
    cv_.notify_all();
}

bool JobObjects::wait_for_job_at_gate() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return waiting_ > 0; });
}

orvl::reqengine::jobs::JobObjectAccess JobObjects::access() {
    orvl::reqengine::jobs::JobObjectAccess a;
    a.is_store_object = [this](uint32_t session, uint32_t handle) {
        std::lock_guard lk(mu_);
        auto it = handles_.find(handle);
        return it != handles_.end() && it->second.first == session;
    };
    a.with_store_objects = [this](uint32_t session, std::span<const uint32_t> hs,
                                  const std::function<void(std::span<const StoreHandle>)>& op) {
        {
            std::unique_lock lk(mu_);
            // With the gate open the wait returns without releasing mu_, so wait_for_job_at_gate
            // sees the count only for a job that is really held.
            ++waiting_;
            cv_.notify_all();
            cv_.wait(lk, [&] { return !gate_closed_; });
            --waiting_;
        }
        std::lock_guard opl(op_mu_);
        std::vector<StoreHandle> stores;
        {
            std::lock_guard lk(mu_);
            for (uint32_t h : hs) {
                auto it = handles_.find(h);
                if (it == handles_.end() || it->second.first != session)
                    return false;
                stores.push_back(it->second.second);
            }
        }
        // Runs with mu_ released, so handles can still be added and checked during a store call.
        op(stores);
        return true;
    };
    return a;
}

} // namespace jobstest
