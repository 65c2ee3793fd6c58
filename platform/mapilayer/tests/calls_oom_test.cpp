// Every C++ allocation of a table or message call failing in turn: the call
// answers MAPI_E_NOT_ENOUGH_MEMORY (never throws), the table or message is
// as it was before the call, and no MAPI block is left; without a failure
// the call has its effect.
#include "mapilayer/mapilayer.h"
#include "mapilayer/message.h"

#include "countingmemory.h"
#include "failalloc.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace orvl::mapilayer;

namespace {

// Mirrors the layout of SPropTagArray, a count followed by the tags, so that a tag list can be
// written as a literal on the stack. n must match the number of tags filled in and cannot exceed
// 8.
struct Tags {
    ULONG n;
    ULONG t[8];
};
// The result points into t and copies nothing, so it is valid only while t lives. The tests
// therefore keep a named Tags in scope around the call that uses it.
const SPropTagArray* tags(const Tags& t) {
    return reinterpret_cast<const SPropTagArray*>(&t);
}
// Borrows s without copying it; the const_cast is needed only because SPropValue holds a non-const
// pointer. The string has to outlive the value.
SPropValue text(ULONG tag, const char* s) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszA = const_cast<char*>(s);
    return v;
}
// Borrows s as text() does. The length leaves out the terminating zero, so "k1" becomes a 2-byte
// key.
SPropValue binary(ULONG tag, const char* s) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.bin.cb = static_cast<ULONG>(std::char_traits<char>::length(s));
    v.Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(s));
    return v;
}

// ---- tables ---------------------------------------------------------------

struct Table {
    MemoryRoutines mem = mapitest::counting_routines();
    Ref<TableData> data;
    Ref<MAPITable> view;

    // Can be run again on a Table already in use: it drops the old view and data first and then
    // builds three fresh rows, k1 to k3, so the effects of an earlier call do not carry over.
    void make() {
        view = {};
        data = {};
        Tags cols{2, {PR_INSTANCE_KEY, PR_DISPLAY_NAME}};
        ASSERT_EQ(CreateTable(IID_IMAPITableData, mem, TBLTYPE_DYNAMIC, PR_INSTANCE_KEY, tags(cols),
                              data.out()),
                  S_OK);
        for (const char* k : {"k1", "k2", "k3"})
            data->modify_row({Prop::binary(PR_INSTANCE_KEY, k),
                              Prop::text(PR_DISPLAY_NAME, "name " + std::string(k))});
        ASSERT_EQ(data->HrGetView(nullptr, view.out()), S_OK);
    }
    // The keys every lookup by key finds, in row order ("" for a miss).
    std::vector<std::string> found() const {
        // Looks up one key more than make() inserts. A missing key adds nothing to the list, so a
        // k4 row left behind by a failed insert would show up as an extra "k4@3".
        std::vector<std::string> r;
        for (const char* k : {"k1", "k2", "k3", "k4"}) {
            SPropValue key = binary(PR_INSTANCE_KEY, k);
            SRow* row = nullptr;
            // A starting value that is no real position here: a lookup that succeeded without
            // setting the index would read "k1@99" and fail the comparison.
            ULONG at = 99;
            if (data->HrQueryRow(&key, &row, &at) == S_OK)
                r.push_back(std::string(k) + "@" + std::to_string(at));
            mem.release(row);
        }
        return r;
    }
    // Counts rows through the view, whereas found() asks the data directly; together they show
    // whether the two still agree after a failed call.
    ULONG shown() const {
        ULONG n = 0;
        EXPECT_EQ(S_OK, view->GetRowCount(0, &n));
        return n;
    }
};

// One call under test. call has to release whatever it obtains, or hand it to done for release,
// because the live block count is compared once the case ends.
struct TableCase {
    const char* name;
    std::function<SCODE(Table&)> call;
    std::function<void(Table&)> done; // what a call that went through shows
};

TEST(MapiCallsOutOfMemory, TableCallsAnswerNotEnoughMemoryWithTheTableUnchanged) {
    const std::vector<std::string> before = {"k1@0", "k2@1", "k3@2"};
    // Shared by the QueryRows case and the check below: the check expects null after a failure,
    // and done frees the rows and resets the pointer so that the next check starts from null.
    SRowSet* rows = nullptr;
    // Built once out here, so that constructing the list is not part of the BuildDisplayTable call
    // being tested.
    const std::vector<DisplayControl> controls = {
        {DTCT_EDIT, 0, 1, "Name", PR_DISPLAY_NAME, 64, "*"}};
    const TableCase cases[] = {
        {"HrModifyRow",
         [](Table& t) {
             // k4 is not among the keys from make(), so the row is appended and the count goes
             // from 3 to 4. With an existing key it would be replaced and the count would stay 3.
             SPropValue v[] = {binary(PR_INSTANCE_KEY, "k4"), text(PR_DISPLAY_NAME, "four")};
             SRow row{0, 2, v};
             return t.data->HrModifyRow(&row);
         },
         [](Table& t) { EXPECT_EQ(4u, t.data->row_count()); }},
        {"HrDeleteRow",
         [](Table& t) {
             SPropValue key = binary(PR_INSTANCE_KEY, "k1");
             return t.data->HrDeleteRow(&key);
         },
         [](Table& t) {
             // Removing the first row moves the others down one place, from k2@1 and k3@2 to k2@0
             // and k3@1, so this also checks that the key index was renumbered.
             EXPECT_EQ((std::vector<std::string>{"k2@0", "k3@1"}), t.found());
         }},
        {"QueryRows", [&](Table& t) { return t.view->QueryRows(10, 0, &rows); },
         [&](Table& t) {
             ASSERT_NE(nullptr, rows);
             EXPECT_EQ(3u, rows->cRows);
             FreeProws(t.mem, rows);
             rows = nullptr;
         }},
        {"FindRow",
         [](Table& t) {
             SPropValue want = text(PR_DISPLAY_NAME, "name k2");
             SRestriction r{};
             r.rt = RES_PROPERTY;
             r.res.resProperty.relop = RELOP_EQ;
             r.res.resProperty.ulPropTag = PR_DISPLAY_NAME;
             r.res.resProperty.lpProp = &want;
             return t.view->FindRow(&r, BOOKMARK_BEGINNING, 0);
         },
         [](Table&) {}},
        {"SortTable",
         [](Table& t) {
             SSortOrderSet order{1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_DESCEND}}};
             return t.view->SortTable(&order, 0);
         },
         [](Table&) {}},
        {"SetColumns",
         [](Table& t) {
             Tags cols{3, {PR_DISPLAY_NAME, PR_INSTANCE_KEY, PR_DEPTH}};
             return t.view->SetColumns(tags(cols), 0);
         },
         [](Table&) {}},
        {"HrAddColumns",
         [](Table& t) {
             Tags add{1, {PR_DEPTH}};
             return HrAddColumns(t.view.get(), tags(add), t.mem);
         },
         [](Table&) {}},
        {"HrGetView",
         [](Table& t) {
             Ref<MAPITable> v;
             SSortOrderSet order{1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}}};
             const SCODE s = t.data->HrGetView(&order, v.out());
             // The output must be set exactly when the call succeeds. v releases the view on
             // return, so a success leaves nothing behind for the block count.
             EXPECT_EQ(s == S_OK, v.get() != nullptr);
             return s;
         },
         [](Table&) {}},
        {"CreateTable",
         [](Table& t) {
             Ref<TableData> d;
             Tags cols{1, {PR_INSTANCE_KEY}};
             const SCODE s = CreateTable(IID_IMAPITableData, t.mem, TBLTYPE_DYNAMIC,
                                         PR_INSTANCE_KEY, tags(cols), d.out());
             EXPECT_EQ(s == S_OK, d.get() != nullptr);
             return s;
         },
         [](Table&) {}},
        {"BuildDisplayTable",
         [&](Table& t) {
             Ref<MAPITable> v;
             const SCODE s = BuildDisplayTable(t.mem, 7, "General", controls, v.out());
             EXPECT_EQ(s == S_OK, v.get() != nullptr);
             return s;
         },
         [](Table&) {}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the Table exists, so the comparison at the end of the loop covers only what
        // this case allocated.
        const size_t base = mapitest::live_blocks();
        Table t;
        const int failures = orvltest::fail_each_allocation_of(
            [&] { t.make(); }, [&] { return c.call(t); },
            [&](long n, SCODE r, bool failed) {
                // Failure branch: the error is accepted only if an allocation was really made to
                // fail, and then lookups, view and output pointer must all look as they did before
                // the call.
                if (r == MAPI_E_NOT_ENOUGH_MEMORY) {
                    EXPECT_TRUE(failed) << "allocation " << n;
                    EXPECT_EQ(before, t.found()) << "allocation " << n;
                    EXPECT_EQ(3u, t.shown()) << "allocation " << n;
                    EXPECT_EQ(nullptr, rows) << "allocation " << n;
                    return;
                }
                // Reached also when a failure was injected but the call coped with it; it must
                // then have its full effect. ASSERT leaves the lambda, so done does not run after
                // any other error.
                ASSERT_EQ(S_OK, r) << "allocation " << n;
                c.done(t);
            });
        // Without at least one failure the checks above would have proved nothing about running
        // out of memory.
        EXPECT_GT(failures, 0);
        // t is still in scope, so its references have to be dropped by hand before the blocks are
        // counted.
        t.view = {};
        t.data = {};
        EXPECT_EQ(base, mapitest::live_blocks());
    }
}

// A restriction that cannot be copied for want of MAPI memory leaves the
// view's earlier restriction in force.
TEST(MapiCallsOutOfMemory, RestrictWithoutMemoryKeepsTheEarlierRestriction) {
    Table t;
    t.make();
    SPropValue want = text(PR_DISPLAY_NAME, "name k2");
    SRestriction r{};
    r.rt = RES_PROPERTY;
    r.res.resProperty.relop = RELOP_EQ;
    r.res.resProperty.ulPropTag = PR_DISPLAY_NAME;
    r.res.resProperty.lpProp = &want;
    ASSERT_EQ(S_OK, t.view->Restrict(&r, 0));
    ASSERT_EQ(1u, t.shown());
    SPropValue other = text(PR_DISPLAY_NAME, "name k3");
    r.res.resProperty.lpProp = &other;
    // Fails the first, second and third MAPI allocation of Restrict in turn, and stops early once
    // the call finishes without reaching the chosen one.
    for (long n = 0; n < 3; ++n) {
        mapitest::fail_allocation(n);
        const SCODE s = t.view->Restrict(&r, 0);
        // Has to be read before the next line, since fail_allocation also clears this flag.
        // Disarming then lets the queries below allocate normally.
        const bool failed = mapitest::failure_injected();
        mapitest::fail_allocation(-1);
        if (!failed)
            break;
        EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, s) << "allocation " << n;
        EXPECT_EQ(1u, t.shown()) << "allocation " << n;
        SRowSet* rows = nullptr;
        // The previous round's QueryRows moved the cursor past the only row, so it has to go back
        // to the start before reading again.
        ASSERT_EQ(S_OK, t.view->SeekRow(BOOKMARK_BEGINNING, 0, nullptr));
        ASSERT_EQ(S_OK, t.view->QueryRows(5, 0, &rows));
        ASSERT_EQ(1u, rows->cRows);
        // Each of the two restrictions matches exactly one row, so the count cannot tell them
        // apart; the name does. Index 1 is PR_DISPLAY_NAME, the second column given in make().
        EXPECT_STREQ("name k2", rows->aRow[0].lpProps[1].Value.lpszA) << "allocation " << n;
        FreeProws(t.mem, rows);
    }
}

// ---- messages -------------------------------------------------------------

struct Mail {
    MemoryRoutines mem = mapitest::counting_routines();
    Ref<Message> msg;

    void make() {
        msg = {};
        ASSERT_EQ(CreateMemoryMessage(mem, msg.out()), S_OK);
        SPropValue v[] = {text(PR_SUBJECT, "Fax"), text(PR_BODY, "Hello")};
        ASSERT_EQ(msg->SetProps(2, v, nullptr), S_OK);
        SPropValue r1[] = {text(PR_DISPLAY_NAME, "Anna")};
        SPropValue r2[] = {text(PR_DISPLAY_NAME, "Bert")};
        // Same layout as an ADRLIST, but with room for two entries; the cast below passes it off
        // as one.
        struct {
            ULONG n;
            ADRENTRY e[2];
        } list{2, {{0, 1, r1}, {0, 1, r2}}};
        ASSERT_EQ(msg->ModifyRecipients(MODRECIP_ADD, reinterpret_cast<ADRLIST*>(&list)), S_OK);
        Ref<Attach> a;
        ASSERT_EQ(msg->CreateAttach(nullptr, 0, nullptr, a.out()), S_OK);
        ASSERT_EQ(a->SaveChanges(0), S_OK);
    }
    // Subject, body, recipient and attachment counts, property count.
    std::string state() const {
        // Flattens the message into one string so that a single comparison covers it. After make()
        // that is "Fax", "Hello", "-" for the unset PR_DISPLAY_TO, then 2 recipients and 1
        // attachment: "FaxHello-/2/1".
        std::string s;
        Tags t{3, {PR_SUBJECT, PR_BODY, PR_DISPLAY_TO}};
        ULONG n = 0;
        SPropValue* v = nullptr;
        msg->GetProps(tags(t), 0, &n, &v);
        for (ULONG i = 0; v && i < n; ++i)
            s += PROP_TYPE(v[i].ulPropTag) == PT_ERROR ? std::string("-") : v[i].Value.lpszA;
        mem.release(v);
        for (int which = 0; which < 2; ++which) {
            Ref<MAPITable> table;
            if ((which ? msg->GetAttachmentTable(0, table.out())
                       : msg->GetRecipientTable(0, table.out())) != S_OK)
                return "no table";
            ULONG count = 0;
            table->GetRowCount(0, &count);
            s += "/" + std::to_string(count);
        }
        return s;
    }
};

// Unlike TableCase this needs no callback: after is compared with Mail::state(). Calls that only
// read expect the starting state again.
struct MailCase {
    const char* name;
    std::function<SCODE(Mail&)> call;
    const char* after; // the state once the call went through
};

TEST(MapiCallsOutOfMemory, MessageCallsAnswerNotEnoughMemoryWithTheMessageUnchanged) {
    const std::string before = "FaxHello-/2/1";
    const MailCase cases[] = {
        {"SetProps",
         [](Mail& m) {
             // Overwrites two properties and adds a third, so a call applied only in part would
             // show as a mixture such as "New subjectHello-/2/1".
             SPropValue v[] = {text(PR_SUBJECT, "New subject"), text(PR_BODY, "New body"),
                               text(PR_DISPLAY_TO, "Carl")};
             return m.msg->SetProps(3, v, nullptr);
         },
         "New subjectNew bodyCarl/2/1"},
        {"ModifyRecipients replaces the list",
         [](Mail& m) {
             SPropValue r1[] = {text(PR_DISPLAY_NAME, "Carl")};
             SPropValue r2[] = {text(PR_DISPLAY_NAME, "Dora")};
             SPropValue r3[] = {text(PR_DISPLAY_NAME, "Emil")};
             struct {
                 ULONG n;
                 ADRENTRY e[3];
             } list{3, {{0, 1, r1}, {0, 1, r2}, {0, 1, r3}}};
             // Flags of 0 replace the list instead of adding to it, so the count becomes 3 and not
             // 5.
             return m.msg->ModifyRecipients(0, reinterpret_cast<ADRLIST*>(&list));
         },
         "FaxHello-/3/1"},
        {"GetRecipientTable",
         [](Mail& m) {
             Ref<MAPITable> t;
             return m.msg->GetRecipientTable(0, t.out());
         },
         "FaxHello-/2/1"},
        {"GetAttachmentTable",
         [](Mail& m) {
             Ref<MAPITable> t;
             return m.msg->GetAttachmentTable(0, t.out());
         },
         "FaxHello-/2/1"},
        {"GetProps",
         [](Mail& m) {
             ULONG n = 0;
             SPropValue* v = nullptr;
             const SCODE s = m.msg->GetProps(nullptr, 0, &n, &v);
             m.mem.release(v);
             return s;
         },
         "FaxHello-/2/1"},
        {"GetPropList",
         [](Mail& m) {
             SPropTagArray* list = nullptr;
             const SCODE s = m.msg->GetPropList(0, &list);
             m.mem.release(list);
             return s;
         },
         "FaxHello-/2/1"},
        {"CreateAttach then SaveChanges",
         [](Mail& m) {
             // If CreateAttach succeeds and SaveChanges then runs out of memory, the attachment
             // must not be counted: the state still has to end in "/1".
             Ref<Attach> a;
             if (SCODE s = m.msg->CreateAttach(nullptr, 0, nullptr, a.out()); s != S_OK)
                 return s;
             return a->SaveChanges(0);
         },
         "FaxHello-/2/2"},
        {"OpenProperty stream, Write, Commit",
         [](Mail& m) {
             Ref<Unknown> u;
             if (SCODE s = m.msg->OpenProperty(PR_BODY, IID_IStream, 0, MAPI_MODIFY, u.out());
                 s != S_OK)
                 return s;
             auto* st = static_cast<Stream*>(u.get());
             // Moves to the end so that the text is appended to "Hello" instead of overwriting it.
             // A failure at any step up to Commit must leave the stored body as it was.
             if (SCODE s = st->Seek(0, STREAM_SEEK_END, nullptr); s != S_OK)
                 return s;
             // 33 is the length of the text without its terminating zero.
             if (SCODE s = st->Write(" world, a longer line than before", 33, nullptr); s != S_OK)
                 return s;
             return st->Commit(0);
         },
         "FaxHello world, a longer line than before-/2/1"},
        {"SetReadFlag", [](Mail& m) { return m.msg->SetReadFlag(0); }, "FaxHello-/2/1"},
        {"embedded message",
         [](Mail& m) {
             Ref<Attach> a;
             // Attachment 0 is the one saved by make(). The new inner message does not appear in
             // state(), so the expected string stays the same.
             if (SCODE s = m.msg->OpenAttach(0, nullptr, 0, a.out()); s != S_OK)
                 return s;
             Ref<Unknown> inner;
             return a->OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0, MAPI_CREATE, inner.out());
         },
         "FaxHello-/2/1"},
        {"CreateMemoryMessage",
         [](Mail& m) {
             Ref<Message> other;
             const SCODE s = CreateMemoryMessage(m.mem, other.out());
             EXPECT_EQ(s == S_OK, other.get() != nullptr);
             return s;
         },
         "FaxHello-/2/1"},
    };
    for (const MailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t base = mapitest::live_blocks();
        Mail m;
        const int failures = orvltest::fail_each_allocation_of(
            [&] { m.make(); }, [&] { return c.call(m); },
            [&](long n, SCODE r, bool failed) {
                if (r == MAPI_E_NOT_ENOUGH_MEMORY) {
                    EXPECT_TRUE(failed) << "allocation " << n;
                    EXPECT_EQ(before, m.state()) << "allocation " << n;
                    return;
                }
                EXPECT_EQ(S_OK, r) << "allocation " << n;
                // Compared whether or not a failure was injected: a call that reports success must
                // have done all its work.
                EXPECT_EQ(c.after, m.state()) << "allocation " << n;
            });
        EXPECT_GT(failures, 0);
        m.msg = {};
        EXPECT_EQ(base, mapitest::live_blocks());
    }
}

} // namespace
