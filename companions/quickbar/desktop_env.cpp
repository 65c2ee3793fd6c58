// The desktop's answers through xdg-utils, desktop entries and QLocale.
#include "quickbar/desktop_env.h"

#include "osglue/profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <unistd.h>

namespace orvl::quickbar {

namespace {

// Answers questions about the desktop by running xdg tools, searching PATH and reading desktop
// entries. DefaultImageProgram and ProgramIcon share one route: application_dirs gives the
// folders, read_entry takes Exec and Icon from an entry, exec_program cuts out the program, and
// FindOnPath turns it into a path. DesktopContext gathers the single answers for the first run.
// Nothing is cached, so a call reads the disk again, and a missing tool or entry gives an empty
// result.
QStringList application_dirs() {
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

// The Exec line's program (the first word, with the entry's quoting).
QString exec_program(const QString& exec) {
    // Quotes group characters without entering the word, so "/opt/my app/view" %f gives /opt/my
    // app/view. Blanks before the word are skipped, and the first blank after it ends the scan.
    QString word;
    bool quoted = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size())
                word += exec[++i];
            else if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ' ' || c == '\t') {
            if (!word.isEmpty())
                break;
        } else {
            word += c;
        }
    }
    return word;
}

struct Entry {
    QString exec;
    QString icon;
};

bool read_entry(const QString& path, Entry* out) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Other groups, such as those for extra actions, can hold their own Exec and Icon lines, which
    // would overwrite the main ones if this flag did not shut them out.
    bool in_main = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith('[')) {
            in_main = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main)
            continue;
        if (line.startsWith("Exec="))
            out->exec = line.mid(5);
        else if (line.startsWith("Icon="))
            out->icon = line.mid(5);
    }
    return !out->exec.isEmpty();
}

} // namespace

std::string FindOnPath(const std::string& name) {
    if (name.empty())
        return "";
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : "";
    return QStandardPaths::findExecutable(QString::fromStdString(name)).toStdString();
}

bool MailAvailable() {
    return !FindOnPath("xdg-email").empty();
}

std::string DefaultImageProgram() {
    if (FindOnPath("xdg-mime").empty())
        return "";
    QProcess p;
    p.start("xdg-mime", {"query", "default", "image/bmp"});
    // The caller is blocked while the tool runs, for at most ten seconds.
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return "";
    const QString desktop = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    // The answer must be a bare file name, because it is joined to the application folders below.
    if (desktop.isEmpty() || desktop.contains('/'))
        return "";
    for (const QString& dir : application_dirs()) {
        Entry e;
        if (!read_entry(dir + "/" + desktop, &e))
            continue;
        // The first folder with a usable entry decides, and the user's own folder comes before the
        // system's. If that entry's program is not found, the result is "" and later folders are
        // not tried.
        return FindOnPath(exec_program(e.exec).toStdString());
    }
    return "";
}

bool UsesUsUnits() {
    return QLocale::system().measurementSystem() == QLocale::ImperialUSSystem;
}

std::string FaxPrinterName() {
    char name[261] = {};
    ReadProfileStr("Drivers", "FaxDriver", name, sizeof name - 1, "Orvella Fax");
    return name;
}

FirstRunContext DesktopContext() {
    FirstRunContext c;
    c.us_units = UsesUsUnits();
    c.fax_printer = !FaxPrinterName().empty();
    c.mail = MailAvailable();
    c.image_program = DefaultImageProgram();
    return c;
}

QIcon ProgramIcon(const std::string& program) {
    if (program.empty())
        return {};
    const QString wanted = QString::fromStdString(program);
    const QString wanted_name = QFileInfo(wanted).fileName();
    for (const QString& dir : application_dirs()) {
        const QStringList files = QDir(dir).entryList({"*.desktop"}, QDir::Files, QDir::Name);
        for (const QString& file : files) {
            Entry e;
            if (!read_entry(dir + "/" + file, &e) || e.icon.isEmpty())
                continue;
            const QString exe = exec_program(e.exec);
            const QString full = QString::fromStdString(FindOnPath(exe.toStdString()));
            // Either match is enough: /opt/a/view also matches an entry that runs /usr/bin/view,
            // since both file names are view.
            if (full != wanted && QFileInfo(exe).fileName() != wanted_name)
                continue;
            // An Icon value is either an absolute file path or a name to look up in the icon
            // theme.
            if (QFileInfo(e.icon).isAbsolute())
                return QIcon(e.icon);
            return QIcon::fromTheme(e.icon);
        }
    }
    return {};
}

} // namespace orvl::quickbar
