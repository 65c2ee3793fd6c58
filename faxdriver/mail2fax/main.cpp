// orvl-mail2fax: the mail server's pipe to fax.
#include "mail2fax/mail2fax.h"

#include <unistd.h>

#include <cstdio>

// Parses the command line before touching standard input, so a bad option ends with kExitUsage and
// the message unread. Otherwise the text run_pipe collected goes to standard error and its return
// value becomes the exit status.
int main(int argc, char** argv) {
    using namespace orvl::mail2fax;
    PipeOptions options;
    std::string error;
    if (!parse_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "orvl-mail2fax: %s\n", error.c_str());
        std::fprintf(stderr, "usage: orvl-mail2fax [-t] [-i] [-f sender] [recipient ...]\n");
        return kExitUsage;
    }
    const std::string input = read_message(STDIN_FILENO, options.ignore_dots);
    std::string errors;
    const int code = run_pipe(options, input, &errors);
    if (!errors.empty())
        std::fputs(errors.c_str(), stderr);
    return code;
}
