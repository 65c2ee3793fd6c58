// Search dialog (138): the criteria, checked and turned into a query.
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <limits>

#include "findpanel/dialogs.h"
#include "findpanel/prompts.h"
#include "findpanel/strings.h"
#include "findpanel/timefields.h"
#include "querytypes/querytypes.h"

namespace orvl::findpanel {
namespace {

constexpr int32_t kOpenEnd = std::numeric_limits<int32_t>::max();
// The standard message of a date the times can't hold.
constexpr int kInvalidDate = 61715;

// A read-only field that hands its focus to its button.
class ShowField : public QLineEdit {
public:
    ShowField(QWidget* parent, QWidget* button) : QLineEdit(parent), button_(button) {
        setReadOnly(true);
    }

protected:
    void focusInEvent(QFocusEvent*) override { button_->setFocus(); }

private:
    QWidget* button_;
};

struct SearchState {
    int32_t from = 0, to = 0;
    NameList creators, owners, keywords;
    int match = IsrDefs::MATCH_CONTAINED; // Any
    bool text = true, annotation = false;
    QString pattern;
    int scope = kScopeFull;
};

class SearchDialog : public QDialog {
public:
    SearchDialog(QWidget* owner, IsrClientApi* api, int flags, SearchState& state)
        : QDialog(owner), api_(api), flags_(flags), s_(state) {
        setObjectName(QStringLiteral("dialog138"));
        setWindowTitle(tr("Search"));
        setProperty("helpId", kHelpSearch);
        auto line = [this](const char* name) {
            auto* e = new QLineEdit(this);
            e->setObjectName(QString::fromLatin1(name));
            return e;
        };
        from_date_ = line("fromDate");
        from_time_ = line("fromTime");
        to_date_ = line("toDate");
        to_time_ = line("toTime");
        auto* creator_b = button(tr("&Creator..."), "creatorButton");
        auto* owner_b = button(tr("&Owner..."), "ownerButton");
        auto* keyword_b = button(tr("&Keywords..."), "keywordsButton");
        creators_ = new ShowField(this, creator_b);
        creators_->setObjectName(QStringLiteral("creators"));
        owners_ = new ShowField(this, owner_b);
        owners_->setObjectName(QStringLiteral("owners"));
        keywords_ = new ShowField(this, keyword_b);
        keywords_->setObjectName(QStringLiteral("keywords"));
        any_ = radio(tr("Any"), "any");
        exact_ = radio(tr("Exact"), "exact");
        start_ = radio(tr("Start of Word"), "startOfWord");
        auto* match_group = new QButtonGroup(this);
        for (QRadioButton* r : {any_, exact_, start_})
            match_group->addButton(r);
        text_ = new QCheckBox(tr("Text"), this);
        text_->setObjectName(QStringLiteral("text"));
        annotation_ = new QCheckBox(tr("Annotation"), this);
        annotation_->setObjectName(QStringLiteral("annotation"));
        pattern_ = line("pattern");
        full_ = radio(tr("&Full"), "full");
        last_ = radio(tr("&Last Result"), "lastResult");
        selected_ = radio(tr("S&elected Items"), "selectedItems");
        auto* scope_group = new QButtonGroup(this);
        for (QRadioButton* r : {full_, last_, selected_})
            scope_group->addButton(r);
        auto* reset = button(tr("&Reset"), "reset");
        auto* search = button(tr("&Search"), "search");
        search->setDefault(true);
        auto* cancel = button(tr("Cancel"), "cancel");
        auto* help = button(tr("&Help"), "help");
        ConnectHelp(help, kHelpSearch);

        auto* grid = new QGridLayout;
        grid->addWidget(new QLabel(tr("Fro&m"), this), 0, 0);
        grid->addWidget(from_date_, 0, 1);
        grid->addWidget(from_time_, 0, 2);
        grid->addWidget(new QLabel(tr("&To"), this), 1, 0);
        grid->addWidget(to_date_, 1, 1);
        grid->addWidget(to_time_, 1, 2);
        grid->addWidget(creator_b, 2, 0);
        grid->addWidget(creators_, 2, 1, 1, 2);
        grid->addWidget(owner_b, 3, 0);
        grid->addWidget(owners_, 3, 1, 1, 2);
        grid->addWidget(keyword_b, 4, 0);
        grid->addWidget(keywords_, 4, 1, 1, 2);
        grid->addWidget(new QLabel(tr("Te&xt:"), this), 5, 0);
        grid->addWidget(pattern_, 5, 1, 1, 2);
        auto* match_box = new QGroupBox(tr("Word Match"), this);
        auto* ml = new QHBoxLayout(match_box);
        for (QWidget* w : {static_cast<QWidget*>(any_), static_cast<QWidget*>(exact_),
                           static_cast<QWidget*>(start_)})
            ml->addWidget(w);
        auto* in_box = new QGroupBox(tr("Search In"), this);
        auto* il = new QHBoxLayout(in_box);
        il->addWidget(text_);
        il->addWidget(annotation_);
        auto* on_box = new QGroupBox(tr("Search On"), this);
        auto* ol = new QHBoxLayout(on_box);
        for (QWidget* w : {static_cast<QWidget*>(full_), static_cast<QWidget*>(last_),
                           static_cast<QWidget*>(selected_)})
            ol->addWidget(w);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        for (QPushButton* b : {search, reset, cancel, help})
            buttons->addWidget(b);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(grid);
        layout->addWidget(match_box);
        layout->addWidget(in_box);
        layout->addWidget(on_box);
        layout->addLayout(buttons);

        connect(creator_b, &QPushButton::clicked, this,
                [this] { pick(IsrDefs::TABLE_CREATORS, s_.creators, creators_); });
        connect(owner_b, &QPushButton::clicked, this,
                [this] { pick(IsrDefs::TABLE_OWNERS, s_.owners, owners_); });
        connect(keyword_b, &QPushButton::clicked, this,
                [this] { pick(IsrDefs::TABLE_KEYWORDS, s_.keywords, keywords_); });
        connect(reset, &QPushButton::clicked, this, [this] {
            s_ = SearchState{};
            show_state();
        });
        connect(search, &QPushButton::clicked, this, [this] {
            if (take())
                accept();
        });
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        show_state();
    }

private:
    QPushButton* button(const QString& text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    }
    QRadioButton* radio(const QString& text, const char* name) {
        auto* r = new QRadioButton(text, this);
        r->setObjectName(QString::fromLatin1(name));
        return r;
    }

    void show_state() {
        const bool choosable = flags_ & (kScopeLastResult | kScopeSelected);
        full_->setEnabled(choosable && (flags_ & kScopeFull));
        last_->setEnabled(choosable && (flags_ & kScopeLastResult));
        selected_->setEnabled(choosable && (flags_ & kScopeSelected));
        full_->setChecked(true);
        from_date_->setText(s_.from ? DateText(s_.from) : QString());
        from_time_->setText(s_.from ? TimeText(s_.from) : QString());
        to_date_->setText(s_.to ? DateText(s_.to) : QString());
        to_time_->setText(s_.to ? TimeText(s_.to) : QString());
        creators_->setText(QString::fromStdString(JoinNames(s_.creators)));
        owners_->setText(QString::fromStdString(JoinNames(s_.owners)));
        keywords_->setText(QString::fromStdString(JoinNames(s_.keywords)));
        any_->setAutoExclusive(false);
        exact_->setAutoExclusive(false);
        start_->setAutoExclusive(false);
        any_->setChecked(s_.match == IsrDefs::MATCH_CONTAINED);
        exact_->setChecked(s_.match == IsrDefs::MATCH_EXACT);
        start_->setChecked(s_.match == IsrDefs::MATCH_BEGINNING);
        any_->setAutoExclusive(true);
        exact_->setAutoExclusive(true);
        start_->setAutoExclusive(true);
        text_->setChecked(s_.text);
        annotation_->setChecked(s_.annotation);
        pattern_->setText(s_.pattern);
    }

    void pick(int table, NameList& list, QLineEdit* field) {
        take_plain();
        NameList chosen = list;
        if (RunMultiSelectDialog(this, api_, table, chosen)) {
            list = chosen;
            field->setText(QString::fromStdString(JoinNames(list)));
        }
    }

    // The fields that need no checking.
    void take_plain() {
        s_.match = any_->isChecked()     ? IsrDefs::MATCH_CONTAINED
                   : exact_->isChecked() ? IsrDefs::MATCH_EXACT
                   : start_->isChecked() ? IsrDefs::MATCH_BEGINNING
                                         : -1;
        s_.text = text_->isChecked();
        s_.annotation = annotation_->isChecked();
        s_.pattern = pattern_->text();
        s_.scope = last_->isChecked()       ? kScopeLastResult
                   : selected_->isChecked() ? kScopeSelected
                                            : kScopeFull;
    }

    // One end of the range: true with *out set (0 when both fields are
    // empty); false after a message, the field keeping the focus.
    bool take_end(QLineEdit* date_field, QLineEdit* time_field, int32_t* out) {
        const auto date = ParseDateText(date_field->text());
        if (!date) {
            const QDate example(QDate::currentDate().year(), 12, 31);
            Ask(this, IDS_ENTER_DATE,
                FpString(IDS_ENTER_DATE).arg(QLocale().toString(example, QLocale::ShortFormat)),
                FpString(IDS_APP_TITLE), Icon::Warning, false);
            date_field->setFocus();
            return false;
        }
        const auto time = ParseTimeText(time_field->text());
        if (!time) {
            Ask(this, IDS_ENTER_TIME,
                FpString(IDS_ENTER_TIME)
                    .arg(QLocale().toString(QTime::currentTime(), QLocale::ShortFormat)),
                FpString(IDS_APP_TITLE), Icon::Warning, false);
            time_field->setFocus();
            return false;
        }
        if (!date->isValid()) {
            if (time->isValid()) {
                // A time of day needs its day.
                const QDate example(QDate::currentDate().year(), 12, 31);
                Ask(this, IDS_ENTER_DATE,
                    FpString(IDS_ENTER_DATE).arg(QLocale().toString(example, QLocale::ShortFormat)),
                    FpString(IDS_APP_TITLE), Icon::Warning, false);
                date_field->setFocus();
                return false;
            }
            *out = 0;
            return true;
        }
        const auto seconds = LocalSeconds(*date, *time);
        if (!seconds) {
            Ask(this, kInvalidDate, tr("Please enter a valid date."), FpString(IDS_APP_TITLE),
                Icon::Warning, false);
            date_field->setFocus();
            return false;
        }
        *out = *seconds;
        return true;
    }

    bool take() {
        int32_t from = 0, to = 0;
        if (!take_end(from_date_, from_time_, &from) || !take_end(to_date_, to_time_, &to))
            return false;
        take_plain();
        s_.from = from;
        s_.to = to;
        return true;
    }

    IsrClientApi* api_;
    int flags_;
    SearchState& s_;
    QLineEdit *from_date_, *from_time_, *to_date_, *to_time_, *pattern_;
    QLineEdit *creators_, *owners_, *keywords_;
    QRadioButton *any_, *exact_, *start_, *full_, *last_, *selected_;
    QCheckBox *text_, *annotation_;
};

} // namespace

std::unique_ptr<IsrQueryData> RunSearchDialog(QWidget* owner, IsrClientApi* api, int flags,
                                              const IsrQueryData* last, int* scope) {
    SearchState s;
    if ((flags & kScopeLastResult) && last) {
        s.from = last->timeFrom;
        s.to = last->timeTo;
        if (s.from == 1 && s.to > 0)
            s.from = 0;
        if (s.to == kOpenEnd && s.from > 0)
            s.to = 0;
        auto fill = [&](const std::vector<int32_t>& ids, int table, NameList& list) {
            for (int32_t id : ids) {
                if (id == 0)
                    break;
                InsertNameById(api, table, list, id);
            }
        };
        fill(last->Creators(), IsrDefs::TABLE_CREATORS, s.creators);
        fill(last->Owners(), IsrDefs::TABLE_OWNERS, s.owners);
        fill(last->Keywords(), IsrDefs::TABLE_KEYWORDS, s.keywords);
        s.match = last->matchMode;
        s.text = last->textScope == 1 || last->textScope == 3;
        s.annotation = last->textScope == 2 || last->textScope == 3;
        s.pattern = QString::fromStdString(last->GetPatterns());
    }
    SearchDialog dialog(owner, api, flags, s);
    if (RunDialog(&dialog) != QDialog::Accepted)
        return nullptr;
    auto q = std::make_unique<IsrQueryData>();
    int32_t from = s.from, to = s.to;
    if (from == 0 && to > 0)
        from = 1;
    if (from > 0 && to == 0)
        to = kOpenEnd;
    q->timeFrom = from;
    q->timeTo = to;
    for (const IndexNameItem& n : s.creators.Items())
        q->AddCreator(n.id);
    q->AddCreator(0);
    for (const IndexNameItem& n : s.owners.Items())
        q->AddOwner(n.id);
    q->AddOwner(0);
    for (const IndexNameItem& n : s.keywords.Items())
        q->AddKeywords(n.id);
    q->AddKeywords(0);
    q->textScope = (s.text ? 1 : 0) | (s.annotation ? 2 : 0);
    q->matchMode =
        static_cast<IsrDefs::WORD_MATCH_MODE>(s.match < 0 ? IsrDefs::MATCH_CONTAINED : s.match);
    q->SetPatterns(s.pattern.toStdString().c_str());
    if (scope)
        *scope = s.scope;
    return q;
}

} // namespace orvl::findpanel
