// The application tools: each page to an image file, then the tool's
// program started once with the files, by an argument vector.
#include "tboxscan/scan_job.h"

#include <QProcess>
#include <QStringList>

namespace orvl::tboxscan {

// Runs a scan whose pages become image files, then hands them all to one external program.
// BeginImage opens a file for each image, and Finish starts the program only if a writer remains
// and status_ is still 0. The configured argument text is split into words here, without a shell,
// and the file names follow as separate arguments, so spaces in them need no quoting.
AppScanJob::AppScanJob(JobContext context, std::unique_ptr<SourceManager> manager, JobHost* host)
    : FileScanJob(context.tool - 32784 + quickbar::kApp0, std::move(context), std::move(manager),
                  host) {}

std::uint32_t AppScanJob::BeginImage(int width, int height, int bits_per_pixel, int x_dpi,
                                     int y_dpi) {
    if (FileScanJob::BeginImage(width, height, bits_per_pixel, x_dpi, y_dpi) != 0)
        return status_;
    if (OpenFile() == 0)
        SyncSettingsFromSource();
    return status_;
}

std::uint32_t AppScanJob::Finish() {
    // A writer left means the last image was completed.
    if (files_.writer) {
        // The writer is destroyed before the program starts, so this job no longer holds it when
        // the program opens the files.
        files_.writer.reset();
        if (status_ == 0)
            status_ = StartToolProgram(ctx_.settings.program, ctx_.settings.arguments, files());
    }
    return FileScanJob::Finish();
}

// Splits in one pass with shell-like quoting but no expansion: a "b c"d gives a and b cd. Returns
// false on an unclosed quote, when words may already hold earlier entries.
bool SplitArguments(const std::string& text, std::vector<std::string>* words) {
    words->clear();
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                word += c;
            continue;
        }
        if (quote == '"') {
            if (c == '"') {
                quote = 0;
            } else if (c == '\\' && i + 1 < text.size() &&
                       (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == '$' ||
                        text[i + 1] == '`')) {
                // Inside double quotes a backslash escapes only these four characters; before
                // others it stays, so "\n" keeps both characters.
                word += text[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word)
                words->push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        // Set before the quote test so that '' yields an empty argument instead of vanishing.
        in_word = true;
        if (c == '\'' || c == '"')
            quote = c;
        else if (c == '\\' && i + 1 < text.size())
            word += text[++i];
        else if (c != '\\')
            word += c;
    }
    if (quote)
        return false;
    if (in_word)
        words->push_back(word);
    return true;
}

std::uint32_t StartToolProgram(const std::string& program, const std::string& arguments,
                               const std::vector<std::string>& files) {
    std::vector<std::string> words;
    // Empty argument text is valid and leaves just the files.
    if (program.empty() || !SplitArguments(arguments, &words))
        return 8092;
    QStringList args;
    for (const std::string& w : words)
        args << QString::fromStdString(w);
    for (const std::string& f : files)
        args << QString::fromStdString(f);
    // Not waited for; the program lives on its own.
    return QProcess::startDetached(QString::fromStdString(program), args) ? 0 : 8092;
}

} // namespace orvl::tboxscan
