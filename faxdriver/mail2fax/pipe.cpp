// The pipe's run: sendmail's options, the recipients, the message handed to
// the transport provider's logon as the spooler would, and the exit code
// from the rows the provider handled.
#include "mail2fax/mail2fax.h"
#include "mail2fax/serviceprofile.h"

#include "keystore/keystore.h"
#include "mailtransport/mailtransport.h"
#include "mapilayer/message.h"
#include "osglue/debuglog.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace orvl::mail2fax {

namespace {

// Runs one mail from the command line to an exit code. parse_options and read_message prepare the
// input; run_pipe then parses the mail, turns the addresses into recipient rows, submits a single
// message to the transport provider and reads the result back from that message's recipient table.
// Checks that can refuse the mail as a whole come before SubmitMessage, so these refusals leave no
// job behind. Addresses that fail one by one are gathered and reported at the end, while the
// others still go out.
constexpr size_t kMaxInput = size_t(256) << 20;

LogHandle pipe_log() {
    static LogHandle log = LogOpen("mail2fax");
    return log;
}

// Keeps text from the mail or the command line on one line of the log or error output. Bytes from
// 0x80 up pass, so UTF-8 survives.
std::string stripped_line(const std::string& s) {
    std::string out;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            out += c;
    return out;
}

// The two results differ in weight: any_unhandled makes run_pipe report a failure of the whole
// submission, while failed lists single recipients that were handled but refused.
struct Outcome {
    bool any_unhandled = false;
    std::vector<std::string> failed; // display names of rows with a diag code
};

// Sorts the rows after SubmitMessage: PR_RESPONSIBILITY not true means unhandled, true with a
// diagnostic code means failed, true without one means done. A table that can not be read counts
// as unhandled, so missing evidence is not taken for success.
Outcome read_outcome(Message* msg) {
    Outcome o;
    Ref<MAPITable> table;
    if (FAILED(msg->GetRecipientTable(0, table.out()))) {
        o.any_unhandled = true;
        return o;
    }
    // Laid out like SPropTagArray, a count and then the tags. The order fixes the indexes below:
    // v[1] is the name, v[2] the responsibility, v[3] the diagnostic code.
    struct {
        ULONG n;
        ULONG t[4];
    } cols{4, {PR_ROWID, PR_DISPLAY_NAME, PR_RESPONSIBILITY, PR_NDR_DIAG_CODE}};
    SRowSet* rows = nullptr;
    if (FAILED(HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(&cols), nullptr,
                              nullptr, 0, &rows))) {
        o.any_unhandled = true;
        return o;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue* v = rows->aRow[i].lpProps;
        // A column the row does not have comes back with type PT_ERROR, so the type is tested
        // before the value is used.
        const bool handled = PROP_TYPE(v[2].ulPropTag) == PT_BOOLEAN && v[2].Value.b;
        if (!handled)
            o.any_unhandled = true;
        else if (PROP_TYPE(v[3].ulPropTag) == PT_LONG)
            o.failed.push_back(PROP_TYPE(v[1].ulPropTag) == PT_ERROR ? "" : v[1].Value.lpszA);
    }
    // The names were copied into strings above, so the rows can go now.
    FreeProws(spooler_memory(), rows);
    return o;
}

} // namespace

// Words that do not start with "-" are recipients, as is an empty word and whatever follows "--".
// *out is reset first; on false it may be partly filled.
bool parse_options(int argc, char** argv, PipeOptions* out, std::string* error) {
    *out = PipeOptions{};
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options_done || a.empty() || a[0] != '-') {
            out->recipients.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        // A lone "-" gives 0 here and ends up as an unknown option.
        const char opt = a.size() > 1 ? a[1] : 0;
        // Options with an argument, given joined or as the next word.
        auto value = [&](std::string* v) {
            // "-fann" yields "ann" from the same word; "-f ann" takes the next word and moves i
            // on, so the loop does not read it again as a recipient.
            if (a.size() > 2) {
                *v = a.substr(2);
                return true;
            }
            if (i + 1 >= argc)
                return false;
            *v = argv[++i];
            return true;
        };
        std::string v;
        switch (opt) {
        case 't':
            out->from_headers = true;
            break;
        case 'i':
            out->ignore_dots = true;
            break;
        case 'f':
        case 'r':
            if (!value(&out->sender)) {
                *error = "option -" + std::string(1, opt) + " needs an address";
                return false;
            }
            break;
        case 'o':
            if (a == "-oi")
                out->ignore_dots = true;
            break; // other -o options do not apply to a pipe
        // The value is read and dropped. Without this step a separate value, as in "-F name",
        // would be taken for a recipient.
        case 'F':
        case 'B':
        case 'N':
        case 'R':
        case 'V':
        case 'O':
        case 'h':
            if (!value(&v)) {
                *error = "option -" + std::string(1, opt) + " needs a value";
                return false;
            }
            break;
        case 'b':
            if (a != "-bm") {
                *error = "only -bm (deliver mail) is served";
                return false;
            }
            break;
        // Accepted without effect, so a caller that passes them is not turned away.
        case 'v':
        case 'U':
        case 'm':
        case 'e':
            break;
        default:
            *error = "unknown option " + stripped_line(a);
            return false;
        }
    }
    return true;
}

std::string read_message(int fd, bool ignore_dots) {
    std::string all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; the message goes on.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        all.append(buffer, static_cast<size_t>(n));
        // Stops just past the limit instead of at it, so that run_pipe can see the size is too
        // large and refuse the mail rather than fax a cut one.
        if (all.size() > kMaxInput)
            break;
    }
    if (ignore_dots)
        return all;
    // A line holding only "." ends the message.
    size_t at = 0;
    // For "Hi\r\n.\r\nrest" the second line is "." once its "\r" is removed, and "Hi\r\n" is
    // returned. A final "." without a line end counts too.
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        const size_t stop = end == std::string::npos ? all.size() : end;
        std::string_view line(all.data() + at, stop - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line == ".")
            return all.substr(0, at);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return all;
}

// A value that is missing, empty or not a string falls back to the default, so the result is
// usable unless that default is empty.
std::string fax_domain() {
    keystore::Value v;
    if (keystore::get_value(keystore::Part::User, kSettingsKey, kFaxDomainValue, &v) ==
            keystore::Status::Ok &&
        v.type == keystore::Type::String && !v.data.empty())
        return v.data;
    return kDefaultFaxDomain;
}

// errors must not be null; lines are appended to what it holds. The fax job work starts only when
// at least one row was resolved, and failed addresses are reported after it.
int run_pipe(const PipeOptions& options, std::string_view input, std::string* errors) {
    auto say = [&](const std::string& line) { *errors += "orvl-mail2fax: " + line + "\n"; };
    if (input.size() > kMaxInput) {
        say("the message is larger than the pipe takes");
        return kExitDataErr;
    }
    MailMessage mail;
    AddressHeaders headers;
    std::vector<std::string> notes;
    const MimeStatus ms = read_mime(input, &mail, &headers, &notes);
    if (ms == MimeStatus::Unreadable) {
        say("the input is not a mail message");
        return kExitDataErr;
    }
    // Skipped parts are told to the log only, not to the sender.
    for (const std::string& n : notes)
        LogPrintf(pipe_log(), "%s", n.c_str());
    if (!options.sender.empty())
        LogPrintf(pipe_log(), "message from %s", stripped_line(options.sender).c_str());

    // Recipients: the arguments, and with -t the address headers.
    const std::string domain = fax_domain();
    // Arguments come first, then To, Cc and Bcc. The order matters because the first of two equal
    // recipients is the one kept.
    std::vector<FaxRecipient> wanted;
    for (const std::string& a : options.recipients)
        for (auto& r : parse_recipients(a, domain))
            wanted.push_back(std::move(r));
    if (options.from_headers)
        for (const auto* list : {&headers.to, &headers.cc, &headers.bcc})
            for (const std::string& v : *list)
                for (auto& r : parse_recipients(v, domain))
                    wanted.push_back(std::move(r));
    if (wanted.empty()) {
        say("no recipient addresses");
        return kExitUsage;
    }

    std::vector<std::string> failed;
    std::vector<Row> rows;
    BookLookup book;
    // The address book is opened at the first name that needs it, and once only. A mail sent just
    // to numbers works without it, and a failed open is remembered in book_state.
    bool book_open = false;
    SCODE book_state = S_OK;
    std::set<std::string> seen;
    for (const FaxRecipient& r : wanted) {
        const std::string shown = stripped_line(r.written);
        if (r.kind == FaxRecipient::Kind::Invalid) {
            failed.push_back(shown);
            continue;
        }
        if (r.kind == FaxRecipient::Kind::OneOff) {
            // Number and display name together form the key, so one number under two names gives
            // two rows. The "\x1f" keeps "12" with "3" apart from "1" with "23", and "#" keeps
            // these keys apart from the "@" ones of book entries.
            if (!seen.insert("#" + r.number + "\x1f" + r.display).second)
                continue;
            rows.push_back({Prop::text(PR_DISPLAY_NAME, r.display), Prop::text(PR_ADDRTYPE, "FAX"),
                            Prop::text(PR_EMAIL_ADDRESS, r.number)});
            continue;
        }
        if (!book_open) {
            book_open = true;
            book_state = book.open();
            if (FAILED(book_state))
                LogPrintf(pipe_log(), "address book logon failed: %08x",
                          static_cast<unsigned>(book_state));
        }
        Row row;
        const SCODE s = FAILED(book_state) ? book_state : book.resolve(r.display, &row);
        // An unknown or ambiguous name concerns this address alone; the other recipients go on.
        if (s == MAPI_E_NOT_FOUND || s == MAPI_E_AMBIGUOUS_RECIP) {
            failed.push_back(shown);
            continue;
        }
        // Other errors concern the book itself. No job exists yet, so the mail server can try the
        // whole mail again without faxing anyone twice.
        if (FAILED(s)) {
            say("the address book can not be read");
            return kExitTempFail;
        }
        // Two spellings that resolve to the same entry share its entry id and give one row. A row
        // without an id is told apart by the address as written.
        const Prop* eid = find_prop(row, PR_ENTRYID);
        if (!seen.insert(eid ? "@" + eid->bytes : shown).second)
            continue;
        rows.push_back(std::move(row));
    }

    int code = kExitOk;
    if (!rows.empty()) {
        // Nobody is told the mail went while a part of it would not: a part
        // the fax side can not take fails the mail before any job is made.
        const std::vector<std::string> unfaxable = unfaxable_parts(mail);
        for (const std::string& name : unfaxable)
            say(stripped_line(name) + ": this attachment can not be faxed");
        if (!unfaxable.empty()) {
            say("no fax job was made");
            return kExitDataErr;
        }
        // The Ref objects below are released in reverse order of declaration: message, logon,
        // support, provider. Keep that order, so the logon goes before the support object and
        // provider it was made with.
        const MemoryRoutines& m = spooler_memory();
        Ref<XPProvider> provider;
        ULONG version = 0;
        Ref<SpoolerSupport> support(new SpoolerSupport("Transport"));
        Ref<XPLogon> logon;
        ULONG flags = LOGON_NO_INBOUND | LOGON_NO_CONNECT;
        MAPIERROR* err = nullptr;
        // The sender identity of the covers comes from the service's
        // section; the first run creates the service.
        if (SCODE p = ensure_service_profile(); FAILED(p))
            LogPrintf(pipe_log(), "service profile not created: %08x", static_cast<unsigned>(p));
        if (FAILED(XPProviderInit(nullptr, nullptr, m.allocate, m.allocate_more, m.free, 0,
                                  mailtransport::kProviderVersion, &version, provider.out())) ||
            FAILED(provider->TransportLogon(support.get(), 0, kProfileName, &flags, &err,
                                            logon.out()))) {
            m.release(err);
            say("the fax service can not be reached");
            return kExitTempFail;
        }
        Ref<Message> msg;
        // Each step runs only if the one before succeeded, so s holds the first error.
        SCODE s = CreateMemoryMessage(m, msg.out());
        if (!FAILED(s))
            s = fill_message(mail, msg.get());
        if (!FAILED(s))
            s = add_recipients(msg.get(), rows);
        if (FAILED(s)) {
            logon->TransportLogoff(0);
            say("the message can not be held");
            return kExitTempFail;
        }
        ULONG_PTR ref = 0, parm = 0;
        s = logon->SubmitMessage(0, msg.get(), &ref, &parm);
        // The provider marks the rows during SubmitMessage, so they are read after it.
        // LastNotFaxed takes the logon and therefore has to be asked before TransportLogoff.
        const Outcome o = read_outcome(msg.get());
        const mailtransport::NotFaxed missing = mailtransport::LastNotFaxed(logon.get());
        ULONG end_flags = 0;
        logon->EndMessage(ref, &end_flags);
        logon->TransportLogoff(0);
        if (FAILED(s) || o.any_unhandled) {
            LogPrintf(pipe_log(), "submit: %08x, rows left unhandled: %d", static_cast<unsigned>(s),
                      o.any_unhandled ? 1 : 0);
            // The transport makes no job at all when a part did not render.
            using Cause = mailtransport::NotFaxed::Cause;
            // A refused part would be refused again, so this is a data error and not a temporary
            // one. The remaining causes fall through to kExitTempFail.
            if (missing.cause == Cause::Content) {
                say(stripped_line(missing.part) +
                    ": this attachment can not be faxed (the fax service refused it)");
                say("no fax job was made");
                return kExitDataErr;
            }
            if (missing.cause == Cause::Service)
                say(stripped_line(missing.part) + ": not rendered by the fax service");
            say("the fax document could not be built");
            return kExitTempFail;
        }
        for (const std::string& f : o.failed)
            failed.push_back(f);
    }
    for (const std::string& f : failed)
        say(f + ": no fax job made for this address");
    // One failed address is enough for kExitNoUser, even when jobs were made for the others; the
    // lines above name those without a job.
    if (!failed.empty())
        code = kExitNoUser;
    return code;
}

} // namespace orvl::mail2fax
