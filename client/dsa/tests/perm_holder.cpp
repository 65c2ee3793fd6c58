// Test helper: a second process that logs in to the named server, takes a
// permission, reports the result and holds it until its stdin gives a line
// (or ends). Flags after the kind: "other" makes its requests carry another
// client word (0), so the server sees another workstation; "anonymous" logs
// in without a user name; "hold=ID" holds that object open for update
// (access 255, deny 255) instead of taking a permission; "access=N" and
// "deny=N" change those two bytes.
#include "dsa/dsa.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const uint16_t kind = uint16_t(atoi(argv[2]));
    // The first start of the object-API client fixes the client kind.
    bool other = false;
    bool anonymous = false;
    uint32_t hold = 0;
    uint8_t access = 255, deny = 255;
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]).rfind("access=", 0) == 0)
            access = uint8_t(strtoul(argv[i] + 7, nullptr, 0));
        if (std::string(argv[i]).rfind("deny=", 0) == 0)
            deny = uint8_t(strtoul(argv[i] + 5, nullptr, 0));
        if (std::string(argv[i]).rfind("hold=", 0) == 0)
            hold = uint32_t(strtoul(argv[i] + 5, nullptr, 0));
        other = other || std::string(argv[i]) == "other";
        anonymous = anonymous || std::string(argv[i]) == "anonymous";
    }
    if (other && NW_OVObjInitialize(OBJ_CLIENT_KIND_WRAPPER) != OBJ_OK)
        return 3;
    if (DsaInitialize() != 0)
        return 3;
    uint32_t id = 0;
    DsaResult rc = DsaLoginHYL(argv[1], anonymous ? "" : "Orvella", &id, 0, 0);
    if (rc != 0) {
        printf("LOGIN %u\n", rc);
        fflush(stdout);
        DsaShutdown();
        return 4;
    }
    DsaPermission* p = nullptr;
    ObjectHandle held = 0;
    if (hold)
        rc = NW_OVObjOpenObject(DsaGetConnection(), &held, OBJ_OPEN_BY_ID, OBJ_CLASS_ANY, hold, 0,
                                access, deny);
    else
        rc = DsaRequestPermission(kind, &p, &id);
    printf("RESULT %u\n", rc);
    fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    if (p)
        DsaRelinquishPermission(p);
    if (held)
        NW_OVObjCloseObject(DsaGetConnection(), held);
    DsaLogoutHYL(0);
    DsaShutdown();
    if (other)
        NW_OVObjShutdown();
    printf("DONE\n");
    fflush(stdout);
    return 0;
}
