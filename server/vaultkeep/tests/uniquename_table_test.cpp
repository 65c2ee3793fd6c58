// Unique child names: the splitting rules and the names the store gives
// for the siblings a folder already has.
#include "links_fixture.h"

#include "vaultkeep/uniquename_rules.h"

#include <cstring>

using namespace orvl::vaultkeep;
using vktest::TreeTest;

namespace {

TEST(UniqueNameRules, SplitsBaseAndNumber) {
    struct Case {
        const char* name;
        uint16_t style;
        const char* base;
        uint32_t number;
    } cases[] = {
        {"Report (2)", 1, "Report", 2},
        {"Report(2)", 1, "Report", 2},
        {"Report (x2)", 1, "Report (x2)", 0},
        {"Report ()", 1, "Report ()", 0},
        {"Report (70000)", 1, "Report (70000)", 0}, // not a 16-bit number
        {"Report  ", 1, "Report", 0},
        {"Report2", 1, "Report2", 0},
        {"Folder12", 0, "Folder", 12},
        {"Scan 3", 0, "Scan", 3},
        {"Folder", 0, "Folder", 0},
        {"Folder (2)", 0, "Folder (2)", 0},
        {"99999", 0, "99999", 0},
    };
    for (const Case& c : cases) {
        NameParts p = split_name(c.name, c.style);
        EXPECT_EQ(c.base, p.base) << c.name;
        EXPECT_EQ(c.number, p.number) << c.name;
    }
}

TEST(UniqueNameRules, ComposedNamesFitTheBuffer) {
    std::string a47(47, 'A');
    EXPECT_EQ(std::string(43, 'A') + " (1)", compose_name(a47, 1, 1, 48));
    EXPECT_EQ(std::string(45, 'A') + "12", compose_name(a47, 12, 0, 48));
    // Two-byte characters are never split.
    std::string e;
    for (int i = 0; i < 23; ++i)
        e += "\xC3\xA9";
    std::string got = compose_name(e + "x", 1, 1, 48);
    EXPECT_EQ(e.substr(0, 42) + " (1)", got);
    EXPECT_LE(got.size(), 47u);
    EXPECT_EQ("Scans", compose_name("Scans", 0, 0, 48));
}

struct NameCase {
    const char* what;
    std::vector<std::string> siblings;
    const char* wanted;
    uint16_t prefer_bare, style, rename;
    uint16_t status;
    const char* result;
};

TEST_F(TreeTest, UniqueNamesAmongSiblings) {
    const NameCase cases[] = {
        {"copy next to Report and report (1)",
         {"Report", "report (1)"},
         "Report",
         0,
         1,
         1,
         0,
         "Report (2)"},
        {"smallest free number", {"Report", "Report (2)"}, "Report", 0, 1, 1, 0, "Report (1)"},
        {"bare base free and preferred", {"Scans1"}, "Scans1", 1, 0, 1, 0, "Scans"},
        {"bare base taken", {"Scans", "Scans1"}, "Scans", 1, 0, 1, 0, "Scans2"},
        {"no sibling of that base", {"Other"}, "Scans", 1, 0, 1, 0, "Scans"},
        {"empty folder", {}, "Scans", 1, 0, 1, 0, "Scans"},
        {"wanted number free", {"Report"}, "Report (3)", 0, 1, 1, 0, "Report (3)"},
        {"rename refused", {"Report"}, "Report", 1, 1, 0, SM_NAME_USED, "Report"},
        {"rename refused, case differs", {"REPORT"}, "report", 1, 1, 0, SM_NAME_USED, "report"},
        {"rename of a free name", {"Other"}, "Report", 1, 1, 0, 0, "Report"},
        {"digits style with numbers", {"Folder12", "Folder"}, "Folder12", 1, 0, 1, 0, "Folder1"},
        {"case ignored, bare taken", {"SCANS"}, "scans", 1, 0, 1, 0, "scans1"},
        {"parenthesis without digits", {"Report (x)"}, "Report (x)", 0, 1, 1, 0, "Report (x) (1)"},
        {"long name shortened for the suffix",
         {std::string(47, 'L')},
         nullptr,
         0,
         1,
         1,
         0,
         nullptr},
    };
    // The shortened name is itself a sibling's (its base is the shortened
    // one, so the numbers of the long base do not show it): the next
    // number is taken, in both styles.
    const std::string l43 = std::string(43, 'L'), l46 = std::string(46, 'L');
    const std::string shortened[] = {l43 + " (1)", l43 + " (2)", l46 + "1"};
    const NameCase taken_short[] = {
        {"shortened name taken",
         {std::string(47, 'L'), shortened[0]},
         nullptr,
         0,
         1,
         1,
         0,
         nullptr},
        {"shortened names taken",
         {std::string(47, 'L'), shortened[0], shortened[1]},
         nullptr,
         0,
         1,
         1,
         0,
         nullptr},
        {"shortened name taken, digits",
         {std::string(47, 'L'), shortened[2]},
         nullptr,
         0,
         0,
         1,
         0,
         nullptr},
    };
    const std::string taken_want[] = {l43 + " (2)", l43 + " (3)", l46 + "2"};
    for (size_t i = 0; i < std::size(taken_short); ++i) {
        const NameCase& c = taken_short[i];
        SCOPED_TRACE(c.what);
        ObjectId parent = folder("parent", OBJID_USER_MAIN);
        for (const std::string& sib : c.siblings)
            document(sib, parent);
        StoreHandle ph = open_id(parent, SM_RIGHT_READ);
        char name[SM_NAME_SIZE] = {};
        std::memset(name, 'L', 47);
        EXPECT_EQ(
            0, OVObjAcquireUniqueChildName(nullptr, ph, name, 0, c.prefer_bare, c.style, c.rename));
        EXPECT_EQ(taken_want[i], std::string(name));
        SM_OVObjCloseObject(nullptr, ph);
    }
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectId parent = folder("parent", OBJID_USER_MAIN);
        for (const std::string& s : c.siblings)
            document(s, parent);
        StoreHandle ph = open_id(parent, SM_RIGHT_READ);
        char name[SM_NAME_SIZE] = {};
        std::string wanted = c.wanted ? c.wanted : std::string(47, 'L');
        std::strncpy(name, wanted.c_str(), sizeof name - 1);
        EXPECT_EQ(c.status, OVObjAcquireUniqueChildName(nullptr, ph, name, 0, c.prefer_bare,
                                                        c.style, c.rename));
        std::string want = c.result ? c.result : std::string(43, 'L') + " (1)";
        EXPECT_EQ(want, std::string(name));
        EXPECT_LT(std::strlen(name), size_t(SM_NAME_SIZE));
        SM_OVObjCloseObject(nullptr, ph);
    }
}

TEST_F(TreeTest, UniqueNameArgumentsAreChecked) {
    ObjectId parent = folder("parent", OBJID_USER_MAIN);
    StoreHandle ph = open_id(parent, SM_RIGHT_READ);
    char name[SM_NAME_SIZE] = "x";
    EXPECT_EQ(SM_INVALID, OVObjAcquireUniqueChildName(nullptr, nullptr, name, 0, 1, 1, 1));
    EXPECT_EQ(SM_INVALID, OVObjAcquireUniqueChildName(nullptr, ph, nullptr, 0, 1, 1, 1));
    EXPECT_EQ(SM_BAD_CONNECTION,
              OVObjAcquireUniqueChildName(reinterpret_cast<StoreConn>(name), ph, name, 0, 1, 1, 1));
    SM_OVObjCloseObject(nullptr, ph);
}

} // namespace
