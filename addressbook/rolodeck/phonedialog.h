// The phone dialog (pick or type a number) and the dialling dialog that
// holds a phone job on the server while the user talks.
#pragma once

#include "abcommon.h"

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"

#include <QDialog>
#include <QPoint>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace orvl::rolodeck {

class AbEntryList;
class AbFilterEdit;

class AbPhoneDialog : public QDialog {
public:
    explicit AbPhoneDialog(QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fill();
    void pick();
    void update_dial();
    void dial();

    AbFilterEdit* phone_;
    QCheckBox* prefix_;
    QLineEdit* name_;
    AbEntryList* list_;
    QPushButton* dial_;
    QPoint corner_;
};

class AbDiallingDialog : public QDialog {
public:
    AbDiallingDialog(QWidget* parent, const QString& name, const QString& prefix,
                     const QString& number, QPoint corner);
    ~AbDiallingDialog() override;
    // Exit (accept) or Esc and the close box (reject): the job ends either way.
    void done(int code) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void poll();
    void end_job();
    QTimer* timer_ = nullptr;
};

// The device's outside-line prefix, whole; empty when it cannot be read.
QString DevicePrefix();

int RunPhoneDialog(QWidget* parent);

} // namespace orvl::rolodeck
