// The configuration sheet as a Qt dialog built from a display table.
#include "mailtransport/propsheet.h"

#include "mailtransport/internal.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace orvl::mailtransport {

namespace {

// Builds a modal dialog from the rows of a MAPI display table. The rows are copied out of the
// table first and then walked in order: a page row opens a tab, and the control rows after it add
// their widgets to that tab. Edit fields and radio buttons start from the property of data that
// the row's control structure names, whereas a button gets a control object from data that decides
// whether it is enabled and receives its clicks. The result tells how the dialog was closed.
ULONG item_of(const std::string& id) {
    ULONG v = 0;
    for (size_t i = 0; i < 4 && i < id.size(); ++i)
        v |= static_cast<ULONG>(static_cast<uint8_t>(id[i])) << (8 * i);
    return v;
}

QString qtext(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

} // namespace

SCODE ShowConfigPropsheet(QWidget* parent, const char* title, MAPITable* display, MAPIProp* data) {
    if (!display || !data)
        return MAPI_E_INVALID_PARAMETER;
    return guarded([&]() -> SCODE {
        SRowSet* set = nullptr;
        if (SCODE s = HrQueryAllRows(display, nullptr, nullptr, nullptr, 0, &set); s != S_OK)
            return s;
        // The rows are copied so that the set can be freed before the dialog opens; everything
        // below works on the copies.
        std::vector<Row> rows;
        for (ULONG i = 0; i < set->cRows; ++i)
            rows.push_back(row_from_values(set->aRow[i].lpProps, set->aRow[i].cValues));
        FreeProws(mem(), set);

        // The dialog lives on the stack and is the ancestor of every widget made below, so leaving
        // this scope destroys them all and none needs a delete.
        QDialog dialog(parent);
        dialog.setObjectName("configsheet");
        dialog.setWindowTitle(QString::fromUtf8(title ? title : ""));
        auto* outer = new QVBoxLayout(&dialog);
        auto* tabs = new QTabWidget(&dialog);
        outer->addWidget(tabs);
        QWidget* page = nullptr;
        QVBoxLayout* layout = nullptr;
        for (const Row& r : rows) {
            const Prop* type = find_prop(r, PR_CONTROL_TYPE);
            const Prop* flags = find_prop(r, PR_CONTROL_FLAGS);
            const Prop* id = find_prop(r, PR_CONTROL_ID);
            if (!type || !id)
                continue;
            // The id's first four bytes are read low byte first, and missing ones count as zero:
            // 2A 01 00 00 gives 0x012A, and the widget is named "298".
            const ULONG item = item_of(id->bytes);
            // Without a flags property the control counts as not editable, which makes an edit
            // field read-only and disables a radio button.
            const ULONG f = flags ? static_cast<ULONG>(flags->num) : 0;
            const QString label = qtext(text_of(r, PR_DISPLAY_NAME));
            // These stay zero when the row has no control structure; a zero tag then means that
            // there is no property to read, and a zero limit that no length is set.
            ULONG tag = 0, limit = 0;
            std::string filter;
            if (const Prop* st = find_prop(r, PR_CONTROL_STRUCTURE))
                read_control_structure(st->bytes, &tag, &limit, &filter);
            const QString name = QString::number(item);
            // A control row that comes before the first page row gets a tab without a caption.
            // Such a row goes on to the switch to add its own widget, while a page row is finished
            // once its tab exists.
            if (type->num == DTCT_PAGE || !page) {
                page = new QWidget(tabs);
                page->setObjectName(type->num == DTCT_PAGE ? name : QString("page"));
                layout = new QVBoxLayout(page);
                tabs->addTab(page, type->num == DTCT_PAGE ? label : QString());
                if (type->num == DTCT_PAGE)
                    continue;
            }
            Row value;
            if (tag)
                get_props(data, {tag}, value);
            switch (type->num) {
            case DTCT_LABEL: {
                auto* w = new QLabel(label, page);
                w->setObjectName(name);
                layout->addWidget(w);
                break;
            }
            case DTCT_GROUPBOX: {
                auto* w = new QGroupBox(label, page);
                w->setObjectName(name);
                layout->addWidget(w);
                break;
            }
            case DTCT_EDIT: {
                if (!label.isEmpty())
                    layout->addWidget(new QLabel(label, page));
                auto* w = new QLineEdit(page);
                w->setObjectName(name);
                w->setText(qtext(text_of(value, tag)));
                // For an edit field the limit is the longest text allowed; zero leaves Qt's own
                // maximum in place.
                if (limit)
                    w->setMaxLength(static_cast<int>(limit));
                w->setReadOnly(!(f & DT_EDITABLE));
                layout->addWidget(w);
                break;
            }
            case DTCT_RADIOBUTTON: {
                auto* w = new QRadioButton(label, page);
                w->setObjectName(name);
                // Qt would otherwise treat all radio buttons with the same parent as one group and
                // uncheck one when another is checked. Rows on one page can belong to different
                // properties, so each button's state is set on its own.
                w->setAutoExclusive(false);
                const Prop* v = value.empty() ? nullptr : &value[0];
                // For a radio button the limit is the value that the button stands for: with a
                // limit of 2 it is checked when the property holds 2 and unchecked when it holds
                // 1, is an error or is absent.
                w->setChecked(v && !v->is_error() && v->num == static_cast<int64_t>(limit));
                w->setEnabled((f & DT_EDITABLE) != 0);
                layout->addWidget(w);
                break;
            }
            case DTCT_BUTTON: {
                auto* w = new QPushButton(label, page);
                w->setObjectName(name);
                // Starting from disabled means that a button whose control cannot be opened or
                // queried stays greyed out and has no click handler.
                ULONG state = MAPI_DISABLED;
                Ref<Unknown> opened;
                if (data->OpenProperty(tag, IID_IMAPIControl, 0, 0, opened.out()) == S_OK &&
                    opened) {
                    Ref<MAPIControl> control;
                    if (opened->QueryInterface(IID_IMAPIControl,
                                               reinterpret_cast<void**>(control.out())) == S_OK) {
                        control->GetState(0, &state);
                        // The handler keeps its own reference to the control, because the local
                        // one ends with this block while clicks arrive only later, inside exec().
                        QObject::connect(w, &QPushButton::clicked,
                                         [c = control] { c->Activate(0, 0); });
                    }
                }
                w->setEnabled(state == MAPI_ENABLED);
                layout->addWidget(w);
                break;
            }
            default:
                break;
            }
        }
        auto* buttons =
            new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        outer->addWidget(buttons);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        // This call blocks until the dialog is closed. Closing the window without a button also
        // ends as a rejection and gives MAPI_E_USER_CANCEL.
        return dialog.exec() == QDialog::Accepted ? S_OK : MAPI_E_USER_CANCEL;
    });
}

} // namespace orvl::mailtransport
