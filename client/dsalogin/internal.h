// Shared pieces of the login helpers: messages, the display check and the
// process-wide caches.
#pragma once

#include "dsalogin/dsalogin.h"

#include <cstdint>
#include <functional>
#include <string>

namespace orvl::dsalogin {

// Runs fn on the application's user-interface thread and returns its result:
// at once on that thread, else queued to it and waited for (widgets live on
// that thread only). Needs an application object (gui_available()).
int on_gui_thread(const std::function<int()>& fn);

// Shows message `id` (title string 32, or 68 with the information icon for
// 67 and 70) and writes it to the log.
void show_message(int id);

// True when a QApplication exists or one can be made (a display or an
// explicit platform); the dialogs refuse to open otherwise.
bool gui_available();

// Dialog 122 for a login to a server that cannot see this process's account:
// the user name shown greyed, the password asked for and handed to
// `attempt`, which tells whether the dialog may close (false: message 58,
// and the dialog stays). 1 once it closed that way, 0 after Cancel, -1
// without a display.
int run_password_login(const std::string& server, const std::string& user,
                       const std::function<bool(const char* password)>& attempt);

// Cut copy of a fixed text field that may lack its terminator.
std::string field(const char* text, size_t size);

// Copies text into a fixed field, cut at a character boundary, terminated.
void set_field(char* out, size_t size, const std::string& text);

} // namespace orvl::dsalogin

#include <new>
#include <vector>

namespace orvl::dsalogin {

// Ids of the parent's children of one class, in set order; false on failure.
bool children(uint32_t object_class, uint32_t parent, std::vector<uint32_t>* out);

// r; dsa running out of memory throws instead, so that the exported call's
// boundary answers it (a login is unwound) rather than taking it for a
// refusal or an empty list.
inline DsaResult memory_thrown(DsaResult r) {
    if (r == DSAERR_OUT_OF_MEMORY)
        throw std::bad_alloc();
    return r;
}

// Releases a member set of dsa.
struct SetRelease {
    void operator()(DsaSet* set) const { DsaReleaseSet(set); }
};

} // namespace orvl::dsalogin
