// The Fax Setup property sheet.
#pragma once

#include <QDialog>

#include <cstdint>

class QTabWidget;

namespace orvl::linkprefs {

class CPreference;
class CSendFax;
class CRecvFax;
class CSpeedDial;

class CFaxSetupSheet : public QDialog {
public:
    CFaxSetupSheet(std::uint32_t device, int start_page, QWidget* owner);

private:
    // Writes every page (forced: also unchanged ones) and then 11145 when any
    // item was written; a failure is told once, naming the page. False then.
    bool write_back(bool forced);
    void first_download();
    void ok();
    std::uint32_t device_;
    QTabWidget* tabs_;
    CPreference* preference_;
    CSendFax* send_;
    CRecvFax* receive_;
    CSpeedDial* speed_;
};

} // namespace orvl::linkprefs
