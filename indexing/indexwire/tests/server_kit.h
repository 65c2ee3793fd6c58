// Fixture of the server tests: a fresh instance with a registered index
// database, and a carrier that relays each message to IsrServerApi the way
// the document server's relay does (a new server object per request, with
// the client's limit and the request's handle).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "autoindex/autoindex.h"
#include "indexfaults/isrerr.h"
#include "indexstore/indexstore.h"
#include "indexwire/indexwire.h"
#include "indexwire/isrserver.h"
#include "osglue/profile.h"
#include "testsupport.h"
#include "wordlists/wordlists.h"

namespace srvtest {

// Sends each message through RespondToRelayedRequest and keeps the answer in reply_, so a reply
// pointer is good only until the next Transmit on the same carrier. Nothing here is locked:
// threads need a carrier each.
class ServerCarrier : public IsrCSSender {
public:
    // `administrator`: the session may change the server's settings.
    explicit ServerCarrier(int32_t max, orvl::indexwire::SessionKey session = 7,
                           bool administrator = true)
        : max_(max), session_(session), administrator_(administrator) {}
    int32_t GetMaxTransferSize() override { return max_; }
    // The copy records its own opcodes, starting from none; requests sent through it don't show in
    // the original's list.
    IsrCSSender* Duplicate() override { return new ServerCarrier(max_, session_, administrator_); }
    IsrDefs::ISTAT Transmit(const void* message, int32_t length, const void** reply,
                            int32_t* replyLength) override {
        IsrCSDecodeMsg request(message, length);
        // Recorded before the server is asked, so requests that fail are listed as well.
        opcodes.push_back(request.opcode);
        if (orvl::indexwire::RespondToRelayedRequest(message, length, max_, session_,
                                                     administrator_, &reply_) != IsrDefs::OK_STATUS)
            return IsrDefs::CS_CONNECTION_FAILURE;
        *reply = reply_.data();
        *replyLength = static_cast<int32_t>(reply_.size());
        return IsrDefs::OK_STATUS;
    }
    std::vector<int32_t> opcodes;

private:
    int32_t max_;
    orvl::indexwire::SessionKey session_;
    bool administrator_;
    std::vector<uint8_t> reply_;
};

// Gives each test its own instance, index database and open handle. The server's state is global
// to the process, so TearDown has to empty it before the next test starts.
class ServerDb : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::indexstore::reset_cached_values();
        dir_ = IsrDbDefs::GetDbsDirPath();
        // Fails if the folder already exists, so a test can't start on the files of another.
        ASSERT_EQ(0, mkdir(dir_.c_str(), 0700));
        file_ = dir_ + "/index.db";
        ASSERT_EQ(0, IsrCreateDbs(file_.c_str()));
        // Registration comes before the handle is fetched, since GetDbsHandle is given no path.
        ASSERT_EQ(0, IsrRegisterDbs(file_.c_str()));
        ASSERT_EQ(0, IsrDbDefs::GetDbsHandle(&db_));
    }
    // Jobs, handles and stored replies are dropped while the database handle and the instance
    // still exist; the fixture's members are destroyed only after this.
    void TearDown() override {
        orvl::indexwire::SetSearchGateForTest(nullptr);
        IsrServerApi::ClearAllEdmsBkgrJobs();
        orvl::indexwire::SetAutoIndexRunner(nullptr);
        IsrServerApi::ReleaseAllEdmsHandles();
        IsrServerApi::ResetCommunicationStorage();
        IsrDbDefs::ReleaseDbsHandle(&db_);
        orvl::indexstore::reset_cached_values();
    }

    // Stores a word list in the instance's folder and returns its path, for use with doc(). Words
    // are placed side by side: the first spans x 10 to 60, the second 110 to 160. The uint16_t
    // positions hold for 655 words before they wrap.
    std::string list(const std::string& name, const std::vector<std::string>& words) {
        DctWordInsert ins;
        uint16_t x = 10;
        for (const auto& w : words) {
            // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
            // value.
            EXPECT_EQ(0, ins.Push(w.c_str(), 0, x, 20, uint16_t(x + 50), 40, 0));
            x = uint16_t(x + 100);
        }
        const std::string path = dir_ + "/" + name;
        EXPECT_EQ(0, ins.Store(path.c_str()));
        return path;
    }
    void doc(int32_t id, int32_t creator, int32_t owner, int kind, int32_t time,
             const std::string& ocr = "", const std::string& ant = "") {
        IsrManipolateDoc d(db_.get(), id);
        // The order differs from doc()'s own: time comes second here but fifth there. A failed
        // ASSERT leaves only this helper, and the test goes on.
        ASSERT_EQ(0, d.AddDocRec(id, time, creator, owner, kind, ocr.c_str(), ant.c_str()));
    }

    // Switches the indexing error log on, into the instance's folder.
    void enable_log() {
        log_ = dir_ + "/isr.log";
        ASSERT_LT(log_.size(), 124u);
        ASSERT_EQ(0, WrtProfileInt("EDMS", "Edms Logging Mode", 1));
        ASSERT_EQ(0, WrtProfileString("EDMS", "Edms Logging Path", log_.c_str()));
        // Comes after the profile entries are written, so that the log settings are taken from
        // them.
        orvl::indexfaults::reset_log_settings_for_test();
    }
    std::string read_log() {
        std::string text;
        // A log that can't be opened reads as empty text, the same as a log with nothing in it.
        if (FILE* f = std::fopen(log_.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                text.append(buf, n);
            std::fclose(f);
        }
        return text;
    }

    // Declared first so that it is destroyed last, after db_ and the paths.
    orvltest::ScopedInstance inst_;
    std::string log_;
    std::string dir_, file_;
    std::unique_ptr<CDatabase> db_;
};

} // namespace srvtest
