// Incoming faxes: the documents of the user's In Box not yet delivered to
// this user become messages with one page-image attachment.
#include "mailtransport/objects.h"

#include "dsa/dsa.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace orvl::mailtransport {

namespace {

// The slot holds a 4-byte number kept per document and per user; 1 means delivered. delivered()
// reads it and StartMessage writes it, so slot, size and value must agree in both.
constexpr uint16_t kDeliveredSlot = 0x1001;
// StartMessage runs a document may fail before it goes to the queue's end.
constexpr int kFailuresBeforeRequeue = 3;

// A marker that cannot be read, or holds anything but 1, counts as not delivered: in doubt the
// document is queued, not dropped.
bool delivered(uint32_t doc, uint32_t user) {
    uint32_t v = 0;
    return DsaGetDocUserData(doc, user, kDeliveredSlot, 4, &v) == 0 && v == 1;
}

std::string field(const char* p, size_t width) {
    return std::string(p, strnlen(p, width));
}

// Takes the first text that is not empty: the sender's name, then the connection id, then the
// number. With only the number "5550100" present the result is "Fax No. 5550100"; with none of the
// three it is empty.
std::string sender_text(const DsaDocumentRecord& r) {
    const std::string name = field(r.sender_name, sizeof r.sender_name);
    if (!name.empty())
        return name;
    const std::string connection = field(r.connection_id, sizeof r.connection_id);
    if (!connection.empty())
        return connection;
    const std::string fax = field(r.fax_number, sizeof r.fax_number);
    return fax.empty() ? std::string() : "Fax No. " + fax;
}

} // namespace

// Only appends: ids already waiting keep their place, and none is removed here. Removal and
// reordering belong to StartMessage, under the same lock.
void FaxXPLogon::refill_queue() {
    std::lock_guard g(lock_);
    // end_login clears login_, so after a logoff the queue is no longer refilled.
    if (!inbox_ || !login_)
        return;
    DsaSet* set = nullptr;
    uint16_t count = 0;
    if (DsaEstablishSet(3, inbox_, 0, &set, &count) != 0 || !set)
        return;
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        if (DsaGetMember(set, i, &id) != 0 || !id)
            continue;
        // Poll runs again while documents still wait, and these have no marker yet. Without this
        // test each run would add them once more and they would be delivered repeatedly.
        if (std::find(queue_.begin(), queue_.end(), id) != queue_.end())
            continue;
        if (!delivered(id, user_id_))
            queue_.push_back(id);
    }
    DsaReleaseSet(set);
}

size_t FaxXPLogon::queued() {
    std::lock_guard g(lock_);
    return queue_.size();
}

// refill_queue and queued each take and drop lock_, so the spooler is notified without it held.
// The notice is repeated on each poll for as long as something waits, not just when a document is
// new.
SCODE FaxXPLogon::Poll(ULONG*) {
    refill_queue();
    if (queued() > 0)
        support_->SpoolerNotify(NOTIFY_NEWMAIL, nullptr);
    return S_OK;
}

// Delivers at most one document, the one at the queue's front. An answer of 1 means no message was
// made, for example because the queue was empty or the export failed.
SCODE FaxXPLogon::StartMessage(ULONG, Message* message, ULONG_PTR*) {
    if (!message)
        return MAPI_E_INVALID_PARAMETER;
    std::lock_guard g(lock_);
    stamp_yield();
    change_status(STATUS_INBOUND_ACTIVE, 0);
    publish_status();
    SCODE result = 1;
    std::string temp;
    // doc and temp live outside the guarded body because the cleanup after it needs them. doc
    // stays 0 until a document is picked, so an empty queue or a missing temporary file is not
    // counted as a document's failure.
    uint32_t doc = 0;
    const SCODE built = guarded([&]() -> SCODE {
        if (queue_.empty())
            return 1;
        temp = temp_file("rcv", "");
        if (temp.empty())
            return 1;
        doc = queue_.front();
        DsaDocumentRecord record{};
        if (DsaReadDocumentAttributes(doc, &record, nullptr) != 0)
            return 1;
        yield();
        if (DsaExportRawFile(doc, temp.c_str(), 1) != 0)
            return 1;

        ULONG number = 0;
        Ref<Attach> attach;
        if (SCODE s = message->CreateAttach(nullptr, MAPI_DEFERRED_ERRORS, &number, attach.out());
            s != S_OK)
            return s;
        Ref<Unknown> opened;
        if (SCODE s = attach->OpenProperty(PR_ATTACH_DATA_BIN, IID_IStream, 0,
                                           MAPI_CREATE | MAPI_MODIFY, opened.out());
            s != S_OK)
            return s;
        Ref<Stream> into;
        if (SCODE s = opened->QueryInterface(IID_IStream, reinterpret_cast<void**>(into.out()));
            s != S_OK)
            return s;
        Ref<Stream> file;
        if (SCODE s = OpenStreamOnFile(mem(), STGM_READ, temp.c_str(), nullptr, file.out());
            s != S_OK)
            return s;
        // The file's size is both the amount to copy and the measure of success afterwards.
        STATSTG st{};
        if (SCODE s = file->Stat(&st, 0); s != S_OK)
            return s;
        uint64_t got = 0, put = 0;
        if (SCODE s = file->CopyTo(into.get(), st.cbSize, &got, &put); s != S_OK)
            return s;
        // CopyTo can report success after a short copy. With a size of 40000 and only 32768
        // written, the run stops here, before anything is saved, rather than delivering a cut-off
        // image.
        if (got != st.cbSize || put != st.cbSize)
            return MAPI_E_DISK_ERROR;
        if (SCODE s = into->Commit(0); s != S_OK)
            return s;
        yield();

        // At most eight characters of the document's name are kept: "CONTRACT_7" becomes
        // "CONTRACT.tif".
        const std::string name = field(record.name, sizeof record.name).substr(0, 8) + ".tif";
        if (SCODE s = set_props(attach.get(), {Prop::text(PR_DISPLAY_NAME, name),
                                               Prop::text(PR_ATTACH_FILENAME, name),
                                               Prop::text(PR_ATTACH_LONG_FILENAME, name),
                                               Prop::number(PR_ATTACH_METHOD, ATTACH_BY_VALUE),
                                               Prop::text(PR_ATTACH_EXTENSION, ".tif")});
            FAILED(s))
            return s;
        // The attachment has to be saved before the message, or the message's own save would not
        // include it.
        if (SCODE s = attach->SaveChanges(0); s != S_OK)
            return s;
        yield();

        const std::string sender = sender_text(record);
        const std::string fax = field(record.fax_number, sizeof record.fax_number);
        Row props{Prop::text(PR_SENDER_NAME, sender), Prop::text(PR_SENDER_ADDRTYPE, kAddressType),
                  Prop::text(PR_SENDER_EMAIL_ADDRESS, fax)};
        ULONG size = 0;
        BYTE* entry = nullptr;
        // The entry id is optional: if it cannot be made, the message goes out with the sender's
        // name, type and address alone.
        if (support_->CreateOneOff(sender.c_str(), kAddressType, fax.c_str(), 0, &size, &entry) ==
                S_OK &&
            entry)
            props.push_back(
                Prop::binary(PR_SENDER_ENTRYID, std::string(reinterpret_cast<char*>(entry), size)));
        mem().release(entry);
        for (Prop p : {Prop::text(PR_SENT_REPRESENTING_NAME, sender),
                       Prop::text(PR_SENT_REPRESENTING_ADDRTYPE, kAddressType),
                       Prop::text(PR_SENT_REPRESENTING_EMAIL_ADDRESS, fax),
                       Prop::text(PR_RECEIVED_BY_NAME, "Orvella"),
                       Prop::text(PR_RECEIVED_BY_ADDRTYPE, kAddressType),
                       Prop::text(PR_RECEIVED_BY_EMAIL_ADDRESS, "Orvella"),
                       Prop::text(PR_RCVD_REPRESENTING_NAME, "Orvella"),
                       Prop::text(PR_RCVD_REPRESENTING_ADDRTYPE, kAddressType),
                       Prop::text(PR_RCVD_REPRESENTING_EMAIL_ADDRESS, "Orvella"),
                       Prop::number(PR_MESSAGE_DOWNLOAD_TIME,
                                    static_cast<uint32_t>(filetime_now() & 0xFFFFFFFF)),
                       Prop::text(PR_SUBJECT, "Fax")})
            props.push_back(std::move(p));
        if (SCODE s = set_props(message, props); FAILED(s))
            return s;
        const SCODE saved = message->SaveChanges(0);
        // The marker follows a save that worked: a failed save leaves the
        // document queued for the next run instead of losing it.
        if (FAILED(saved))
            return saved;
        const uint32_t one = 1;
        // A marker that fails to be written is only logged, because the message is already saved.
        // The document leaves the queue all the same, but a later refill_queue will still see it
        // as undelivered.
        if (DsaSetDocUserData(doc, user_id_, kDeliveredSlot, 4, &one) != 0)
            log_line("StartMessage: the delivered marker of document %u was not set", doc);
        queue_.pop_front();
        failures_.erase(doc);
        if (queue_.empty())
            change_status(0, STATUS_INBOUND_FLUSH);
        return saved;
    });
    result = built;
    // Covers the answer 1 as well as real errors. The front test leaves out a document whose save
    // gave a mere warning: it was already popped above and must not be counted.
    if (result != S_OK && doc && !queue_.empty() && queue_.front() == doc) {
        // A document failing again and again goes to the queue's end, so
        // that it does not block the others.
        if (++failures_[doc] >= kFailuresBeforeRequeue) {
            // The first two failures leave the document in front; the third moves it. A queue of
            // 7, 8, 9 with 7 failing becomes 8, 9, 7, and 7 starts again with a count of zero.
            failures_.erase(doc);
            queue_.pop_front();
            queue_.push_back(doc);
            log_line("StartMessage: document %u failed %d times, moved to the queue's end", doc,
                     kFailuresBeforeRequeue);
        }
    }
    // Reached after success and failure alike, so the exported copy does not outlive the call.
    if (!temp.empty())
        ::unlink(temp.c_str());
    // Error codes are not passed on: the inbound flush ends and the answer becomes 0. An answer of
    // 1 is not an error by FAILED and is returned as it is.
    if (FAILED(result)) {
        change_status(0, STATUS_INBOUND_FLUSH);
        result = 0;
    }
    change_status(0, STATUS_INBOUND_ACTIVE);
    publish_status();
    return result;
}

} // namespace orvl::mailtransport
