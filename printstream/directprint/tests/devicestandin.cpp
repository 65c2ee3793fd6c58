// Test helper: the device side of the document server as a separate client.
// It keeps a device object with the type, cartridge and feeder states it is
// told, attaches it to the server, and takes stream print jobs as the device
// does: opens the next ready one, marks it taken (status 3), reads its data
// to a file and marks it finished (status 1), or rejects it.
//
//   dp_device_standin SERVER
// Commands on stdin, one reply line each:
//   setup TYPE INK FEEDER1 FEEDER2    -> OK <device id>
//   use ID                            -> OK (a device another stand-in made)
//   ink INK | feeder F1 F2            -> OK
//   take FILE [hold]                  -> TAKEN, then DONE <bytes> once the end
//                                        arrived (with hold: after "finish")
//   reject CODE                       -> REJECTED (status 2, last error CODE)
//   peek                              -> JOB or NONE (takes nothing away
//                                        when there is none)
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "osglue/sysclock.h"
#include "remoteobj/attrids.h"
#include "remoteobj/remoteobj.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint32_t g_device = 0;

bool SetU32(uint32_t attribute, uint32_t value) {
    return DsaSetDeviceData(g_device, attribute, 0, OV_TYPE_DWORD, 4, &value) == 0;
}

bool SetFeeder(uint32_t f1, uint32_t f2) {
    uint8_t block[32] = {};
    for (int i = 0; i < 4; ++i) {
        block[i] = uint8_t(f1 >> (8 * i));
        block[4 + i] = uint8_t(f2 >> (8 * i));
    }
    return DsaSetDeviceData(g_device, 1503, 0, OV_TYPE_STRUCT, 32, block) == 0;
}

uint16_t WriteJob(ObjectHandle h, uint32_t attribute, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)};
    return NW_OVObjWriteAttribute(DsaGetConnection(), h, 1, OV_TYPE_DWORD, attribute, 0, 4, b);
}

// The next ready stream print job, waiting up to `ms` of the process clock.
ObjectHandle NextJob(int64_t ms) {
    const uint64_t end = orvl::osglue::clock::now_ms() + uint64_t(ms);
    for (;;) {
        ObjectHandle h = 0;
        if (NW_OVObjOpenObject(DsaGetConnection(), &h, 3, OBJ_CLASS_STREAM_JOB, 0, DSA_JOB_DW_PRINT,
                               3, 0) == 0)
            return h;
        if (orvl::osglue::clock::now_ms() >= end)
            return 0;
        orvl::osglue::clock::sleep_ms(20);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    uint32_t user = 0;
    if (DsaInitialize() != 0 || DsaLoginHYL(argv[1], "", &user, 0, 0) != 0) {
        std::printf("FAIL login\n");
        std::fflush(stdout);
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        std::string reply = "ERR " + cmd;
        if (cmd == "setup") {
            uint32_t type = 0, ink = 0, f1 = 0, f2 = 0;
            in >> type >> ink >> f1 >> f2;
            DsaDeviceRecord r{};
            std::strcpy(r.name, "XD Stand-in");
            ObjectHandle session = 0;
            if (!g_device && DsaCreateDevice(&r, &g_device) != 0) {
                reply = "ERR create";
            } else {
                // Attach the device to the server as its device side does.
                uint8_t id[4] = {uint8_t(g_device), uint8_t(g_device >> 8), uint8_t(g_device >> 16),
                                 uint8_t(g_device >> 24)};
                if (NW_OVObjOpenObject(DsaGetConnection(), &session, 1, OBJ_CLASS_CLIENT, 0, 0, 3,
                                       4) != 0 ||
                    NW_OVObjWriteAttribute(DsaGetConnection(), session, 1, OV_TYPE_DWORD,
                                           OVAID_DEVICE_ID, g_device, 4, id) != 0)
                    reply = "ERR attach";
                else if (!SetU32(OVAID_DEVICE_TYPE, type) || !SetU32(OVAID_INK_CARTRIDGE, ink) ||
                         !SetU32(OVAID_DEVICE_SERVICES, 1) || !SetFeeder(f1, f2))
                    reply = "ERR set";
                else
                    reply = "OK " + std::to_string(g_device);
            }
        } else if (cmd == "use") {
            in >> g_device;
            reply = g_device ? "OK" : "ERR use";
        } else if (cmd == "ink") {
            uint32_t ink = 0;
            in >> ink;
            reply = SetU32(OVAID_INK_CARTRIDGE, ink) ? "OK" : "ERR ink";
        } else if (cmd == "feeder") {
            uint32_t f1 = 0, f2 = 0;
            in >> f1 >> f2;
            reply = SetFeeder(f1, f2) ? "OK" : "ERR feeder";
        } else if (cmd == "take") {
            std::string path, hold;
            in >> path >> hold;
            const ObjectHandle h = NextJob(60000);
            // Raw data as written (read format 1601 = write format 0).
            if (!h || WriteJob(h, 1601, 0) != 0 || WriteJob(h, OVAID_JOB_STATUS, 3) != 0) {
                reply = "ERR take";
            } else {
                std::printf("TAKEN\n");
                std::fflush(stdout);
                std::vector<uint8_t> data;
                std::vector<uint8_t> piece(60000);
                reply = "ERR read";
                for (;;) {
                    uint16_t n = 0, flags = 0;
                    const uint16_t rc = NW_OVObjReadData(
                        DsaGetConnection(), h, uint16_t(piece.size()), piece.data(), &n, &flags);
                    if (rc != 0) {
                        std::fprintf(stderr, "dp_device_standin: read failed with 0x%x\n", rc);
                        break;
                    }
                    data.insert(data.end(), piece.begin(), piece.begin() + n);
                    if (flags & 1) {
                        std::ofstream(path, std::ios::binary)
                            .write(reinterpret_cast<const char*>(data.data()),
                                   std::streamsize(data.size()));
                        if (hold == "hold") {
                            std::printf("RECEIVED %zu\n", data.size());
                            std::fflush(stdout);
                            std::getline(std::cin, line); // "finish"
                        }
                        reply = WriteJob(h, OVAID_JOB_STATUS, 1) == 0
                                    ? "DONE " + std::to_string(data.size())
                                    : "ERR finish";
                        break;
                    }
                    if (n == 0)
                        orvl::osglue::clock::sleep_ms(1);
                }
                NW_OVObjCloseObject(DsaGetConnection(), h);
            }
        } else if (cmd == "reject") {
            uint32_t code = 0;
            in >> code;
            const ObjectHandle h = NextJob(60000);
            if (h && WriteJob(h, OVAID_JOB_LAST_ERROR, code) == 0 &&
                WriteJob(h, OVAID_JOB_STATUS, 2) == 0)
                reply = "REJECTED";
            if (h)
                NW_OVObjCloseObject(DsaGetConnection(), h);
        } else if (cmd == "peek") {
            const ObjectHandle h = NextJob(0);
            reply = h ? "JOB" : "NONE";
            if (h)
                NW_OVObjCloseObject(DsaGetConnection(), h);
        }
        std::printf("%s\n", reply.c_str());
        std::fflush(stdout);
    }
    DsaLogoutHYL(0);
    DsaShutdown();
    return 0;
}
