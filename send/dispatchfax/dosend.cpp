// YSDoSend: groups expanded, recipients split into a colour and a
// black-and-white batch, each batch converted once and sent per recipient.
#include "internal.h"

#include "corekit/intlist.h"
#include "osglue/boundary.h"
#include "osglue/sysmem.h"
#include "pageops/pageops.h"
#include "widgetkit/widgetkit.h"

#include <QApplication>
#include <QDialog>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

namespace orvl::dispatchfax {

namespace {

constexpr std::uint32_t kGroupClass = 0x0B;

std::uint32_t object_class(std::uint32_t id) {
    return id >> 24;
}

bool has_gui() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// Runs `fn` on the GUI thread; a caller on another thread waits for it.
void on_gui_thread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread())
        fn();
    else
        QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

// A wait message while the send runs (only where a window can be shown).
// The window belongs to the GUI thread, also when the send runs on another.
class WaitMessage {
public:
    explicit WaitMessage(bool on) {
        if (on && has_gui())
            on_gui_thread(
                [this] { dialog_ = UIBeginWaitMessage("Processing the fax, please wait. "); });
    }
    ~WaitMessage() {
        if (dialog_)
            on_gui_thread([this] { UIEndWaitMessage(dialog_); });
    }

private:
    QDialog* dialog_ = nullptr;
};

bool present(SendInfo* info, std::uint32_t id) {
    for (SendRecipient* r = info->recipients; r; r = r->next)
        if (r->object_id == id)
            return true;
    return false;
}

std::uint16_t FlattenRecipients(SendInfo* info) {
    // The walk also reaches the items appended on the way; an id already in
    // the list is not appended again, so a group cycle ends.
    for (SendRecipient* r = info->recipients; r; r = r->next) {
        if (r->kind != 1)
            continue;
        std::uint32_t count = 0;
        if (DsaGetGroupMemberCount(r->object_id, &count) != 0)
            return YSERR_GROUP;
        std::vector<std::uint32_t> members(std::max<std::uint32_t>(count, 1));
        DsaNameRecord name{};
        std::uint32_t got = 0;
        if (DsaReadGroup(r->object_id, &name, nullptr, count, members.data(), &got) != 0)
            return YSERR_GROUP;
        members.resize(std::min(got, count));
        for (std::uint32_t id : members) {
            if (id == 0 || present(info, id))
                continue;
            DsaContactRecord contact{};
            std::uint16_t kind = 1;
            if (object_class(id) == kGroupClass) {
                DsaNameRecord g{};
                std::uint32_t none = 0;
                if (DsaReadGroup(id, &g, nullptr, 0, nullptr, &none) != 0)
                    return YSERR_GROUP;
                std::memcpy(&contact, &g, sizeof g);
            } else {
                kind = 0;
                if (DsaReadContact(id, &contact, nullptr) != 0)
                    return YSERR_GROUP;
            }
            if (!AddRecipient(info, kind, id, &contact))
                return YSERR_NO_MEMORY;
        }
    }
    // Groups go; of the same contact picked twice the last stays.
    for (SendRecipient* r = info->recipients; r;) {
        SendRecipient* next = r->next;
        bool drop = r->kind == 1;
        if (!drop && r->object_id)
            for (SendRecipient* s = r->next; s && !drop; s = s->next)
                drop = s->object_id == r->object_id;
        if (drop) {
            UnlinkFromList(r);
            MemGlobalFree(r);
        }
        r = next;
    }
    return YSERR_OK;
}

// Adds `delta` to the converted document's job count, under its lock.
void add_job_count(std::uint32_t id, std::int64_t delta, bool set, std::uint32_t value) {
    DsaDocumentRecord rec{};
    DsaLock* lock = nullptr;
    if (DsaReadDocumentAttributes(id, &rec, &lock) != 0)
        return;
    if (set)
        rec.shared_count = value;
    else
        rec.shared_count = std::uint32_t(std::max<std::int64_t>(0, rec.shared_count + delta));
    if (DsaWriteDocumentAttributes(lock, &rec) != 0)
        DsaReleaseLock(lock);
}

std::uint16_t SendBatch(const SendInfo& info, std::uint32_t source, bool delete_source,
                        PNSendApi& api, bool colour, const std::vector<SendRecipient>& batch) {
    BatchDocuments docs;
    if (source) {
        std::uint32_t annotated = 0;
        if (DsaIsRawAvailable(source, DSA_FMT_ANNOTATION, &annotated) != 0)
            return YSERR_DOCUMENT;
        std::uint16_t r = YSERR_OK;
        if (annotated) {
            std::uint32_t outbox = 0;
            if (DsaGetWellKnownId(21, &outbox) != 0)
                return YSERR_DOCUMENT;
        }
        if (annotated && (info.flags & SI_ANNOTATIONS)) {
            const std::string burnt = TempFile();
            if (burnt.empty())
                return YSERR_DOCUMENT;
            std::remove(burnt.c_str()); // the result appears when complete
            const int b = api.DocBurnIn(source, burnt.c_str());
            if (b != ST_OK) {
                std::remove(burnt.c_str());
                return b == ST_MEMORY ? YSERR_NO_MEMORY : YSERR_DOCUMENT;
            }
            r = ConvertToDeviceFaxRes(source, burnt.c_str(), docs, colour);
            DsaLocalQCDDelete(burnt.c_str());
            std::remove(burnt.c_str());
        } else {
            r = ConvertToDeviceFaxRes(source, nullptr, docs, colour);
        }
        if (r != YSERR_OK)
            return r;
        // A resent document begins with the earlier send's cover page; a
        // new cover page replaces it for every recipient, fax ones too.
        if ((info.flags & SI_HAS_COVER) && info.cover_page_id) {
            for (std::uint32_t d : {docs.converted, docs.copy}) {
                std::uint16_t pages = 0;
                std::uint32_t size = 0;
                if (d && DsaGetDocStats(d, &pages, &size) == 0 && pages > 1 &&
                    DsaDeleteData(d, 0x2000, 1, 1) != 0) {
                    DsaDeleteDocument(docs.converted);
                    DsaDeleteDocument(docs.copy);
                    return YSERR_DOCUMENT;
                }
            }
        }
    }
    // The count is the number of fax jobs this batch makes: only they
    // release the converted document.
    std::uint32_t faxes = 0;
    for (const auto& rcp : batch)
        faxes += IsFax(rcp) ? 1 : 0;
    if (docs.converted)
        add_job_count(docs.converted, 0, true, faxes);

    BatchState state;
    std::uint16_t result = YSERR_OK;
    std::size_t succeeded = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const bool last = i + 1 == batch.size();
        std::uint16_t r = YSERR_OK;
        for (int attempt = 0; attempt < 5; ++attempt) {
            r = SendToRecipient(info, batch[i], docs, delete_source && last, api, state);
            if (r == YSERR_OK)
                break;
        }
        if (r != YSERR_OK) {
            // The failed and the untried fax recipients make no job.
            std::uint32_t missing = 0;
            for (std::size_t j = i; j < batch.size(); ++j)
                missing += IsFax(batch[j]) ? 1 : 0;
            if (docs.converted && missing)
                add_job_count(docs.converted, -std::int64_t(missing), false, 0);
            result = r;
            break;
        }
        ++succeeded;
    }
    if (docs.converted && docs.converted != source && state.fax_jobs == 0 && !state.converted_given)
        DsaDeleteDocument(docs.converted);
    if (result == YSERR_OK && delete_source && source)
        DsaDeleteDocument(source);
    if (docs.copy && docs.copy != source)
        DsaDeleteDocument(docs.copy);
    return result;
}

std::uint16_t DoSend(SendInfo* info, std::uint32_t document, std::uint32_t flags, PNSendApi& api,
                     bool wait_message) {
    if (std::uint16_t r = FlattenRecipients(info))
        return r;
    if (!info->recipients)
        return YSERR_NO_RECIPIENTS;
    // A fax recipient needs a number: refused before any job is made.
    for (SendRecipient* r = info->recipients; r; r = r->next)
        if (IsFax(*r) && strnlen(r->record.fax_number, sizeof r->record.fax_number) == 0)
            return YSERR_NOT_DELIVERED;
    WaitMessage wait(wait_message);
    std::vector<SendRecipient> colour, mono;
    for (SendRecipient* r = info->recipients; r; r = r->next)
        (r->record.colour ? colour : mono).push_back(*r);
    const bool del = (flags & YS_DELETE_SOURCE) != 0;
    std::uint16_t result = YSERR_OK;
    if (!colour.empty())
        result = SendBatch(*info, document, del && mono.empty(), api, true, colour);
    if (result == YSERR_OK && !mono.empty())
        result = SendBatch(*info, document, del, api, false, mono);
    return result;
}

} // namespace

} // namespace orvl::dispatchfax

std::uint16_t YSDoSend(SendInfo* info, std::uint32_t document_id, std::uint32_t flags,
                       PNViewApi* viewer) {
    return orvl::osglue::guarded(
        [&]() -> std::uint16_t {
            using namespace orvl::dispatchfax;
            if (!info || info->type != SENDINFO_TYPE)
                return YSERR_INVALID_PARAMETER;
            if (FaxQueueHasSeparator())
                ShowMessage(40028, "Separator file not used during faxing");
            PNSendApi api(viewer);
            const std::uint16_t r = DoSend(info, document_id, flags, api, true);
            if (r != YSERR_OK && r != YSERR_DUPLICATE)
                ShowStatus(r);
            return r;
        },
        [] { return std::uint16_t(YSERR_NO_MEMORY); });
}
