// Tests that run the orvl-emulator program beside the hostservice daemon:
// one control line over a connection of its own (control needs no open, so
// it works while the daemon holds the device), and the profile values that
// installation leaves for the device side's first start.
// Includers link emulator and osglue.
#pragma once

#include "emulator/socketproto.h"
#include "osglue/profile.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orvltest {

// One control line to the emulator at `socket` and its answer line
// ("ERR no connection" when the socket cannot be reached).
inline std::string emulator_control(const std::string& socket, const std::string& line) {
    namespace p = orvl::emulator::proto;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string answer = "ERR no connection";
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::uint8_t status = 0xFF;
        std::vector<std::uint8_t> reply;
        if (p::send_frame(fd, p::kControl, std::vector<uint8_t>(line.begin(), line.end())) &&
            p::recv_frame(fd, status, reply))
            answer.assign(reply.begin(), reply.end());
    }
    if (fd >= 0)
        ::close(fd);
    return answer;
}

// The fax settings setup leaves in [InstallReg]: received faxes kept for the
// server, the company, heading and number the device's settings start from.
inline void write_install_settings() {
    WrtProfileString("InstallReg", "ReceivedFaxes", "Server");
    WrtProfileString("InstallReg", "CoverPageCompany", "Front Office");
    WrtProfileString("InstallReg", "Prefix", "");
    WrtProfileString("InstallReg", "FaxHeading", "Orvella test");
    WrtProfileString("InstallReg", "FaxNumber", "555 0199");
    WrtProfileInt("InstallReg", "AnswerMode", 0);
}

} // namespace orvltest
