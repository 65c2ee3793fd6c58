// Opening the help file at a context number.
#include "txjournal/help_topic.h"

#include "widgetkit/widgetkit.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

void TjOpenHelp(int context) {
    char path[260] = {};
    UIGetHelpFile(path);
    QUrl url = QUrl::fromLocalFile(QString::fromUtf8(path));
    url.setFragment(QString::number(context));
    QDesktopServices::openUrl(url);
}
