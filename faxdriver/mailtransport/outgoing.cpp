// Outgoing messages: one server document per message (cover page, text,
// attachments, each rendered by the fax redirector) and one fax job per
// recipient.
#include "mailtransport/objects.h"
#include "mailtransport/render.h"

#include "dsa/dsa.h"
#include "osglue/sysclock.h"
#include "remoteobj/objids.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>

namespace orvl::mailtransport {

namespace {

// The fax address book's recipient properties.
constexpr ULONG PR_FAX_OBJECT_KIND = 0x70010003;
// Read only for rows whose kind is MAPI_DISTLIST; the value goes to DsaReadGroup as the group to
// expand.
constexpr ULONG PR_FAX_GROUP_ID = 0x70020003;
constexpr ULONG PR_FAX_USE_OUTSIDE_PREFIX = 0x7003000B;

// Deepest nesting of embedded messages whose contents are faxed.
constexpr int kMaxEmbedding = 8;
// Written to PR_NDR_DIAG_CODE of a recipient row that got no job.
constexpr ULONG kDiagCode = 32;
constexpr uint32_t kMaxGroupMembers = 1000;

// Reads a fixed-width record field. The text may fill the whole width with no terminating zero, so
// the length is bounded by the width.
std::string field(const char* p, size_t width) {
    return std::string(p, strnlen(p, width));
}

// Writes a fixed-width record field that always ends in a zero: a text of 40 bytes put into a
// field of 32 keeps its first 31. The width must be at least 1, because width - 1 would wrap at
// zero.
void put(char* dst, size_t width, const std::string& text) {
    std::memset(dst, 0, width);
    std::memcpy(dst, text.data(), std::min(text.size(), width - 1));
}

// An empty path means temp_file gave no name, so callers can clean up without checking first.
void remove_file(const std::string& path) {
    if (!path.empty())
        ::unlink(path.c_str());
}

// Builds the message document of one submitted message.
class MessageDocument {
public:
    MessageDocument(FaxXPLogon* logon) : logon_(logon) {}
    // Closes only the master document. The jobs are unaffected, because file_job gives each one
    // its own copy of the pages.
    ~MessageDocument() {
        if (doc_)
            DsaClose(doc_);
    }
    // Must succeed before any other step, since the rest work on doc_ without checking it.
    bool create() { return DsaCreateDocument(&doc_) == 0 && doc_; }
    DsaDocHandle* handle() const { return doc_; }
    // Unreadable statistics count as no pages.
    uint16_t pages() const {
        uint16_t n = 0;
        uint32_t size = 0;
        return DsaGetOpenDocStats(doc_, &n, &size) == 0 ? n : 0;
    }

    // Each step fails when a part that was to be faxed is not; not_faxed()
    // then names the first such part.
    bool add_text(Message* message, const std::string& part);
    bool add_attachments(Message* message, int depth);
    bool add_cover(Message* message);
    const NotFaxed& not_faxed() const { return not_faxed_; }
    // Changes the cause alone; the part named by the first failure stays.
    void blame_service() { not_faxed_.cause = NotFaxed::Cause::Service; }

private:
    // Renders a file and appends its pages: 1 appended, 0 not rendered
    // (*refused when the redirector said no), -1 rendered but not appended.
    int render_and_append(const std::string& path, DsaDocHandle* into, bool* refused = nullptr);
    bool add_attachment(Message* message, ULONG number, int depth);
    std::string cover_text(Message* message);
    // The first failure wins and later ones leave it alone. It returns false so that a step can
    // end with "return fail(...)".
    bool fail(NotFaxed::Cause cause, const std::string& part) {
        if (not_faxed_.cause == NotFaxed::Cause::None)
            not_faxed_ = {cause, part};
        return false;
    }

    FaxXPLogon* logon_;
    DsaDocHandle* doc_ = nullptr;
    NotFaxed not_faxed_;
};

// Yields to the spooler after each of the two slow steps, rendering and importing. The rendered
// image is deleted whether or not the import worked, so no path leaves it behind.
int MessageDocument::render_and_append(const std::string& path, DsaDocHandle* into, bool* refused) {
    std::string image;
    const bool rendered = RenderThroughRelay(logon_, path, &image, refused);
    logon_->yield();
    if (!rendered)
        return 0;
    const DsaResult r = DsaImportFileToDoc(into->id, image.c_str(), 1);
    remove_file(image);
    logon_->yield();
    if (r != 0) {
        log_line("SubmitMessage: the rendered pages of %s were not appended (%u)", path.c_str(), r);
        return -1;
    }
    return 1;
}

// Copies a stream into a new file; false on any failure.
bool stream_to_file(Stream* from, const std::string& path) {
    Ref<Stream> file;
    if (OpenStreamOnFile(mem(), STGM_CREATE | STGM_READWRITE, path.c_str(), nullptr, file.out()) !=
        S_OK)
        return false;
    STATSTG st{};
    if (from->Stat(&st, 0) != S_OK)
        return false;
    // CopyTo starts at the current position, and the stream may have been handed over part read.
    from->Seek(0, STREAM_SEEK_SET, nullptr);
    uint64_t in = 0, out = 0;
    // A copy that wrote fewer bytes than it read is a failure, so a truncated file never reaches
    // the renderer.
    if (from->CopyTo(file.get(), st.cbSize, &in, &out) != S_OK || out != in)
        return false;
    return file->Commit(0) == S_OK;
}

// A successful open that yields no object is turned into MAPI_E_NOT_FOUND. The callers rely on
// that code: they take it as "nothing there to fax", while any other error fails the message.
SCODE open_stream(MAPIProp* obj, ULONG tag, Ref<Stream>& out) {
    Ref<Unknown> opened;
    if (SCODE s = obj->OpenProperty(tag, IID_IStream, 0, 0, opened.out()); s != S_OK)
        return s;
    if (!opened)
        return MAPI_E_NOT_FOUND;
    return opened->QueryInterface(IID_IStream, reinterpret_cast<void**>(out.out()));
}

// Any failure counts as no attachments, and add_text then skips only an empty body.
ULONG attachment_count(Message* message) {
    Ref<MAPITable> table;
    ULONG n = 0;
    if (message->GetAttachmentTable(0, table.out()) != S_OK || !table ||
        table->GetRowCount(0, &n) != S_OK)
        return 0;
    return n;
}

bool MessageDocument::add_text(Message* message, const std::string& part) {
    Ref<Stream> body;
    const SCODE s = open_stream(message, PR_BODY, body);
    // A message without a text at all is faxed with its attachments.
    if (s == MAPI_E_NOT_FOUND)
        return true;
    if (s != S_OK)
        return fail(NotFaxed::Cause::Service, part);
    // The size decides whether there is a text to fax: with 3 attachments a body of 3 bytes is
    // skipped and one of 4 bytes is rendered.
    STATSTG st{};
    if (body->Stat(&st, 0) != S_OK)
        return fail(NotFaxed::Cause::Service, part);
    // A text no longer than the attachment count holds only placeholders.
    if (st.cbSize == 0 || (st.cbSize < (1ull << 32) && st.cbSize <= attachment_count(message)))
        return true;
    const std::string path = temp_file("msg", "txt");
    if (path.empty())
        return fail(NotFaxed::Cause::Service, part);
    // When the copy fails, r stays 0, so it is reported the same way as a failed rendering, and
    // the temporary file is removed in both cases.
    const bool copied = stream_to_file(body.get(), path);
    logon_->yield();
    int r = 0;
    if (copied)
        r = render_and_append(path, doc_);
    remove_file(path);
    // A plain text of our own: when it does not render, the service failed.
    return r == 1 || fail(NotFaxed::Cause::Service, part);
}

// The extension of a name holding exactly one dot, else empty.
std::string one_dot_extension(const std::string& name) {
    // "report.pdf" gives "pdf"; "report" and "report.v2.pdf" give an empty string, as does
    // "report." with nothing after its dot.
    if (std::count(name.begin(), name.end(), '.') != 1)
        return {};
    return name.substr(name.find('.') + 1);
}

// True means the attachment was faxed or is of a kind that is left out on purpose. False means it
// should have been faxed and was not, which stops the whole message.
bool MessageDocument::add_attachment(Message* message, ULONG number, int depth) {
    // Stands in for the attachment's name in failures that happen before its properties are known.
    const std::string numbered = "attachment " + std::to_string(number);
    Ref<Attach> attach;
    if (message->OpenAttach(number, nullptr, 0, attach.out()) != S_OK || !attach)
        return fail(NotFaxed::Cause::Service, numbered);
    Row props;
    if (FAILED(
            get_props(attach.get(),
                      {PR_ATTACH_METHOD, PR_DISPLAY_NAME, PR_ATTACH_EXTENSION, PR_ATTACH_FILENAME,
                       PR_ATTACH_LONG_FILENAME, PR_ATTACH_LONG_PATHNAME, PR_ATTACH_PATHNAME},
                      props)))
        return fail(NotFaxed::Cause::Service, numbered);
    const Prop* m = find_prop(props, PR_ATTACH_METHOD);
    // A missing or unreadable method becomes NO_ATTACHMENT, which falls to the default case and is
    // skipped.
    const ULONG method = m && !m->is_error() ? static_cast<ULONG>(m->num) : NO_ATTACHMENT;
    switch (method) {
    case ATTACH_BY_VALUE: {
        std::string name = text_of(props, PR_ATTACH_LONG_FILENAME);
        if (name.empty())
            name = text_of(props, PR_ATTACH_FILENAME);
        if (name.empty())
            name = text_of(props, PR_DISPLAY_NAME);
        // The display name is a second chance for the extension: a file name "scan.v2.tif" has two
        // dots and gives none, but a display name "scan.tif" still gives "tif".
        std::string ext = one_dot_extension(name);
        if (ext.empty())
            ext = one_dot_extension(text_of(props, PR_DISPLAY_NAME));
        // Without an extension the attachment is left out and the message goes on without it.
        if (ext.empty())
            return true;
        // Only the extension of a name is used, and only a plain one.
        if (!valid_extension(ext)) {
            log_line("SubmitMessage: attachment %u skipped, its extension is not plain", number);
            return true;
        }
        Ref<Stream> data;
        const SCODE opened = open_stream(attach.get(), PR_ATTACH_DATA_BIN, data);
        if (opened == MAPI_E_NOT_FOUND)
            return true; // no contents: nothing to fax
        if (opened != S_OK)
            return fail(NotFaxed::Cause::Service, name);
        // The renderer is handed only this path, so the extension is all it learns from the
        // attachment's name.
        const std::string path = temp_file("att", ext);
        if (path.empty())
            return fail(NotFaxed::Cause::Service, name);
        const bool copied = stream_to_file(data.get(), path);
        logon_->yield();
        int r = 0;
        // Stays false when the copy itself fails, so that case is put down to the service and not
        // to the content.
        bool refused = false;
        if (copied)
            r = render_and_append(path, doc_, &refused);
        remove_file(path);
        if (r == 1)
            return true;
        log_line("SubmitMessage: attachment %u was not rendered%s", number,
                 refused ? " (refused)" : "");
        return fail(refused ? NotFaxed::Cause::Content : NotFaxed::Cause::Service, name);
    }
    case ATTACH_EMBEDDED_MSG: {
        // The submitted message has depth 0 and each embedded one adds 1, so eight nested levels
        // are faxed and a message found inside the eighth is skipped.
        if (depth >= kMaxEmbedding) {
            log_line("SubmitMessage: an embedded message deeper than %d is skipped", kMaxEmbedding);
            return true;
        }
        std::string inner_name = text_of(props, PR_DISPLAY_NAME);
        if (inner_name.empty())
            inner_name = "embedded " + numbered;
        Ref<Unknown> opened;
        if (attach->OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0, 0, opened.out()) != S_OK ||
            !opened)
            return fail(NotFaxed::Cause::Service, inner_name);
        Ref<Message> inner;
        if (opened->QueryInterface(IID_IMessage, reinterpret_cast<void**>(inner.out())) != S_OK)
            return fail(NotFaxed::Cause::Service, inner_name);
        // The embedded text comes before its own attachments, the same order as for the outer
        // message. A failure in either one fails the outer message too.
        return add_text(inner.get(), "the text of " + inner_name) &&
               add_attachments(inner.get(), depth + 1);
    }
    case ATTACH_BY_REFERENCE:
    case ATTACH_BY_REF_RESOLVE:
    case ATTACH_BY_REF_ONLY:
    case ATTACH_OLE:
        // Nothing outside the message itself is faxed.
        log_line("SubmitMessage: attachment %u skipped (method %u)", number, method);
        return true;
    // Covers NO_ATTACHMENT and methods not listed above: there is nothing to fax, and that is no
    // failure.
    default:
        return true;
    }
}

// Collects the attachment numbers first and frees the row set before rendering starts, so neither
// the slow rendering nor the recursion into embedded messages holds it. Attachments are added in
// table order up to the first failure.
bool MessageDocument::add_attachments(Message* message, int depth) {
    Ref<MAPITable> table;
    if (message->GetAttachmentTable(0, table.out()) != S_OK || !table)
        return true;
    SPropTagArray* columns = nullptr;
    if (make_tag_array(mem(), {PR_ATTACH_NUM}, &columns) != S_OK)
        return fail(NotFaxed::Cause::Service, "the attachments");
    SRowSet* rows = nullptr;
    const SCODE s = HrQueryAllRows(table.get(), columns, nullptr, nullptr, 0, &rows);
    // Released before the result is looked at, so the failing path frees it as well.
    mem().release(columns);
    if (s != S_OK)
        return fail(NotFaxed::Cause::Service, "the attachments");
    std::vector<ULONG> numbers;
    for (ULONG i = 0; i < rows->cRows; ++i)
        if (const SPropValue* v =
                PpropFindProp(rows->aRow[i].lpProps, rows->aRow[i].cValues, PR_ATTACH_NUM))
            numbers.push_back(static_cast<ULONG>(v->Value.l));
    FreeProws(mem(), rows);
    for (ULONG n : numbers)
        if (!add_attachment(message, n, depth))
            return false;
    return true;
}

// Builds the cover as plain text from string resources and the logon's identity. Where the
// identity has no company or fax number, the value is asked of the server, and it stays empty if
// that fails too.
std::string MessageDocument::cover_text(Message* message) {
    Row m;
    get_props(message, {PR_DISPLAY_TO, PR_DISPLAY_CC, PR_SUBJECT}, m);
    const Row& id = logon_->identity();
    auto label = [](int n) { return std::string(resource_string(n)); };
    std::string company = text_of(id, PR_COMPANY_NAME);
    if (company.empty()) {
        char b[48] = {};
        if (DsaReadRscString(5, 0, sizeof b, b) == 0)
            company = field(b, sizeof b);
    }
    std::string fax = text_of(id, PR_BUSINESS_FAX_NUMBER);
    if (fax.empty()) {
        uint32_t device = 0;
        char b[32] = {};
        if (DsaGetDeviceID(&device) == 0 &&
            DsaGetDeviceData(device, 11003, 0, OV_TYPE_STRING, sizeof b, b) == 0)
            fax = field(b, sizeof b);
    }
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[32];
    // tm_mon counts from 0 and tm_year from 1900, so 5 March 2024 prints as "3/5/2024". The date
    // is the UTC one and can differ from the local date near midnight.
    std::snprintf(date, sizeof date, "%d/%d/%d", utc.tm_mon + 1, utc.tm_mday, utc.tm_year + 1900);
    std::string t;
    t += label(2) + "\n";
    t += label(3) + " " + text_of(m, PR_DISPLAY_TO) + "\n";
    t += label(4) + " " + text_of(m, PR_DISPLAY_CC) + "\n";
    t += "\n" + label(5) + " " + text_of(m, PR_SUBJECT) + "\n";
    t += "\n" + label(6) + "\n";
    t += label(7) + " " + text_of(id, PR_SENDER_NAME) + "\n";
    t += label(8) + " " + company + "\n";
    t += label(9) + " " + fax + "\n";
    t += label(10) + " " + text_of(id, PR_BUSINESS_TELEPHONE_NUMBER) + "\n";
    // The cover is not yet in the document when this runs, so it is added here: 3 pages of content
    // print as 4. This holds only while add_cover runs last and copies a single page.
    t += "\n" + label(11) + " " + std::to_string(pages() + 1) + "\n";
    t += "\n" + label(12) + " " + date + "\n";
    return t;
}

bool MessageDocument::add_cover(Message* message) {
    DsaDocHandle* cover = nullptr;
    if (DsaCreateDocument(&cover) != 0 || !cover)
        return false;
    bool ok = false;
    const std::string path = temp_file("cvr", "txt");
    if (!path.empty()) {
        {
            // The enclosing block closes the stream, so the text is fully written before the
            // renderer opens the file.
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << cover_text(message);
        }
        // The cover is rendered into a document of its own, and then one page of it is copied to
        // page 1 of the message document.
        if (render_and_append(path, cover) == 1)
            ok = DsaCopyPages(cover, 1, 1, doc_, 1, 1) == 0;
    }
    remove_file(path);
    DsaClose(cover);
    return ok || fail(NotFaxed::Cause::Service, "the cover page");
}

std::string row_text(const Row& row, ULONG tag) {
    return text_of(row, tag);
}

// Fills a job record's recipient part from a row or a contact, and its
// sender part from the identity.
DsaFaxJobRecord job_record(const Row& identity, uint16_t pages, const std::string& name,
                           const std::string& company, const std::string& fax,
                           const std::string& phone, uint16_t outside_prefix) {
    // Zeroed first, so fields not set below go to the server as zero. Texts longer than their
    // field are cut by put.
    DsaFaxJobRecord r{};
    put(r.creator_id_text, sizeof r.creator_id_text, "Untitled");
    r.starting_page = 1;
    r.ending_page = pages;
    put(r.recip_name, sizeof r.recip_name, name);
    put(r.recip_company, sizeof r.recip_company, company);
    put(r.recip_fax_no, sizeof r.recip_fax_no, fax);
    put(r.recip_phone_no, sizeof r.recip_phone_no, phone);
    put(r.sender_name, sizeof r.sender_name, text_of(identity, PR_SENDER_NAME));
    put(r.sender_company, sizeof r.sender_company, text_of(identity, PR_COMPANY_NAME));
    put(r.sender_phone_no, sizeof r.sender_phone_no,
        text_of(identity, PR_BUSINESS_TELEPHONE_NUMBER));
    // A recipient "Front Desk" at 5550100 gives "Front Desk@5550100", cut to the field's width.
    put(r.connection_id, sizeof r.connection_id, name + "@" + fax);
    r.value1319 = outside_prefix;
    r.value1321 = 1;
    return r;
}

// A new document with a copy of every page, filed as a job with the record.
bool file_job(DsaDocHandle* source, const DsaFaxJobRecord& record, uint16_t pages) {
    // Every job needs its own document, because filing a job closes the document it was made from.
    // The source stays open for the next recipient.
    DsaDocHandle* job = nullptr;
    if (DsaCreateDocument(&job) != 0 || !job)
        return false;
    if (DsaCopyPages(source, pages, 1, job, 1, 1) != 0) {
        DsaClose(job);
        return false;
    }
    if (DsaCreateFaxJob(job, &record, nullptr, DSA_ACTION_RUN) != 0) {
        // The job call closes its document itself once it got that far;
        // closing a handle it already closed is answered without effect.
        DsaClose(job);
        return false;
    }
    return true;
}

// Jobs for the contacts of a group, its subgroups expanded once each.
void group_jobs(DsaDocHandle* source, const Row& identity, uint16_t pages, uint32_t group,
                std::set<uint32_t>& expanding) {
    // The set is shared by the whole walk and never shrinks, so groups that contain each other end
    // the recursion, and a group reached by two paths is expanded once. Contacts are not tracked:
    // one listed in two groups gets a job from each.
    if (!expanding.insert(group).second)
        return;
    std::vector<uint32_t> members(kMaxGroupMembers);
    uint32_t count = 0;
    DsaNameRecord record{};
    if (DsaReadGroup(group, &record, nullptr, kMaxGroupMembers, members.data(), &count) != 0)
        return;
    // The reported count may exceed the buffer: 1200 members are cut to the 1000 that were asked
    // for, so resize does not append ids of zero.
    members.resize(std::min(count, kMaxGroupMembers));
    for (uint32_t id : members) {
        uint8_t cls = 0;
        // A member that cannot be looked up, is neither group nor contact, or has no fax number is
        // passed over, and the others still get their jobs.
        if (DsaGetObjectType(id, &cls) != 0)
            continue;
        if (cls == OBJ_CLASS_GROUP) {
            group_jobs(source, identity, pages, id, expanding);
            continue;
        }
        if (cls != OBJ_CLASS_CONTACT)
            continue;
        DsaContactRecord c{};
        if (DsaReadContact(id, &c, nullptr) != 0)
            continue;
        const std::string fax = field(c.fax_number, sizeof c.fax_number);
        if (fax.empty())
            continue;
        const std::string name =
            field(c.first_name, sizeof c.first_name) + " " + field(c.last_name, sizeof c.last_name);
        if (!file_job(source,
                      job_record(identity, pages, name, field(c.company, sizeof c.company), fax,
                                 field(c.phone_number, sizeof c.phone_number), c.use_prefix),
                      pages))
            log_line("SubmitMessage: no job for group member %u", id);
    }
}

// The jobs of one recipient row; true when the row counts as done.
bool row_jobs(DsaDocHandle* source, const Row& identity, const Row& row) {
    const Prop* kind = find_prop(row, PR_FAX_OBJECT_KIND);
    // A row without a kind is taken as a single recipient.
    const int64_t k = kind && !kind->is_error() ? kind->num : MAPI_MAILUSER;
    uint16_t pages = 0;
    uint32_t size = 0;
    // Counted after the cover has been added, so the job's last page takes it in.
    if (DsaGetOpenDocStats(source, &pages, &size) != 0)
        return false;
    if (k == MAPI_DISTLIST) {
        const Prop* g = find_prop(row, PR_FAX_GROUP_ID);
        std::set<uint32_t> expanding;
        if (g && !g->is_error())
            group_jobs(source, identity, pages, static_cast<uint32_t>(g->num), expanding);
        return true;
    }
    if (k != MAPI_MAILUSER)
        return false;
    // The e-mail address serves as the fax number when the row has no separate one.
    std::string fax = row_text(row, PR_PRIMARY_FAX_NUMBER);
    if (fax.empty())
        fax = row_text(row, PR_EMAIL_ADDRESS);
    const Prop* prefix = find_prop(row, PR_FAX_USE_OUTSIDE_PREFIX);
    return file_job(source,
                    job_record(identity, pages, row_text(row, PR_DISPLAY_NAME),
                               row_text(row, PR_COMPANY_NAME), fax,
                               row_text(row, PR_PRIMARY_TELEPHONE_NUMBER),
                               prefix && !prefix->is_error() && prefix->num ? 1 : 0),
                    pages);
}

// Renders everything before touching a row. If the document cannot be completed, no job is filed,
// the rows stay unchanged and the reason is left on the logon. Once it is complete, each row
// succeeds or fails by itself.
SCODE build_rows(FaxXPLogon* logon, Message* message, std::vector<Row>& rows) {
    MessageDocument doc(logon);
    if (!doc.create()) {
        logon->set_not_faxed({NotFaxed::Cause::Service, "the message document"});
        return MAPI_E_CALL_FAILED;
    }
    const bool parts = doc.add_text(message, "the message text") && doc.add_attachments(message, 0);
    // A refusal is the part's own fault only while the redirector renders
    // a plain text; the cover page is that check.
    const bool refused = !parts && doc.not_faxed().cause == NotFaxed::Cause::Content;
    const bool cover = (parts || refused) && doc.add_cover(message);
    if (!parts || !cover) {
        // A refused attachment with a good cover stays a Content failure; if the cover fails too,
        // the cause becomes Service. fail() would not do this, since it keeps the first cause.
        if (refused && !cover)
            doc.blame_service();
        logon->set_not_faxed(doc.not_faxed());
        log_line("SubmitMessage: the message document could not be built (%s)",
                 doc.not_faxed().part.c_str());
        return MAPI_E_CALL_FAILED;
    }
    for (Row& row : rows) {
        // Set whether or not a job is filed: the transport has dealt with the row either way, and
        // the properties set below tell success from failure.
        set_prop(row, Prop::number(PR_RESPONSIBILITY, 1));
        const int64_t now = filetime_now();
        if (row_jobs(doc.handle(), logon->identity(), row)) {
            set_prop(row, Prop::number(PR_DELIVER_TIME, now));
            set_prop(row, Prop::number(PR_REPORT_TIME, now));
            // An error value on purpose; the filter in SubmitFaxMessage drops other error
            // properties but lets this one through.
            set_prop(row, Prop::error(PR_REPORT_TEXT, MAPI_E_NOT_FOUND));
        } else {
            set_prop(row, Prop::number(PR_REPORT_TIME, now));
            set_prop(row, Prop::number(PR_NDR_DIAG_CODE, kDiagCode));
        }
    }
    return S_OK;
}

} // namespace

// Locked because the logon's caller may ask for the result through LastNotFaxed on another thread.
void FaxXPLogon::set_not_faxed(NotFaxed n) {
    std::lock_guard g(lock_);
    not_faxed_ = std::move(n);
}

NotFaxed FaxXPLogon::not_faxed() {
    std::lock_guard g(lock_);
    return not_faxed_;
}

NotFaxed LastNotFaxed(XPLogon* logon) {
    // A null logon, or one of another class, gives an empty result.
    auto* ours = dynamic_cast<FaxXPLogon*>(logon);
    return ours ? ours->not_faxed() : NotFaxed{};
}

void FaxXPLogon::stamp_yield() {
    last_yield_ = osglue::clock::now_ms();
}

void FaxXPLogon::yield() {
    const uint64_t now = osglue::clock::now_ms();
    // Yields at most about every 200 ms: with the last stamp at 1000, a call at 1200 does nothing
    // and one at 1201 yields.
    if (now - last_yield_ > 200) {
        support_->SpoolerYield(0);
        // The clock is read again so that time spent inside the yield does not count towards the
        // next interval.
        last_yield_ = osglue::clock::now_ms();
    }
}

// Picks the recipient rows nobody has handled, has build_rows fax them, then writes their new
// state back to the message. A message that could not be built also ends in S_OK; its rows are
// left unhandled, and LastNotFaxed tells why.
SCODE SubmitFaxMessage(FaxXPLogon* logon, Message* message) {
    return guarded([&]() -> SCODE {
        Ref<MAPITable> table;
        if (message->GetRecipientTable(0, table.out()) != S_OK || !table)
            return MAPI_E_NOT_ME;
        static const std::vector<ULONG> nine = {
            PR_ROWID,          PR_DISPLAY_NAME,   PR_EMAIL_ADDRESS,
            PR_RECIPIENT_TYPE, PR_RESPONSIBILITY, PR_DELIVER_TIME,
            PR_REPORT_TEXT,    PR_REPORT_TIME,    PR_NDR_DIAG_CODE};
        SPropTagArray* columns = nullptr;
        if (make_tag_array(mem(), nine, &columns) != S_OK)
            return MAPI_E_NOT_ME;
        // Adds to the table's columns instead of replacing them, because row_jobs also reads the
        // fax number, company and address book properties.
        const SCODE added = HrAddColumns(table.get(), columns, mem());
        mem().release(columns);
        if (added != S_OK)
            return MAPI_E_NOT_ME;
        SPropValue unhandled{};
        // Selects rows whose responsibility is still false, so recipients already taken are not
        // faxed again.
        unhandled.ulPropTag = PR_RESPONSIBILITY;
        unhandled.Value.b = 0;
        SRestriction r{};
        r.rt = RES_PROPERTY;
        r.res.resProperty = {RELOP_EQ, PR_RESPONSIBILITY, &unhandled};
        SRowSet* set = nullptr;
        if (HrQueryAllRows(table.get(), nullptr, &r, nullptr, 0, &set) != S_OK || !set)
            return MAPI_E_NOT_ME;
        std::vector<Row> rows;
        // The row set is not owned by any object, so it has to be freed by hand before an
        // exception moves on.
        try {
            for (ULONG i = 0; i < set->cRows; ++i)
                rows.push_back(row_from_values(set->aRow[i].lpProps, set->aRow[i].cValues));
        } catch (...) {
            FreeProws(mem(), set);
            throw;
        }
        FreeProws(mem(), set);
        if (rows.empty())
            return S_OK;
        const bool built = build_rows(logon, message, rows) == S_OK;
        if (built) {
            auto* list = static_cast<ADRLIST*>(mem().alloc(adr_list_size(ULONG(rows.size()))));
            if (!list)
                return MAPI_E_NOT_ENOUGH_MEMORY;
            for (Row row : rows) {
                // Columns the row never had come back from the query as
                // errors; they are not written as its properties.
                row.erase(std::remove_if(row.begin(), row.end(),
                                         [](const Prop& p) {
                                             // Writing an error value back would put it in place
                                             // of a property the row never had. PR_REPORT_TEXT is
                                             // spared because build_rows sets it so itself.
                                             return p.is_error() &&
                                                    PROP_ID(p.tag) != PROP_ID(PR_REPORT_TEXT);
                                         }),
                          row.end());
                if (row_to_srow(mem(), row, list->aRow[list->cRows]) != S_OK) {
                    FreePadrlist(mem(), list);
                    return MAPI_E_NOT_ENOUGH_MEMORY;
                }
                // Raised only after a row is complete, so that FreePadrlist on the failing path
                // frees finished rows only.
                ++list->cRows;
            }
            // MODRECIP_MODIFY finds the rows to replace by PR_ROWID, which is why that column is
            // requested above. The jobs are already filed by now, so a failure here is only
            // logged.
            const SCODE modified = message->ModifyRecipients(MODRECIP_MODIFY, list);
            FreePadrlist(mem(), list);
            if (modified != S_OK)
                log_line("SubmitMessage: the recipient rows were not written back");
            if (message->SaveChanges(0) != S_OK)
                return MAPI_E_NOT_ME;
        }
        return S_OK;
    });
}

SCODE FaxXPLogon::SubmitMessage(ULONG, Message* message, ULONG_PTR*, ULONG_PTR*) {
    if (!message)
        return MAPI_E_INVALID_PARAMETER;
    stamp_yield();
    // Clears the previous message's result, so that a message faxed in full leaves Cause::None.
    set_not_faxed({});
    change_status(STATUS_OUTBOUND_ACTIVE | STATUS_OUTBOUND_FLUSH, 0);
    publish_status();
    const SCODE s = SubmitFaxMessage(this, message);
    // Only the active bit is cleared; STATUS_OUTBOUND_FLUSH stays set after the message.
    change_status(0, STATUS_OUTBOUND_ACTIVE);
    publish_status();
    // The spooler sees a single failure code: running out of memory, for example, also comes back
    // as MAPI_E_NOT_ME.
    return FAILED(s) ? MAPI_E_NOT_ME : S_OK;
}

} // namespace orvl::mailtransport
