// What the address book dialogs share: the entry item, record texts, the two
// books, user preferences, messages, help, the beep and the dialog hook.
#pragma once

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"

#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace orvl::rolodeck {

inline constexpr std::uint8_t kClassContact = 0x08;
inline constexpr std::uint8_t kClassGroup = 0x0B;
inline constexpr std::uint8_t kClassUser = 0x05;

// Messages of the window and its children (WM_USER + n).
inline constexpr std::uint32_t kMsgSelectable = 1033;
inline constexpr std::uint32_t kMsgServerEvent = 1034;
inline constexpr std::uint32_t kMsgSysCommand = 0x0112;
inline constexpr std::uint64_t kScRestore = 0xF120;

// Help topics.
enum : int {
    kHelpWindow = 61699,
    kHelpEntryNew = 98339,
    kHelpEntryEdit = 61697,
    kHelpGroupNew = 98325,
    kHelpGroupEdit = 61698,
    kHelpMapImport = 61700,
    kHelpMapExport = 61701,
    kHelpConfirmDelete = 98321,
    kHelpPhone = 98344,
    kHelpDialling = 131187,
};

// One entry of a list: an individual (kind 0, its contact record) or a
// group (kind 1, its name record).
struct AbEntryItem {
    std::uint8_t kind = 0;
    std::uint32_t id = 0;
    DsaContactRecord contact{};
    DsaNameRecord group{};
};
using ItemPtr = std::unique_ptr<AbEntryItem>;

// A record field as text (up to its terminator or width) and back (cut at a
// character boundary to fit with its terminator).
QString Field(const char* field, std::size_t width);
void SetField(char* field, std::size_t width, const QString& text);
#define AB_FIELD(rec, member) ::orvl::rolodeck::Field((rec).member, sizeof((rec).member))
#define AB_SET(rec, member, text)                                                                  \
    ::orvl::rolodeck::SetField((rec).member, sizeof((rec).member), text)

// First name, a space when both are there, last name.
QString AbDisplayName(const DsaContactRecord& r);
// A group's name or an individual's display name.
QString RowText(const AbEntryItem& item);
// Same last name, first name and fax number, case ignored.
bool SameIndividual(const DsaContactRecord& a, const DsaContactRecord& b);

// The text of string `id`.
QString AbString(int id);
// Shows string `id` (with %s replaced by `arg` when given) titled
// "Orvella Address Book"; the answer is the button chosen.
int AbMessage(QWidget* parent, int id, const QString& arg = {},
              QMessageBox::Icon icon = QMessageBox::Warning,
              QMessageBox::StandardButtons buttons = QMessageBox::Ok);
void AbBeep();
void AbHelp(int topic);
// Runs a dialog modally, calling the tests' dialog hook once it is shown.
int AbExec(QDialog* dialog);

// The public book's id, or 0.
std::uint32_t PublicBook();
// The current user's personal book, or 0 (message 37 when the user cannot
// be read and `say_user` is set, message 29 when the book cannot be had and
// `say_book` is set).
std::uint32_t PersonalBook(QWidget* parent, bool say_user, bool say_book);
// Server mode 0 and 1 are stand-alone.
bool NetworkServer();
// A one-byte user preference; `fallback` when it cannot be read.
int UserPreference(std::uint16_t slot, int fallback, bool* read_ok = nullptr);

// The children of `cls` of `book` (false when the set cannot be built).
// `failed` counts members whose id could not be fetched.
bool ListChildren(std::uint32_t book, std::uint8_t cls, std::vector<std::uint32_t>* ids,
                  int* failed);
// Whether `book` holds an individual equal to `r` other than `except`.
bool IsDuplicate(std::uint32_t book, const DsaContactRecord& r, std::uint32_t except);

// Shared process-wide state: whether an entry dialog is open.
bool& EntryDialogBusy();
// Tells the tests' hook that the window's Load reads its `index`th entry.
void LoadReadHook(int index);

} // namespace orvl::rolodeck
