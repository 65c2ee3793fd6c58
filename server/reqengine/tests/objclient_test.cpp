// The independent Python client of the object protocol against this
// server, one CTest test per scenario.
#include "engine_fixture.h"

namespace enginetest {
namespace {

// EngineTest is already a gtest fixture, so only WithParamInterface is mixed in to supply
// GetParam.
class ObjClientTest : public EngineTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { EngineTest::SetUp(); }
    void TearDown() override { EngineTest::TearDown(); }
    // TEST_P derives a class that overrides this, so the empty body never runs for a scenario.
    void TestBody() override {}
};

TEST_P(ObjClientTest, ScenarioPasses) {
    const std::string client = orvltest::source_dir() + "/tests/peers/objclient/objclient.py";
    const auto r = orvltest::run({orvltest::kPython, client, "run", "--port", std::to_string(port),
                                  "--scenario", GetParam()});
    // The exit code alone decides; the client's output is printed only on failure.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Each string goes unchanged to --scenario, so it must be a name the script accepts. Without a
// name generator gtest numbers the tests by position, "header" as /0 and "data" as /21, so an
// insertion in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Scenarios, ObjClientTest,
                         ::testing::Values("header", "negotiate", "tree", "attributes", "enumerate",
                                           "events", "conflict", "server", "logins", "serverlist",
                                           "short", "unterminated", "words", "extflood",
                                           "midrequest", "badtag", "jobs", "stream", "nextjob",
                                           "lengths", "foreign", "data"));

} // namespace
} // namespace enginetest
