// Fixture of the indexing desktop UI's tests against the real server: a
// private instance with an index database, the server's request engine (with
// its indexing service) in a process of its own, the user "Orvella" logged
// in, every message box answered by the test, and documents made through the
// client API.
#pragma once

#include "findpanel/edmssender.h"
#include "findpanel/findpanel.h"
#include "findpanel/prompts.h"
#include "findpanel/strings.h"

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "guitest/guitest.h"
#include "indexstore/indexstore.h"
#include "indexwire/indexwire.h"
#include "serverfixture.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fptest {

namespace fp = orvl::findpanel;

// What each message box showed.
struct Shown {
    int id;
    QString text;
};

class FindpanelServer : public orvltest::ServerTest {
protected:
    void SetUp() override {
        orvl::guitest::app();
        orvl::indexstore::reset_cached_values();
        if (with_index_) {
            const std::string dir = IsrDbDefs::GetDbsDirPath();
            ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
            db_file = dir + "/index.db";
            ASSERT_EQ(0, IsrCreateDbs(db_file.c_str()));
            ASSERT_EQ(0, IsrRegisterDbs(db_file.c_str()));
        }
        ASSERT_NO_FATAL_FAILURE(start_server_and_client());
        ASSERT_NO_FATAL_FAILURE(login_as_system_user());
        DsaFolderRecord r{};
        std::strcpy(r.name, "In Box");
        r.folder_type = DSA_FOLDER_IN_BOX;
        ASSERT_EQ(0, DsaCreateFolder(&r, user_id, &folder));
        fp::testhooks::forget_enabled();
        fp::testhooks::reset_transmissions();
        fp::testhooks::on_message([this](int id, const QString& text) {
            shown.push_back({id, text});
            if (answers.empty())
                return fp::Answer::No;
            const fp::Answer a = answers.front();
            answers.pop_front();
            return a;
        });
        owner = std::make_unique<QWidget>();
    }
    void TearDown() override {
        edms.reset();
        owner.reset();
        fp::testhooks::on_message({});
        fp::testhooks::on_dialog({});
        fp::testhooks::set_carrier({}, 0);
        fp::testhooks::forget_enabled();
        ServerTest::TearDown();
        orvl::indexstore::reset_cached_values();
    }

    // A filed document of one blank page with the title.
    uint32_t document(const char* title) {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(0, DsaCreateDocument(&h));
        const std::vector<char> px(1728 / 8 * 64, 0);
        EXPECT_EQ(0, DsaInitializeWriteRaster(h, 1, 1728, 64, 0, 204000, 196000));
        EXPECT_EQ(0, DsaWritePageData(h, px.data(), uint32_t(px.size())));
        EXPECT_EQ(0, DsaEndPage(h));
        DsaDocumentRecord r{};
        std::strncpy(r.name, title, sizeof r.name - 1);
        std::strncpy(r.title, title, sizeof r.title - 1);
        uint32_t id = 0;
        EXPECT_EQ(0, DsaCatalogDocument(h, folder, &r, &id));
        return id;
    }

    // The rows of an SQL query on the index database, by the sqlite3 tool.
    std::string sql(const std::string& query) {
        const auto r = orvltest::run({"sqlite3", "-separator", "|", db_file, query});
        EXPECT_EQ(0, r.exit_code) << r.err;
        return r.out;
    }

    // A client of the test's own over the same sender kind, for setting up
    // names and records.
    IsrClientApi& setup_api() {
        if (!setup_api_)
            setup_api_ = std::make_unique<IsrClientApi>(&setup_sender_);
        return *setup_api_;
    }
    int32_t add_name(int table, const char* name) {
        int32_t id = 0;
        EXPECT_EQ(0, setup_api().AddDBTableName(static_cast<IsrDefs::STRING_TABLE_TYPE>(table),
                                                name, &id, -1));
        return id;
    }

    // Opcodes sent by EdmsSender since the last reset.
    static std::vector<int32_t> sent() { return fp::testhooks::opcodes(); }
    static void clear_sent() { fp::testhooks::reset_transmissions(); }

    // Passes every request on to the server and keeps its opcode and its
    // first three words (the arguments of the name and link requests).
    struct Request {
        int32_t op;
        int32_t a, b, c;
    };
    void record_requests() {
        uint16_t max = 0;
        ASSERT_EQ(0, DsaGetMaxTransferSize(&max));
        fp::testhooks::set_carrier(
            [this](const void* req, uint16_t len, void* reply, uint16_t cap, uint16_t* got) {
                IsrCSDecodeMsg m(req, len);
                Request r{m.opcode, 0, 0, 0};
                m.Pop(&r.a);
                m.Pop(&r.b);
                m.Pop(&r.c);
                requests.push_back(r);
                return int(DsaEdmsRequest(req, len, reply, cap, got));
            },
            max);
    }
    // The recorded requests of an opcode.
    std::vector<Request> requests_of(int32_t op) const {
        std::vector<Request> out;
        for (const Request& r : requests)
            if (r.op == op)
                out.push_back(r);
        return out;
    }

    // Drives each dialog by its object name; a dialog without a step is
    // cancelled.
    void on_dialogs(std::map<QString, std::function<void(QDialog*)>> steps) {
        dialog_steps = std::move(steps);
        fp::testhooks::on_dialog([this](QDialog* d) {
            dialogs_seen.push_back(d->objectName());
            auto it = dialog_steps.find(d->objectName());
            if (it == dialog_steps.end())
                d->reject();
            else
                it->second(d);
        });
    }

    bool with_index_ = true;
    std::string db_file;
    uint32_t folder = 0;
    std::unique_ptr<QWidget> owner;
    std::unique_ptr<EDMSUtils> edms;
    std::vector<Shown> shown;
    std::deque<fp::Answer> answers;
    std::map<QString, std::function<void(QDialog*)>> dialog_steps;
    std::vector<QString> dialogs_seen;
    std::vector<Request> requests;

private:
    fp::EdmsSender setup_sender_;
    std::unique_ptr<IsrClientApi> setup_api_;
};

} // namespace fptest
