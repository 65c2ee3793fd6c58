// The System Setup dialog.
#pragma once

#include <QDialog>

#include <cstdint>
#include <map>
#include <memory>

// Declares the dialog for one user's preferences and the server's automatic indexing; the
// constructor reads the values and ok() writes them.
class EDMSUtils;
class QButtonGroup;
class QCheckBox;

namespace orvl::linkprefs {

class CSystemSetup : public QDialog {
public:
    CSystemSetup(std::uint32_t user, QWidget* owner);
    ~CSystemSetup() override;

private:
    void ok();
    std::uint32_t user_;
    std::unique_ptr<EDMSUtils> edms_;
    std::map<std::uint16_t, QCheckBox*> checks_;
    QButtonGroup* formats_;
    QCheckBox* indexing_;
    // Written back as read when no format button is checked.
    std::uint16_t format_ = 5;
    bool indexing_on_ = false;
    std::int32_t stored_mask_ = -1; // the server's mask as read; -1 unknown
};

} // namespace orvl::linkprefs
