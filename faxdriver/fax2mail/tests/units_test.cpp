// The systemd user units of fax2mail, judged by systemd-analyze: the
// service runs the built program once, the timer starts it each minute.
#include "judge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

// Checks the packaged service and timer by copying them to a temporary folder and running
// systemd-analyze on the copies through the Python helper. The service is first pointed at the
// freshly built program. The timer's calendar expression is then expanded to two elapses, whose
// distance must be one minute.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Units, SystemdAcceptsTheServiceAndTimer) {
    const fs::path src = fs::path(ORVL_SOURCE_DIR) / "packaging" / "mail";
    const fs::path dir = fs::path(::testing::TempDir()) / ("units_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string service = slurp(src / "orvl-fax2mail.service");
    ASSERT_NE(service.find("ExecStart=/usr/local/bin/orvl-fax2mail\n"), std::string::npos);
    // systemd-analyze verify also checks that the program exists, and the installed path need not
    // exist on a build machine.
    service =
        std::regex_replace(service, std::regex("ExecStart=\\S+"),
                           "ExecStart=" + std::string(ORVL_BINARY_DIR) + "/bin/orvl-fax2mail");
    std::ofstream(dir / "orvl-fax2mail.service") << service;
    const std::string timer = slurp(src / "orvl-fax2mail.timer");
    EXPECT_NE(timer.find("OnCalendar=*-*-* *:*:00"), std::string::npos);
    std::ofstream(dir / "orvl-fax2mail.timer") << timer;
    int status = -1;
    const std::string out = faxmailtest::python(
        "import subprocess, sys\n"
        "r = subprocess.run(['systemd-analyze', 'verify', sys.argv[1], sys.argv[2]],"
        " capture_output=True, text=True)\n"
        "print(r.returncode, r.stdout + r.stderr)\n"
        "r = subprocess.run(['systemd-analyze', 'calendar', '--iterations=2', '*-*-* *:*:00'],"
        " capture_output=True, text=True)\n"
        "print(r.stdout)\n",
        {(dir / "orvl-fax2mail.timer").string(), (dir / "orvl-fax2mail.service").string()},
        &status);
    // The script prints the return code of verify first, so a clean result begins with "0 ".
    EXPECT_EQ(out.substr(0, 2), "0 ") << out;
    // Two following elapses a minute apart.
    const std::string text = out;
    // Picks hour and minute from the first elapse and from the second iteration; the seconds must
    // be 00 for a match.
    std::regex next(R"((?:Next elapse|Iter\. #2): \w+ [\d-]+ (\d\d):(\d\d):00)");
    std::vector<int> minutes;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), next);
         it != std::sregex_iterator(); ++it)
        minutes.push_back(std::stoi((*it)[1]) * 60 + std::stoi((*it)[2]));
    ASSERT_GE(minutes.size(), 2u) << out;
    // Adding a day before the modulo handles midnight: 23:59 is 1439 and 00:00 is 0, so (0 - 1439
    // + 1440) % 1440 = 1.
    EXPECT_EQ((minutes[1] - minutes[0] + 1440) % 1440, 1) << out;
    fs::remove_all(dir);
}

} // namespace
