// The e-mail tool: each page to an image file, then one new message of the
// desktop's mail client with every file attached.
#include "tboxscan/scan_job.h"

#include <QProcess>
#include <QStringList>

namespace orvl::tboxscan {

MailScanJob::MailScanJob(JobContext context, std::unique_ptr<SourceManager> manager, JobHost* host)
    : FileScanJob(quickbar::kEMail, std::move(context), std::move(manager), host) {}

std::uint32_t MailScanJob::BeginImage(int width, int height, int bits_per_pixel, int x_dpi,
                                      int y_dpi) {
    if (FileScanJob::BeginImage(width, height, bits_per_pixel, x_dpi, y_dpi) != 0)
        return status_;
    if (OpenFile() != 0)
        return status_;
    if (first_image_)
        list_ = std::make_unique<MailAttachmentList>();
    if (!list_)
        return status_ = 8001;
    list_->Add(files().back());
    SyncSettingsFromSource();
    return status_;
}

std::uint32_t MailScanJob::EndImage(bool cancelled) {
    FileScanJob::EndImage(cancelled);
    // A cancelled page, or one whose file is gone, sends nothing.
    if (cancelled_image_ || close_failed())
        list_.reset();
    return status_;
}

std::uint32_t MailScanJob::Finish() {
    files_.writer.reset();
    FileScanJob::Finish();
    if (list_) {
        if (status_ == 0 && !list_->Send())
            status_ = 8093;
        list_.reset();
    }
    return status_;
}

void MailAttachmentList::Add(const std::string& path) {
    if (!path.empty())
        paths_.push_back(path);
}

bool MailAttachmentList::Send() const {
    QStringList args;
    for (const std::string& p : paths_)
        args << "--attach" << QString::fromStdString(p);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start("xdg-email", args);
    if (!p.waitForStarted(-1))
        return false;
    // The mail client's own window stays open while the user writes.
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace orvl::tboxscan
