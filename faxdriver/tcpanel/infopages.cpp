// The device settings page and the About box.
#include "osglue/profile.h"
#include "tcpanel/panelmessages.h"
#include "tcpanel/printerservices.h"
#include "tcpanel/setuppage.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace orvl::tcpanel {

namespace {

// Builds two small windows that only inform: a settings page with product and version, and an
// About box with product, model and a button for the web site. Their fixed texts come from the
// panel's string table or translations, the version from the "Common" section of the profile. The
// widgets are owned by their parents, so nothing is deleted by hand.
QString common_text(const char* key) {
    char value[64] = {};
    // A missing entry gives an empty text, and a long one has to fit in 64 bytes with its
    // terminator.
    ReadProfileStr("Common", key, value, sizeof value, "");
    return QString::fromUtf8(value);
}

} // namespace

DeviceSettingsPage::DeviceSettingsPage(const std::string& printer, QWidget* parent)
    : QWidget(parent) {
    // Object names are what findChild looks widgets up by, so changing one breaks such a lookup.
    setObjectName(QStringLiteral("194"));
    setProperty("printer", QString::fromStdString(printer));
    setWindowTitle(tr("Device Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* none = new QLabel(tr("There are no user-modifiable device properties."), this);
    // The two texts are joined without a separator, so any space between them must come from the
    // entries.
    auto* version = new QLabel(common_text("Release Info") + common_text("Build Version"), this);
    version->setObjectName(QStringLiteral("1055"));
    auto* product = new QLabel(PanelString(19), this);
    product->setObjectName(QStringLiteral("1054"));
    layout->addWidget(none);
    layout->addWidget(product);
    layout->addWidget(version);
    // Takes up the spare height and keeps the labels at the top.
    layout->addStretch();
}

AboutFaxDriver::AboutFaxDriver(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("100"));
    setWindowTitle(tr("About Fax Driver"));
    auto* layout = new QVBoxLayout(this);
    auto* product = new QLabel(PanelString(46), this);
    product->setObjectName(QStringLiteral("101"));
    auto* model = new QLabel(QString::fromStdString(GetModelString()), this);
    model->setObjectName(QStringLiteral("125"));
    auto* web = new QPushButton(tr("&Web Site"), this);
    web->setObjectName(QStringLiteral("1013"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    layout->addWidget(product);
    layout->addWidget(model);
    layout->addWidget(web);
    layout->addWidget(buttons);
    // The address is looked up at the click, not when the box is built.
    connect(web, &QPushButton::clicked, this, [] { OpenUrl(QUrl(PanelString(9))); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

} // namespace orvl::tcpanel
