// The two dialogs of the login helpers: server selection (124) and network
// login (122). Controls carry their resource numbers as object names.
#pragma once

#include <QDialog>

#include <functional>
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
    // Takes the user name and the password on OK; false keeps the dialog
    // open (after message 58).
    using Login = std::function<bool(const std::string& user, const char* password)>;

    NetworkLoginDialog(const std::string& server, const std::string& user, int max_length,
                       bool user_editable);
    std::string user() const;
    void accept() override;
    // OK hands the name and password to `login` instead of the network
    // services' login.
    void set_login(Login login) { login_ = std::move(login); }

private:
    std::string server_;
    Login login_;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
};

// Centres the dialog, shows it modal and runs it; the test hook sees it once
// it is up. The dialog's result (1 OK, 0 cancelled).
int run_dialog(QDialog& dialog);

} // namespace orvl::dsalogin
