// Fax log entry point of an installation without the fax log.
#include "txjournal/txjournal.h"

#include <QCoreApplication>
#include <QMessageBox>

int FaxLogDialog(QWidget* owner) {
    QMessageBox box(QMessageBox::Information, QCoreApplication::translate("txjournal", "Fax Log"),
                    QCoreApplication::translate(
                        "txjournal", "The fax log is not available in this installation."),
                    QMessageBox::Ok, owner);
    box.setObjectName("txjournal");
    box.exec();
    return 5;
}
