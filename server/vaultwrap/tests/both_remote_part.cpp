// The remote build's classes, for the test that loads both builds.
#include "remotewrap/remotewrap.h"

uint16_t remote_open_in_box() {
    NW_ObjObject o(static_cast<OBJ_CONN_HANDLE>(nullptr));
    return o.Open(OBJID_IN_BOX, OBJ_ACCESS_READ, 0);
}
