// Pieces shared by the transport's objects: the process-wide memory
// routines, the texts of the library, the configuration read from the
// service's profile section and its single-instance lock file.
#pragma once

#include "mailtransport/mailtransport.h"
#include "osglue/boundary.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvl::mailtransport {

// The memory routines XPProviderInit or ServiceEntry was given.
const MemoryRoutines& mem();
void set_mem(const MemoryRoutines& m);

// The boundary of every object method and exported call: body's answer, or
// MAPI_E_NOT_ENOUGH_MEMORY when it runs out of memory.
template <class F> SCODE guarded(F&& body) noexcept {
    return osglue::guarded(std::forward<F>(body), [] { return MAPI_E_NOT_ENOUGH_MEMORY; });
}

// One line of the "mailtransport" debug log (outside text through %s).
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A string resource of the library; null when it has none.
const char* resource_string(int id);

// The six configuration properties of the service's profile section.
struct Config {
    std::string server_name;
    std::string mailbox_name;
    uint32_t user_id = 0;
    std::string full_name;
    std::string reserved;
    uint32_t connection_type = 0;
};
const std::vector<ULONG>& config_tags();
// Reads them; a missing one is empty (or 0). The result of GetProps
// (S_OK or MAPI_W_ERRORS_RETURNED), else its failure.
SCODE read_config(ProfSect* section, Config& out);

// One property of an object as an owned value (an error value when
// missing); the GetProps result in *result.
Prop get_prop(MAPIProp* obj, ULONG tag, SCODE* result = nullptr);
// Several at once, in the order asked.
SCODE get_props(MAPIProp* obj, const std::vector<ULONG>& tags, Row& out);
// Writes owned values with one SetProps.
SCODE set_props(MAPIProp* obj, const Row& values);
// The text of a value, empty for an error or a missing one.
std::string text_of(const Row& row, ULONG tag);

// The single-instance lock "ORVELLA_SERVICE_CONFIG_UI_MUTEX": a lock file in
// the instance's run/ folder, held with flock. Opening does not take it.
class ConfigLock {
public:
    ConfigLock() = default;
    ConfigLock(const ConfigLock&) = delete;
    ConfigLock& operator=(const ConfigLock&) = delete;
    ~ConfigLock();
    static std::string path();
    bool open();
    // Tries for at most ms process-clock milliseconds.
    bool take(int ms);
    void release();
    bool is_open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// "%s (%s)" of the provider's name and the logon name.
std::string display_name(const std::string& logon_name);

// FILETIME of the current UTC time.
int64_t filetime_now();

// 1 to 8 ASCII letters or digits.
bool valid_extension(const std::string& ext);
// Temporary file names in the instance's temporary folder: a new empty
// file made with O_EXCL whose name begins with prefix and ends with the
// extension ("tmp" when empty); empty on failure or a bad extension.
std::string temp_file(const char* prefix, const std::string& extension);

} // namespace orvl::mailtransport
