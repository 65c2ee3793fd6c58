// Direct printing against the document server, with a stand-in of the
// device side that takes the stream jobs: the whole job with the same bytes
// arriving, the cartridge and paper checks with scripted answers, the
// pick-up wait, and the entries' bad input.
#include "directprint/directprint.h"
#include "directprint/keepalive.h"
#include "directprint/messages.h"
#include "directprint/strings.h"

#include "blocks.h"
#include "osglue/sysclock.h"
#include "serverkit.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace orvl::directprint;
using dptest::Bin;
using dptest::Cmd;
using dptest::Join;
using orvl::inkspool::PromptAnswer;
using orvl::inkspool::PromptButtons;
using orvl::inkspool::PromptIcon;

namespace {

// Answers the messages from a script: each step may act first (change the
// device) and then answers; without a step, the safe answer.
struct ScriptedPrompter : orvl::inkspool::Prompter {
    struct Shown {
        uint32_t id;
        std::string caption, text;
        PromptButtons buttons;
    };
    struct Step {
        PromptAnswer answer;
        std::function<void()> before;
    };
    std::vector<Shown> shown;
    std::deque<Step> script;

    void ShowMessage(uint32_t id, const std::string& caption, const std::string& text) override {
        Ask(id, caption, text, PromptIcon::Information, PromptButtons::Ok);
    }
    PromptAnswer Ask(uint32_t id, const std::string& caption, const std::string& text, PromptIcon,
                     PromptButtons buttons) override {
        shown.push_back({id, caption, text, buttons});
        if (script.empty())
            return buttons == PromptButtons::OkCancel ? PromptAnswer::Cancel : PromptAnswer::Ok;
        Step s = script.front();
        script.pop_front();
        if (s.before)
            s.before();
        return s.answer;
    }
    std::vector<uint32_t> ids() const {
        std::vector<uint32_t> out;
        for (const Shown& s : shown)
            out.push_back(s.id);
        return out;
    }
};

class DirectPrint : public ::testing::Test {
protected:
    void SetUp() override {
        kit.Start();
        if (HasFatalFailure())
            return;
        device = kit.device.get();
        SetPrompter(&prompts);
    }
    void TearDown() override {
        SetPrompter(nullptr);
        kit.Stop();
    }
    std::string Device(const std::string& command) { return kit.Device(command); }
    std::string Control(const std::string& command) { return kit.Control(command); }
    void Setup(uint32_t type, uint32_t ink, uint32_t f1 = 1, uint32_t f2 = 1) {
        kit.Setup(type, ink, f1, f2);
    }

    // Opens a job and writes one block; the status.
    uint32_t Start(const std::vector<uint8_t>& block, DirectJob** out) {
        uint32_t error = 99;
        DirectJob* j = DrvXDirectJobStartPrint("Orvella", "Quarterly report", &error);
        EXPECT_NE(j, nullptr);
        EXPECT_EQ(error, 0u);
        uint32_t written = 0;
        const int ok =
            DrvXDirectDataWrite(j, block.data(), uint32_t(block.size()), &written, &error);
        EXPECT_EQ(ok != 0, error == 0);
        if (error == 0)
            EXPECT_EQ(written, block.size());
        else
            EXPECT_EQ(written, 0u);
        *out = j;
        return error;
    }
    uint32_t End(DirectJob* j) {
        uint32_t error = 99;
        DrvXDirectJobEnd(j, &error);
        return error;
    }

    orvltest::ScopedInstance instance;
    dptest::ServerKit kit;
    orvltest::Child* device = nullptr; // set once the kit has started
    ScriptedPrompter prompts;
};

const std::vector<uint8_t> kTaColour = Join({Cmd('m', {2}), Cmd('l', {20})});

} // namespace

// The outside program prints a print-stream file on an XD-RM; the device
// side receives the same bytes, and status and end follow the job until the
// device reports it finished.
TEST_F(DirectPrint, ProgramPrintsAStreamFileAndTheDeviceGetsTheSameBytes) {
    Setup(14, 2);
    orvltest::TempDir dir;
    std::vector<uint8_t> data = dptest::StartJob(2);
    for (size_t i = 0; data.size() < 300000; ++i)
        data.push_back(uint8_t(i * 7 + (i >> 9)));
    orvltest::write_file(dir.file("job.psf"), std::string(data.begin(), data.end()));
    device->send("take " + dir.file("received.bin"));
    orvltest::Child program({Bin("dpprint"), dir.file("job.psf"), "Quarterly report"});
    EXPECT_EQ(device->line(), "TAKEN");
    EXPECT_EQ(program.line(), "STATUS 0 0");
    EXPECT_EQ(device->line(), "DONE " + std::to_string(data.size()));
    EXPECT_EQ(program.line(), "END 0");
    EXPECT_EQ(program.stop(60000), 0);
    EXPECT_EQ(orvltest::run({"cmp", dir.file("job.psf"), dir.file("received.bin")}).exit_code, 0);
}

// In this process: the status while the device holds the job, and the end
// waiting until the device reports status 1.
TEST_F(DirectPrint, StatusAndEndFollowTheJob) {
    Setup(11, 3);
    orvltest::TempDir dir;
    device->send("take " + dir.file("got.bin") + " hold");
    DirectJob* j = nullptr;
    ASSERT_EQ(Start(kTaColour, &j), 0u);
    EXPECT_EQ(device->line(), "TAKEN");
    EXPECT_TRUE(KeepAliveRunning());
    uint32_t dev = 99, error = 99;
    EXPECT_TRUE(DrvXDirectJobStatus(j, &dev, &error));
    EXPECT_EQ(dev, 0u);
    // A jam in the sheet feeder (the first word counts for a sheet-feeder
    // job); the second word does not.
    ASSERT_EQ(Control("feeder 1 3"), "OK");
    EXPECT_TRUE(DrvXDirectJobStatus(j, &dev, &error));
    EXPECT_EQ(dev, 0u);
    ASSERT_EQ(Control("feeder 3 1"), "OK");
    EXPECT_TRUE(DrvXDirectJobStatus(j, &dev, &error));
    EXPECT_EQ(dev, uint32_t(DP_PAPER_JAM));
    EXPECT_EQ(prompts.ids(), std::vector<uint32_t>{40});
    ASSERT_EQ(Control("feeder 1 1"), "OK");
    uint32_t endStatus = 99;
    std::thread ender([&] { endStatus = End(j); });
    EXPECT_EQ(device->line(), "RECEIVED " + std::to_string(kTaColour.size()));
    device->send("finish");
    EXPECT_EQ(device->line(), "DONE " + std::to_string(kTaColour.size()));
    ender.join();
    EXPECT_EQ(endStatus, 0u);
    EXPECT_FALSE(KeepAliveRunning());
    EXPECT_EQ(orvltest::read_file(dir.file("got.bin")),
              std::string(kTaColour.begin(), kTaColour.end()));
}

// Checks before the stream job is made, with scripted answers.
TEST_F(DirectPrint, NoInkCommandOnXdTa1GivesFourteenAndNoStreamJob) {
    Setup(11, 3);
    DirectJob* j = nullptr;
    EXPECT_EQ(Start(Cmd('l', {20}), &j), uint32_t(DP_NO_USABLE_DEVICE));
    EXPECT_EQ(Device("peek"), "NONE");
    EXPECT_FALSE(KeepAliveRunning());
    EXPECT_EQ(End(j), 0u);
}

TEST_F(DirectPrint, MultidropColourMeetsAColourJob) {
    Setup(11, 5);
    orvltest::TempDir dir;
    device->send("take " + dir.file("got.bin"));
    DirectJob* j = nullptr;
    ASSERT_EQ(Start(kTaColour, &j), 0u);
    EXPECT_EQ(device->line(), "TAKEN");
    EXPECT_EQ(End(j), 0u);
    EXPECT_EQ(device->line(), "DONE " + std::to_string(kTaColour.size()));
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(DirectPrint, MultidropJobOnAColourCartridgeAsksWithTheHint) {
    Setup(11, 3);
    DirectJob* j = nullptr;
    EXPECT_EQ(Start(Join({Cmd('m', {5}), Cmd('l', {20})}), &j), uint32_t(DP_CANCELLED));
    ASSERT_EQ(prompts.ids(), std::vector<uint32_t>{1});
    EXPECT_EQ(prompts.shown[0].caption, DpString(2));
    EXPECT_EQ(prompts.shown[0].buttons, PromptButtons::OkCancel);
    EXPECT_NE(prompts.shown[0].text.find(DpString(18)), std::string::npos);
    EXPECT_NE(prompts.shown[0].text.find("a Colour (TK-61e) cartridge is required"),
              std::string::npos)
        << prompts.shown[0].text;
    EXPECT_NE(prompts.shown[0].text.find("The device has a Colour (TK-61) cartridge"),
              std::string::npos);
    EXPECT_EQ(Device("peek"), "NONE");
    EXPECT_EQ(End(j), 0u);
}

TEST_F(DirectPrint, MissingCartridgeAsksUntilOkFindsOne) {
    Setup(11, 1);
    orvltest::TempDir dir;
    device->send("take " + dir.file("got.bin"));
    prompts.script.push_back({PromptAnswer::Ok, {}});
    prompts.script.push_back({PromptAnswer::Ok, [&] { EXPECT_EQ(Control("ink 3"), "OK"); }});
    DirectJob* j = nullptr;
    ASSERT_EQ(Start(kTaColour, &j), 0u);
    EXPECT_EQ(prompts.ids(), (std::vector<uint32_t>{8, 8}));
    EXPECT_EQ(prompts.shown[0].caption, DpString(9));
    EXPECT_NE(prompts.shown[0].text.find("does not have a ink cartridge"), std::string::npos);
    EXPECT_EQ(device->line(), "TAKEN");
    EXPECT_EQ(End(j), 0u);
    EXPECT_EQ(device->line(), "DONE " + std::to_string(kTaColour.size()));
}

TEST_F(DirectPrint, MissingCartridgeCancelGivesSixteen) {
    Setup(11, 1);
    DirectJob* j = nullptr;
    EXPECT_EQ(Start(kTaColour, &j), uint32_t(DP_CANCELLED));
    EXPECT_EQ(prompts.ids(), std::vector<uint32_t>{8});
    EXPECT_EQ(Device("peek"), "NONE");
    EXPECT_EQ(End(j), 0u);
}

TEST_F(DirectPrint, PaperChecks) {
    // Out of paper in the sheet feeder: Cancel gives 16; the job-aborted
    // message only for the queue models.
    Setup(15, 3, 2, 1);
    DirectJob* j = nullptr;
    EXPECT_EQ(Start(kTaColour, &j), uint32_t(DP_CANCELLED));
    EXPECT_EQ(prompts.ids(), (std::vector<uint32_t>{14, 53}));
    EXPECT_EQ(prompts.shown[0].caption, DpString(13));
    EXPECT_EQ(End(j), 0u);
    // The manual slot: the manual-feed message, then the job goes on.
    prompts.shown.clear();
    Setup(11, 3, 2, 2);
    orvltest::TempDir dir;
    device->send("take " + dir.file("got.bin"));
    const std::vector<uint8_t> manual = Join({Cmd('m', {2}), Cmd('l', {16})});
    ASSERT_EQ(Start(manual, &j), 0u);
    EXPECT_EQ(prompts.ids(), std::vector<uint32_t>{22});
    EXPECT_EQ(prompts.shown[0].caption, DpString(23));
    EXPECT_EQ(device->line(), "TAKEN");
    EXPECT_EQ(End(j), 0u);
    EXPECT_EQ(device->line(), "DONE " + std::to_string(manual.size()));
}

// A device that never takes the job: 17 after 30 s of the process clock,
// the busy message, and the job is gone from the server.
TEST_F(DirectPrint, NeverTakenGivesSeventeenAndTheJobIsAborted) {
    Setup(11, 3);
    DirectJob* j = nullptr;
    const uint64_t before = orvl::osglue::clock::now_ms();
    EXPECT_EQ(Start(kTaColour, &j), uint32_t(DP_DEVICE_BUSY));
    EXPECT_GE(orvl::osglue::clock::now_ms() - before, 30000u);
    EXPECT_EQ(prompts.ids(), std::vector<uint32_t>{16});
    EXPECT_EQ(prompts.shown[0].caption, DpString(15));
    EXPECT_EQ(Device("peek"), "NONE");
    EXPECT_FALSE(KeepAliveRunning());
    EXPECT_EQ(End(j), 0u);
}

TEST_F(DirectPrint, RejectedJobShowsWhyAndMapsTheCode) {
    Setup(11, 3);
    device->send("reject " + std::to_string(0x4015));
    DirectJob* j = nullptr;
    EXPECT_EQ(Start(kTaColour, &j), uint32_t(DP_PAPER_JAM));
    EXPECT_EQ(device->line(), "REJECTED");
    ASSERT_EQ(prompts.ids(), std::vector<uint32_t>{40});
    EXPECT_EQ(prompts.shown[0].text, std::string(DpString(40)) + DpString(51));
    EXPECT_EQ(End(j), 0u);
}

// The server goes away while the job waits to be taken: the wait ends with
// the failed read, well before the 30 s.
TEST_F(DirectPrint, ServerDropsDuringThePickUpWait) {
    Setup(11, 3);
    orvl::osglue::clock::ScopedScale real(1);
    std::thread dropper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        kit.server.reset();
    });
    DirectJob* j = nullptr;
    const auto before = std::chrono::steady_clock::now();
    const uint32_t status = Start(kTaColour, &j);
    dropper.join();
    EXPECT_NE(status, 0u);
    EXPECT_NE(status, uint32_t(DP_DEVICE_BUSY));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(25));
    EXPECT_FALSE(KeepAliveRunning());
    EXPECT_EQ(End(j), 0u);
}

// The entries' own rules: read is not supported, abort before data
// succeeds, bad and freed handles, one job at a time.
TEST_F(DirectPrint, EntryRules) {
    uint32_t error = 99;
    DirectJob* j = DrvXDirectJobStartPrint("Orvella", "Title", &error);
    ASSERT_NE(j, nullptr);
    uint8_t buf[16];
    uint32_t n = 5;
    EXPECT_FALSE(DrvXDirectDataRead(j, buf, sizeof buf, &n, &error));
    EXPECT_EQ(error, uint32_t(DP_NOT_SUPPORTED));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(DrvXDirectJobAbort(j, &error));
    EXPECT_EQ(error, 0u);
    // A second job while one is open.
    EXPECT_EQ(DrvXDirectJobStartPrint("Orvella", "Other", &error), nullptr);
    EXPECT_EQ(error, uint32_t(DP_DEVICE_BUSY));
    // Null out-pointers are allowed.
    EXPECT_FALSE(DrvXDirectDataRead(j, nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(DrvXDirectJobEnd(j, &error));
    // A freed handle and one that never was.
    DirectJob* bogus = reinterpret_cast<DirectJob*>(buf);
    for (DirectJob* h : {j, bogus, static_cast<DirectJob*>(nullptr)}) {
        EXPECT_FALSE(DrvXDirectDataWrite(h, buf, 4, &n, &error));
        EXPECT_EQ(error, uint32_t(DP_INVALID_HANDLE));
        EXPECT_FALSE(DrvXDirectDataRead(h, buf, 4, &n, &error));
        EXPECT_EQ(error, uint32_t(DP_INVALID_HANDLE));
        EXPECT_FALSE(DrvXDirectJobStatus(h, &n, &error));
        EXPECT_EQ(error, uint32_t(DP_INVALID_HANDLE));
        EXPECT_FALSE(DrvXDirectJobAbort(h, &error));
        EXPECT_EQ(error, uint32_t(DP_INVALID_HANDLE));
        EXPECT_FALSE(DrvXDirectJobEnd(h, &error));
        EXPECT_EQ(error, uint32_t(DP_INVALID_HANDLE));
    }
    EXPECT_EQ(DrvXDirectJobStartPrint(nullptr, "t", &error), nullptr);
    EXPECT_EQ(error, uint32_t(DP_INVALID_PARAMETER));
    // A new job once the first has ended.
    j = DrvXDirectJobStartPrint("Orvella", "Again", &error);
    EXPECT_NE(j, nullptr);
    EXPECT_TRUE(DrvXDirectJobEnd(j, nullptr));
}

// Without a GUI and without a script, every question gets its safe answer.
TEST_F(DirectPrint, WithoutAUserTheSafeAnswer) {
    SetPrompter(nullptr);
    auto& p = CurrentPrompter();
    EXPECT_EQ(p.Ask(8, "Missing Cartridge", "text", PromptIcon::Error, PromptButtons::OkCancel),
              PromptAnswer::Cancel);
    EXPECT_EQ(p.Ask(22, "Manual Feed Job", "text", PromptIcon::Information, PromptButtons::Ok),
              PromptAnswer::Ok);
    Setup(11, 1);
    DirectJob* j = nullptr;
    EXPECT_EQ(Start(kTaColour, &j), uint32_t(DP_CANCELLED));
    EXPECT_EQ(End(j), 0u);
}
