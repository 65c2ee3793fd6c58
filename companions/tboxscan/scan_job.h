// ScanJob and its three kinds: the fax tool prints each page on the fax
// printer, the e-mail tool writes image files and hands them to the mail
// client, an application tool writes image files and starts a program with
// their paths.
#pragma once

#include "tboxscan/twain_session.h"

#include "quickbar/tool_settings.h"
#include "scanfiles/scanfiles.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class QPrinter;

namespace orvl::tboxscan {

// What the tool box gives a job when it starts.
struct JobContext {
    std::uint32_t tool = 0;          // command id (32771, 32772, 32784..32786)
    quickbar::ToolSettings settings; // the job's copy; read back from the source
    bool show_twain = false;
    bool preview = false;
    std::string temp_folder; // the tool box's private folder of image files
    std::string fax_printer; // [Drivers] "FaxDriver", or "pdf:<path>"
};

class ScanJob : public TwainSession {
public:
    ScanJob(std::uint32_t kind, JobContext context, std::unique_ptr<SourceManager> manager,
            JobHost* host);
    ~ScanJob() override;

    std::uint32_t kind() const { return kind_; }
    const std::vector<std::string>& files() const { return files_.files; }
    const JobContext& context() const { return ctx_; }

protected:
    std::uint32_t Configure() override;
    std::uint32_t BeginImage(int width, int height, int bits_per_pixel, int x_dpi,
                             int y_dpi) override;
    std::uint32_t WriteLines(int first_row, int row_count, const std::uint8_t* rows,
                             int bytes_per_row) override;
    std::uint32_t EndImage(bool cancelled) override;
    std::uint32_t Finish() override;

    // Opens the image file of the current page; 8001 without settings.
    std::uint32_t OpenFile();
    // Reads back what the user may have changed in the source's dialog.
    void SyncSettingsFromSource();

    std::uint32_t kind_;
    JobContext ctx_;
    scanfiles::ImageGeometry geometry_;
    bool first_image_ = true;
    bool cancelled_image_ = false;
    scanfiles::ImageFileSet files_;
};

class FaxScanJob : public ScanJob {
public:
    FaxScanJob(JobContext context, std::unique_ptr<SourceManager> manager, JobHost* host);
    ~FaxScanJob() override;

protected:
    std::uint32_t BeginImage(int width, int height, int bits_per_pixel, int x_dpi,
                             int y_dpi) override;
    std::uint32_t WriteLines(int first_row, int row_count, const std::uint8_t* rows,
                             int bytes_per_row) override;
    std::uint32_t EndImage(bool cancelled) override;
    std::uint32_t Finish() override;

private:
    void Drop();

    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<QPainter> painter_;
    std::string pdf_path_;
    double position_ = 0; // vertical position on the page, printer units
    double x_scale_ = 1, y_scale_ = 1;
    bool pages_ = false;
};

// The files handed to the mail client as attachments of one message.
class MailAttachmentList {
public:
    // Ignored for an empty path. The list grows past 100 files.
    void Add(const std::string& path);
    const std::vector<std::string>& paths() const { return paths_; }
    // Starts "xdg-email" with one "--attach" per file and waits for it;
    // false unless it ran and ended with 0.
    bool Send() const;

private:
    std::vector<std::string> paths_;
};

// What the e-mail and application tools share: each page to an image file.
class FileScanJob : public ScanJob {
public:
    using ScanJob::ScanJob;

protected:
    std::uint32_t WriteLines(int first_row, int row_count, const std::uint8_t* rows,
                             int bytes_per_row) override;
    // Closes the page's file; a file that could not be closed is deleted,
    // its failure is the job's status, and close_failed() holds.
    std::uint32_t EndImage(bool cancelled) override;
    bool close_failed() const { return close_failed_; }

private:
    bool close_failed_ = false;
};

class MailScanJob : public FileScanJob {
public:
    MailScanJob(JobContext context, std::unique_ptr<SourceManager> manager, JobHost* host);

protected:
    std::uint32_t BeginImage(int width, int height, int bits_per_pixel, int x_dpi,
                             int y_dpi) override;
    std::uint32_t EndImage(bool cancelled) override;
    std::uint32_t Finish() override;

private:
    std::unique_ptr<MailAttachmentList> list_;
};

class AppScanJob : public FileScanJob {
public:
    AppScanJob(JobContext context, std::unique_ptr<SourceManager> manager, JobHost* host);

protected:
    std::uint32_t BeginImage(int width, int height, int bits_per_pixel, int x_dpi,
                             int y_dpi) override;
    std::uint32_t Finish() override;
};

// Splits stored arguments as a shell would split words: blanks separate,
// single and double quotes group, a backslash takes the next character;
// nothing is expanded. False for an unclosed quote.
bool SplitArguments(const std::string& text, std::vector<std::string>* words);

// Starts the program with the split arguments and then one element per
// file, without waiting for it; 8092 when it cannot be started.
std::uint32_t StartToolProgram(const std::string& program, const std::string& arguments,
                               const std::vector<std::string>& files);

// The job for a tool command, or nullptr for another command.
std::unique_ptr<ScanJob> MakeScanJob(JobContext context, std::unique_ptr<SourceManager> manager,
                                     JobHost* host);

} // namespace orvl::tboxscan
