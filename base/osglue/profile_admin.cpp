// OvFixAllRegKeys: owner-only write permission on the profile store's files.
#include "inifile/inifile.h"
#include "keystore/keystore.h"
#include "osglue/boundary.h"
#include "osglue/keymap.h"
#include "osglue/profile.h"

using orvl::osglue::guarded;

namespace ks = orvl::keystore;
namespace ini = orvl::inifile;

extern "C" uint16_t OvFixAllRegKeys(void) {
    return guarded(
        [&]() -> uint16_t {
            char base[256];
            GetRegBasePath(base);
            // Tested before a file is touched: when the base key can't be confirmed in the machine
            // part, the call ends with no permission changed.
            if (ks::key_exists(ks::Part::Machine, std::string("Software\\") + base) !=
                ks::Status::Ok)
                return 0xFFFF;
            for (ks::Part part : {ks::Part::Machine, ks::Part::User}) {
                ks::Status s = ks::secure_files(part);
                // NotFound passes, so a part with nothing stored doesn't stop the run. Another
                // failure returns at once: files already handled keep their new permissions, later
                // ones are not reached.
                if (s != ks::Status::Ok && s != ks::Status::NotFound)
                    return 0xFFFF;
            }
            for (const std::string& path :
                 {orvl::osglue::product_ini_path(), orvl::osglue::local_ini_path()}) {
                // An ini file that doesn't exist counts as done.
                ini::Status s = ini::secure(path);
                if (s != ini::Status::Ok && s != ini::Status::NotFound)
                    return 0xFFFF;
            }
            return 0;
        },
        [&]() -> uint16_t { return 0xFFFF; });
}
