// PAM checks of network logins and the per-address wait after failures.
#include "reqengine/netlogin.h"

#include "osglue/debuglog.h"
#include "osglue/ovtime.h"
#include "osglue/profile.h"

#include <security/pam_appl.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>

namespace orvl::reqengine {

namespace {

// Longest password handed to PAM (PAM's own answer limit).
constexpr size_t kMaxPassword = PAM_MAX_RESP_SIZE - 1;
// Each failed check doubles the wait up to the limit: 1, 2, 4, 8 and 16 seconds, then 30 from the
// sixth failure on.
constexpr uint32_t kFirstWaitMs = 1000;
constexpr uint32_t kLongestWaitMs = 30000;
constexpr size_t kMaxAddresses = 4096;

// count also includes attempts refused during a wait, so it can be higher than the number of
// checks made. A new entry has wait_ms 0 and refuses nothing by time.
struct Failures {
    uint32_t count = 0;
    uint32_t since = 0;   // process clock of the last failure
    uint32_t wait_ms = 0; // refused until since + wait_ms
    // Set while a check for this address runs: further attempts are refused, and trim must leave
    // the entry alone.
    bool checking = false;
};

// mu guards the map and its entries. It is not held during the PAM check, so a slow check delays
// no other address.
struct Throttle {
    std::mutex mu;
    std::map<uint32_t, Failures> by_address;
};

Throttle& throttle() {
    static Throttle t;
    return t;
}

uint32_t key_of(const uint8_t ip[4]) {
    return uint32_t(ip[0]) << 24 | uint32_t(ip[1]) << 16 | uint32_t(ip[2]) << 8 | ip[3];
}

LogHandle login_log() {
    static LogHandle h = LogOpen("netlogin");
    return h;
}

// The pointers are borrowed, so account and password must stay valid until pam_end.
struct Conversation {
    const char* account;
    const char* password;
};

// Answers PAM's prompts: the account to an echoed prompt, the password to a
// hidden one; messages are ignored.
int converse(int count, const struct pam_message** messages, struct pam_response** responses,
             void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    const auto* conv = static_cast<const Conversation*>(data);
    // The zeroed array leaves resp null for messages without an answer, which the cleanup below
    // relies on. On success PAM takes over the array and its strings and releases them with free,
    // hence calloc and strdup.
    auto* out = static_cast<pam_response*>(calloc(size_t(count), sizeof(pam_response)));
    if (!out)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* answer = nullptr;
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            answer = conv->password;
            break;
        case PAM_PROMPT_ECHO_ON:
            answer = conv->account;
            break;
        default:
            break;
        }
        if (answer && !(out[i].resp = strdup(answer))) {
            for (int j = 0; j < i; ++j)
                if (out[j].resp) {
                    explicit_bzero(out[j].resp, strlen(out[j].resp));
                    free(out[j].resp);
                }
            free(out);
            return PAM_BUF_ERR;
        }
    }
    *responses = out;
    return PAM_SUCCESS;
}

// PAM's own delay after a failure would hold a request worker: the wait is
// kept per address instead.
void no_delay(int, unsigned, void*) {}

// stage is moved on before each step, so after a failure the caller can log how far the check got.
int pam_check(const std::string& service, const std::string& account, const char* password,
              const char** stage) {
    Conversation conv{account.c_str(), password};
    const pam_conv pc{converse, &conv};
    pam_handle_t* h = nullptr;
    *stage = "start";
    int rc = pam_start(service.c_str(), account.c_str(), &pc, &h);
    if (rc != PAM_SUCCESS)
        return rc;
    pam_set_item(h, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&no_delay));
    *stage = "authentication";
    rc = pam_authenticate(h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS) {
        *stage = "account";
        // A proved password is not enough: the account itself may be expired or otherwise barred.
        rc = pam_acct_mgmt(h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    }
    pam_end(h, rc);
    return rc;
}

void format_ip(const uint8_t ip[4], char* out, size_t n) {
    snprintf(out, n, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
}

// Makes room for one more address: entries whose wait has passed go first,
// then the oldest.
void trim(Throttle& t, uint32_t now) {
    // The caller holds the lock. Below the limit nothing is removed, so an address keeps its count
    // and wait after the wait has passed, and its next failure continues the doubling.
    if (t.by_address.size() < kMaxAddresses)
        return;
    for (auto it = t.by_address.begin(); it != t.by_address.end();) {
        // The unsigned difference stays right when the clock wraps: now 5 and since 0xFFFFFFFB
        // give 10.
        if (!it->second.checking && now - it->second.since >= it->second.wait_ms)
            it = t.by_address.erase(it);
        else
            ++it;
    }
    while (t.by_address.size() >= kMaxAddresses) {
        auto oldest = t.by_address.end();
        for (auto it = t.by_address.begin(); it != t.by_address.end(); ++it)
            if (!it->second.checking && (oldest == t.by_address.end() ||
                                         now - it->second.since > now - oldest->second.since))
                oldest = it;
        // When every entry has a check running nothing can be removed, and the map grows past its
        // limit.
        if (oldest == t.by_address.end())
            break;
        t.by_address.erase(oldest);
    }
}

} // namespace

std::string PamServiceName() {
    char value[128] = {};
    ReadProfileStr("Orvella Network Services", "PAM Service", value, sizeof(value), "orvella");
    return value[0] ? value : "orvella";
}

bool ProvePassword(const uint8_t ip[4], const std::string& account, const char* password,
                   size_t length) {
    char address[16];
    format_ip(ip, address, sizeof address);
    const uint32_t key = key_of(ip);
    Throttle& t = throttle();
    {
        std::lock_guard<std::mutex> lock(t.mu);
        const uint32_t now = GetTime();
        auto it = t.by_address.find(key);
        if (it != t.by_address.end()) {
            Failures& f = it->second;
            // Refused before the password is looked at, so even the right one fails during a wait.
            // Only count changes here; since and wait_ms stay, so such attempts do not lengthen
            // the wait.
            if (f.checking || now - f.since < f.wait_ms) {
                ++f.count;
                // Logged at powers of two: a flood of attempts leaves a few lines.
                if ((f.count & (f.count - 1)) == 0)
                    LogPrintf(login_log(), "Login of %s from %s refused: %u failures, waiting\n",
                              account.c_str(), address, f.count);
                return false;
            }
        } else {
            trim(t, now);
        }
        // Set under the same lock as the test above, so two requests from one address cannot both
        // go on to PAM.
        t.by_address[key].checking = true;
    }
    // The password need not be terminated: its length ends at the first zero byte or at length,
    // and a null pointer counts as empty.
    const size_t n = password ? strnlen(password, length) : 0;
    int rc = PAM_AUTH_ERR;
    const char* stage = "password";
    const bool well_formed =
        n > 0 && n <= kMaxPassword && !account.empty() && account.find('\0') == std::string::npos;
    // An unusable password or account skips PAM but keeps PAM_AUTH_ERR, so it counts as a failure
    // and starts a wait like a wrong password.
    if (well_formed) {
        char* copy = static_cast<char*>(malloc(n + 1));
        if (copy) {
            memcpy(copy, password, n);
            copy[n] = 0;
            rc = pam_check(PamServiceName(), account, copy, &stage);
            explicit_bzero(copy, n);
            free(copy);
        } else {
            rc = PAM_BUF_ERR;
        }
    }
    std::lock_guard<std::mutex> lock(t.mu);
    if (rc == PAM_SUCCESS) {
        t.by_address.erase(key);
        LogPrintf(login_log(), "Login of %s from %s: password proved\n", account.c_str(), address);
        return true;
    }
    // The entry is looked up again because ResetPasswordThrottle may have cleared the map during
    // the check; then a new one is made and the wait starts at one second.
    Failures& f = t.by_address[key];
    f.checking = false;
    ++f.count;
    // Taken after the check, so the time PAM needed does not shorten the wait.
    f.since = GetTime();
    f.wait_ms = f.wait_ms == 0 ? kFirstWaitMs : std::min(f.wait_ms * 2, kLongestWaitMs);
    LogPrintf(login_log(), "Login of %s from %s refused at %s: %s (%u failures)\n", account.c_str(),
              address, stage, well_formed ? pam_strerror(nullptr, rc) : "no usable password",
              f.count);
    return false;
}

void ResetPasswordThrottle() {
    Throttle& t = throttle();
    std::lock_guard<std::mutex> lock(t.mu);
    t.by_address.clear();
}

} // namespace orvl::reqengine
