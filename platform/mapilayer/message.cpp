// The in-memory message, attachment and stream objects.
#include "mapilayer/message.h"

#include "mapilayer/guarded.h"
#include "mapilayer/props.h"
#include "mapilayer/tabledata.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace orvl::mapilayer {

namespace {

// Keeps messages, attachments and their streams in memory. Messages and attachments share a
// property bag whose state sits behind its own lock; a stream works on a copy of one value and
// writes it back on Commit. A new attachment belongs to its caller until its SaveChanges adds it
// to the message's list, and only then can it be opened by number or seen in the table. Attachment
// and recipient tables are built from copied rows, so later changes do not reach them. Where locks
// nest, the attachment list's or stream's lock is taken before the property lock.
bool is_text(ULONG type) {
    return type == PT_STRING8 || type == PT_UNICODE;
}

// The value of a row for a requested tag: same id, and the same type, or
// any type for PT_UNSPECIFIED, or either text type for a text.
const Prop* lookup(const Row& row, ULONG tag) {
    // The result points into the row, so the caller must hold the row's lock, or own the row, for
    // as long as it uses the pointer.
    for (const Prop& p : row) {
        if (PROP_ID(p.tag) != PROP_ID(tag) || p.is_error())
            continue;
        const ULONG want = PROP_TYPE(tag);
        // A text value is found under either text type, but a PT_BINARY request for the same id
        // skips it.
        if (want == PT_UNSPECIFIED || want == p.type() || (is_text(want) && is_text(p.type())))
            return &p;
    }
    return nullptr;
}

// Matches by id alone, so storing a PT_UNICODE value replaces a PT_STRING8 one with the same id
// and a row built this way holds one value per id.
void put(Row& row, Prop p) {
    for (Prop& q : row)
        if (PROP_ID(q.tag) == PROP_ID(p.tag)) {
            q = std::move(p);
            return;
        }
    row.push_back(std::move(p));
}

// The properties of one object, shared with the streams opened on them.
struct PropState {
    // Guards props. It is not recursive, so code already holding it must use put and lookup
    // directly, not set or props.
    std::mutex lock;
    Row props;
};

// One lock covers both bytes and position. Writes change only this private copy; the property they
// came from stays as it was until Commit.
class MemStream : public Counted<Stream> {
public:
    using CommitFn = std::function<void(const std::string&)>;
    MemStream(std::string data, CommitFn commit)
        : data_(std::move(data)), commit_(std::move(commit)) {}

    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<Stream*>(this), iid, {IID_IStream}, out);
    }
    SCODE Read(void* buffer, ULONG size, ULONG* read) override {
        std::lock_guard g(lock_);
        // Seek or a shrinking SetSize can leave the position past the end; the test keeps the
        // unsigned subtraction from wrapping. With 10 bytes and position 8, a read of 5 returns 2.
        // At the end the call still succeeds, with 0 bytes read.
        const uint64_t left = pos_ < data_.size() ? data_.size() - pos_ : 0;
        const ULONG n = static_cast<ULONG>(std::min<uint64_t>(left, size));
        if (n)
            std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        if (read)
            *read = n;
        return S_OK;
    }
    SCODE Write(const void* buffer, ULONG size, ULONG* written) override {
        return guarded([&] {
            std::lock_guard g(lock_);
            // Writing past the end fills the gap with zero bytes: 4 bytes held, position 6 and 2
            // written give 8, with bytes 4 and 5 zero. Growing comes first, so if it throws, data
            // and position are unchanged.
            if (data_.size() < pos_ + size)
                data_.resize(pos_ + size);
            if (size)
                std::memcpy(data_.data() + pos_, buffer, size);
            pos_ += size;
            if (written)
                *written = size;
            return S_OK;
        });
    }
    SCODE Seek(int64_t move, ULONG origin, uint64_t* position) override {
        std::lock_guard g(lock_);
        int64_t base = 0;
        if (origin == STREAM_SEEK_CUR)
            base = static_cast<int64_t>(pos_);
        else if (origin == STREAM_SEEK_END)
            base = static_cast<int64_t>(data_.size());
        else if (origin != STREAM_SEEK_SET)
            return MAPI_E_INVALID_PARAMETER;
        // A target before the start is refused and the position stays put, while one past the end
        // is allowed. With 10 bytes, moving -3 from the end gives 7.
        if (base + move < 0)
            return MAPI_E_INVALID_PARAMETER;
        pos_ = static_cast<uint64_t>(base + move);
        if (position)
            *position = pos_;
        return S_OK;
    }
    SCODE SetSize(uint64_t size) override {
        return guarded([&] {
            std::lock_guard g(lock_);
            // The position is not moved; after a cut below it, reads return 0 bytes until a Seek
            // goes back.
            data_.resize(size);
            return S_OK;
        });
    }
    SCODE CopyTo(Stream* dest, uint64_t size, uint64_t* read, uint64_t* written) override {
        if (!dest)
            return MAPI_E_INVALID_PARAMETER;
        uint64_t done_read = 0, done_written = 0;
        char buffer[65536];
        // Copies from the current position in pieces of up to 65536 bytes and ends early when the
        // source runs out: a size of 100000 takes reads of 65536 and 34464. Read drops the lock
        // before dest->Write runs, so this stream's lock is never held during a call into the
        // destination.
        while (done_read < size) {
            ULONG got = 0;
            Read(buffer, static_cast<ULONG>(std::min<uint64_t>(sizeof buffer, size - done_read)),
                 &got);
            if (got == 0)
                break;
            done_read += got;
            ULONG put_n = 0;
            // A failed write returns at once, leaving read and written unset although the source
            // position has already moved.
            if (SCODE s = dest->Write(buffer, got, &put_n); FAILED(s))
                return s;
            done_written += put_n;
        }
        if (read)
            *read = done_read;
        if (written)
            *written = done_written;
        return S_OK;
    }
    SCODE Commit(ULONG) override {
        return guarded([&] {
            std::lock_guard g(lock_);
            // Runs with the stream lock held, and the callback then takes the property lock. Code
            // holding a property lock must therefore not call into a stream. Without a callback,
            // Commit succeeds and stores nothing.
            if (commit_)
                commit_(data_);
            return S_OK;
        });
    }
    SCODE Revert() override { return S_OK; }
    SCODE Stat(STATSTG* stat, ULONG) override {
        if (!stat)
            return MAPI_E_INVALID_PARAMETER;
        std::lock_guard g(lock_);
        stat->cbSize = data_.size();
        return S_OK;
    }

private:
    std::mutex lock_;
    std::string data_;
    uint64_t pos_ = 0;
    CommitFn commit_;
};

// What messages and attachments share: a property bag with streams.
template <class I> class PropObject : public Counted<I> {
public:
    // The state is held through a shared_ptr so that a stream can refer to it weakly and notice
    // when the object is gone.
    explicit PropObject(const MemoryRoutines& m) : mem_(m), state_(std::make_shared<PropState>()) {}

    SCODE GetLastError(SCODE, ULONG, MAPIERROR** out) override {
        if (out)
            *out = nullptr;
        return MAPI_E_NO_SUPPORT;
    }
    SCODE GetProps(const SPropTagArray* tags, ULONG, ULONG* count, SPropValue** values) override {
        if (!count || !values)
            return MAPI_E_INVALID_PARAMETER;
        return guarded([&] { return get_props(tags, count, values); });
    }
    SCODE GetPropList(ULONG, SPropTagArray** tags) override {
        if (!tags)
            return MAPI_E_INVALID_PARAMETER;
        return guarded([&] {
            std::lock_guard g(state_->lock);
            std::vector<ULONG> list;
            for (const Prop& p : state_->props)
                if (!p.is_error())
                    list.push_back(p.tag);
            return make_tag_array(mem_, list, tags);
        });
    }
    // Every value is set or, when memory runs out, none.
    SCODE SetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems) override {
        if (problems)
            *problems = nullptr;
        if (count && !values)
            return MAPI_E_INVALID_PARAMETER;
        return guarded([&] {
            std::lock_guard g(state_->lock);
            // Edits go into a copy and swap in at the end, so an exception while converting a
            // value leaves the stored properties untouched.
            Row next = state_->props;
            for (ULONG i = 0; i < count; ++i) {
                const ULONG type = PROP_TYPE(values[i].ulPropTag);
                // Entries of these types are passed over, and the remaining values are still
                // stored.
                if (type == PT_ERROR || type == PT_OBJECT || type == PT_NULL ||
                    type == PT_UNSPECIFIED)
                    continue;
                put(next, Prop::from(values[i]));
            }
            state_->props.swap(next);
            return S_OK;
        });
    }
    SCODE DeleteProps(const SPropTagArray* tags, SPropProblemArray** problems) override {
        if (problems)
            *problems = nullptr;
        if (!tags)
            return MAPI_E_INVALID_PARAMETER;
        std::lock_guard g(state_->lock);
        for (ULONG i = 0; i < tags->cValues; ++i) {
            // Only the id counts, so a tag of another type deletes the value too; an id that is
            // not present is no error.
            const ULONG id = PROP_ID(tags->aulPropTag[i]);
            auto& r = state_->props;
            r.erase(std::remove_if(r.begin(), r.end(),
                                   [id](const Prop& p) { return PROP_ID(p.tag) == id; }),
                    r.end());
        }
        return S_OK;
    }

    // Returns a copy, so callers can search it without holding the lock.
    Row props() {
        std::lock_guard g(state_->lock);
        return state_->props;
    }
    void set(Prop p) {
        std::lock_guard g(state_->lock);
        put(state_->props, std::move(p));
    }

protected:
    SCODE get_props(const SPropTagArray* tags, ULONG* count, SPropValue** values) {
        // Held until the values are copied out, because lookup returns pointers into the shared
        // row.
        std::lock_guard g(state_->lock);
        std::vector<ULONG> wanted;
        if (tags)
            wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
        else
            for (const Prop& p : state_->props)
                if (!p.is_error())
                    wanted.push_back(p.tag);
        // An empty request still allocates one element, so the caller gets a block to free.
        auto* out = static_cast<SPropValue*>(
            mem_.alloc(sizeof(SPropValue) * (wanted.empty() ? 1 : wanted.size())));
        if (!out)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        // Frees the array and the values linked to it on an early return; hand_out ends that
        // ownership on success.
        HeldBlock hold(mem_, out);
        bool missing = false;
        for (size_t i = 0; i < wanted.size(); ++i) {
            const Prop* p = lookup(state_->props, wanted[i]);
            if (!p) {
                missing = true;
                // A missing property keeps its slot, so out[i] always answers wanted[i]. The id
                // stays, the type becomes PT_ERROR and the value holds the error code.
                out[i].ulPropTag = CHANGE_PROP_TYPE(wanted[i], PT_ERROR);
                out[i].Value.err = MAPI_E_NOT_FOUND;
                continue;
            }
            Prop v = *p;
            // Answers under the type asked for: text stored as PT_STRING8 and requested as
            // PT_UNICODE goes out with the PT_UNICODE tag. A PT_UNSPECIFIED request keeps the
            // stored tag.
            if (PROP_TYPE(wanted[i]) != PT_UNSPECIFIED)
                v.tag = wanted[i];
            if (SCODE s = v.to(mem_, out[i], out); FAILED(s))
                return s;
        }
        *count = static_cast<ULONG>(wanted.size());
        *values = static_cast<SPropValue*>(hold.hand_out());
        // The warning still comes with a full array; callers must check each tag for PT_ERROR.
        return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
    }
    // A stream on a text or binary property: empty with MAPI_CREATE, else
    // the value; with MAPI_MODIFY its Commit stores the bytes back.
    SCODE open_stream(ULONG tag, ULONG flags, Unknown** out) {
        const ULONG type = PROP_TYPE(tag);
        if (!is_text(type) && type != PT_BINARY)
            return MAPI_E_NO_SUPPORT;
        std::string initial;
        // With MAPI_CREATE the old value is not read, but it stays in the bag until the stream is
        // committed.
        if (!(flags & MAPI_CREATE)) {
            std::lock_guard g(state_->lock);
            const Prop* p = lookup(state_->props, tag);
            if (!p)
                return MAPI_E_NOT_FOUND;
            initial = p->bytes;
        }
        MemStream::CommitFn commit;
        if (flags & (MAPI_MODIFY | MAPI_CREATE)) {
            // A stream may outlive its object. The weak pointer avoids keeping the properties
            // alive for it, and a Commit after the object is gone changes nothing.
            std::weak_ptr<PropState> weak = state_;
            commit = [weak, tag](const std::string& bytes) {
                if (auto state = weak.lock()) {
                    std::lock_guard g(state->lock);
                    put(state->props, is_text(PROP_TYPE(tag)) ? Prop::text(tag, bytes)
                                                              : Prop::binary(tag, bytes));
                }
            };
        }
        *out = new MemStream(std::move(initial), std::move(commit));
        return S_OK;
    }

    MemoryRoutines mem_;
    std::shared_ptr<PropState> state_;
};

class MemAttach;

// The saved attachments of a message, shared with its open attachments.
struct AttachList {
    // Guards saved, and also the owning message's next_attach_ counter. The list holds strong
    // references while attachments point back weakly, so the two do not keep each other alive.
    std::mutex lock;
    std::vector<Ref<MemAttach>> saved;
};

// Three locks divide the state: the bag's lock for properties, the list's lock for attachments and
// recip_lock_ for recipients with their row id counter.
class MemMessage : public PropObject<Message> {
public:
    MemMessage(const MemoryRoutines& m, int depth)
        : PropObject(m), depth_(depth), attachments_(std::make_shared<AttachList>()) {}

    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<Message*>(this), iid,
                                {IID_IMessage, IID_IMAPIProp}, out);
    }
    SCODE SaveChanges(ULONG) override {
        // Counts attempts, so a save that the callback rejects is included. With no callback set,
        // saving simply succeeds.
        ++saves_;
        return guarded([&] { return on_save_ ? on_save_(this) : S_OK; });
    }
    SCODE OpenProperty(ULONG tag, const GUID& iid, ULONG, ULONG flags, Unknown** out) override {
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (!(iid == IID_IStream))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        return guarded([&] { return open_stream(tag, flags, out); });
    }
    SCODE GetAttachmentTable(ULONG flags, MAPITable** table) override;
    SCODE OpenAttach(ULONG number, const GUID* iid, ULONG flags, Attach** out) override;
    SCODE CreateAttach(const GUID* iid, ULONG flags, ULONG* number, Attach** out) override;
    SCODE DeleteAttach(ULONG number, ULONG, void*, ULONG) override;
    SCODE GetRecipientTable(ULONG flags, MAPITable** table) override;
    SCODE ModifyRecipients(ULONG flags, const ADRLIST* mods) override;
    SCODE attachment_table(MAPITable** table);
    SCODE SubmitMessage(ULONG) override { return S_OK; }
    SCODE SetReadFlag(ULONG flags) override {
        return guarded([&] {
            std::lock_guard g(state_->lock);
            const Prop* p = lookup(state_->props, PR_MESSAGE_FLAGS);
            // An absent property counts as 0. Reading and storing happen under one lock, so two
            // concurrent calls cannot lose each other's change.
            int64_t v = p ? p->num : 0;
            v = (flags & 0x4 /* CLEAR_READ_FLAG */) ? (v & ~int64_t(MSGFLAG_READ))
                                                    : (v | MSGFLAG_READ);
            put(state_->props, Prop::number(PR_MESSAGE_FLAGS, v));
            return S_OK;
        });
    }

    int depth() const { return depth_; }
    ULONG saves() const { return saves_; }
    void set_on_save(MessageSaveFn fn) { on_save_ = std::move(fn); }

private:
    // 0 for a top-level message, and one more for each level of embedding.
    int depth_;
    MessageSaveFn on_save_;
    // Atomic because saves can be counted and read without a lock.
    std::atomic<ULONG> saves_{0};
    std::shared_ptr<AttachList> attachments_;
    // Only moves forward, so the number of a deleted attachment is not given out again.
    ULONG next_attach_ = 0;
    std::mutex recip_lock_;
    std::vector<Row> recipients_;
    LONG next_rowid_ = 1;
};

// Starts outside its message's list and joins it on the first SaveChanges. It can hold one
// embedded message, created on demand.
class MemAttach : public PropObject<Attach> {
public:
    MemAttach(const MemoryRoutines& m, ULONG number, int depth, std::weak_ptr<AttachList> list)
        : PropObject(m), number_(number), depth_(depth), list_(std::move(list)) {
        set(Prop::number(PR_ATTACH_NUM, number));
    }

    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<Attach*>(this), iid,
                                {IID_IAttachment, IID_IMAPIProp}, out);
    }
    // Saving puts the attachment into its message's table.
    SCODE SaveChanges(ULONG) override {
        // Fails once the message and its list are gone, since there is nothing left to save into.
        auto list = list_.lock();
        if (!list)
            return MAPI_E_INVALID_OBJECT;
        return guarded([&] {
            std::lock_guard g(list->lock);
            // Saving again must not add a second entry for the same attachment.
            for (const auto& a : list->saved)
                if (a.get() == this)
                    return S_OK;
            list->saved.push_back(Ref<MemAttach>::share(this));
            return S_OK;
        });
    }
    SCODE OpenProperty(ULONG tag, const GUID& iid, ULONG, ULONG flags, Unknown** out) override {
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_OBJ) && iid == IID_IMessage)
            return guarded([&] {
                // Covers both test and creation, so two callers opening at once get the same
                // embedded message.
                std::lock_guard g(embed_lock_);
                if (!embedded_) {
                    // MAPI_CREATE matters only the first time; later opens return the existing
                    // message with or without it.
                    if (!(flags & MAPI_CREATE))
                        return MAPI_E_NOT_FOUND;
                    // An attachment of a message at depth kMaxMessageNesting cannot hold another
                    // message, which bounds how deep nesting goes.
                    if (depth_ + 1 > kMaxMessageNesting)
                        return MAPI_E_TOO_COMPLEX;
                    embedded_ = Ref<MemMessage>(new MemMessage(mem_, depth_ + 1));
                }
                // This reference is the caller's; embedded_ keeps its own.
                embedded_->AddRef();
                *out = static_cast<Message*>(embedded_.get());
                return S_OK;
            });
        if (!(iid == IID_IStream))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        return guarded([&] { return open_stream(tag, flags, out); });
    }

    ULONG number() const { return number_; }

private:
    ULONG number_;
    int depth_; // the depth of the message holding this attachment
    std::weak_ptr<AttachList> list_;
    std::mutex embed_lock_;
    Ref<MemMessage> embedded_;
};

// A table over a snapshot of rows, columns: the given ones first, then
// every other tag the rows hold.
SCODE snapshot_table(const MemoryRoutines& m, ULONG index_tag, std::vector<ULONG> first,
                     const std::vector<Row>& rows, MAPITable** out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    {
        std::vector<ULONG> columns = std::move(first);
        // Columns are told apart by id, so when rows hold one id under different types, the first
        // tag met names the column.
        for (const Row& r : rows)
            for (const Prop& p : r)
                if (std::none_of(columns.begin(), columns.end(),
                                 [&](ULONG t) { return PROP_ID(t) == PROP_ID(p.tag); }))
                    columns.push_back(p.tag);
        SPropTagArray* cols = nullptr;
        if (SCODE s = make_tag_array(m, columns, &cols); FAILED(s))
            return s;
        TableData* data = nullptr;
        SCODE s = CreateTable(IID_IMAPITableData, m, TBLTYPE_DYNAMIC, index_tag, cols, &data);
        // Released before the result is checked, so the failure path does not leak it.
        m.release(cols);
        if (FAILED(s))
            return s;
        // Drops this function's reference to the table data on every way out.
        Ref<TableData> hold(data);
        for (const Row& r : rows)
            data->modify_row(r);
        return data->HrGetView(nullptr, out);
    }
}

SCODE MemMessage::GetAttachmentTable(ULONG, MAPITable** table) {
    return guarded([&] { return attachment_table(table); });
}

SCODE MemMessage::attachment_table(MAPITable** table) {
    std::vector<Row> rows;
    {
        // Each a->props() call takes that attachment's property lock inside this one. The block
        // ends before the table is built, so the list is locked only while rows are gathered.
        std::lock_guard g(attachments_->lock);
        for (const auto& a : attachments_->saved) {
            Row all = a->props();
            Row r;
            // Taken from the object, not the bag, so the index column is right even if a caller
            // set or deleted PR_ATTACH_NUM.
            r.push_back(Prop::number(PR_ATTACH_NUM, a->number()));
            const Prop* pos = lookup(all, PR_RENDERING_POSITION);
            // An attachment with no rendering position is listed with 0xFFFFFFFF.
            r.push_back(Prop::number(PR_RENDERING_POSITION, pos ? pos->num : 0xFFFFFFFF));
            for (ULONG t : {PR_ATTACH_METHOD, PR_DISPLAY_NAME, PR_ATTACH_FILENAME,
                            PR_ATTACH_LONG_FILENAME, PR_ATTACH_EXTENSION})
                if (const Prop* p = lookup(all, t))
                    r.push_back(*p);
            rows.push_back(std::move(r));
        }
    }
    return snapshot_table(mem_, PR_ATTACH_NUM, {PR_ATTACH_NUM, PR_RENDERING_POSITION}, rows, table);
}

SCODE MemMessage::OpenAttach(ULONG number, const GUID* iid, ULONG, Attach** out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    // A null iid is accepted and means the attachment interface.
    if (iid && !(*iid == IID_IAttachment) && !(*iid == IID_IMAPIProp))
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    std::lock_guard g(attachments_->lock);
    for (const auto& a : attachments_->saved)
        if (a->number() == number) {
            // The caller owns this reference, so the attachment stays usable after DeleteAttach
            // takes it off the list.
            a->AddRef();
            *out = a.get();
            return S_OK;
        }
    return MAPI_E_NOT_FOUND;
}

SCODE MemMessage::CreateAttach(const GUID* iid, ULONG, ULONG* number, Attach** out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (iid && !(*iid == IID_IAttachment) && !(*iid == IID_IMAPIProp))
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    return guarded([&] {
        // The number is taken only once the attachment exists.
        std::lock_guard g(attachments_->lock);
        *out = new MemAttach(mem_, next_attach_, depth_, attachments_);
        if (number)
            *number = next_attach_;
        // After creating 0 and 1 and deleting 0, the next attachment gets 2.
        ++next_attach_;
        return S_OK;
    });
}

SCODE MemMessage::DeleteAttach(ULONG number, ULONG, void*, ULONG) {
    Ref<MemAttach> gone; // released outside the lock
    // Must be declared after gone: locals are destroyed in reverse order, so the lock is released
    // before the attachment's reference is dropped.
    std::lock_guard g(attachments_->lock);
    auto& v = attachments_->saved;
    for (auto it = v.begin(); it != v.end(); ++it)
        if ((*it)->number() == number) {
            gone = std::move(*it);
            v.erase(it);
            return S_OK;
        }
    return MAPI_E_NOT_FOUND;
}

SCODE MemMessage::GetRecipientTable(ULONG, MAPITable** table) {
    return guarded([&] {
        std::vector<Row> rows;
        {
            // Held just for the copy; the table is built without it.
            std::lock_guard g(recip_lock_);
            rows = recipients_;
        }
        return snapshot_table(mem_, PR_ROWID, {PR_ROWID}, rows, table);
    });
}

// The changed list is built on a copy: all changes or, when memory runs
// out, none.
SCODE MemMessage::ModifyRecipients(ULONG flags, const ADRLIST* mods) {
    if (!mods)
        return MAPI_E_INVALID_PARAMETER;
    return guarded([&] {
        std::lock_guard g(recip_lock_);
        std::vector<Row> next;
        // With flags 0 the list starts empty, so the given rows replace the old recipients. Row
        // ids still continue from the counter and do not restart.
        if (flags != 0)
            next = recipients_;
        LONG rowid = next_rowid_;
        for (ULONG i = 0; i < mods->cRows; ++i) {
            const ADRENTRY& e = mods->aRow[i];
            Row r = row_from_values(e.lpProps, e.cValues);
            const Prop* id = lookup(r, PR_ROWID);
            // Rows match by PR_ROWID, and a row without one matches nothing. id points into r, so
            // same must not be called once r has been moved or changed.
            auto same = [&](const Row& x) {
                const Prop* xid = lookup(x, PR_ROWID);
                return id && xid && xid->num == id->num;
            };
            if (flags & MODRECIP_REMOVE) {
                next.erase(std::remove_if(next.begin(), next.end(), same), next.end());
                continue;
            }
            if (flags & MODRECIP_MODIFY) {
                // A match is replaced in place and keeps its position and row id. With no match,
                // the row falls through and is added as new.
                auto it = std::find_if(next.begin(), next.end(), same);
                if (it != next.end()) {
                    *it = std::move(r);
                    continue;
                }
            }
            // Overwrites any row id the caller supplied. If the counter is 3, two added rows get 3
            // and 4 and the next call starts at 5.
            put(r, Prop::number(PR_ROWID, rowid++));
            next.push_back(std::move(r));
        }
        // List and counter are updated together only after all changes succeeded, so a failed call
        // uses up no row ids.
        recipients_.swap(next);
        next_rowid_ = rowid;
        return S_OK;
    });
}

} // namespace

// The stream has no commit callback, so its bytes live only as long as the stream itself.
SCODE CreateMemoryStream(std::string initial, Stream** out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    return guarded([&] {
        *out = new MemStream(std::move(initial), nullptr);
        return S_OK;
    });
}

SCODE CreateMemoryMessage(const MemoryRoutines& m, Message** out) {
    return CreateMemoryMessage(m, nullptr, out);
}

SCODE CreateMemoryMessage(const MemoryRoutines& m, MessageSaveFn on_save, Message** out) {
    // The routines are checked here because the message keeps a copy and uses it in later calls
    // without testing again.
    if (!out || !m.valid())
        return MAPI_E_INVALID_PARAMETER;
    return guarded([&] {
        auto* msg = new MemMessage(m, 0);
        msg->set_on_save(std::move(on_save));
        *out = msg;
        return S_OK;
    });
}

ULONG message_save_count(Message* message) {
    // Yields null for a null pointer or another Message implementation, and the count is then 0.
    auto* m = dynamic_cast<MemMessage*>(message);
    return m ? m->saves() : 0;
}

bool read_whole_stream(Stream* stream, std::string* out) {
    if (!stream || !out)
        return false;
    // Cleared before anything can fail, so old content never mixes with the new. After a read
    // error it may hold the part read so far.
    out->clear();
    // Reading starts at the beginning whatever the position was; the caller's earlier position is
    // not restored.
    if (FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr)))
        return false;
    return guarded(
        [&] {
            char buffer[65536];
            for (;;) {
                ULONG got = 0;
                if (FAILED(stream->Read(buffer, sizeof buffer, &got)))
                    return false;
                // Only a successful read of 0 bytes ends the loop, so short reads are simply
                // appended.
                if (got == 0)
                    return true;
                out->append(buffer, got);
            }
        },
        [] { return false; });
}

} // namespace orvl::mapilayer
