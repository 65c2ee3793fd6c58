// Out of memory at each C++ allocation of the client API's job, group and
// start calls, against the document server in a process of its own, judged
// strictly: a run answers DSAERR_OUT_OF_MEMORY, or success when the work got
// done, and what a failed run leaves is as it was before the run (no half-made
// job, document, group or lock, no start counted, no handle left open on the
// server); with memory again the call answers as usual. The job-state calls
// need no memory once the job is open: they run with memory short from each
// allocation on. DsaGetJobId is in no table: it allocates nothing.
#include "dsasets.h"
#include "oom_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using dsaoom::DsaOutOfMemory;
using Case = orvltest::FailCase<long>;

class DsaStrictOutOfMemory : public DsaOutOfMemory {
protected:
    static void run(std::initializer_list<Case> cases) {
        orvltest::run_fail_cases<long>(cases, 0, [](const char*) {});
    }
    // Each case with memory short from each of its allocations on (every
    // allocation of this thread failing from there), until a run fails none:
    // a run answers 0, or one of the case's failures when an allocation
    // failed in it, and leaves what the case's `left` accepts.
    static void run_short(std::initializer_list<Case> cases) {
        for (const Case& k : cases) {
            for (long n = 0; n < 10000; ++n) {
                k.prepare();
                orvltest::fail_allocations_after(n);
                const long rc = k.call();
                const bool failed = orvltest::stop_failing();
                if (!failed ||
                    std::find(k.failures.begin(), k.failures.end(), rc) == k.failures.end()) {
                    EXPECT_EQ(rc, 0) << k.name << ": allocations failing from " << n;
                }
                EXPECT_TRUE(k.left(rc)) << k.name << ": allocations failing from " << n;
                if (!failed)
                    break;
            }
        }
    }

    // The children of the class under `parent`, in server order.
    static std::vector<uint32_t> children(uint8_t cls, uint32_t parent) {
        return orvltest::set_members(cls, parent);
    }
    static bool exists(uint32_t id) {
        uint32_t parent = 0;
        return DsaGetParent(id, &parent) == 0;
    }
    // The handles the server holds now, as its host process counts them.
    size_t server_handles() {
        server->send("handles");
        const std::string line = server->line_starting("HANDLES ");
        return line.rfind("HANDLES ", 0) == 0 ? std::stoul(line.substr(8)) : ~size_t(0);
    }

    // A fax job filed from a new document of its own; 0 when it could not be.
    uint32_t make_fax_job() {
        DsaDocHandle* h = nullptr;
        if (DsaCreateDocument(&h) != 0)
            return 0;
        DsaFaxJobRecord r{};
        std::strcpy(r.recip_fax_no, "555 0123");
        uint32_t id = 0;
        return DsaCreateFaxJob(h, &r, &id, DSA_ACTION_HOLD) == 0 ? id : 0;
    }
};

TEST_F(DsaStrictOutOfMemory, FaxJobFromANewDocument) {
    const std::vector<uint32_t> out_box = children(OBJ_CLASS_DOCUMENT, OBJID_OUT_BOX);
    const size_t idle = server_handles();
    DsaDocHandle* h = nullptr;
    uint32_t doc = 0, job = 0;
    DsaFaxJobRecord r{};
    std::strcpy(r.recip_name, "Ada Okafor");
    std::strcpy(r.recip_fax_no, "555 0142");
    run({{"DsaCreateFaxJob",
          [&] {
              ASSERT_EQ(DsaCreateDocument(&h), 0);
              write_page(h, 1);
              ASSERT_EQ(DsaGetDocIDFromHandle(h, &doc), 0);
              job = 0;
          },
          [&] { return long(DsaCreateFaxJob(h, &r, &job, DSA_ACTION_HOLD)); },
          {DSAERR_OUT_OF_MEMORY},
          [&](long rc) {
              // The handle is closed on the client and on the server on every
              // answer; a failed job takes its document with it, a filed one
              // is in the Out Box.
              bool ok = DsaClose(h) == DSAERR_INVALID_PARAMETER && server_handles() == idle;
              uint32_t parent = 0, type = 0;
              const bool filed = DsaGetParent(doc, &parent) == 0 && parent == OBJID_OUT_BOX;
              if (rc == 0) {
                  ok = ok && job == doc && filed && DsaGetJobInfo(job, &type, nullptr) == 0 &&
                       type == DSA_JOB_FAX && DsaDeleteJob(job) == 0;
              } else {
                  ok = ok && !exists(doc);
              }
              return ok && children(OBJ_CLASS_DOCUMENT, OBJID_OUT_BOX) == out_box;
          }}});
}

TEST_F(DsaStrictOutOfMemory, PhoneJob) {
    ObjectHandle job = 0;
    DsaPhoneJobRequest req{};
    std::strcpy(req.name, "Call");
    std::strcpy(req.prefix, "9");
    std::strcpy(req.number, "555 0100");
    // A phone job that is left open keeps the line: the next one is refused.
    const auto ends = [&](long) {
        const bool made = job != 0;
        bool ok = !made || (DsaAbortStreamJob(job) == 0 && DsaDeleteStreamJob(job) == 0);
        ObjectHandle again = 0;
        ok = ok && DsaCreatePhoneJob(&again, &req) == 0 && DsaDeleteStreamJob(again) == 0;
        job = 0;
        return ok;
    };
    run({
        {"DsaCreatePhoneJob",
         [&] { job = 0; },
         [&] { return long(DsaCreatePhoneJob(&job, &req)); },
         {DSAERR_OUT_OF_MEMORY},
         [&](long rc) { return (rc == 0) == (job != 0) && ends(rc); }},
        {"DsaReadPhoneJobAttributes",
         [&] { ASSERT_EQ(DsaCreatePhoneJob(&job, &req), 0); },
         [&] {
             uint32_t values[2] = {9, 9};
             const long rc = DsaReadPhoneJobAttributes(job, values);
             return rc == 0 && values[0] == 9 ? -1 : rc;
         },
         {DSAERR_OUT_OF_MEMORY},
         ends},
        {"DsaAbortStreamJob+DsaDeleteStreamJob",
         [&] { ASSERT_EQ(DsaCreatePhoneJob(&job, &req), 0); },
         [&] {
             long rc = DsaAbortStreamJob(job);
             if (rc == 0 && (rc = DsaDeleteStreamJob(job)) == 0)
                 job = 0;
             return rc;
         },
         {DSAERR_OUT_OF_MEMORY},
         ends},
    });
}

TEST_F(DsaStrictOutOfMemory, JobStateCalls) {
    const uint32_t job = make_fax_job();
    ASSERT_NE(job, 0u);
    const size_t idle = server_handles();
    const auto action_is = [job](uint32_t want) {
        DsaFaxJobRecord r{};
        uint32_t type = 0;
        // The required action is not in the read record: read it directly.
        uint32_t action = 0;
        uint8_t has = 0;
        uint16_t len = 0;
        const OVObjReadItem items[] = {
            {OVAID_REQUIRED_ACTION, 0, OV_TYPE_DWORD, 0, 4, &has, &len, &action}, {}};
        return DsaGetJobInfo(job, &type, &r) == 0 && DsaOpenJobAndRead(job, items) == 0 &&
               action == want;
    };
    const auto scheduled_year = [job] {
        DsaFaxJobRecord r{};
        uint32_t type = 0;
        return DsaGetJobInfo(job, &type, &r) == 0 ? r.scheduled.year : 0xFFFF;
    };
    OvDatetime earlier{};
    earlier.year = 2029;
    earlier.month = 6;
    earlier.day = 1;
    OvDatetime when{};
    when.year = 2030;
    when.month = 1;
    when.day = 2;
    // A state change writes the scheduled time (DsaJobScheduleAt), then the
    // action, then signals it and closes the job: a run that answers out of
    // memory leaves the job as it was before (on hold, the earlier time), one
    // that succeeds has done it all; none leaves the job open on the server.
    const auto before = [&] {
        ASSERT_EQ(DsaJobScheduleAt(job, &earlier), 0);
        ASSERT_EQ(DsaPutJobOnHold(job), 0);
    };
    const auto left = [&](uint32_t done, uint16_t done_year) {
        return [&, done, done_year](long rc) {
            const bool job_closed = server_handles() == idle;
            if (rc == 0)
                return job_closed && action_is(done) && scheduled_year() == done_year;
            return job_closed && action_is(DSA_ACTION_HOLD) && scheduled_year() == 2029;
        };
    };
    run({{"DsaGetJobInfo",
          [] {},
          [job] {
              DsaFaxJobRecord r{};
              uint32_t type = 0;
              const long rc = DsaGetJobInfo(job, &type, &r);
              return rc == 0 && (type != DSA_JOB_FAX || std::strcmp(r.recip_fax_no, "555 0123"))
                         ? -1
                         : rc;
          },
          {DSAERR_OUT_OF_MEMORY},
          [&](long) { return server_handles() == idle; }}});
    // The state changes need no memory once the client API runs: each is done
    // with memory short from any point on.
    run_short({
        {"DsaJobRestart",
         before,
         [job] { return long(DsaJobRestart(job)); },
         {},
         left(DSA_ACTION_RESTART, 2029)},
        {"DsaJobStop",
         before,
         [job] { return long(DsaJobStop(job)); },
         {},
         left(DSA_ACTION_STOP, 2029)},
        {"DsaJobScheduleAt",
         before,
         [&] { return long(DsaJobScheduleAt(job, &when)); },
         {},
         left(DSA_ACTION_SCHEDULED, 2030)},
        {"DsaPutJobOnHold",
         [&] {
             ASSERT_EQ(DsaJobScheduleAt(job, &earlier), 0);
             ASSERT_EQ(DsaJobStop(job), 0);
         },
         [job] { return long(DsaPutJobOnHold(job)); },
         {},
         [&](long rc) {
             return server_handles() == idle && scheduled_year() == 2029 &&
                    action_is(rc == 0 ? DSA_ACTION_HOLD : DSA_ACTION_STOP);
         }},
    });
    EXPECT_EQ(DsaDeleteJob(job), 0);
}

// The group calls: none leaves its group open (the next lock on it would wait
// out its retries), a failed create leaves no group, a failed read or count
// answers out of memory rather than a short list, and a failed write of the
// members or delete of a member leaves the members as they were.
TEST_F(DsaStrictOutOfMemory, GroupCalls) {
    const auto members = [](uint32_t group) {
        uint32_t ids[8] = {}, count = 0;
        DsaNameRecord r{};
        if (DsaReadGroup(group, &r, nullptr, 8, ids, &count) != 0)
            return std::vector<uint32_t>{0xFFFFFFFF};
        return std::vector<uint32_t>(ids, ids + count);
    };
    // Nothing holds the group: it can be locked at once, and the lock given back.
    const auto free_to_lock = [](uint32_t group) {
        DsaNameRecord r{};
        DsaLock* lock = nullptr;
        return DsaReadGroup(group, &r, &lock, 0, nullptr, nullptr) == 0 &&
               DsaReleaseLock(lock) == 0;
    };
    DsaNameRecord named{};
    std::strcpy(named.name, "Friends");
    uint32_t group = 0;
    ASSERT_EQ(DsaCreateGroup(&named, book, &group), 0);
    DsaContactRecord c{};
    std::strcpy(c.last_name, "Hopper");
    uint32_t second = 0;
    ASSERT_EQ(DsaCreateContact(&c, book, &second), 0);
    const uint32_t one[1] = {contact};
    uint32_t two[2] = {contact, second};
    const auto set_members = [&](uint32_t n, const uint32_t* ids) {
        DsaNameRecord r{};
        DsaLock* lock = nullptr;
        ASSERT_EQ(DsaReadGroup(group, &r, &lock, 0, nullptr, nullptr), 0);
        ASSERT_EQ(DsaWriteGroup(lock, &named, n, ids), 0);
    };
    DsaLock* lock = nullptr;
    uint32_t made = 0;
    run({
        {"DsaCreateGroup",
         [&] { made = 0; },
         [&] { return long(DsaCreateGroup(&named, book, &made)); },
         {DSAERR_OUT_OF_MEMORY},
         [&](long rc) {
             const std::vector<uint32_t> groups = children(OBJ_CLASS_GROUP, book);
             if (rc != 0)
                 return groups == std::vector<uint32_t>{group};
             return groups.size() == 2 && exists(made) && DsaDeleteGroup(made) == 0;
         }},
        {"DsaReadGroup",
         [&] { set_members(2, two); },
         [&] {
             DsaNameRecord r{};
             uint32_t ids[4] = {}, count = 0;
             const long rc = DsaReadGroup(group, &r, nullptr, 4, ids, &count);
             return rc == 0 && (count != 2 || std::strcmp(r.name, "Friends")) ? -1 : rc;
         },
         {DSAERR_OUT_OF_MEMORY},
         [&](long) { return free_to_lock(group); }},
        {"DsaReadGroup with a lock",
         [&] { lock = nullptr; },
         [&] {
             DsaNameRecord r{};
             uint32_t ids[4] = {}, count = 0;
             return long(DsaReadGroup(group, &r, &lock, 4, ids, &count));
         },
         {DSAERR_OUT_OF_MEMORY},
         [&](long rc) {
             if (rc == 0 && (!lock || DsaReleaseLock(lock) != 0))
                 return false;
             return (rc == 0 || !lock) && free_to_lock(group);
         }},
        {"DsaGetGroupMemberCount",
         [] {},
         [&] {
             uint32_t n = 0;
             const long rc = DsaGetGroupMemberCount(group, &n);
             return rc == 0 && n != 2 ? -1 : rc;
         },
         {DSAERR_OUT_OF_MEMORY},
         [&](long) { return free_to_lock(group); }},
        {"DsaWriteGroup",
         [&] {
             set_members(2, two);
             DsaNameRecord r{};
             ASSERT_EQ(DsaReadGroup(group, &r, &lock, 0, nullptr, nullptr), 0);
         },
         [&] { return long(DsaWriteGroup(lock, &named, 1, one)); },
         {DSAERR_OUT_OF_MEMORY},
         [&](long rc) {
             // A failed write of the record keeps the lock for the caller to
             // give back; any other answer has given it back.
             DsaReleaseLock(lock);
             const std::vector<uint32_t> now = members(group);
             if (rc == 0)
                 return now == std::vector<uint32_t>{contact} && free_to_lock(group);
             return now == std::vector<uint32_t>(two, two + 2) && free_to_lock(group);
         }},
        {"DsaDeleteContact",
         [&] {
             if (!exists(second)) {
                 ASSERT_EQ(DsaCreateContact(&c, book, &second), 0);
             }
             two[1] = second;
             set_members(2, two);
         },
         [&] { return long(DsaDeleteContact(second)); },
         {DSAERR_OUT_OF_MEMORY},
         [&](long rc) {
             const std::vector<uint32_t> now = members(group);
             if (rc == 0)
                 return !exists(second) && now == std::vector<uint32_t>{contact} &&
                        free_to_lock(group);
             return exists(second) && now.size() == 2 && free_to_lock(group);
         }},
        {"DsaDeleteGroup",
         [&] {
             if (!exists(group)) {
                 ASSERT_EQ(DsaCreateGroup(&named, book, &group), 0);
             }
         },
         [&] { return long(DsaDeleteGroup(group)); },
         {DSAERR_OUT_OF_MEMORY},
         [&](long rc) {
             if (rc == 0)
                 return !exists(group) && children(OBJ_CLASS_GROUP, book).empty();
             return exists(group) && free_to_lock(group);
         }},
    });
}

// The address book calls on a second book of its own.
TEST_F(DsaStrictOutOfMemory, AddressBookCalls) {
    DsaNameRecord named{};
    std::strcpy(named.name, "Second");
    uint32_t made = 0, second = 0, entry = 0;
    DsaLock* lock = nullptr;
    const auto books = [this] { return children(OBJ_CLASS_ADDRESS_BOOK, user_id); };
    const std::vector<uint32_t> before = books();
    ASSERT_EQ(before, std::vector<uint32_t>{book});
    run({
        {"DsaCreateAdrsBook",
         [&] { made = 0; },
         [&] { return long(DsaCreateAdrsBook(&named, user_id, &made)); },
         {DSAERR_OUT_OF_MEMORY},
         [&](long rc) {
             if (rc != 0)
                 return books() == before;
             return books().size() == 2 && DsaDeleteAdrsBook(made) == 0 && books() == before;
         }},
        {"DsaCreateContact",
         [&] { made = 0; },
         [&] {
             DsaContactRecord c{};
             std::strcpy(c.last_name, "Turing");
             return long(DsaCreateContact(&c, book, &made));
         },
         {DSAERR_OUT_OF_MEMORY},
         [&](long rc) {
             const size_t n = children(OBJ_CLASS_CONTACT, book).size();
             if (rc != 0)
                 return n == 1;
             return n == 2 && DsaDeleteContact(made) == 0;
         }},
        {"DsaWriteAdrsBook",
         [&] {
             DsaNameRecord r{};
             ASSERT_EQ(DsaReadAdrsBook(book, &r, &lock), 0);
         },
         [&] {
             DsaNameRecord r{};
             std::strcpy(r.name, "Renamed");
             return long(DsaWriteAdrsBook(lock, &r));
         },
         {DSAERR_OUT_OF_MEMORY},
         [&](long) {
             // The write gives its lock back on every answer.
             DsaNameRecord r{};
             DsaLock* again = nullptr;
             return DsaReleaseLock(lock) != 0 && DsaReadAdrsBook(book, &r, &again) == 0 &&
                    DsaReleaseLock(again) == 0;
         }},
        {"DsaReleaseLock",
         [&] {
             DsaNameRecord r{};
             ASSERT_EQ(DsaReadAdrsBook(book, &r, &lock), 0);
         },
         [&] { return long(DsaReleaseLock(lock)); },
         {DSAERR_OUT_OF_MEMORY},
         [&](long rc) {
             // The book is not left held.
             DsaNameRecord r{};
             DsaLock* again = nullptr;
             return (rc == 0 || DsaReleaseLock(lock) == 0) &&
                    DsaReadAdrsBook(book, &r, &again) == 0 && DsaReleaseLock(again) == 0;
         }},
        {"DsaWriteLogEntry",
         [&] {
             DsaLogEntryRecord e{};
             if (entry == 0) {
                 std::strcpy(e.recip_fax_no, "555 0111");
                 ASSERT_EQ(DsaCreateLogEntry(&e, &entry), 0);
             }
             ASSERT_EQ(DsaReadLogEntryEx(entry, &e, &lock), 0);
         },
         [&] {
             DsaLogEntryRecord e{};
             std::strcpy(e.recip_fax_no, "555 0112");
             return long(DsaWriteLogEntry(lock, &e));
         },
         {DSAERR_OUT_OF_MEMORY},
         [&](long) {
             // The write gives its lock back on every answer.
             DsaLogEntryRecord e{};
             DsaLock* again = nullptr;
             return DsaReleaseLock(lock) != 0 && DsaReadLogEntryEx(entry, &e, &again) == 0 &&
                    DsaReleaseLock(again) == 0;
         }},
        {"DsaDeleteAdrsBook",
         [&] {
             if (second == 0) {
                 ASSERT_EQ(DsaCreateAdrsBook(&named, user_id, &second), 0);
                 DsaContactRecord c{};
                 std::strcpy(c.last_name, "Noether");
                 uint32_t id = 0;
                 ASSERT_EQ(DsaCreateContact(&c, second, &id), 0);
                 ASSERT_EQ(DsaCreateGroup(&named, second, &id), 0);
             }
         },
         [&] { return long(DsaDeleteAdrsBook(second)); },
         {DSAERR_OUT_OF_MEMORY},
         [&](long rc) {
             if (rc != 0)
                 return exists(second);
             const bool gone = !exists(second) && books() == before;
             second = 0;
             return gone;
         }},
    });
}

// The first start of the client API, with no session before it: a failed
// start counts none (the next stop finds the API not started).
TEST_F(DsaStrictOutOfMemory, FirstStart) {
    while (DsaLogoutHYL(0) == 0) {
    }
    while (DsaShutdown() == 0) {
    }
    started = false;
    run({{"DsaInitialize",
          [] {},
          [] { return long(DsaInitialize()); },
          {DSAERR_OUT_OF_MEMORY},
          [](long rc) {
              return (rc != 0 || DsaShutdown() == 0) && DsaShutdown() == DSAERR_NOT_INITIALIZED;
          }}});
}

// A login on a connection of its own: a failed one leaves no connection and
// no login on the server.
TEST_F(DsaStrictOutOfMemory, LoginOnANewConnection) {
    while (DsaLogoutHYL(0) == 0) {
    }
    const std::string server = orvltest::host_name();
    run({{"DsaLoginHYL",
          [] {},
          [&] {
              uint32_t id = 0;
              return long(DsaLoginHYL(server.c_str(), "Orvella", &id, 0, 0));
          },
          {DSAERR_OUT_OF_MEMORY},
          [](long rc) {
              if (rc == 0)
                  return DsaGetConnection() != nullptr && DsaLogoutHYL(0) == 0 &&
                         DsaGetConnection() == nullptr;
              return DsaGetConnection() == nullptr;
          }}});
}

// The user record write gives its lock back on every answer.
TEST_F(DsaStrictOutOfMemory, UserRecordWrite) {
    DsaLock* lock = nullptr;
    DsaUserRecord record{};
    run({{"DsaWriteUserAttributes",
          [&] { ASSERT_EQ(DsaReadUserAttributes(user_id, &record, &lock), 0); },
          [&] { return long(DsaWriteUserAttributes(lock, &record)); },
          {DSAERR_OUT_OF_MEMORY},
          [&](long) {
              DsaUserRecord r{};
              DsaLock* again = nullptr;
              return DsaReleaseLock(lock) != 0 && DsaReadUserAttributes(user_id, &r, &again) == 0 &&
                     DsaReleaseLock(again) == 0;
          }}});
}

} // namespace
