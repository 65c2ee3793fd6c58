// SD_GetConnectionInfo and SD_SetConnectionInfo over the shared record.
#include <cstring>

#include "crossproc/crossproc.h"
#include "crossproc/sharedrecord.h"
#include "osglue/textfield.h"

namespace {

// Copies at most SD_NAME_SIZE - 1 bytes, cut at a character boundary, and
// zero-fills the rest of the field.
void copy_name(char* dst, const char* src) {
    orvl::osglue::copy_text_field(dst, SD_NAME_SIZE, src, SD_NAME_SIZE, true);
}

} // namespace

extern "C" int32_t SD_GetConnectionInfo(int32_t* login_in_progress, int32_t* logged_in,
                                        char* server_name, char* user_name) {
    // The record is copied into zeroed locals under the lock and handed out only afterwards. When
    // the record can't be reached, the callback never runs and the outputs still get 0 and empty
    // names.
    int32_t in_progress = 0, in = 0;
    char server[SD_NAME_SIZE] = {}, user[SD_NAME_SIZE] = {};
    bool ok = orvl::crossproc::with_record([&](orvl::crossproc::SharedRecord& r) {
        in_progress = r.login_in_progress;
        in = r.logged_in;
        copy_name(server, r.server_name);
        copy_name(user, r.user_name);
    });
    if (login_in_progress)
        *login_in_progress = in_progress;
    if (logged_in)
        *logged_in = in;
    // The whole field is copied, not just the text, so the caller's buffer must have room for all
    // SD_NAME_SIZE bytes even for a short name.
    if (server_name)
        std::memcpy(server_name, server, SD_NAME_SIZE);
    if (user_name)
        std::memcpy(user_name, user, SD_NAME_SIZE);
    return ok ? 0 : 6;
}

extern "C" int32_t SD_SetConnectionInfo(const int32_t* login_in_progress, const int32_t* logged_in,
                                        const char* server_name, const char* user_name) {
    bool ok = orvl::crossproc::with_record([&](orvl::crossproc::SharedRecord& r) {
        // All four fields change under one hold of the lock, so another process sees either the
        // old set or the new one. A null flag pointer writes 0; it doesn't keep the old value.
        r.login_in_progress = login_in_progress ? *login_in_progress : 0;
        r.logged_in = logged_in ? *logged_in : 0;
        copy_name(r.server_name, server_name);
        copy_name(r.user_name, user_name);
    });
    return ok ? 0 : 6;
}
