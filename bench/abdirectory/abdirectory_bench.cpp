// (cn=*a*) over a private address book of 5,000 contacts: through
// abdirectory (slapd's back-sock database answered by the provider over the
// client API), and, as the anchor, through slapd's own mdb database loaded
// with the same entries. Both are asked with ldapsearch; the entries found
// are compared and the ratio of the median times is printed.
#include <benchmark/benchmark.h>

#include "../common/document_server.h"
#include "../common/ratio_reporter.h"
#include "childproc.h"
#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Fills two LDAP servers with the same people and times one ldapsearch process per iteration
// against one or the other. Setup starts the document server, writes the contacts through the
// client API while mirroring them as LDIF, then starts abdirectory and loads slapd from that LDIF.
// The first benchmark to run triggers this through setup(), and both share the result in g_setup.
// The contact count must be settled before then, so main reads its flag first; after the runs main
// calls end() to stop the processes.
int g_contacts = 5000;

// The zeroed port makes the kernel pick an unused one on the loopback address; getsockname reads
// it back in network byte order. The socket is closed again so that the server given this number
// can bind it.
uint16_t free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// The sorted DNs of ldapsearch's output; empty on failure.
std::vector<std::string> dns(const std::string& url) {
    // Without ldif-wrap=no a long DN would continue on a second line and be cut short by the
    // search for the newline below.
    auto r = orvltest::run({"ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-H", url, "-b",
                            "o=Orvella", "(cn=*a*)", "cn"});
    std::vector<std::string> out;
    if (r.exit_code != 0)
        return out;
    size_t at = 0;
    while ((at = r.out.find("dn: ", at)) != std::string::npos) {
        const size_t nl = r.out.find('\n', at);
        out.push_back(r.out.substr(at, nl - at));
        at = nl;
    }
    // The two servers may return entries in different orders; sorting lets search() compare the
    // lists with a plain inequality.
    std::sort(out.begin(), out.end());
    return out;
}

struct Setup {
    orvltest::ScopedInstance instance;
    orvltest::TempDir mdb_dir;
    std::unique_ptr<orvltest::Child> server, directory;
    std::string anchor_pid_file;
    NuLoginHandle* login = nullptr;
    std::string ours, theirs;
    bool ok = false;

    // A failing step returns early and leaves ok false, which search() reports as an error.
    // Whatever was started by then stays in the members for end() to stop.
    Setup() {
        const std::string program = std::string(ORVL_BINARY_DIR) + "/bin/dsa_server_host";
        if (benchsupport::start_document_server(server, program.c_str()) == 0)
            return;
        // The size passed is one less than the zeroed buffer, so the name stays terminated even if
        // it is cut. The login below gets at most its first 47 characters.
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        uint32_t id = 0;
        if (DsaInitialize() != 0 ||
            DsaLoginHYL(std::string(host).substr(0, 47).c_str(), "", &id, 0, 0) != 0)
            return;
        NuInitializeDB();
        DsaUserRecord u{};
        std::strcpy(u.nos_name, "Orvella");
        std::strcpy(u.user_name, "Orvella Desk");
        uint32_t user = 0;
        if (NuAddUser(&u, &user) != 1)
            return;
        // The session that created the user is closed before NuLogin opens one for that user. The
        // new session is needed for the contacts below and is held until end().
        DsaLogoutHYL(0);
        DsaShutdown();
        if (NuLogin(&user, &login, 0) != 0)
            return;
        uint32_t book = 0;
        if (!NuGetPrivateAddressBook(user, &book))
            return;
        // The same entries for the anchor, as LDIF.
        std::string ldif =
            "dn: o=Orvella\nobjectClass: organization\no: Orvella\n\n"
            "dn: ou=Personal,o=Orvella\nobjectClass: organizationalUnit\nou: Personal\n\n"
            "dn: ou=Public,o=Orvella\nobjectClass: organizationalUnit\nou: Public\n\n";
        const char* syllables[] = {"ka", "lo", "mi", "nu", "po", "re", "si", "tu", "ve", "zo"};
        for (int i = 0; i < g_contacts; ++i) {
            // Contact 1234 becomes "ponumi", "si1234" and "555-01234": digits 4, 3, 2 pick the
            // last name, and 1234 / 7 = 176 picks "si". Only "ka" holds an "a", so the filter
            // skips this one but finds contact 0, "kakaka, ka0". Last names repeat after 1000
            // contacts; the number in the first name keeps the full names distinct.
            DsaContactRecord c{};
            std::snprintf(c.last_name, sizeof c.last_name, "%s%s%s", syllables[i % 10],
                          syllables[(i / 10) % 10], syllables[(i / 100) % 10]);
            std::snprintf(c.first_name, sizeof c.first_name, "%s%d", syllables[(i / 7) % 10], i);
            std::snprintf(c.fax_number, sizeof c.fax_number, "555-%05d", i);
            uint32_t cid = 0;
            if (DsaCreateContact(&c, book, &cid) != 0)
                return;
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08x", cid);
            // The id the server assigned becomes the uid, as eight hex digits: 26 gives
            // "0000001a". The comparison is by DN, so this form has to equal the one abdirectory
            // returns. The closing blank line separates LDIF records.
            ldif += std::string("dn: uid=") + hex +
                    ",ou=Personal,o=Orvella\nobjectClass: inetOrgPerson\n" + "uid: " + hex +
                    "\ncn: " + c.last_name + ", " + c.first_name + "\nsn: " + c.last_name +
                    "\ngivenName: " + c.first_name + "\nfacsimileTelephoneNumber: " + c.fax_number +
                    "\n\n";
        }
        // abdirectory.
        const uint16_t p1 = free_port();
        directory = std::make_unique<orvltest::Child>(std::vector<std::string>{
            std::string(ORVL_BINARY_DIR) + "/bin/abdirectory", "--port", std::to_string(p1)});
        // Reading this line holds the set-up back until abdirectory reports its port; another text
        // counts as failure.
        if (directory->line() != "READY " + std::to_string(p1))
            return;
        ours = "ldap://127.0.0.1:" + std::to_string(p1);
        // slapd with mdb, loaded offline with slapadd.
        const std::string conf = mdb_dir.file("slapd.conf");
        // The mdb database does not create its own directory, so it must exist before slapadd
        // runs.
        mkdir(mdb_dir.file("db").c_str(), 0700);
        {
            std::ofstream c(conf);
            // slapd returns at most 500 entries per search by default, which the 5,000 contacts
            // can exceed; the limits line lifts that for the anonymous bind ldapsearch -x makes.
            c << "include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
                 "include /etc/ldap/schema/inetorgperson.schema\nmodulepath /usr/lib/ldap\n"
                 "moduleload back_mdb\n"
              << "pidfile " << mdb_dir.file("slapd.pid") << "\n"
              << "database mdb\nsuffix \"o=Orvella\"\nmaxsize 1073741824\nreadonly on\n"
                 "limits anonymous size=unlimited\n"
              << "directory " << mdb_dir.file("db") << "\n";
        }
        orvltest::write_file(mdb_dir.file("entries.ldif"), ldif);
        if (orvltest::run({"/usr/sbin/slapadd", "-f", conf, "-l", mdb_dir.file("entries.ldif")})
                .exit_code != 0)
            return;
        const uint16_t p2 = free_port();
        theirs = "ldap://127.0.0.1:" + std::to_string(p2);
        // slapd detaches and keeps its process id in the pid file.
        if (orvltest::run({"/usr/sbin/slapd", "-f", conf, "-h", theirs + "/"}).exit_code != 0)
            return;
        anchor_pid_file = mdb_dir.file("slapd.pid");
        // The anchor is polled with the benchmark's own search, with up to 600 pauses of 50 ms, or
        // 30 seconds plus the searches. An empty answer counts as not ready, so a contact count of
        // 0 ends as a failed set-up.
        for (int i = 0; i < 600 && dns(theirs).empty(); ++i)
            usleep(50000);
        ok = !dns(theirs).empty();
    }
    void end() {
        // abdirectory goes first because it depends on the document server, which stops last so
        // that the logout can still reach it.
        directory.reset();
        const int pid =
            anchor_pid_file.empty() ? 0 : std::atoi(orvltest::read_file(anchor_pid_file).c_str());
        // A missing path or unreadable number gives 0, and kill with 0 would signal this program's
        // own process group.
        if (pid > 0)
            kill(pid, SIGTERM);
        if (login)
            NuLogout(login);
        server.reset();
    }
};

std::unique_ptr<Setup> g_setup;

// A failed Setup is kept too, so the second benchmark reports the error at once instead of
// repeating the set-up.
Setup& setup() {
    if (!g_setup)
        g_setup = std::make_unique<Setup>();
    return *g_setup;
}

void search(benchmark::State& state, bool through_directory) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    // The expected list is fetched before the timed loop. Afterwards the result of the last
    // iteration is compared with it; for the anchor's own benchmark this checks that its answer
    // stayed the same.
    const std::vector<std::string> expect = dns(s.theirs);
    std::vector<std::string> got;
    for (auto _ : state)
        got = dns(through_directory ? s.ours : s.theirs);
    // The empty test matters because dns() also returns an empty list on failure, and two failures
    // would otherwise count as agreement.
    if (got != expect || got.empty())
        state.SkipWithError("the entries found differ from the anchor's");
    state.counters["entries"] = double(got.size());
}

void BM_Abdirectory(benchmark::State& state) {
    search(state, true);
}
void BM_SlapdMdb(benchmark::State& state) {
    search(state, false);
}

BENCHMARK(BM_Abdirectory)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_SlapdMdb)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = with_interleaving(argc, argv);
    std::vector<char*> rest;
    // Google Benchmark does not know --contacts, so it is taken out before Initialize. The null
    // that closes the list is carried over into rest and left out of the count below.
    for (char* a : args)
        if (a && std::strncmp(a, "--contacts=", 11) == 0)
            g_contacts = std::atoi(a + 11);
        else
            rest.push_back(a);
    int n = int(rest.size()) - 1;
    benchmark::Initialize(&n, rest.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_Abdirectory", "BM_SlapdMdb");
    // g_setup is null when no benchmark ran. end() has to come before the reset, since it reads
    // slapd's pid file from the temporary directory that Setup owns.
    if (g_setup)
        g_setup->end();
    g_setup.reset();
    benchmark::Shutdown();
    return reporter.any_error() ? 1 : 0;
}
