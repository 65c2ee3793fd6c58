// The backend with the job option FaxNumber files the fax job itself in the
// document server: no redirector is needed.
#include "faxfixture.h"
#include "send_fixture.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

namespace {

// Prints a PDF of three pages through the filter and the backend with a fax number in the options,
// then reads the resulting job record back from the document server. The fixture supplies the
// instance and the list of fax jobs; no relay peer is started, so success can't come from a
// redirector.
class FaxNumberJob : public sendtest::SendTest {};

std::string me() {
    struct passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "root";
}

} // namespace

TEST_F(FaxNumberJob, FilesOneFaxJobWithTheNumber) {
    if (!orvltest::have_program("/usr/sbin/cupsfilter"))
        GTEST_SKIP() << "cupsfilter is not installed";
    orvltest::TempDir dir;
    const std::string conf = orvltest::fax::offline_conf(dir);
    orvltest::write_file(dir.file("in.pdf"),
                         orvltest::fax::make_pdf({"0 g 72 648 72 72 re f\n", "", ""}));
    const orvltest::RunResult stream =
        orvltest::fax::cupsfilter(conf, dir.file("in.pdf"), {"Resolution=200x100dpi"});
    ASSERT_EQ(stream.exit_code, 0);
    orvltest::write_file(dir.file("job.fxj"), stream.out);
    // Counted first, so that the test depends on one job being added and not on an empty server.
    const size_t before = fax_jobs().size();
    const orvltest::RunResult r =
        orvltest::run({std::string(ORVL_BINARY_DIR) + "/bin/orvlfax", "21", me(), "Price list", "1",
                       "FaxNumber=5551234", dir.file("job.fxj")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), before + 1);
    const DsaFaxJobRecord& job = jobs.back().second;
    EXPECT_STREQ(job.recip_fax_no, "5551234");
    EXPECT_STREQ(job.connection_id, "@5551234");
    EXPECT_EQ(job.starting_page, 1u);
    EXPECT_EQ(job.ending_page, 3u);
    EXPECT_EQ(job.value1321, 1u);
    // The page-image file is gone once its pages are in the server.
    const std::string fax_dir = std::string(instance.home()) + "/root/tmp/fax";
    // The existence test comes first because is_empty throws on a missing path.
    EXPECT_TRUE(!std::filesystem::exists(fax_dir) || std::filesystem::is_empty(fax_dir));
}
