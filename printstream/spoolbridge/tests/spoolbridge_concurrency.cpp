// Several spooler threads, each with its own job, at the same time: every
// stream stays whole and decodes to its own page, with the shared log on.
#include "spoolkit.h"

#include "inifile/inifile.h"
#include "instance/instance.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace spooltest;

// Runs four threads that each spool one page three times, while all of them log at level 3. A
// thread only reads its own page and writes its own element of streams, which has its full size
// before the threads start, so the test needs no lock. Parsing and decoding wait until the joins.
TEST(SpoolBridgeThreads, JobsOnSeveralThreads) {
    orvltest::ScopedInstance inst;
    const std::string ini = orvl::instance::path(orvl::instance::Folder::Windows) + "/orvldbg.ini";
    ASSERT_EQ(orvl::inifile::write(ini, "Debug", "OVSpool", std::string_view("3")),
              orvl::inifile::Status::Ok);
    constexpr int kThreads = 4;
    const uint32_t width = 2544, height = 150;
    std::vector<std::vector<uint8_t>> pages, streams(kThreads);
    for (int t = 0; t < kThreads; ++t)
        pages.push_back(Page(width / 8, height, 30 + t));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                Driver d = Model(44, width, height, 300);
                Sink sink;
                OVJOB job = reinterpret_cast<uintptr_t>(&sink);
                // A failed first open leaves this thread's stream empty, which the page count
                // check after the joins reports.
                if (OVOpenJobEx("a", "t", 0, &d, Driver::Query, Sink::Write, &job) != OV_SUCCESS)
                    return;
                OVStartSpoolPage(job, &d);
                const std::vector<uint8_t>& p = pages[t];
                // A line is 318 bytes and 999 is 3 * 318 + 45, so writes end inside lines.
                for (size_t at = 0; at < p.size(); at += 999)
                    OVWriteSpool(job, p.data() + at, uint16_t(std::min<size_t>(999, p.size() - at)),
                                 &d);
                OVEndSpoolPage(job, &d);
                OVCloseJob(job, &d);
                // Each round replaces the stream; the last one stored is checked.
                streams[t] = sink.bytes;
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        const Parsed p = ParseStream(streams[t]);
        ASSERT_TRUE(p.ok) << t;
        ASSERT_EQ(p.pages.size(), 1u);
        EXPECT_EQ(Decode(p.pages[0], 0x4104, width), Inverted(pages[t])) << t;
    }
}
