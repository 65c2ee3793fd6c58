// The Send Fax dialog (102) and its parts: recipient lists, the dial-string
// edit, the Send Later (122) and Select Send Preference (103) dialogs.
#pragma once

#include "dispatchfax/dispatchfax.h"

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
struct DsaEventRegistration;

namespace orvl::dispatchfax {

// Dialog and control numbers (object names in decimal).
enum : int {
    IDD_SENDFAX = 102,
    IDD_SEND_PREFERENCE = 103,
    IDD_SEND_LATER = 122,
    IDC_NEW_ENTRY = 1000,
    IDC_TEMPLATE = 1003,
    IDC_FAX = 1005,
    IDC_LAST = 1009,
    IDC_HELP = 1014,
    IDC_FIRST = 1024,
    IDC_COMPANY = 1030,
    IDC_ADDRESS_LIST = 1041,
    IDC_RECIPIENT_LIST = 1049,
    IDC_MEMO = 1055,
    IDC_SUBJECT = 1056,
    IDC_EMAIL_LABEL = 1058,
    IDC_EMAIL = 1060,
    IDC_SEND_NOW = 1062,
    IDC_PREF_EMAIL = 1067,
    IDC_FROM = 1068,
    IDC_PREF_FAX = 1070,
    IDC_PREVIEW = 1073,
    IDC_PHONE = 1074,
    IDC_SEND_LATER = 1075,
    IDC_INCLUDE_ANNOTATIONS = 1076,
    IDC_BOOK = 1077,
    IDC_HOLD = 1081,
    IDC_DELETE_AFTER = 1083,
    IDC_PREFIX = 1086,
    IDC_COLOUR = 1088,
    IDC_DATE = 1090,
    IDC_TIME = 1091,
    ID_MENU_FAX = 40001,
    ID_MENU_EMAIL = 40002,
    ID_MENU_BW = 40003,
    ID_MENU_COLOUR = 40004,
};

// Window messages of the dialog's bus window.
inline constexpr std::uint32_t kMsgBookChanged = 1044;
inline constexpr std::uint32_t kHelpContext = 61956;

// Strings of the dialog's string table.
enum : int {
    IDS_NONE = 1,
    IDS_NO_PERSONAL_BOOK = 2,
    IDS_NO_PUBLIC_BOOK = 6,
    IDS_NO_BOOK_RECORDS = 7,
    IDS_SAVE_PREFERENCE = 33,
    IDS_CAPTION = 34,
    IDS_NO_VALID_RECIPIENT = 43,
    IDS_EARLIER_TIME = 45,
    IDS_PUBLIC = 62,
    IDS_PERSONAL = 63,
    IDS_NO_MEMORY = 1103,
};
QString SendString(int id);
// Shows string `id` of the table over the dialog.
void ShowString(int id);

// Whether a dial-string field of `country` holding `text` takes `key`.
bool DialKeyAccepted(int country, const QString& text, QChar key);
// The beep of a refused key (counted by the tests' hook).
void Beep();

// A fax number or phone edit that takes only the dial-string keys; pasted
// text obeys the same rule, character by character.
class DialStringEdit : public QLineEdit {
public:
    DialStringEdit(int country, QWidget* parent);
    void pasteFiltered(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int country_;
};

// Bitmaps of the lists: delivery (105 e-mail, 106 fax) and kind (103
// contact, 104 group), 16 by 16 and opaque.
QPixmap DeliveryPixmap(std::uint32_t preference);
QPixmap KindPixmap(std::uint16_t kind);

// A list item that owns its recipient copy.
class RecipientItem : public QListWidgetItem {
public:
    RecipientItem(const SendRecipient& r, const QString& text);
    SendRecipient recipient;
};
RecipientItem* AsRecipient(QListWidgetItem* item);
QString ItemName(const SendRecipient& r);

// The address list's items: grey when they can't be added.
class AddressDelegate : public QStyledItemDelegate {
public:
    AddressDelegate(std::function<bool(const SendRecipient&)> can_add, QObject* parent);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    std::function<bool(const SendRecipient&)> can_add_;
};

// The recipient list's items: delivery bitmap at 2, kind at 22, name at 40.
class RecipientDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Dialog 103: 1 fax, 2 e-mail; 0 when cancelled.
int AskSendPreference(QWidget* parent);
// Dialog 122: true with the picked time in `out`.
bool AskSendLater(QWidget* parent, OvDatetime& out);

// The caller's test hook, when one is set, for each dialog of the library.
void RunDialogHook(QDialog* dialog);
// Test stand-ins for the recipient menu's choice and the help browser.
std::function<QAction*(QMenu*)>& menu_hook_for_tests();
std::function<void(const std::string&)>& help_hook_for_tests();

class CSendFaxDlg : public QDialog {
public:
    CSendFaxDlg(SendInfo* info, std::uint32_t flags, std::uint32_t colour, QWidget* parent);
    ~CSendFaxDlg() override;

    // False when the lists could not be built (the dialog then ends).
    bool OnInitDialog();

protected:
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void fill_address_list();
    void fill_templates();
    void read_user();
    void prefill_from_request();
    bool can_add(const SendRecipient& r) const;
    void add_selected();
    void remove_selected();
    void address_clicked(QListWidgetItem* item);
    void recipient_clicked(QListWidgetItem* item);
    void show_entry(const SendRecipient* r);
    void entry_changed();
    void update_buttons();
    void recipient_menu(const QPoint& at);
    void new_entry();
    void preview();
    bool fill_request(bool with_recipients);
    void finish(std::uint16_t mode);
    void stop_events();
    void open_help();
    bool public_shown() const;
    SendRecipient entry_recipient() const;
    std::uint32_t book_id(bool show_errors);

    SendInfo* info_;
    std::uint32_t flags_;
    bool colour_sending_;
    bool colour_offered_ = false;
    bool mail_available_ = false;
    std::uint16_t server_mode_ = 0;
    std::uint32_t user_id_ = 0;
    std::uint32_t shown_book_ = 0;
    QString initial_from_, initial_phone_;
    QString prefilled_phone_;
    bool filling_ = false;
    bool none_listed_ = false;
    DsaEventRegistration* registration_ = nullptr;
    std::vector<DsaEventRegistration*> child_registrations_;
    std::uint64_t bus_window_ = 0;
    QTimer* timer_ = nullptr;

    QComboBox* book_ = nullptr;
    QLabel* book_label_ = nullptr;
    QListWidget* address_ = nullptr;
    QListWidget* recipients_ = nullptr;
    QLineEdit* first_ = nullptr;
    QLineEdit* last_ = nullptr;
    QLineEdit* company_ = nullptr;
    DialStringEdit* fax_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLabel* email_label_ = nullptr;
    QCheckBox* prefix_ = nullptr;
    QCheckBox* colour_ = nullptr;
    QLineEdit* subject_ = nullptr;
    QComboBox* template_ = nullptr;
    QLineEdit* from_ = nullptr;
    DialStringEdit* phone_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;
    QPushButton* preview_ = nullptr;
    QCheckBox* delete_after_ = nullptr;
    QCheckBox* annotations_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* send_now_ = nullptr;
    QPushButton* send_later_ = nullptr;
    QPushButton* hold_ = nullptr;
    QPushButton* new_entry_ = nullptr;
    std::vector<QWidget*> entry_widgets_;
};

} // namespace orvl::dispatchfax
