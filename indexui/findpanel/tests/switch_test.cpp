// The process-wide indexing switch read and reset on several threads at
// once (also under ThreadSanitizer): every reader gets the server's answer.
#include "findpanel/edmssender.h"
#include "findpanel/findpanel.h"
#include "indexwire/isrcsmsg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

namespace fp = orvl::findpanel;

TEST(IndexingSwitch, ReadersAndResetsOnSeveralThreadsAgree) {
    std::atomic<int> asked{0};
    // The server's answer to opcode 0: indexing on.
    fp::testhooks::set_carrier(
        [&](const void* req, uint16_t len, void* reply, uint16_t cap, uint16_t* got) {
            IsrCSDecodeMsg m(req, len);
            if (m.opcode != 0)
                return 1;
            ++asked;
            IsrCSEncodeMsg r(0, 0);
            r.Push(int32_t(IsrDefs::OK_STATUS));
            r.Push(int32_t(1));
            const int32_t n = r.GetUsedDataSize();
            if (n > cap)
                return 1;
            std::memcpy(reply, r.GetBuffer(), size_t(n));
            *got = uint16_t(n);
            return 0;
        },
        4000);
    fp::testhooks::forget_enabled();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 400; ++i) {
                if (t == 0 && i % 4 == 0)
                    fp::testhooks::forget_enabled(); // the next reader asks again
                else if (EDMSUtils::Enabled() != 1)
                    ++wrong;
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_GE(asked.load(), 1);
    // Known now: no further question.
    const int before = asked.load();
    EXPECT_EQ(1, EDMSUtils::Enabled());
    EXPECT_EQ(before, asked.load());
    fp::testhooks::set_carrier({}, 0);
    fp::testhooks::forget_enabled();
}

} // namespace
