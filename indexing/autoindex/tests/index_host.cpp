// Test helper: the document server's request engine, with its indexing
// service, in a process of its own on a free port of the instance in
// ORVL_HOME. Prints "PORT n" once it listens and stops when its stdin ends.
//
// With --gate the automatic indexing passes and the searches are held: each
// pass prints "ENTER <document> <mask>", runs the document indexer and
// prints "PASS <document> <mask> <status>"; the first pass, and every
// search, waits for a line "go" (pass) or "search" (search) on stdin first.
// With --hold-page the first pass that reaches its second page prints
// "PAGE <document> 1" and is held there until it is told to stop.
// A line "clear" removes every background job (stopping the running ones)
// and prints "CLEARED"; "index <document> <mask> <background>" asks the
// indexing server for an automatic indexing as the indexing monitor of the
// server does (outside any client request) and prints "INDEXED <status>".
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "autoindex/autoindex.h"
#include "autoindex/isrindexing.h"
#include "indexwire/isrserver.h"
#include "osglue/profile.h"
#include "reqengine/reqengine.h"

namespace {

std::mutex m;
std::condition_variable cv;
int passPermits = 0, searchPermits = 0;
bool first = true, ending = false;

void say(const std::string& line) {
    std::lock_guard g(m);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void install_gates() {
    orvl::indexwire::SetAutoIndexRunner([](CDatabase* db, int32_t doc, int32_t mask) {
        say("ENTER " + std::to_string(doc) + " " + std::to_string(mask));
        {
            std::unique_lock l(m);
            if (first) {
                first = false;
                cv.wait(l, [] { return passPermits > 0 || ending; });
                --passPermits;
            }
        }
        IsrIndexingInterface indexer(db);
        const IsrDefs::ISTAT st = indexer.DocAutoIndex(doc, mask);
        say("PASS " + std::to_string(doc) + " " + std::to_string(mask) + " " +
            std::to_string(int(st)));
        return st;
    });
    orvl::indexwire::SetSearchGateForTest([](int32_t job) {
        say("SEARCH " + std::to_string(job));
        std::unique_lock l(m);
        cv.wait(l, [] { return searchPermits > 0 || ending; });
        --searchPermits;
    });
}

// Holds the first pass before its second page until its stop flag is set
// (the clear of the jobs sets it; the flag is polled, as nothing signals it).
void install_page_hold() {
    orvl::autoindex::SetPageHookForTest(
        [](int32_t doc, int32_t page, const std::atomic<bool>* stop) {
            static bool held = false;
            if (page != 1 || !stop) // a pass without a stop flag could never leave
                return;
            {
                std::lock_guard g(m);
                if (held)
                    return;
                held = true;
            }
            say("PAGE " + std::to_string(doc) + " " + std::to_string(page));
            std::unique_lock l(m);
            while (!cv.wait_for(l, std::chrono::milliseconds(5),
                                [stop] { return ending || stop->load(); })) {
            }
        });
}

} // namespace

int main(int argc, char** argv) {
    const std::string option = argc > 1 ? argv[1] : "";
    const bool gate = option == "--gate";
    WrtProfileInt("Orvella Network Services", "Port", 0);
    WrtProfileInt("Orvella Network Services", "Server Mode", 1);
    if (gate)
        install_gates();
    if (option == "--hold-page")
        install_page_hold();
    uint16_t rc = RPSInitialize();
    if (rc != RPS_OK) {
        say("FAIL " + std::to_string(rc));
        return 1;
    }
    say("PORT " + std::to_string(SMGetServicePort()));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("index ", 0) == 0) {
            int doc = 0, mask = 0, background = 0;
            std::sscanf(line.c_str() + 6, "%d %d %d", &doc, &mask, &background);
            IsrServerApi api(1000, 0);
            say("INDEXED " + std::to_string(int(api.DocAutoIndex(doc, mask, background))));
            continue;
        }
        if (line == "clear") {
            IsrServerApi::ClearAllEdmsBkgrJobs();
            say("CLEARED");
            continue;
        }
        std::lock_guard g(m);
        if (line == "go")
            ++passPermits;
        else if (line == "search")
            ++searchPermits;
        cv.notify_all();
    }
    {
        std::lock_guard g(m);
        ending = true;
        cv.notify_all();
    }
    rc = RPSShutdown();
    IsrServerApi::ClearAllEdmsBkgrJobs();
    say("STOPPED " + std::to_string(rc));
    return rc == RPS_OK ? 0 : 1;
}
