// NuLogin against the document server: the shared login state across
// processes, the selection dialog, cancel, the rights and permissions, and
// the server's own process.
#include "server_fixture.h"

#include <QComboBox>
#include <QDialog>
#include <QPushButton>

#include <cstring>

using nutest::NuServerTest;
using nutest::shared;
using nutest::Shared;

namespace {

// Presses OK on the selection dialog after choosing entry `pick`.
void choose(int pick, std::vector<std::string>* seen = nullptr) {
    orvl::dsalogin::testhooks::on_dialog([pick, seen](QDialog* d) {
        auto* list = d->findChild<QComboBox*>("1108");
        if (seen && list)
            for (int i = 0; i < list->count(); ++i)
                seen->push_back(list->itemText(i).toStdString());
        if (list && pick >= 0) {
            list->setCurrentIndex(pick);
            d->findChild<QPushButton*>("1")->click();
        } else {
            d->findChild<QPushButton*>("2")->click();
        }
    });
}

std::string default_server() {
    char def[64] = {};
    ReadProfileStr("DsaUtil", "DefaultHYLServer", def, sizeof def, "(none)");
    return def;
}

} // namespace

TEST_F(NuServerTest, SecondProcessLogsInThroughTheSharedState) {
    init_database();
    second_server();
    std::vector<std::string> seen;
    choose(1, &seen);
    uint32_t id = 0;
    NuLoginHandle* h = nullptr;
    ASSERT_EQ(NuLogin(&id, &h, 0), 0) << ::testing::PrintToString(messages);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(id, orvella);
    EXPECT_EQ(seen, (std::vector<std::string>{nutest::host_name(), "127.0.0.1"}));
    char server[48] = {};
    DsaGetServerName(server);
    EXPECT_STREQ(server, "127.0.0.1");
    Shared s = shared();
    EXPECT_EQ(s.in_progress, 0);
    EXPECT_EQ(s.logged_in, 1);
    EXPECT_STREQ(s.server, "127.0.0.1");
    EXPECT_STREQ(s.user, "Orvella");
    EXPECT_EQ(default_server(), "127.0.0.1");

    // The second program opens no dialog (the client cancels any dialog).
    auto second = client({"0"});
    EXPECT_EQ(second->line(), "RESULT 0 " + std::to_string(orvella) + " 127.0.0.1");
    second->send_line();
    EXPECT_EQ(second->line(), "LOGOUT 0");
    EXPECT_EQ(second->line(), "DONE");
    EXPECT_EQ(NuLogout(h), 0);
    EXPECT_EQ(NuLogout(nullptr), 1);
    NuLoginHandle forged{0x1234, 0, nullptr};
    EXPECT_EQ(NuLogout(&forged), 1);
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
}

TEST_F(NuServerTest, LoginInProgressElsewhereIsRefusedWith70) {
    init_database();
    const int32_t one = 1;
    ASSERT_EQ(SD_SetConnectionInfo(&one, nullptr, "", ""), 0);
    // The other program waits 30 s of its clock for the login to end.
    setenv("ORVL_TIME_SCALE", "300", 1);
    auto other = client({"0"});
    unsetenv("ORVL_TIME_SCALE");
    EXPECT_EQ(other->line(), "MESSAGE 70");
    EXPECT_EQ(other->line(), "RESULT 4 0 ");
    // The state belongs to the first login and stays as it was.
    EXPECT_EQ(shared().in_progress, 1);
}

// Two programs starting together: one selection dialog, and the second takes
// the server and user of the first login once it ends.
TEST_F(NuServerTest, TwoProgramsAtOnceShowOneDialogAndBothLogIn) {
    init_database();
    second_server();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto a = client({"0", "pick=1"});
        auto b = client({"0", "pick=1"});
        int dialogs = 0;
        std::string results[2];
        nutest::Child* both[2] = {a.get(), b.get()};
        for (int i = 0; i < 2; ++i) {
            for (std::string line = both[i]->line(); !line.empty(); line = both[i]->line()) {
                if (line.rfind("DIALOG", 0) == 0)
                    ++dialogs;
                if (line.rfind("RESULT", 0) == 0) {
                    results[i] = line;
                    break;
                }
            }
        }
        EXPECT_EQ(dialogs, 1);
        const std::string want = "RESULT 0 " + std::to_string(orvella) + " 127.0.0.1";
        EXPECT_EQ(results[0], want);
        EXPECT_EQ(results[1], want);
        for (nutest::Child* c : both) {
            c->send_line();
            EXPECT_EQ(c->line(), "LOGOUT 0");
            EXPECT_EQ(c->line(), "DONE");
        }
        // Both ended: the shared state goes with the last of them.
        a.reset();
        b.reset();
        const int32_t zero = 0;
        SD_SetConnectionInfo(&zero, &zero, "", "");
    }
}

TEST_F(NuServerTest, SecondLogoutAndForgedHandlesAreRefused) {
    init_database();
    uint32_t id = 0;
    NuLoginHandle* h = nullptr;
    ASSERT_EQ(NuLogin(&id, &h, 0), 0) << ::testing::PrintToString(messages);
    // A copy of a live handle's bytes at another address is no handle.
    NuLoginHandle copy = *h;
    EXPECT_EQ(NuLogout(&copy), 1);
    EXPECT_EQ(NuLogout(h), 0);
    EXPECT_EQ(NuLogout(h), 1); // freed: refused without being read
}

TEST_F(NuServerTest, CancelAnswers15AndEmptiesTheSharedState) {
    init_database();
    second_server();
    choose(-1);
    NuLoginHandle* h = reinterpret_cast<NuLoginHandle*>(1);
    EXPECT_EQ(NuLogin(nullptr, &h, 0), NUERR_CANCELLED);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(messages, std::vector<int>{64});
    Shared s = shared();
    EXPECT_EQ(s.in_progress, 0);
    EXPECT_EQ(s.logged_in, 0);
    EXPECT_STREQ(s.server, "");
    EXPECT_EQ(default_server(), "(none)");
    EXPECT_EQ(DsaGetConnection(), nullptr);
    // The library was stopped again: a plain start is the first one.
    EXPECT_EQ(DsaShutdown(), DSAERR_NOT_INITIALIZED);
}

TEST_F(NuServerTest, PreferredServerIsPreselectedAndOneServerNeedsNoDialog) {
    init_database();
    // One connection: no dialog at all.
    bool dialog = false;
    orvl::dsalogin::testhooks::on_dialog([&](QDialog* d) {
        dialog = true;
        d->reject();
    });
    NuConnectionEntry entries[NU_MAX_CONNECTIONS] = {};
    uint32_t chosen = 9;
    EXPECT_EQ(NuSelectFromHYLServerDialog("", entries, &chosen), 0);
    EXPECT_EQ(chosen, 0u);
    EXPECT_FALSE(dialog);
    EXPECT_STREQ(entries[0].user_name, "Orvella");

    // Two: the preferred one (any case, and a name filling its 48 bytes
    // unterminated is read safely) is selected when the dialog opens.
    second_server();
    int current = -1;
    orvl::dsalogin::testhooks::on_dialog([&](QDialog* d) {
        current = d->findChild<QComboBox*>("1108")->currentIndex();
        d->findChild<QPushButton*>("1")->click();
    });
    EXPECT_EQ(NuSelectFromHYLServerDialog("127.0.0.1", entries, &chosen), 0);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(chosen, 1u);
    char long_name[48];
    memset(long_name, 'x', sizeof long_name);
    EXPECT_EQ(NuSelectFromHYLServerDialog(long_name, entries, &chosen), 0);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(NuSelectFromHYLServerDialog(nullptr, entries, &chosen), 0);
    EXPECT_EQ(current, 0);
}

TEST_F(NuServerTest, PermissionHeldElsewhereGives54Or55AndLeavesNoLogin) {
    init_database(0);
    struct Case {
        uint16_t flags;
        uint16_t kind;
        int message;
    } cases[] = {{NU_LOGIN_ADMIN, 1, 54}, {NU_LOGIN_FAXCLERK, 2, 55}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        messages.clear();
        auto holder = std::make_unique<nutest::Child>(
            dsatest::holder_argv(nutest::host_name(), c.kind, true, false));
        ASSERT_EQ(holder->line(), "RESULT 0");
        uint32_t id = 5;
        NuLoginHandle* h = nullptr;
        // The first case owns the shared state and gives it back; the second
        // finds it logged in from the first case's success and leaves it so.
        const int32_t logged_in_before = shared().logged_in;
        EXPECT_EQ(NuLogin(&id, &h, c.flags), NUERR_PERMISSION);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(messages, std::vector<int>{c.message});
        EXPECT_EQ(DsaGetConnection(), nullptr); // no login remains
        EXPECT_EQ(shared().logged_in, logged_in_before);
        EXPECT_EQ(shared().in_progress, 0);
        holder->send_line();
        EXPECT_EQ(holder->line(), "DONE");

        // Once it is given back, this program gets it and holds it until
        // NuLogout: another workstation is refused meanwhile.
        messages.clear();
        ASSERT_EQ(NuLogin(&id, &h, c.flags), 0) << ::testing::PrintToString(messages);
        ASSERT_NE(h->permission, nullptr);
        EXPECT_EQ(h->permission->kind, c.kind);
        {
            nutest::Child again(dsatest::holder_argv(nutest::host_name(), c.kind, true, false));
            EXPECT_NE(again.line(), "RESULT 0");
        }
        EXPECT_EQ(NuLogout(h), 0);
        nutest::Child after(dsatest::holder_argv(nutest::host_name(), c.kind, true, false));
        EXPECT_EQ(after.line(), "RESULT 0");
    }
}

TEST_F(NuServerTest, NetworkAdministratorHasTheRightsWithoutUserFlags) {
    // With the one shared user of server mode 1 every workstation counts as
    // a network administrator, so a user record without rights still
    // passes; without a rights flag no permission is taken.
    init_database(0);
    NuLoginHandle* h = nullptr;
    ASSERT_EQ(NuLogin(nullptr, &h, NU_LOGIN_FAXCLERK), 0) << ::testing::PrintToString(messages);
    DsaUserRecord nos{};
    ASSERT_EQ(DsaGetNosUserInfo(nullptr, &nos), 0);
    EXPECT_EQ(nos.attributes & 1, 1u);
    ASSERT_NE(h->permission, nullptr);
    EXPECT_EQ(h->permission->kind, 2u);
    EXPECT_EQ(NuLogout(h), 0);
    ASSERT_EQ(NuLogin(nullptr, &h, 0), 0);
    EXPECT_EQ(h->permission, nullptr);
    EXPECT_EQ(NuLogout(h), 0);
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
}

TEST_F(NuServerTest, UnknownUserIsUnreachableWith71OrSilentWithFlag8) {
    // A database without the workstation's user "Orvella".
    struct Case {
        uint16_t flags;
        std::vector<int> messages;
    } cases[] = {{0, {71}}, {NU_LOGIN_NO_UNREACH, {}}};
    for (const Case& c : cases) {
        messages.clear();
        NuLoginHandle* h = nullptr;
        EXPECT_EQ(NuLogin(nullptr, &h, c.flags), NUERR_UNREACHABLE);
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(shared().in_progress, 0);
    }
}

TEST_F(NuServerTest, TheServersOwnProcessLogsInWithoutAnyDialog) {
    server.reset(); // this test's server is the helper itself
    nutest::Child in_server({nutest::bin("dsalogin_in_server")});
    EXPECT_EQ(in_server.line(), "INIT 1");
    std::string result = in_server.line();
    EXPECT_EQ(result.rfind("RESULT 0 ", 0), 0u) << result;
    EXPECT_NE(result, "RESULT 0 0");
    EXPECT_EQ(in_server.line(), "SHARED 0 0");
    EXPECT_EQ(in_server.line(), "DEFAULT (none)");
    EXPECT_EQ(in_server.line(), "STOPPED 0");
}
