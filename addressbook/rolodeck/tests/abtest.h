// The address book tests' fixture: a private instance and server, the client
// logged in as the system user, the library's hooks recording messages,
// beeps and help topics, and helpers to make and read entries.
#pragma once

#include "rolodeck/rolodeck.h"

#include "deskuser.h"
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "guitest/guitest.h"
#include "osglue/profile.h"
#include "serverfixture.h"

#include <QDialog>
#include <QMessageBox>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace abtest {

// Gives the address book tests a running server, a logged-in client and short ways to create and
// read back entries. A test names just the fields it needs in a Fields, which record turns into a
// full contact record. The fixture's hooks answer message boxes from a queue and store what the
// library reports, so no test waits for a user. SetUp has to finish before the helpers are used,
// since they talk to the server through the client.
struct Fields {
    const char* first = "";
    const char* last = "";
    const char* fax = "";
    const char* email = "";
    const char* phone = "";
    const char* company = "";
    const char* address = "";
    const char* comment = "";
    const char* title = "";
};

// The record starts zeroed and each copy leaves out the field's last byte, so an overlong text is
// cut but still terminated.
inline DsaContactRecord record(const Fields& f) {
    DsaContactRecord r{};
    std::strncpy(r.first_name, f.first, sizeof r.first_name - 1);
    std::strncpy(r.last_name, f.last, sizeof r.last_name - 1);
    std::strncpy(r.fax_number, f.fax, sizeof r.fax_number - 1);
    std::strncpy(r.email, f.email, sizeof r.email - 1);
    std::strncpy(r.phone_number, f.phone, sizeof r.phone_number - 1);
    std::strncpy(r.company, f.company, sizeof r.company - 1);
    std::strncpy(r.address, f.address, sizeof r.address - 1);
    std::strncpy(r.comment, f.comment, sizeof r.comment - 1);
    std::strncpy(r.title, f.title, sizeof r.title - 1);
    r.delivery = 1;
    r.use_prefix = 1;
    return r;
}

class AbTest : public orvltest::ServerTest {
protected:
    // The order matters: the application object comes before any dialog, the server before the
    // client's start, and the login before the books, because the personal one is found by the
    // user id.
    void SetUp() override {
        orvl::guitest::app();
        // Server mode 2 is a network server, 1 stand-alone.
        ASSERT_NO_FATAL_FAILURE(
            start_server({orvltest::bin_path("dsa_server_host"), network_server ? "2" : "1"}));
        ASSERT_EQ(DsaInitialize(), 0);
        started = true;
        ASSERT_NO_FATAL_FAILURE(orvltest::login_new_desk_user(&user_id));
        ASSERT_EQ(NuGetPrivateAddressBook(user_id, &personal), 1u);
        ASSERT_EQ(NuGetPublicAddressBook(&public_book), 1u);
        // Tests tell the two books apart by their ids, so equal ids would make those checks
        // meaningless.
        ASSERT_NE(personal, public_book);
        mail(true);
        namespace th = orvl::rolodeck::testhooks;
        th::on_message([this](int id, const std::string& text) {
            messages.push_back(id);
            texts.push_back(text);
            // A test queues its answers in the order the boxes will appear. Once the queue is
            // empty, each further box is answered with OK.
            if (answers.empty())
                return int(QMessageBox::Ok);
            const int a = answers.front();
            answers.pop_front();
            return a;
        });
        th::on_beep([this] { ++beeps; });
        th::on_help([this](int topic) { topics.push_back(topic); });
    }
    // The hooks belong to the process and capture this fixture, so they are emptied before it is
    // destroyed; otherwise the next dialog would call into a dead object.
    void TearDown() override {
        namespace th = orvl::rolodeck::testhooks;
        th::on_dialog({});
        th::on_message({});
        th::on_beep({});
        th::on_help({});
        th::on_file_dialog({});
        th::on_load_read({});
        th::print_to("");
        ServerTest::TearDown();
    }
    // E-mail available (a sendmail that is there) or not.
    void mail(bool available) {
        WrtProfileString("Mail", "Sendmail", available ? "/bin/true" : "/nonexistent/sendmail");
    }
    uint32_t contact(uint32_t book, const Fields& f) {
        DsaContactRecord r = record(f);
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateContact(&r, book, &id), 0);
        return id;
    }
    // Members can't be given at creation. The group is created first, then read with a lock, and
    // the member list is written through that lock.
    uint32_t group(uint32_t book, const char* name, const std::vector<uint32_t>& members) {
        DsaNameRecord r{};
        std::strncpy(r.name, name, sizeof r.name - 1);
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateGroup(&r, book, &id), 0);
        DsaLock* lock = nullptr;
        EXPECT_EQ(DsaReadGroup(id, &r, &lock, 0, nullptr, nullptr), 0);
        EXPECT_EQ(DsaWriteGroup(lock, &r, uint32_t(members.size()), members.data()), 0);
        return id;
    }
    // Returns an empty list when the set can't be established, and leaves out members that can't
    // be read. The set is released on the path where it was obtained.
    std::vector<std::pair<uint32_t, DsaContactRecord>> contacts(uint32_t book) {
        std::vector<std::pair<uint32_t, DsaContactRecord>> out;
        DsaSet* set = nullptr;
        uint16_t n = 0;
        if (DsaEstablishSet(8, book, 0, &set, &n) != 0)
            return out;
        for (uint16_t i = 0; i < n; ++i) {
            uint32_t id = 0;
            DsaContactRecord c{};
            if (DsaGetMember(set, i, &id) == 0 && DsaReadContact(id, &c, nullptr) == 0)
                out.emplace_back(id, c);
        }
        DsaReleaseSet(set);
        return out;
    }
    std::vector<uint32_t> members(uint32_t group_id) {
        DsaNameRecord r{};
        // Offers room for 2048 ids, then shrinks the vector to the number reported.
        std::vector<uint32_t> ids(2048);
        uint32_t n = 0;
        EXPECT_EQ(DsaReadGroup(group_id, &r, nullptr, uint32_t(ids.size()), ids.data(), &n), 0);
        ids.resize(n);
        return ids;
    }

    bool network_server = false; // set before SetUp
    uint32_t personal = 0;
    uint32_t public_book = 0;
    std::vector<int> messages;
    std::vector<std::string> texts;
    std::deque<int> answers;
    int beeps = 0;
    std::vector<int> topics;
};

// Also finds derived widgets, so a filtered edit can be asked for as a QLineEdit. A missing
// control is reported with its number.
template <class T> T* child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

} // namespace abtest
