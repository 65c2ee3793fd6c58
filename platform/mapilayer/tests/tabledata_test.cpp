// Table data and views: rows by index column, columns, sort, find and the
// restriction kinds; every buffer from the memory routines and none left.
#include "mapilayer/mapilayer.h"

#include "countingmemory.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace orvl::mapilayer;

namespace {

// Checks table data and the views opened on it. The fixture fills a table with three keyed rows,
// and the tests open views that sort, restrict, search or choose columns, then compare the rows
// that come back. Changes go in through the table data while a view stays open, once from a second
// thread. Buffers come from counting routines, so a block left behind shows up when the fixture is
// torn down. A last test, without the fixture, reads back a display table built from a control
// description.
struct Tags {
    ULONG n;
    ULONG t[8];
};

// Tests rely on these rows and on their order: k1 Smith with depth 3, k2 adams with depth 1, k3
// Miller with depth 2.
class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = mapitest::live_blocks();
        Tags cols{3, {PR_INSTANCE_KEY, PR_DISPLAY_NAME, PR_DEPTH}};
        ASSERT_EQ(CreateTable(IID_IMAPITableData, mem, TBLTYPE_DYNAMIC, PR_INSTANCE_KEY,
                              reinterpret_cast<SPropTagArray*>(&cols), data.out()),
                  S_OK);
        add("k1", "Smith, Anna", 3);
        // The small first letter is deliberate test data: an order by character code would put
        // "adams" last, after "Smith", while the sorted view must put it first.
        add("k2", "adams, Bob", 1);
        add("k3", "Miller, Carl", 2);
    }
    void TearDown() override {
        // The table data must be released before the count is compared, as it holds blocks of its
        // own.
        data = {};
        EXPECT_EQ(mapitest::live_blocks(), base_);
    }
    // The key decides what happens: a new key adds a row, a known one replaces that row.
    void add(const char* key, const char* name, int depth) {
        data->modify_row({Prop::binary(PR_INSTANCE_KEY, key), Prop::text(PR_DISPLAY_NAME, name),
                          Prop::number(PR_DEPTH, depth)});
    }
    std::vector<std::string> names(MAPITable* v) {
        SRowSet* rows = nullptr;
        // QueryRows reads on from the current row, so without going back to the start a second
        // call on the same view would miss rows.
        EXPECT_EQ(v->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
        EXPECT_EQ(v->QueryRows(100, 0, &rows), S_OK);
        std::vector<std::string> r;
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            const SPropValue* p =
                PpropFindProp(rows->aRow[i].lpProps, rows->aRow[i].cValues, PR_DISPLAY_NAME);
            // A row without a name is listed as "?", so it still counts in the comparison.
            r.push_back(p ? p->Value.lpszA : "?");
        }
        FreeProws(mem, rows);
        return r;
    }

    MemoryRoutines mem = mapitest::counting_routines();
    Ref<TableData> data;
    size_t base_ = 0;
};

// Borrows the string, which must stay alive while the value or a restriction pointing at it is in
// use.
SPropValue text_value(ULONG tag, const char* s) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszA = const_cast<char*>(s);
    return v;
}

TEST_F(TableTest, ViewsSortFindAndShowChangesOfTheData) {
    Ref<MAPITable> v;
    SSortOrderSet order{1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}}};
    ASSERT_EQ(data->HrGetView(&order, v.out()), S_OK);
    EXPECT_EQ(names(v.get()),
              (std::vector<std::string>{"adams, Bob", "Miller, Carl", "Smith, Anna"}));

    // A modified row replaces the one with its key; a deleted one goes.
    add("k1", "Baker, Anna", 3);
    SPropValue key{};
    key.ulPropTag = PR_INSTANCE_KEY;
    // The key is the two bytes "k3" without a closing zero, the same as the stored key.
    key.Value.bin = {2, reinterpret_cast<BYTE*>(const_cast<char*>("k3"))};
    EXPECT_EQ(data->HrDeleteRow(&key), S_OK);
    EXPECT_EQ(data->HrDeleteRow(&key), MAPI_E_NOT_FOUND);
    EXPECT_EQ(names(v.get()), (std::vector<std::string>{"adams, Bob", "Baker, Anna"}));

    // Find: full string ignoring case, then substring, from the current row.
    SPropValue want = text_value(PR_DISPLAY_NAME, "BAKER, ANNA");
    SRestriction r{};
    r.rt = RES_CONTENT;
    r.res.resContent = {FL_FULLSTRING | FL_IGNORECASE, PR_DISPLAY_NAME, &want};
    ASSERT_EQ(v->FindRow(&r, BOOKMARK_BEGINNING, 0), S_OK);
    SRowSet* rows = nullptr;
    // FindRow leaves the view on the row it found, so reading one row from there returns the
    // match.
    ASSERT_EQ(v->QueryRows(1, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 1u);
    EXPECT_STREQ(rows->aRow[0].lpProps[1].Value.lpszA, "Baker, Anna");
    FreeProws(mem, rows);
    r.res.resContent.ulFuzzyLevel = FL_FULLSTRING; // case now matters
    // The stored name is "Baker, Anna", so the capitals in the wanted text no longer match.
    EXPECT_EQ(v->FindRow(&r, BOOKMARK_BEGINNING, 0), MAPI_E_NOT_FOUND);
}

TEST_F(TableTest, ColumnsMissingFromARowComeAsNotFoundErrors) {
    Ref<MAPITable> v;
    ASSERT_EQ(data->HrGetView(nullptr, v.out()), S_OK);
    Tags cols{2, {PR_DISPLAY_NAME, PR_TITLE}};
    ASSERT_EQ(v->SetColumns(reinterpret_cast<SPropTagArray*>(&cols), TBL_BATCH), S_OK);
    SRowSet* rows = nullptr;
    ASSERT_EQ(v->QueryRows(10, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 3u);
    // A row keeps one value per column asked for, even if it has no such property, so callers can
    // index by column.
    EXPECT_EQ(rows->aRow[0].cValues, 2u);
    EXPECT_EQ(rows->aRow[0].lpProps[1].ulPropTag, CHANGE_PROP_TYPE(PR_TITLE, PT_ERROR));
    EXPECT_EQ(rows->aRow[0].lpProps[1].Value.err, MAPI_E_NOT_FOUND);
    FreeProws(mem, rows);
}

// Restrictions: each kind and their combinations, as a table of cases.
TEST_F(TableTest, RestrictionsSelectTheRowsTheyDescribe) {
    SPropValue smi = text_value(PR_DISPLAY_NAME, "smi");
    SPropValue two{};
    two.ulPropTag = PR_DEPTH;
    two.Value.l = 2;
    SRestriction content{}, prop{}, both{}, either{}, none{};
    content.rt = RES_CONTENT;
    // "smi" is found only in "Smith, Anna", and only because case is ignored.
    content.res.resContent = {FL_SUBSTRING | FL_IGNORECASE, PR_DISPLAY_NAME, &smi};
    prop.rt = RES_PROPERTY;
    // Depth at least 2 takes Smith (3) and Miller (2) and leaves adams (1).
    prop.res.resProperty = {RELOP_GE, PR_DEPTH, &two};
    // Copies both conditions, so they must be complete by this point; the copies still point at
    // smi and two.
    SRestriction pair[2] = {content, prop};
    both.rt = RES_AND;
    both.res.resAnd = {2, pair};
    either.rt = RES_OR;
    either.res.resOr = {2, pair};
    none.rt = RES_NOT;
    // Turns the OR around: adams is the one row that neither contains "smi" nor has a depth of 2
    // or more.
    none.res.resNot = {0, &either};
    const struct {
        const char* what;
        SRestriction* r;
        std::vector<std::string> rows;
    } cases[] = {
        {"content", &content, {"Smith, Anna"}},
        {"property", &prop, {"Smith, Anna", "Miller, Carl"}},
        {"and", &both, {"Smith, Anna"}},
        {"or", &either, {"Smith, Anna", "Miller, Carl"}},
        {"not", &none, {"adams, Bob"}},
    };
    for (const auto& c : cases) {
        // Each case gets a new view, so one restriction cannot affect the next. With no sort order
        // the names are expected in the order they were added.
        Ref<MAPITable> v;
        ASSERT_EQ(data->HrGetView(nullptr, v.out()), S_OK);
        ASSERT_EQ(v->Restrict(c.r, 0), S_OK) << c.what;
        EXPECT_EQ(names(v.get()), c.rows) << c.what;
    }
}

TEST_F(TableTest, ADeepRestrictionIsTooComplexAndLeavesNothing) {
    std::vector<SRestriction> chain(kMaxRestrictionDepth + 4);
    SPropValue any = text_value(PR_DISPLAY_NAME, "a");
    chain.back().rt = RES_CONTENT;
    chain.back().res.resContent = {FL_SUBSTRING, PR_DISPLAY_NAME, &any};
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        chain[i].rt = RES_NOT;
        // Links each NOT to the next element, ending at the content condition. The links point
        // into the vector, which must not grow after this.
        chain[i].res.resNot = {0, &chain[i + 1]};
    }
    Ref<MAPITable> v;
    ASSERT_EQ(data->HrGetView(nullptr, v.out()), S_OK);
    EXPECT_EQ(v->Restrict(&chain[0], 0), MAPI_E_TOO_COMPLEX);
    EXPECT_EQ(v->FindRow(&chain[0], BOOKMARK_BEGINNING, 0), MAPI_E_TOO_COMPLEX);
}

TEST_F(TableTest, EveryFailedAllocationAnswersNotEnoughMemoryAndLeaksNothing) {
    Ref<MAPITable> v;
    ASSERT_EQ(data->HrGetView(nullptr, v.out()), S_OK);
    int failures = 0;
    // Round n lets n allocations succeed and fails the one after. The first round in which nothing
    // was made to fail has gone past the last allocation and ends the loop; 100 is only a ceiling.
    for (long n = 0; n < 100; ++n) {
        const size_t before = mapitest::live_blocks();
        mapitest::fail_allocation(n);
        SRowSet* rows = nullptr;
        // Starts each round at the first row, whatever the failed read before it did to the
        // position.
        ASSERT_EQ(v->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
        const SCODE s = v->QueryRows(10, 0, &rows);
        // Must be read before the next line, because fail_allocation starts the record of failures
        // afresh.
        const bool injected = mapitest::failure_injected();
        mapitest::fail_allocation(-1);
        if (injected) {
            ++failures;
            EXPECT_EQ(s, MAPI_E_NOT_ENOUGH_MEMORY);
            EXPECT_EQ(rows, nullptr);
        } else {
            ASSERT_EQ(s, S_OK);
            FreeProws(mem, rows);
            break;
        }
        EXPECT_EQ(mapitest::live_blocks(), before) << "after failing allocation " << n;
    }
    // Shows that the loop really tested something: reading three rows has to take at least four
    // allocations.
    EXPECT_GT(failures, 3);
}

TEST_F(TableTest, QueryRowReturnsOneBlockHoldingTheWholeRow) {
    SPropValue key{};
    key.ulPropTag = PR_INSTANCE_KEY;
    key.Value.bin = {2, reinterpret_cast<BYTE*>(const_cast<char*>("k2"))};
    SRow* row = nullptr;
    ULONG index = 9;
    ASSERT_EQ(data->HrQueryRow(&key, &row, &index), S_OK);
    // The index counts from 0, so k2, the second row, is 1. It starts at 9 to show that the call
    // sets it.
    EXPECT_EQ(index, 1u);
    ASSERT_EQ(row->cValues, 3u);
    EXPECT_STREQ(row->lpProps[1].Value.lpszA, "adams, Bob");
    // One release must free the row and its values together; anything left over fails the check in
    // TearDown.
    mem.release(row);
}

// Rows change on one thread (as notifications arrive) while a view is read
// on another: every read sees whole rows, and the end state has them all.
TEST_F(TableTest, AViewIsReadWhileAnotherThreadChangesTheRows) {
    Ref<MAPITable> v;
    ASSERT_EQ(data->HrGetView(nullptr, v.out()), S_OK);
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) {
            const std::string key = "n" + std::to_string(i);
            add(key.c_str(), "Name", i);
            // Deletes the rows for 0, 3, up to 297, which is 100 of the 300 added.
            if (i % 3 == 0)
                data->delete_row(Prop::binary(PR_INSTANCE_KEY, key));
        }
    });
    bool whole = true;
    for (int i = 0; i < 50; ++i) {
        SRowSet* rows = nullptr;
        ASSERT_EQ(v->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
        // The limit is above the 303 rows there could be at most, so a single call can return the
        // whole table.
        ASSERT_EQ(v->QueryRows(1000, 0, &rows), S_OK);
        for (ULONG r = 0; r < rows->cRows; ++r)
            whole = whole && rows->aRow[r].cValues == 3;
        FreeProws(mem, rows);
    }
    // The final count is exact only once the writer has finished: 3 fixture rows and 300 - 100 =
    // 200 new ones.
    writer.join();
    EXPECT_TRUE(whole);
    ULONG count = 0;
    ASSERT_EQ(v->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, 3u + 200u);
}

TEST(DisplayTable, RowsCarryTheControlsFieldByField) {
    const MemoryRoutines mem = mapitest::counting_routines();
    const size_t base = mapitest::live_blocks();
    {
        Ref<MAPITable> t;
        ASSERT_EQ(BuildDisplayTable(mem, 103, "General",
                                    {{DTCT_EDIT, DT_EDITABLE | DT_REQUIRED, 1005,
                                      "Fax:", PR_PRIMARY_FAX_NUMBER, 32, "[0-9-]"}},
                                    t.out()),
                  S_OK);
        SRowSet* rows = nullptr;
        ASSERT_EQ(HrQueryAllRows(t.get(), nullptr, nullptr, nullptr, 0, &rows), S_OK);
        // The page itself is the first row, so the single control is the second.
        ASSERT_EQ(rows->cRows, 2u);
        const SRow& c = rows->aRow[1];
        // Values are read by position: type, flags, title and then the control's structure as
        // binary.
        EXPECT_EQ(c.lpProps[1].Value.l, LONG(DTCT_EDIT));
        EXPECT_EQ(c.lpProps[2].Value.l, LONG(DT_EDITABLE | DT_REQUIRED));
        EXPECT_STREQ(c.lpProps[3].Value.lpszA, "Fax:");
        ULONG tag = 0, limit = 0;
        std::string filter;
        ASSERT_TRUE(
            read_control_structure(std::string(reinterpret_cast<char*>(c.lpProps[4].Value.bin.lpb),
                                               c.lpProps[4].Value.bin.cb),
                                   &tag, &limit, &filter));
        EXPECT_EQ(tag, PR_PRIMARY_FAX_NUMBER);
        EXPECT_EQ(limit, 32u);
        EXPECT_EQ(filter, "[0-9-]");
        FreeProws(mem, rows);
    }
    EXPECT_EQ(mapitest::live_blocks(), base);
}

} // namespace
