// One run of fax2mail over the transport provider's entry.
#include "fax2mail/fax2mail.h"

#include "keystore/keystore.h"
#include "mail2fax/mail2fax.h"
#include "mailtransport/mailtransport.h"
#include "mapilayer/message.h"
#include "osglue/debuglog.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace orvl::fax2mail {

namespace {

// Consecutive StartMessage runs that gave nothing before the run ends (a
// document that can't be exported keeps failing).
constexpr int kMaxIdleStarts = 64;

// The static is set up on the first call, so the log is opened once and later calls share the
// handle.
LogHandle run_log() {
    static LogHandle log = LogOpen("fax2mail");
    return log;
}

std::string user_name() {
    if (const passwd* pw = ::getpwuid(::getuid()))
        return pw->pw_name;
    return "orvella";
}

std::string home_folder() {
    // An empty HOME counts as unset, and the password database is asked instead.
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    if (const passwd* pw = ::getpwuid(::getuid()))
        return pw->pw_dir;
    return ".";
}

// A failed read and a value that isn't a string both come back as an empty string, which
// configured_mailbox takes as not set.
std::string setting(const char* name) {
    keystore::Value v;
    if (keystore::get_value(keystore::Part::User, mail2fax::kSettingsKey, name, &v) ==
            keystore::Status::Ok &&
        v.type == keystore::Type::String)
        return v.data;
    return {};
}

// Time and process id separate runs; the counter separates messages made within one second. The
// third message of process 412 starts with "<time>.412.3.fax@".
std::string message_id() {
    static std::atomic<unsigned> n{0};
    // The rest of the array is zero and the call below is given one byte less, so the name stays
    // terminated even when it is cut.
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    return std::to_string(std::time(nullptr)) + "." + std::to_string(::getpid()) + "." +
           std::to_string(++n) + ".fax@" + host;
}

} // namespace

Mailbox configured_mailbox() {
    Mailbox b;
    b.maildir = setting(kMaildirValue);
    if (b.maildir.empty())
        b.maildir = home_folder() + "/Maildir";
    b.mbox = setting(kMboxValue);
    return b;
}

// Logs on to the transport provider, then asks for one message at a time. Each gets a fresh memory
// message whose callback, deliver, composes the mail and writes it to the mailbox. The loop ends
// when Poll reports nothing waiting, on a failed delivery, or after too many fruitless starts; the
// last two return kExitTempFail.
int run_fax2mail(const Mailbox& box, RunReport* report) {
    using namespace orvl::mail2fax;
    auto say = [&](const std::string& line) {
        report->errors += line + "\n";
        LogPrintf(run_log(), "%s", line.c_str());
    };
    const MemoryRoutines& m = spooler_memory();
    Ref<XPProvider> provider;
    ULONG version = 0;
    Ref<SpoolerSupport> support(new SpoolerSupport("Transport"));
    Ref<XPLogon> logon;
    ULONG flags = LOGON_NO_OUTBOUND;
    MAPIERROR* err = nullptr;
    if (FAILED(XPProviderInit(nullptr, nullptr, m.allocate, m.allocate_more, m.free, 0,
                              mailtransport::kProviderVersion, &version, provider.out())) ||
        FAILED(
            provider->TransportLogon(support.get(), 0, kProfileName, &flags, &err, logon.out()))) {
        m.release(err);
        say("the fax service can not be reached");
        return kExitTempFail;
    }
    const std::string domain = fax_domain();
    const std::string to_address = user_name() + "@localhost";

    int code = kExitOk;
    bool failed_delivery = false;
    // A mailbox failure sets failed_delivery besides returning an error, because the loop must
    // stop for it. A message that can't be turned into a fax only returns its error, so the run
    // can go on to other documents.
    auto deliver = [&](Message* msg) -> SCODE {
        FaxMail fax;
        if (SCODE s = fax_from_message(msg, &fax); FAILED(s))
            return s;
        fax.domain = domain;
        fax.to_address = to_address;
        fax.date = std::time(nullptr);
        fax.message_id = message_id();
        const std::string bytes = compose_mail(fax);
        std::string error, file;
        const bool ok =
            box.mbox.empty()
                ? deliver_maildir(box.maildir, bytes, &file, &error)
                : deliver_mbox(box.mbox, bytes,
                               (fax.number.empty() ? "unknown" : fax.number) + "@" + domain,
                               &error);
        if (!ok) {
            failed_delivery = true;
            say("delivery failed: " + error);
            return MAPI_E_DISK_ERROR;
        }
        return S_OK;
    };

    ULONG incoming = 0;
    logon->Poll(&incoming);
    int idle = 0;
    while (!failed_delivery && idle < kMaxIdleStarts) {
        Ref<Message> msg;
        if (FAILED(CreateMemoryMessage(m, deliver, msg.out()))) {
            code = kExitTempFail;
            break;
        }
        ULONG_PTR ref = 0;
        const SCODE r = logon->StartMessage(0, msg.get(), &ref);
        if (failed_delivery)
            break;
        // Success alone doesn't prove a delivery: the message must also have been saved. Resetting
        // idle makes the limit count consecutive failures, not the total for the run.
        if (r == S_OK && message_save_count(msg.get()) > 0) {
            ++report->delivered;
            idle = 0;
            continue;
        }
        if (r == S_OK) {
            say("a received fax could not be made into a message");
            code = kExitTempFail;
            break;
        }
        // Nothing came: the queue is empty, or its head can't be read.
        // Poll tells which by notifying new mail while documents wait.
        ++idle;
        // Drops notifications left from earlier, so the bit tested below comes from this Poll.
        support->take_notified();
        logon->Poll(&incoming);
        if (!(support->take_notified() & NOTIFY_NEWMAIL))
            break;
    }
    if (failed_delivery)
        code = kExitTempFail;
    if (idle >= kMaxIdleStarts) {
        say("received faxes remain that can't be read; they are tried again on the next run");
        code = kExitTempFail;
    }
    // Once logged on, the loop is left by break or by its condition and never by return, so the
    // logoff is always reached.
    logon->TransportLogoff(0);
    return code;
}

} // namespace orvl::fax2mail
