// Choice and number lists, filtered edits and the form binding.
#include "linkprefs/controls.h"

#include "linkprefs/modal.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QRadioButton>
#include <QValidator>

namespace orvl::linkprefs {

// Fills the choice and number lists, filters typed text and binds widgets to the value map. Each
// Form helper creates a widget, adds a closure to syncs that copies value to widget, and connects
// a user-action signal that copies widget to value and calls touch(). Those signals do not fire on
// changes made by code, so sync() can redraw everything without marking the form changed. The
// closures keep the Form's address and raw widget pointers, so the Form must stay in place and
// must not be synced after its widgets are gone.
const char* const kFaxNumberChars = "0123456789 +-()";
const char* const kPrefixChars = "0123456789*#pP, .()+-MERT";
const char* const kPbxPrefixChars = "0123456789+ *#pP.";
const char* const kMKeyChars = "0123456789 *#";
const char* const kEKeyChars = "0123456789 *#P";
const char* const kPasswordChars = "0123456789";

// The context "linkprefs" must match the one in the QT_TRANSLATE_NOOP marks, or the lookup finds
// no translation and returns the source text.
QString tr_text(const char* text) {
    return QCoreApplication::translate("linkprefs", text);
}

void FillChoiceCombo(QComboBox* combo, const std::vector<Row>& rows, std::uint32_t current) {
    if (!combo)
        return;
    combo->clear();
    int select = -1;
    for (const Row& r : rows) {
        if (r.value == current && select < 0)
            select = combo->count();
        combo->addItem(tr_text(r.text), QVariant::fromValue(r.value));
    }
    // Qt makes the first item added to an empty list current by itself, so -1 has to be set
    // explicitly to show a blank for a value with no row. Among rows with equal values, the first
    // one wins.
    combo->setCurrentIndex(select);
}

// Adds to the list without clearing it. With position 1 and a range from 10, the number 10 lands
// at index 1 and 11 at index 2, after one leading row. The selection is then made over all rows,
// so a leading row can still match.
void FillNumberCombo(QComboBox* combo, int position, int from, int to, std::uint32_t current) {
    if (!combo || to < from)
        return;
    for (int i = from; i <= to; ++i)
        combo->insertItem(position + (i - from), QString::number(i),
                          QVariant::fromValue(std::uint32_t(i)));
    SelectComboValue(combo, combo->count(), current);
}

void SelectComboValue(QComboBox* combo, int rows, std::uint32_t value) {
    if (!combo)
        return;
    for (int i = 0; i < rows && i < combo->count(); ++i)
        if (combo->itemData(i).toUInt() == value) {
            combo->setCurrentIndex(i);
            return;
        }
    combo->setCurrentIndex(-1);
}

namespace {

// Every change of the text, typed or pasted, is checked as a whole: a text
// holding a character outside the set is refused with the beep.
class CharSetValidator : public QValidator {
public:
    CharSetValidator(const char* allowed, QObject* parent)
        : QValidator(parent), allowed_(QString::fromLatin1(allowed)) {}
    State validate(QString& input, int&) const override {
        for (QChar c : input)
            if (!allowed_.contains(c)) {
                beep();
                return Invalid;
            }
        // Empty text passes too, so a field can always be cleared.
        return Acceptable;
    }

private:
    QString allowed_;
};

} // namespace

CFilterEdit::CFilterEdit(const char* allowed, int max_length, QWidget* parent) : QLineEdit(parent) {
    setMaxLength(max_length);
    setValidator(new CharSetValidator(allowed, this));
}

void Form::sync() {
    for (auto& f : syncs)
        f();
}

void Form::touch() {
    changed = true;
    // The hook is optional, and calling an empty one would throw.
    if (edited)
        edited();
}

QComboBox* Form::choice(QWidget* parent, std::uint32_t id, const std::vector<Row>& rows) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::number(id));
    // The rows are copied into the closure, since callers pass temporary lists.
    syncs.push_back([this, c, id, rows] { FillChoiceCombo(c, rows, v[id].n); });
    QObject::connect(c, QOverload<int>::of(&QComboBox::activated), c, [this, c, id](int i) {
        v[id].n = c->itemData(i).toUInt();
        touch();
    });
    return c;
}

QComboBox* Form::number(QWidget* parent, std::uint32_t id, int from, int to,
                        const std::vector<Row>& lead) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::number(id));
    syncs.push_back([this, c, id, from, to, lead] {
        FillChoiceCombo(c, lead, v[id].n);
        FillNumberCombo(c, int(lead.size()), from, to, v[id].n);
        // With an empty range, FillNumberCombo() returns before selecting anything, so the leading
        // rows are searched here.
        if (to < from)
            SelectComboValue(c, c->count(), v[id].n);
    });
    QObject::connect(c, QOverload<int>::of(&QComboBox::activated), c, [this, c, id](int i) {
        v[id].n = c->itemData(i).toUInt();
        touch();
    });
    return c;
}

QCheckBox* Form::check(QWidget* parent, const QString& label, std::uint32_t id, std::uint32_t on,
                       std::uint32_t off) {
    auto* b = new QCheckBox(label, parent);
    b->setObjectName(QString::number(id));
    syncs.push_back([this, b, id, on, off] {
        const std::uint32_t x = v[id].n;
        // With off at 0, any other value counts as checked, so a stored 1 shows as set even where
        // on is 2. With a nonzero off, only the exact on value does.
        b->setChecked(off == 0 ? x != 0 : x == on);
    });
    QObject::connect(b, &QCheckBox::clicked, b, [this, id, on, off](bool set) {
        v[id].n = set ? on : off;
        touch();
    });
    return b;
}

QRadioButton* Form::radio(QWidget* parent, const QString& label, std::uint32_t id,
                          std::uint32_t value) {
    auto* b = new QRadioButton(label, parent);
    // Buttons for one setting share its id, so the value is added to keep the names apart, as in
    // 11114_0 and 11114_1.
    b->setObjectName(QString::number(id) + "_" + QString::number(value));
    syncs.push_back([this, b, id, value] { b->setChecked(v[id].n == value); });
    QObject::connect(b, &QRadioButton::clicked, b, [this, id, value] {
        v[id].n = value;
        touch();
    });
    return b;
}

CFilterEdit* Form::edit(QWidget* parent, std::uint32_t id, int max_length, const char* chars,
                        bool masked) {
    auto* e = new CFilterEdit(chars, max_length, parent);
    e->setObjectName(QString::number(id));
    if (masked)
        e->setEchoMode(QLineEdit::Password);
    syncs.push_back([this, e, id] { e->setText(QString::fromStdString(v[id].text)); });
    QObject::connect(e, &QLineEdit::textEdited, e, [this, id](const QString& t) {
        v[id].text = t.toStdString();
        touch();
    });
    return e;
}

// Limits the length only; unlike edit(), it accepts any character.
QLineEdit* Form::plain_edit(QWidget* parent, std::uint32_t id, int max_length) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::number(id));
    e->setMaxLength(max_length);
    syncs.push_back([this, e, id] { e->setText(QString::fromStdString(v[id].text)); });
    QObject::connect(e, &QLineEdit::textEdited, e, [this, id](const QString& t) {
        v[id].text = t.toStdString();
        touch();
    });
    return e;
}

void load_items(std::uint32_t device, const std::vector<Item>& items, Values& v) {
    for (const Item& it : items)
        read_item(device, it, v[it.id]);
}

void store_items(Writer& w, const std::vector<Item>& items, const Values& v) {
    for (const Item& it : items) {
        const auto f = v.find(it.id);
        // An id with no entry in the map is written as a default Value, not skipped, so each
        // listed item reaches the writer.
        w.item(it, f == v.end() ? Value{} : f->second);
    }
}

} // namespace orvl::linkprefs
