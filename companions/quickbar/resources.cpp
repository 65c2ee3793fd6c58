// Loading quickbarres and reading its tables.
#include "quickbar/resources.h"

#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include <dlfcn.h>

namespace orvl::quickbar {

// Binds the resource library at run time and hands out its tables as Qt types. Load resolves five
// functions and sets module_ only when it has found them all; the lookups test module_ first, so
// they give empty results while nothing is loaded. Res() is the one instance the tool box shares,
// created on first use. Spans from Items must not be used after Unload.
Resources& Res() {
    static Resources res;
    return res;
}

bool Resources::Load(const std::string& folder) {
    // Closes an earlier library first; otherwise a second Load would overwrite its handle and it
    // could not be closed.
    Unload();
    std::string dir = folder;
    if (dir.empty())
        dir = (QCoreApplication::applicationDirPath() + "/../lib").toStdString();
    // RTLD_NOW makes unresolved symbols fail here instead of at a first call, and RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded later.
    void* m = dlopen((dir + "/libquickbarres.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m)
        return false;
    string_ = reinterpret_cast<decltype(string_)>(dlsym(m, "QbrString"));
    items_ = reinterpret_cast<decltype(items_)>(dlsym(m, "QbrItems"));
    image_size_ = reinterpret_cast<decltype(image_size_)>(dlsym(m, "QbrImageSize"));
    icon_name_ = reinterpret_cast<decltype(icon_name_)>(dlsym(m, "QbrIconName"));
    help_page_ = reinterpret_cast<decltype(help_page_)>(dlsym(m, "QbrHelpPage"));
    // On failure the pointers may still hold addresses inside the closed library. module_ stays
    // null, and that is what keeps the lookups from calling them.
    if (!string_ || !items_ || !image_size_ || !icon_name_ || !help_page_) {
        dlclose(m);
        return false;
    }
    module_ = m;
    return true;
}

void Resources::Unload() {
    if (module_)
        dlclose(module_);
    module_ = nullptr;
}

QString Resources::String(std::uint32_t id) const {
    const char* s = module_ ? string_(id) : nullptr;
    return s ? QString::fromUtf8(s) : QString();
}

bool Resources::HasString(std::uint32_t id) const {
    return module_ && string_(id) != nullptr;
}

std::span<const QbrItem> Resources::Items(std::uint32_t id) const {
    std::uint32_t n = 0;
    const QbrItem* items = module_ ? items_(id, &n) : nullptr;
    if (!items)
        return {};
    return {items, n};
}

std::uint32_t Resources::ImageSize(std::uint32_t toolbar) const {
    return module_ ? image_size_(toolbar) : 0;
}

// A themed icon is returned as it is; size matters just for the drawn tile, which is used when the
// id has no name or the theme lacks the icon.
QIcon Resources::Icon(std::uint32_t id, int size) const {
    const char* name = module_ ? icon_name_(id) : nullptr;
    if (name) {
        QIcon themed = QIcon::fromTheme(QString::fromUtf8(name));
        if (!themed.isNull())
            return themed;
    }
    // No icon theme (a bare session): a plain tile with the command's mark.
    QPixmap pm(size, size);
    pm.fill(QColor(0x30, 0x60, 0xa0));
    QPainter p(&pm);
    p.setPen(Qt::white);
    QFont f = p.font();
    // Two thirds of the tile but at least 8 pixels: size 24 gives 16, while size 9 would give 6
    // and is raised to 8.
    f.setPixelSize(std::max(8, size * 2 / 3));
    p.setFont(f);
    QString mark = QStringLiteral("?");
    // Apart from 128, these numbers are the Command values of quickbar.h, so an id changed there
    // must be changed here too.
    switch (id) {
    case 32771:
        mark = "F";
        break;
    case 32772:
        mark = "E";
        break;
    case 32784:
        mark = "T";
        break;
    case 32785:
        mark = "P";
        break;
    case 32786:
        mark = "C";
        break;
    case 32787:
        mark = "D";
        break;
    case 32775:
        mark = "S";
        break;
    case 128:
        mark = "Q";
        break;
    default:
        break;
    }
    p.drawText(pm.rect(), Qt::AlignCenter, mark);
    // The painter must let go of the pixmap before the icon is made from it.
    p.end();
    return QIcon(pm);
}

QString Resources::HelpPage(std::uint32_t topic) const {
    const char* s = module_ ? help_page_(topic) : nullptr;
    return s ? QString::fromUtf8(s) : QString();
}

} // namespace orvl::quickbar
