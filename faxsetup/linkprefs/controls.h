// The control helpers the pages share: choice lists from a table, number
// lists from a range, edits that take only an allowed set of characters, and
// a form that binds controls to the values of a page or dialog.
#pragma once

#include "linkprefs/devicedata.h"

#include <QLineEdit>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QRadioButton;

namespace orvl::linkprefs {

// A row of a choice list: its text (translated when shown) and value.
struct Row {
    const char* text;
    std::uint32_t value;
};

void FillChoiceCombo(QComboBox* combo, const std::vector<Row>& rows, std::uint32_t current);
void FillNumberCombo(QComboBox* combo, int position, int from, int to, std::uint32_t current);
void SelectComboValue(QComboBox* combo, int rows, std::uint32_t value);

// The character sets of the filtered edits.
extern const char* const kFaxNumberChars;
extern const char* const kPrefixChars;
extern const char* const kPbxPrefixChars;
extern const char* const kMKeyChars;
extern const char* const kEKeyChars;
extern const char* const kPasswordChars;

// An edit that takes only the characters of its set: a refused key, or a
// paste holding any other character, beeps and leaves the text unchanged.
class CFilterEdit : public QLineEdit {
public:
    CFilterEdit(const char* allowed, int max_length, QWidget* parent);
};

// Controls bound to values: every edit stores the value and calls `edited`;
// sync() shows the values again.
class Form {
public:
    Values v;
    bool changed = false;
    std::function<void()> edited; // after every edit of a control
    std::vector<std::function<void()>> syncs;

    void sync();
    void touch();
    std::uint32_t& n(std::uint32_t id) { return v[id].n; }
    std::string& text(std::uint32_t id) { return v[id].text; }

    QComboBox* choice(QWidget* parent, std::uint32_t id, const std::vector<Row>& rows);
    QComboBox* number(QWidget* parent, std::uint32_t id, int from, int to,
                      const std::vector<Row>& lead = {});
    // Shown set for `on` (for any value but 0 when `off` is 0).
    QCheckBox* check(QWidget* parent, const QString& label, std::uint32_t id, std::uint32_t on,
                     std::uint32_t off);
    QRadioButton* radio(QWidget* parent, const QString& label, std::uint32_t id,
                        std::uint32_t value);
    CFilterEdit* edit(QWidget* parent, std::uint32_t id, int max_length, const char* chars,
                      bool masked = false);
    QLineEdit* plain_edit(QWidget* parent, std::uint32_t id, int max_length);
};

// Loads the items into the form's values; a failed read keeps the value.
void load_items(std::uint32_t device, const std::vector<Item>& items, Values& v);
// Writes the items in order.
void store_items(Writer& w, const std::vector<Item>& items, const Values& v);

QString tr_text(const char* text);

} // namespace orvl::linkprefs
