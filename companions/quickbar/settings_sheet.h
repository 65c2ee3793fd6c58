// CTBPropertySheet: the tool box's settings in seven pages (five tools,
// setup, preferences). A page may refuse to be left; OK stores every page
// that was shown.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

class QTabWidget;

namespace orvl::quickbar {

class CTBoxApp;

// A page of the sheet.
class CTBPage : public QWidget {
public:
    CTBPage(CTBoxApp& app, int index) : app_(app), index_(index) {}
    int index() const { return index_; }
    // Leaving the page (also OK on it); false keeps it.
    virtual bool OnKillActive() { return true; }
    // OK on the sheet, for a page that was shown.
    virtual void OnOK() {}

protected:
    CTBoxApp& app_;
    int index_;
};

class CTBPropertySheet : public QDialog {
public:
    CTBPropertySheet(CTBoxApp& app, QWidget* owner, int start_page);

    int ActivePage() const;
    // Makes page `index` active, as a click on its tab does (the current
    // page may refuse); true when it is active afterwards.
    bool SetActivePage(int index);
    CTBPage* page(int index) const { return pages_.at(std::size_t(index)); }
    std::size_t page_count() const { return pages_.size(); }

    // Context help for a control of the active page or the sheet's buttons.
    void ControlHelp(QWidget* control);

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void watch_controls(QWidget* page);

    CTBoxApp& app_;
    QTabWidget* tabs_ = nullptr;
    std::vector<CTBPage*> pages_;
    std::set<int> shown_;
    int current_ = 0;
    bool switching_ = false;
};

} // namespace orvl::quickbar
