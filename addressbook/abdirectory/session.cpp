// Memory routines, support object and logon of the directory.
#include "abdirectory/session.h"

#include "abprovider/abprovider.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace orvl::abdirectory {

namespace {

// Blocks with the blocks linked to them, freed together.
struct Blocks {
    std::mutex lock;
    // roots maps a block from allocate() to the blocks linked to it, and owner maps a linked block
    // back to its root. Both are changed under lock and must stay in step.
    std::map<void*, std::vector<void*>> roots;
    std::map<void*, void*> owner;
};
Blocks& blocks() {
    static Blocks b;
    return b;
}

SCODE allocate(ULONG size, void** out) {
    // Size 0 still gets one byte, because malloc(0) may return null and would look like a lack of
    // memory.
    void* p = std::malloc(size ? size : 1);
    *out = p;
    if (!p)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    std::lock_guard g(blocks().lock);
    // The subscript creates an empty list, which registers p as a root; allocate_more() and
    // free_buffer() know a block by this entry.
    blocks().roots[p];
    return S_OK;
}

SCODE allocate_more(ULONG size, void* parent, void** out) {
    *out = nullptr;
    std::lock_guard g(blocks().lock);
    auto o = blocks().owner.find(parent);
    // A linked block may itself be given as parent. If B is linked to A and C is then asked for
    // with parent B, C is recorded under A, so the lists stay one level deep and freeing A frees
    // all three.
    void* root = o != blocks().owner.end() ? o->second : parent;
    auto r = blocks().roots.find(root);
    if (r == blocks().roots.end())
        return MAPI_E_INVALID_PARAMETER;
    void* p = std::malloc(size ? size : 1);
    if (!p)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    r->second.push_back(p);
    blocks().owner[p] = root;
    *out = p;
    return S_OK;
}

ULONG free_buffer(void* p) {
    std::lock_guard g(blocks().lock);
    // Only roots are freed here. A linked block, a null pointer or an unknown one is not in the
    // map and is left alone, so linked blocks live as long as their root.
    auto r = blocks().roots.find(p);
    if (r == blocks().roots.end())
        return 0;
    for (void* q : r->second) {
        blocks().owner.erase(q);
        std::free(q);
    }
    blocks().roots.erase(r);
    std::free(p);
    return 0;
}

// The support object a provider expects from MAPI at logon, cut down to a directory that just
// reads: some calls report success without doing anything, others say they are not supported.
class Support final : public Counted<MAPISupport> {
public:
    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<MAPISupport*>(this), iid, {}, out);
    }
    SCODE SetProviderUID(const GUID&, ULONG) override { return S_OK; }
    SCODE ModifyStatusRow(ULONG, const SPropValue*, ULONG) override { return S_OK; }
    SCODE OpenProfileSection(const GUID*, ULONG, ProfSect**) override { return MAPI_E_NO_SUPPORT; }
    SCODE Subscribe(const SBinary&, ULONG, ULONG, MAPIAdviseSink* sink, ULONG* c) override {
        std::lock_guard g(lock_);
        // The reference is held until Unsubscribe() or the destructor gives it back. Connection
        // numbers start at 1.
        sink->AddRef();
        sinks_[next_] = sink;
        *c = next_++;
        return S_OK;
    }
    SCODE Unsubscribe(ULONG c) override {
        MAPIAdviseSink* s = nullptr;
        {
            std::lock_guard g(lock_);
            auto it = sinks_.find(c);
            if (it == sinks_.end())
                return MAPI_E_NOT_FOUND;
            s = it->second;
            sinks_.erase(it);
        }
        // Released after the lock is given up, since the release may destroy the sink, and code
        // run by that could call back into this object and block on lock_.
        s->Release();
        return S_OK;
    }
    SCODE Notify(const SBinary&, ULONG, NOTIFICATION*, ULONG*) override {
        return S_OK; // the directory writes nothing
    }
    SCODE Address(ULONG, ADRPARM*, ADRLIST**) override { return MAPI_E_NO_SUPPORT; }
    SCODE DoCopyTo(const GUID&, Unknown*, const SPropTagArray*, Unknown*, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE DoCopyProps(const GUID&, Unknown*, const SPropTagArray*, Unknown*, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }

private:
    ~Support() override {
        // Gives back the sinks that were not unsubscribed.
        for (auto& [c, s] : sinks_)
            s->Release();
    }
    std::mutex lock_;
    std::map<ULONG, MAPIAdviseSink*> sinks_;
    ULONG next_ = 1;
};

} // namespace

MemoryRoutines directory_memory() {
    // All copies work on the same process-wide Blocks, so rows the provider allocated can be freed
    // through another copy, as Rows in directory.cpp does.
    return MemoryRoutines{&allocate, &allocate_more, &free_buffer};
}

SCODE open_session(Ref<ABProvider>& provider, Ref<ABLogon>& logon) {
    ULONG version = 0;
    // These must be the same routines as in directory_memory(), because free_buffer() ignores
    // blocks that its own allocator did not register.
    if (SCODE s = ABProviderInit(nullptr, nullptr, &allocate, &allocate_more, &free_buffer, 0,
                                 orvl::abprovider::kProviderVersion, &version, provider.out());
        FAILED(s))
        return s;
    Ref<Support> support(new Support);
    ULONG errors = 0;
    // AB_NO_DIALOG makes a logon that would need to ask the user fail instead. The provider's own
    // error code is not passed on; the caller gets one general failure.
    if (provider->Logon(support.get(), 0, "", orvl::abprovider::AB_NO_DIALOG, &errors,
                        logon.out()) != S_OK)
        return MAPI_E_FAILONEPROVIDER;
    return S_OK;
}

} // namespace orvl::abdirectory
