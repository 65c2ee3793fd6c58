// orvlfax: the CUPS backend of the fax printer. It becomes the job's user,
// feeds the fax job stream into the spooler side (one DrvSpl* call per
// record), and hands the page-image file to that user's fax redirector, or,
// with the job option FaxNumber, files the fax job itself. A job that can
// go neither way is held with the relay's message; a cancelled job is not
// handed over. Either way a file not handed over is removed.
//
//   orvlfax job user title copies options [file]
#include "orvlfax/becomeuser.h"
#include "orvlfax/faxfiling.h"

#include "relaychannel/relaychannel.h"
#include "tcraster/faxjob.h"
#include "tcspooler/tcspooler.h"

#include <cups/backend.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile int g_cancelled = 0;
int g_input = 0;        // the job's data
int g_empty_input = -1; // /dev/null, put in its place when the job is cancelled

// The flag, and the job's input replaced by an empty one: a read that was
// about to start ends as well as one under way.
void on_term(int) {
    g_cancelled = 1;
    if (g_empty_input >= 0)
        dup2(g_empty_input, g_input);
}

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Ends the job without a hand-over; its file goes.
int drop(FaxSpoolJob* job, int code, const std::string& error) {
    const orvl::tcspooler::CloseResult r = orvl::tcspooler::CloseJob(job, false);
    if (!r.image_path.empty())
        unlink(r.image_path.c_str());
    if (!error.empty())
        std::fprintf(stderr, "ERROR: %s\n", error.c_str());
    return code;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        std::puts("direct orvlfax:/ \"Vantor Orvella Fax\" \"Orvella Fax\"");
        return CUPS_BACKEND_OK;
    }
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job user title copies options [file]\n", argv[0]);
        return CUPS_BACKEND_FAILED;
    }
    signal(SIGPIPE, SIG_IGN);

    // Nothing is opened before the job's user is taken.
    if (const std::string why = orvl::orvlfax::become_user(argv[2]); !why.empty()) {
        std::fprintf(stderr, "ERROR: %s\n", why.c_str());
        return CUPS_BACKEND_CANCEL;
    }
    // A scheduler that names no instance folder: the one the user's
    // redirector noted in the user's runtime folder, else the default.
    if (!getenv("ORVL_HOME") && getenv("XDG_RUNTIME_DIR")) {
        const std::string home = orvl::relaychannel::published_instance(getenv("XDG_RUNTIME_DIR"));
        if (!home.empty()) {
            setenv("ORVL_HOME", home.c_str(), 1);
            std::fprintf(stderr, "DEBUG: the instance folder of %s's redirector: %s\n", argv[2],
                         home.c_str());
        }
    }
    int fd = 0;
    if (argc == 7 && (fd = open(argv[6], O_RDONLY | O_CLOEXEC)) < 0) {
        std::perror("ERROR: Unable to open the job's file");
        return CUPS_BACKEND_CANCEL;
    }
    g_input = fd;
    g_empty_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct sigaction sa {};
    sa.sa_handler = on_term; // no restart: a waiting read ends
    sigaction(SIGTERM, &sa, nullptr);
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(argv[5], 0, &options);
    const char* number_opt = cupsGetOption("FaxNumber", count, options);
    const std::string number = number_opt ? number_opt : "";
    const char* tag_opt = cupsGetOption("orvl-reply-tag", count, options);
    const uint32_t tag = tag_opt ? static_cast<uint32_t>(std::strtoul(tag_opt, nullptr, 16)) : 0;
    cupsFreeOptions(count, options);

    orvl::tcspooler::set_warning_hook(
        [](const std::string& w) { std::fprintf(stderr, "WARNING: %s\n", w.c_str()); });
    FaxSpoolJob* job = DrvSplStartDoc(nullptr, static_cast<uint32_t>(std::atoi(argv[1])));
    if (!job) {
        std::fprintf(stderr, "ERROR: No page-image file for the fax job\n");
        return CUPS_BACKEND_FAILED;
    }
    orvl::tcspooler::set_reply_tag(job, tag);
    SetSplDocName(argv[3]); // the job's title names the request

    orvl::tcraster::FaxJobReader reader(fd, &g_cancelled);
    if (!reader.begin())
        return g_cancelled ? drop(job, CUPS_BACKEND_OK, "")
                           : drop(job, CUPS_BACKEND_CANCEL, "The job is no fax job");
    std::vector<uint8_t> payload;
    uint32_t kind = 0;
    int pages = 0;
    std::string failed;
    while (failed.empty() && !g_cancelled) {
        const orvl::tcraster::ReadResult r = reader.next(&kind, &payload);
        if (r == orvl::tcraster::ReadResult::End)
            break;
        if (r == orvl::tcraster::ReadResult::Broken) {
            failed = "The fax job's data is broken or cut short";
            break;
        }
        uint32_t written = 0;
        int ok = 1;
        if (kind == orvl::tcraster::kRecStartPage) {
            ok = DrvSplStartPage(job);
        } else if (kind == orvl::tcraster::kRecWrite) {
            ok = DrvSplWritePrinter(job, payload.data(), static_cast<uint32_t>(payload.size()),
                                    &written);
        } else if (kind == orvl::tcraster::kRecEndPage) {
            ok = DrvSplEndPage(job);
            if (ok)
                std::fprintf(stderr, "PAGE: %d 1\n", ++pages);
        }
        if (!ok)
            failed = "The fax job can't be written into its page-image file";
    }
    DrvSplEndDoc(job);
    if (g_cancelled)
        return drop(job, CUPS_BACKEND_OK, "");
    if (failed.empty() && orvl::tcspooler::pages_written(job) == 0)
        failed = "The fax job has no pages";
    if (!failed.empty())
        return drop(job, CUPS_BACKEND_CANCEL, failed);

    if (!number.empty()) {
        const std::string path = orvl::tcspooler::image_path(job);
        const std::string name = orvl::tcspooler::header_doc_name(job);
        const std::string why = orvl::orvlfax::file_fax_job(path, number, name);
        if (!why.empty())
            return drop(job, CUPS_BACKEND_HOLD, "The fax to " + number + " was not filed: " + why);
        std::fprintf(stderr, "INFO: Fax job to %s filed\n", number.c_str());
        return drop(job, CUPS_BACKEND_OK, "");
    }
    std::string shown;
    orvl::relaychannel::set_prompt_hook([&](const std::string& text) { shown = text; });
    const orvl::tcspooler::CloseResult r = orvl::tcspooler::CloseJob(job, true);
    if (r.handed_over) {
        std::fprintf(stderr, "INFO: Handed to the fax redirector\n");
        return CUPS_BACKEND_OK;
    }
    if (!r.image_path.empty())
        unlink(r.image_path.c_str());
    std::fprintf(
        stderr, "ERROR: %s\n",
        one_line(shown.empty() ? "The fax redirector did not take the job" : shown).c_str());
    return CUPS_BACKEND_HOLD;
}
