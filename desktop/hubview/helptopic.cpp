// Opening the help file at a topic number.
#include "hubview/helptopic.h"

#include "widgetkit/widgetkit.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace orvl::hubview {

void OpenHelpTopic(int topic) {
    char path[260] = {};
    UIGetHelpFile(path);
    QUrl url = QUrl::fromLocalFile(QString::fromUtf8(path));
    url.setFragment(QString::number(topic));
    QDesktopServices::openUrl(url);
}

} // namespace orvl::hubview
