// The two dialogs of the login helpers: server selection (124) and network
// login (122). Controls carry their resource numbers as object names.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QLineEdit;

namespace orvl::dsalogin {

class SelectServerDialog : public QDialog {
public:
    SelectServerDialog(const std::vector<std::string>& servers, int preselected);
    int selected() const;

private:
    QComboBox* list_ = nullptr;
};

class NetworkLoginDialog : public QDialog {
public:
    NetworkLoginDialog(const std::string& server, const std::string& user, int max_length,
                       bool user_editable);
    std::string user() const;
    void accept() override;

private:
    std::string server_;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
};

// Centres the dialog, shows it modal and runs it; the test hook sees it once
// it is up. The dialog's result (1 OK, 0 cancelled).
int run_dialog(QDialog& dialog);

} // namespace orvl::dsalogin
