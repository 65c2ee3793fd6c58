// One recipient of a batch: its cover document, then a fax job, an e-mail
// or a delivery into a system user's In Box.
#include "internal.h"

#include "dispatchmail/dispatchmail.h"
#include "dsalogin/dsalogin.h"
#include "osglue/ovtime.h"
#include "pageops/pageops.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace orvl::dispatchfax {

namespace {

// A record field may fill its whole size without a NUL, so the read is bounded by that size.
std::string field(const char* p, std::size_t size) {
    return std::string(p, strnlen(p, size));
}

// Makes one fax job that refers to the cover and the document by id instead of joining them, so
// the jobs of a batch can share one converted document. Either id may be 0; its page count and
// size then stay 0.
std::uint16_t CreateRecipientFaxJob(const SendInfo& info, const SendRecipient& recipient,
                                    std::uint32_t cover, std::uint32_t document,
                                    const std::string& name, std::uint32_t kind) {
    std::uint16_t cover_pages = 0, doc_pages = 0;
    std::uint32_t cover_size = 0, doc_size = 0;
    if ((cover && DsaGetDocStats(cover, &cover_pages, &cover_size) != 0) ||
        (document && DsaGetDocStats(document, &doc_pages, &doc_size) != 0))
        return YSERR_DOCUMENT;
    const DsaContactRecord& c = recipient.record;
    DsaFaxJobRecord r{};
    const CUTime now = GetCurrentCUTime();
    ConvertToOvDatetime(&r.created, &now);
    CopyField(r.creator_id_text, sizeof r.creator_id_text, name);
    // Cover with document gives 1, cover alone 5, no cover 0. SI_DELETE_AFTER adds 2, so cover and
    // document with deletion make 3.
    r.job_flags = cover ? (document ? 1u : 5u) : 0u;
    if (info.flags & SI_DELETE_AFTER)
        r.job_flags |= 2;
    r.starting_page = 1;
    // The pages run through both documents: a 1-page cover and a 3-page document end at page 4.
    r.ending_page = std::uint32_t(cover_pages) + doc_pages;
    r.total_size = cover_size + doc_size;
    const std::string display = DisplayName(c);
    CopyField(r.recip_name, sizeof r.recip_name, RecipientName(display));
    // The raw copies take the target's size, so the source field must be at least as long as the
    // target.
    std::memcpy(r.recip_company, c.company, sizeof r.recip_company);
    CopyField(r.recip_fax_no, sizeof r.recip_fax_no, field(c.fax_number, sizeof c.fax_number));
    CopyField(r.recip_phone_no, sizeof r.recip_phone_no,
              field(c.phone_number, sizeof c.phone_number));
    CopyField(r.sub_address, sizeof r.sub_address, field(c.sub_address, sizeof c.sub_address));
    std::memcpy(r.sender_name, info.sender_name, sizeof r.sender_name);
    std::memcpy(r.sender_company, info.sender_company, sizeof r.sender_company);
    CopyField(r.sender_phone_no, sizeof r.sender_phone_no,
              field(info.sender_phone, sizeof info.sender_phone));
    CopyField(r.connection_id, sizeof r.connection_id, ShortName(display));
    std::memcpy(r.fax_memo, info.memo, sizeof r.fax_memo);
    std::memcpy(r.comments, info.subject, sizeof r.comments);
    r.scheduled = info.send_time;
    r.value1319 = c.use_prefix;
    // The resolution kind belongs to the converted document; a job with only a cover uses 1.
    r.value1321 = document ? kind : 1;
    std::memcpy(r.text1322, c.text3015, sizeof r.text1322);
    std::memcpy(r.text1323, c.text3016, sizeof r.text1323);
    // The raw copies above may have filled the fields to the last byte, so the end is forced to
    // NUL.
    r.text1322[sizeof r.text1322 - 1] = 0;
    r.text1323[sizeof r.text1323 - 1] = 0;
    r.source_documents[0] = cover;
    r.source_documents[1] = document;
    static const std::uint32_t actions[] = {1, 4, 2};
    // Send modes 0, 1 and 2 become actions 1, 4 and 2; a larger mode falls back to 1 instead of
    // reading past the table.
    const std::uint32_t action = info.send_mode <= 2 ? actions[info.send_mode] : 1;
    std::uint32_t job = 0;
    const DsaResult rc = DsaCreateFaxJobEx(&r, &job, action);
    if (rc == DSAERR_OUT_OF_MEMORY)
        return YSERR_NO_MEMORY;
    return rc == 0 ? YSERR_OK : YSERR_DOCUMENT;
}

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}
std::function<DsaResult(std::uint32_t, const char*)>& export_hook() {
    static std::function<DsaResult(std::uint32_t, const char*)> h;
    return h;
}

DsaResult ExportForMail(std::uint32_t document, const char* file) {
    std::function<DsaResult(std::uint32_t, const char*)> hook;
    {
        std::lock_guard lock(hook_mutex());
        // The hook is copied under the lock and called after its release, so a long export doesn't
        // hold the mutex and a hook may itself call on_mail_export.
        hook = export_hook();
    }
    return hook ? hook(document, file) : DsaExportQCD(document, file);
}

// Exports the document to a temporary file, mails that as an attachment and removes it again. The
// document itself is left as it was, so the caller decides whether to delete it.
std::uint16_t MailToRecipient(const SendInfo& info, const SendRecipient& recipient,
                              std::uint32_t document) {
    // A failed export is told once, by YSDoSend at the end, not once per
    // attempt of the recipient.
    const std::string file = TempFile();
    if (file.empty() || ExportForMail(document, file.c_str()) != 0) {
        if (!file.empty())
            std::remove(file.c_str());
        return YSERR_DOCUMENT;
    }
    DsaDocumentRecord rec{};
    std::uint32_t pages = 1;
    std::string name;
    // Unreadable attributes don't stop the mail: it goes out with an empty name and a page count
    // of 1. A stored count of 0 is also sent as 1.
    if (DsaReadDocumentAttributes(document, &rec, nullptr) == 0) {
        pages = rec.page_count ? rec.page_count : 1;
        name = field(rec.name, sizeof rec.name);
    }
    const DsaContactRecord& c = recipient.record;
    const std::string address = "SMTP:" + field(c.email, sizeof c.email);
    const std::uint16_t r =
        YMDoEmailAttachment(field(info.subject, sizeof info.subject).c_str(),
                            field(info.memo, sizeof info.memo).c_str(), DisplayName(c).c_str(),
                            address.c_str(), file.c_str(), name.c_str(), std::uint16_t(pages));
    DsaLocalQCDDelete(file.c_str());
    std::remove(file.c_str());
    // A mail failure of whatever kind becomes YSERR_DUPLICATE, the one error YSDoSend returns
    // without showing a status message. SendBatch still retries it.
    return r == 0 ? YSERR_OK : YSERR_DUPLICATE;
}

// Hands over the document itself, not a copy: its creator and sender fields are rewritten, then it
// is moved to the user's folder. The caller must pass a document that the batch no longer needs.
std::uint16_t DeliverToUser(const SendInfo& info, const SendRecipient& recipient,
                            std::uint32_t document) {
    const std::uint32_t user_id = recipient.record.user_id;
    DsaUserRecord user{};
    if (DsaReadUserAttributes(user_id, &user, nullptr) != 0)
        return YSERR_NOT_DELIVERED;
    DsaDocumentRecord rec{};
    DsaLock* lock = nullptr;
    if (DsaReadDocumentAttributes(document, &rec, &lock) != 0)
        return YSERR_NOT_DELIVERED;
    std::memcpy(rec.creator, user.nos_name, sizeof rec.creator);
    rec.creator_id = user_id;
    rec.routing_type = 1;
    std::memcpy(rec.sender_name, info.sender_name, sizeof rec.sender_name);
    std::memcpy(rec.fax_number, info.sender_fax, sizeof rec.fax_number);
    // The lock from the read goes into the write and is released here only if the write fails.
    if (DsaWriteDocumentAttributes(lock, &rec) != 0) {
        DsaReleaseLock(lock);
        return YSERR_NOT_DELIVERED;
    }
    std::uint32_t in_box = 0;
    // This call reports success with 1, unlike the Dsa calls around it, which return 0.
    if (NuGetUserFolderByType(user_id, 2, &in_box) != 1 || in_box == 0 ||
        DsaMoveDocument(document, in_box) != 0)
        return YSERR_NOT_DELIVERED;
    return YSERR_OK;
}

} // namespace

// Does one attempt for one recipient: picks the document, puts a cover or a copy in front of the
// delivery, then mails, delivers or queues it. SendBatch may call it five times for the same
// recipient, so a failed attempt has to remove what it made and leave the state as it found it.
std::uint16_t SendToRecipient(const SendInfo& info, const SendRecipient& recipient,
                              const BatchDocuments& docs, bool delete_flag, PNSendApi& api,
                              BatchState& state) {
    // Groups were replaced by their members in FlattenRecipients, so one arriving here is a
    // caller's error.
    if (recipient.kind == 1)
        return YSERR_INVALID_PARAMETER;
    // Mail is tested first: a system user whose delivery is 2 gets an e-mail, not an In Box
    // delivery.
    const bool mail = IsMail(recipient);
    const bool user = !mail && IsSystemUser(recipient);
    // Mail is made from the unconverted copy, fax and In Box deliveries from the converted
    // document. The id is 0 when the send has no source document.
    const std::uint32_t document = mail ? docs.copy : docs.converted;
    std::uint32_t made = 0; // cover document or copy made in this attempt
    std::uint32_t send_doc = document;
    std::string name;
    std::uint16_t r = YSERR_OK;

    if (info.cover_page_id) {
        std::uint16_t pages = 0;
        std::uint32_t size = 0;
        if (document && DsaGetDocStats(document, &pages, &size) != 0)
            return YSERR_DOCUMENT;
        // The earlier cover page of a resent document is gone already.
        const std::uint32_t count = pages;
        std::uint32_t cover = 0;
        r = MakeCoverDocument(info, recipient, count, &cover, api);
        if (r != YSERR_OK)
            return r;
        made = cover;
        DsaDocumentRecord crec{};
        DsaLock* lock = nullptr;
        // The cover is locked from here until its attributes are written. An early return in
        // between must release the lock and delete the cover, or each retry would leave another
        // one behind.
        if (DsaReadDocumentAttributes(cover, &crec, &lock) != 0) {
            DsaDeleteDocument(cover);
            return YSERR_DOCUMENT;
        }
        if (document) {
            DsaDocumentRecord drec{};
            if (DsaReadDocumentAttributes(document, &drec, nullptr) != 0) {
                DsaReleaseLock(lock);
                DsaDeleteDocument(cover);
                return YSERR_DOCUMENT;
            }
            // The cover takes over the document's name, comment and title, so the delivery is
            // listed under the document and not under the cover page.
            std::memcpy(crec.name, drec.name, sizeof crec.name);
            std::memcpy(crec.comment, drec.comment, sizeof crec.comment);
            std::memcpy(crec.title, drec.title, sizeof crec.title);
        } else {
            CopyField(crec.name, sizeof crec.name, "Memo");
            CopyField(crec.title, sizeof crec.title, "Fax Memo");
        }
        if (DsaWriteDocumentAttributes(lock, &crec) != 0) {
            DsaReleaseLock(lock);
            DsaDeleteDocument(cover);
            return YSERR_DOCUMENT;
        }
        name = field(crec.name, sizeof crec.name);
        // Fax recipients skip this step, since their job lists cover and document separately. The
        // insertion changes only the cover, which belongs to this recipient; the batch document
        // stays usable for the next one.
        if ((user || mail) && document) {
            // In-house and e-mail deliveries get one document: the pages go
            // after the cover page.
            if (DocXInsertDocument(document, cover, 2, 0) != DOCX_OK) {
                DsaDeleteDocument(cover);
                return YSERR_DOCUMENT;
            }
            send_doc = cover;
        }
    } else {
        DsaDocumentRecord drec{};
        // Without a cover page the document is all there is to send, so it must exist.
        if (!document || DsaReadDocumentAttributes(document, &drec, nullptr) != 0)
            return YSERR_DOCUMENT;
        name = field(drec.name, sizeof drec.name);
        if (user || mail) {
            // The batch document itself only when it is the last use and no
            // fax job of the batch refers to it; else a copy.
            const bool own = delete_flag && (mail || state.fax_jobs == 0);
            if (!own) {
                std::uint32_t copy = 0;
                if (DocXCopyDocument(document, NF_GetOutboxId(), 0, &copy) != DOCX_OK || !copy)
                    return YSERR_DOCUMENT;
                made = copy;
                send_doc = copy;
            } else if (user) {
                // Tells SendBatch not to delete the converted document after the loop, since it
                // will lie in the user's In Box.
                state.converted_given = true;
            }
        }
    }

    if (mail)
        r = MailToRecipient(info, recipient, send_doc);
    else if (user)
        r = DeliverToUser(info, recipient, send_doc);
    else
        r = CreateRecipientFaxJob(info, recipient, info.cover_page_id ? made : 0, document, name,
                                  docs.kind);

    if (r != YSERR_OK) {
        // Undoes the attempt before SendBatch retries or gives up.
        if (made)
            DsaDeleteDocument(made);
        // The hand-over failed, so the claim is withdrawn and SendBatch can delete the converted
        // document again.
        if (user && send_doc == docs.converted)
            state.converted_given = false;
        return r;
    }
    if (mail) {
        // The mail carried an exported file, so the cover or copy behind it has served its
        // purpose. For a fax the job still refers to the cover, and for a user the document made
        // now lies in the In Box, so both are kept.
        if (made)
            DsaDeleteDocument(made);
    } else if (!user) {
        // Counted only once the job exists. Later recipients read it to decide on a copy, and
        // SendBatch keeps the converted document while it is above 0.
        ++state.fax_jobs;
    }
    return YSERR_OK;
}

} // namespace orvl::dispatchfax

namespace orvl::dispatchfax::testhooks {
// An empty function brings back the real export, because ExportForMail tests the hook before
// calling it.
void on_mail_export(std::function<DsaResult(std::uint32_t, const char*)> hook) {
    std::lock_guard lock(orvl::dispatchfax::hook_mutex());
    orvl::dispatchfax::export_hook() = std::move(hook);
}
} // namespace orvl::dispatchfax::testhooks
