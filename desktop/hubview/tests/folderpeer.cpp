// Test helper: another client process that changes one folder or document
// on the named server and reports "RESULT rc id": "create PARENT NAME",
// "rename ID NAME", "delete ID", "deldoc ID" (a document), or "place ID X Y
// USER" (the document's icon position of the user USER logs in as); ids in
// decimal.
#include "dsa/dsa.h"

#include "corekit/byteorder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    const std::string op = argv[2];
    const uint32_t target = uint32_t(strtoul(argv[3], nullptr, 10));
    if (NW_OVObjInitialize(OBJ_CLIENT_KIND_WRAPPER) != OBJ_OK || DsaInitialize() != 0)
        return 3;
    uint32_t user = 0;
    const char* login = op == "place" && argc > 6 ? argv[6] : "Orvella";
    DsaResult rc = DsaLoginHYL(argv[1], login, &user, 0, 0);
    uint32_t id = 0;
    if (rc == 0) {
        DsaFolderRecord r{};
        if (op == "create" && argc > 4) {
            strncpy(r.name, argv[4], sizeof r.name - 1);
            rc = DsaCreateFolderWithParent(&r, user, target, &id);
        } else if (op == "rename" && argc > 4) {
            DsaLock* lock = nullptr;
            rc = DsaReadFolderAttributes(target, &r, &lock);
            if (rc == 0) {
                memset(r.name, 0, sizeof r.name);
                strncpy(r.name, argv[4], sizeof r.name - 1);
                rc = DsaWriteFolderAttributes(lock, &r);
            }
        } else if (op == "delete") {
            rc = DsaDeleteFolder(target);
        } else if (op == "deldoc") {
            rc = DsaDeleteDocument(target);
        } else if (op == "place" && argc > 6) {
            // Slot 0 of the user's values: x and y, little-endian.
            uint8_t at[8] = {};
            orvl::corekit::store_le32(at, 0, uint32_t(atoi(argv[4])));
            orvl::corekit::store_le32(at, 4, uint32_t(atoi(argv[5])));
            rc = DsaSetDocUserData(target, user, 0, sizeof at, at);
        } else {
            rc = 0xFFFF;
        }
        DsaLogoutHYL(0);
    }
    printf("RESULT %u %u\n", unsigned(rc), unsigned(id));
    fflush(stdout);
    DsaShutdown();
    NW_OVObjShutdown();
    return 0;
}
