// The received fax read from the spooler's message and written as MIME by
// GMime.
#include "fax2mail/faxmail.h"

#include "mail2fax/spooler.h"
#include "mapilayer/message.h"

#include <gmime/gmime.h>

#include <mutex>

namespace orvl::fax2mail {

namespace {

// Turns a received fax from a MAPI message into MIME bytes in two steps. fax_from_message copies
// the names, number, subject and by-value attachments into a FaxMail; the domain, recipient
// address, date and message id are left to the caller. compose_mail then builds a GMime message
// from it, passing each header text through header_safe. GMime is started once per process, even
// when several threads compose at the same time.
void gmime_once() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// A property that is missing and one that came back as an error both give empty text, so neither
// stops the fax from being read.
std::string text_prop(const Row& r, ULONG tag) {
    const Prop* p = find_prop(r, tag);
    return p && !p->is_error() ? p->bytes : std::string();
}

Row props_of(MAPIProp* obj, std::initializer_list<ULONG> tags, const MemoryRoutines& m) {
    struct {
        ULONG n;
        // Count and tags lie as in SPropTagArray, which allows the cast below. There is room for
        // eight tags, so callers must not pass more.
        ULONG t[8];
    } t{static_cast<ULONG>(tags.size()), {}};
    std::copy(tags.begin(), tags.end(), t.t);
    ULONG n = 0;
    SPropValue* v = nullptr;
    // A failed call gives an empty row, which the callers then read as missing properties.
    if (FAILED(obj->GetProps(reinterpret_cast<SPropTagArray*>(&t), 0, &n, &v)) || !v)
        return {};
    Row r = row_from_values(v, n);
    m.release(v);
    return r;
}

} // namespace

// Makes the text valid UTF-8, turns tabs into blanks and drops the other control characters, so a
// header value stays on one line: "Fax\r\nA\tB" becomes "FaxA B".
std::string header_safe(const std::string& s) {
    char* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
    std::string out;
    for (const char* c = valid; *c; ++c) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be dropped by the
        // test against 0x20.
        const auto u = static_cast<unsigned char>(*c);
        if (u == '\t')
            out += ' ';
        else if (u >= 0x20 && u != 0x7F)
            out += *c;
    }
    g_free(valid);
    return out;
}

std::string compose_mail(const FaxMail& fax) {
    gmime_once();
    GMimeMessage* msg = g_mime_message_new(TRUE);
    // A fax without a number is sent from unknown@domain, so the address keeps a local part.
    const std::string local = fax.number.empty() ? std::string("unknown") : header_safe(fax.number);
    g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_FROM, header_safe(fax.sender).c_str(),
                               (local + "@" + header_safe(fax.domain)).c_str());
    g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_TO, header_safe(fax.to_name).c_str(),
                               header_safe(fax.to_address).c_str());
    g_mime_message_set_subject(msg, header_safe(fax.subject).c_str(), "utf-8");
    GDateTime* when = g_date_time_new_from_unix_utc(fax.date);
    g_mime_message_set_date(msg, when);
    g_date_time_unref(when);
    if (!fax.message_id.empty())
        g_mime_message_set_message_id(msg, header_safe(fax.message_id).c_str());

    GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
    for (const FaxFile& f : fax.files) {
        GMimePart* part = g_mime_part_new_with_type("image", "tiff");
        g_mime_part_set_filename(part, header_safe(f.name).c_str());
        GMimeStream* data = g_mime_stream_mem_new_with_buffer(f.data.data(), f.data.size());
        GMimeDataWrapper* w =
            g_mime_data_wrapper_new_with_stream(data, GMIME_CONTENT_ENCODING_DEFAULT);
        g_mime_part_set_content(part, w);
        g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
        // The part holds its own references to the wrapper and its stream, so these calls give up
        // only the local ones.
        g_object_unref(w);
        g_object_unref(data);
        g_mime_multipart_add(mixed, GMIME_OBJECT(part));
        g_object_unref(part);
    }
    g_mime_message_set_mime_part(msg, GMIME_OBJECT(mixed));
    g_object_unref(mixed);

    GMimeStream* out = g_mime_stream_mem_new();
    GMimeFormatOptions* format = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_UNIX);
    g_mime_object_write_to_stream(GMIME_OBJECT(msg), format, out);
    g_mime_format_options_free(format);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    // The byte array belongs to the stream, so it is copied before the stream is released.
    std::string result(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(out);
    g_object_unref(msg);
    return result;
}

// On a failure, out keeps what was read up to then, so it is complete only when S_OK comes back.
SCODE fax_from_message(Message* msg, FaxMail* out) {
    if (!msg || !out)
        return MAPI_E_INVALID_PARAMETER;
    const MemoryRoutines& m = mail2fax::spooler_memory();
    const Row r = props_of(
        msg, {PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_RECEIVED_BY_NAME, PR_SUBJECT}, m);
    out->sender = text_prop(r, PR_SENDER_NAME);
    out->number = text_prop(r, PR_SENDER_EMAIL_ADDRESS);
    out->to_name = text_prop(r, PR_RECEIVED_BY_NAME);
    out->subject = text_prop(r, PR_SUBJECT);
    out->files.clear();
    Ref<MAPITable> table;
    if (SCODE s = msg->GetAttachmentTable(0, table.out()); FAILED(s))
        return s;
    struct {
        ULONG n;
        ULONG t[1];
    } cols{1, {PR_ATTACH_NUM}};
    SRowSet* rows = nullptr;
    if (SCODE s = HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(&cols), nullptr,
                                 nullptr, 0, &rows);
        FAILED(s))
        return s;
    std::vector<ULONG> numbers;
    for (ULONG i = 0; i < rows->cRows; ++i)
        numbers.push_back(static_cast<ULONG>(rows->aRow[i].lpProps[0].Value.l));
    // The rows are freed here, with the numbers already copied, because the loop below can return
    // at several places.
    m.free_rows(rows);
    for (ULONG n : numbers) {
        Ref<Attach> att;
        if (SCODE s = msg->OpenAttach(n, nullptr, 0, att.out()); FAILED(s))
            return s;
        const Row ap = props_of(att.get(), {PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME}, m);
        const Prop* method = find_prop(ap, PR_ATTACH_METHOD);
        // Attachments of another kind are passed over and are not an error.
        if (!method || method->num != ATTACH_BY_VALUE)
            continue;
        FaxFile f;
        f.name = text_prop(ap, PR_ATTACH_LONG_FILENAME);
        Ref<Unknown> u;
        if (SCODE s = att->OpenProperty(PR_ATTACH_DATA_BIN, IID_IStream, 0, 0, u.out()); FAILED(s))
            return s;
        // The cast relies on IID_IStream having been asked for above.
        if (!read_whole_stream(static_cast<Stream*>(u.get()), &f.data))
            return MAPI_E_CALL_FAILED;
        out->files.push_back(std::move(f));
    }
    return S_OK;
}

} // namespace orvl::fax2mail
