// The modeless status dialog shown while a list prints: document, printer,
// port and page, with a Cancel button that stops the job.
#pragma once

#include <QDialog>

class QLabel;

namespace orvl::hardcopy {

class PrintStatusDialog : public QDialog {
public:
    PrintStatusDialog(const QString& document, const QString& printer, const QString& port,
                      QWidget* parent);
    void set_page(std::uint32_t page);
    bool cancelled() const { return cancelled_; }

protected:
    void reject() override;

private:
    QLabel* page_;
    bool cancelled_ = false;
};

} // namespace orvl::hardcopy
