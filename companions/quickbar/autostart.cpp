// The autostart entry, written whole or not at all.
#include "quickbar/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace orvl::quickbar {

// Builds, writes, deletes and looks for the desktop entry that starts the program with the
// session. Writing, deleting and checking use the one path from AutostartPath, so the option's
// state is the file itself and no copy is kept in memory. ExecWord quotes the program path before
// SetRunAtStartup puts it in the Exec line.
std::string AutostartPath() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation);
    return (dir + "/autostart/quickbar.desktop").toStdString();
}

std::string ExecWord(const std::string& program) {
    // Inside double quotes ", `, $ and \ take a backslash; the file's own
    // string escapes then double every backslash, and % is doubled.
    std::string word = "\"";
    // For example, a"b becomes "a\\"b", a single backslash becomes four, and 5% becomes 5%%.
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$')
            word += "\\\\";
        if (c == '\\')
            word += "\\\\\\";
        if (c == '%')
            word += '%';
        word += c;
    }
    return word + "\"";
}

void SetRunAtStartup(bool on, const std::string& program) {
    const QString path = QString::fromStdString(AutostartPath());
    if (!on) {
        QFile::remove(path);
        return;
    }
    // A line break would end the Exec line and turn the rest of the path into lines of its own.
    if (program.find_first_of("\n\r") != std::string::npos)
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    const std::string text = "[Desktop Entry]\nType=Application\nName=Orvella Tool Box\n"
                             "Comment=Scans to fax, e-mail or a program with one click\n"
                             "Exec=" +
                             ExecWord(program) +
                             "\nIcon=scanner\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    // Only commit replaces the old entry, so a short write leaves it untouched.
    if (f.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        f.cancelWriting();
        return;
    }
    f.commit();
}

bool IsRunAtStartup() {
    QFile f(QString::fromStdString(AutostartPath()));
    return f.open(QIODevice::ReadOnly);
}

} // namespace orvl::quickbar
