// The spooler's message filled from a mail message.
#include "mail2fax/faxmessage.h"

#include "mail2fax/spooler.h"

#include "mapilayer/message.h"

#include <algorithm>

namespace orvl::mail2fax {

namespace {

// The value points into s, which must outlive it (never a temporary).
SPropValue text(ULONG tag, const char* s) {
    SPropValue v{};
    v.ulPropTag = tag;
    // lpszA is not const, hence the cast; the text itself is not copied here.
    v.Value.lpszA = const_cast<char*>(s);
    return v;
}
SPropValue text(ULONG tag, const std::string& s) {
    return text(tag, s.c_str());
}
// A temporary string prefers this overload to the const reference one, so passing one fails to
// compile instead of leaving a pointer to freed text.
SPropValue text(ULONG, std::string&&) = delete;
SPropValue number(ULONG tag, LONG n) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = n;
    return v;
}

// Writes the value through a stream in pieces, so a large body or attachment need not go through
// SetProps. Empty bytes skip the loop but still open and commit the property.
SCODE write_property(MAPIProp* obj, ULONG tag, const std::string& bytes) {
    Ref<Unknown> u;
    if (SCODE s = obj->OpenProperty(tag, IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, u.out());
        FAILED(s))
        return s;
    auto* stream = static_cast<Stream*>(u.get());
    size_t at = 0;
    while (at < bytes.size()) {
        // At most 1 MiB goes per call, and the limit is applied before narrowing to ULONG: 2.5 MiB
        // is sent as 1, 1 and 0.5 MiB.
        const ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size() - at, 1u << 20));
        ULONG written = 0;
        if (SCODE s = stream->Write(bytes.data() + at, chunk, &written); FAILED(s))
            return s;
        at += chunk;
    }
    return stream->Commit(0);
}

// Calls itself for embedded messages and saves those, but leaves msg itself unsaved for the
// caller. An error returns at once, with what was already set left in place.
SCODE fill(const MailMessage& mail, Message* msg) {
    SPropValue props[] = {text(PR_MESSAGE_CLASS, "IPM.Note"), text(PR_SUBJECT, mail.subject),
                          text(PR_DISPLAY_TO, mail.display_to),
                          text(PR_DISPLAY_CC, mail.display_cc)};
    if (SCODE s = msg->SetProps(4, props, nullptr); FAILED(s))
        return s;
    if (SCODE s = write_property(msg, PR_BODY, mail.body); FAILED(s))
        return s;
    for (const MailPart& part : mail.parts) {
        Ref<Attach> att;
        ULONG num = 0;
        if (SCODE s = msg->CreateAttach(nullptr, 0, &num, att.out()); FAILED(s))
            return s;
        if (part.kind == MailPart::Kind::Embedded) {
            Ref<Unknown> inner;
            SCODE s = att->OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0,
                                        MAPI_CREATE | MAPI_MODIFY, inner.out());
            // The attachment made above is then never saved, and the remaining parts still go in.
            if (s == MAPI_E_TOO_COMPLEX)
                continue; // deeper than the store keeps: left out
            if (FAILED(s))
                return s;
            auto* embedded = static_cast<Message*>(inner.get());
            if (SCODE f = fill(*part.message, embedded); FAILED(f))
                return f;
            // The inner message is saved before the attachment that holds it; MAPI keeps the
            // embedded changes only when the saves run from the inside out.
            if (SCODE f = embedded->SaveChanges(0); FAILED(f))
                return f;
            // A rendering position of -1 tells MAPI that the attachment has no place in the body
            // text.
            SPropValue ap[] = {number(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG),
                               text(PR_DISPLAY_NAME, part.message->subject),
                               number(PR_RENDERING_POSITION, -1)};
            if (SCODE f = att->SetProps(3, ap, nullptr); FAILED(f))
                return f;
        } else {
            // Both strings are named locals because the property array points into them until
            // SetProps returns.
            const std::string name = fax_file_name(part);
            const std::string ext = file_extension(name);
            SPropValue ap[] = {
                number(PR_ATTACH_METHOD, ATTACH_BY_VALUE),   text(PR_DISPLAY_NAME, name),
                text(PR_ATTACH_LONG_FILENAME, name),         text(PR_ATTACH_EXTENSION, ext),
                text(PR_ATTACH_MIME_TAG, part.content_type), number(PR_RENDERING_POSITION, -1)};
            if (SCODE s = att->SetProps(6, ap, nullptr); FAILED(s))
                return s;
            if (SCODE s = write_property(att.get(), PR_ATTACH_DATA_BIN, part.data); FAILED(s))
                return s;
        }
        // Comes last, after the properties and data, so that they are part of what is saved.
        if (SCODE s = att->SaveChanges(0); FAILED(s))
            return s;
    }
    return S_OK;
}

} // namespace

std::string file_extension(const std::string& name) {
    // The letter case is kept: "scan.PDF" gives ".PDF" and "a.tar.gz" gives ".gz", while "x." and
    // "v1.2 final" give nothing.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    const std::string ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 8)
        return {};
    for (char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return {};
    return "." + ext;
}

std::string fax_file_name(const MailPart& part) {
    std::string ext = file_extension(part.name);
    // With no extension nothing is cut off, and the whole name becomes the base.
    std::string base = part.name.substr(0, part.name.size() - ext.size());
    if (ext.empty())
        ext = file_extension(name_for_type(part.content_type));
    if (ext.empty())
        return {};
    // Done on the base alone, so the extension's dot is the one left: "Q3.report.pdf" becomes
    // "Q3_report.pdf", and ".pdf" becomes "file.pdf".
    std::replace(base.begin(), base.end(), '.', '_');
    return (base.empty() ? "file" : base) + ext;
}

namespace {

// Walks the parts in order and goes into an embedded message where it stands, so the list follows
// the order of the mail.
void collect_unfaxable(const MailMessage& mail, std::vector<std::string>* out) {
    for (const MailPart& p : mail.parts) {
        if (p.kind == MailPart::Kind::Embedded) {
            if (p.message)
                collect_unfaxable(*p.message, out);
        } else if (fax_file_name(p).empty()) {
            out->push_back(p.name.empty() ? "an attachment of type " + p.content_type : p.name);
        }
    }
}

} // namespace

std::vector<std::string> unfaxable_parts(const MailMessage& mail) {
    std::vector<std::string> out;
    collect_unfaxable(mail, &out);
    return out;
}

SCODE fill_message(const MailMessage& mail, Message* msg) {
    if (!msg)
        return MAPI_E_INVALID_PARAMETER;
    return fill(mail, msg);
}

SCODE add_recipients(Message* msg, const std::vector<Row>& rows) {
    if (!msg)
        return MAPI_E_INVALID_PARAMETER;
    const MemoryRoutines& m = spooler_memory();
    auto* list = static_cast<ADRLIST*>(m.alloc(adr_list_size(static_cast<ULONG>(rows.size()))));
    if (!list)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    SCODE s = S_OK;
    for (const Row& given : rows) {
        // A copy, so the two properties set below do not change the caller's rows.
        Row r = given;
        // Replaces whatever recipient type the row came with.
        set_prop(r, Prop::number(PR_RECIPIENT_TYPE, MAPI_TO));
        set_prop(r, Prop::number(PR_RESPONSIBILITY, 0));
        s = row_to_srow(m, r, list->aRow[list->cRows]);
        if (FAILED(s))
            break;
        // Counted only once converted, so a row that failed is not among those FreePadrlist and
        // ModifyRecipients see.
        ++list->cRows;
    }
    if (!FAILED(s))
        s = msg->ModifyRecipients(MODRECIP_ADD, list);
    // Reached on success and on failure alike; the list came from the same memory routines that
    // free it.
    FreePadrlist(m, list);
    return s;
}

} // namespace orvl::mail2fax
