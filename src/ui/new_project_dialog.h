#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace kestrova {

// A new project, asked for in one dialog: its name (Create stays disabled
// while it is blank), a description, and whether customers scan the project's
// QR code before they send photos through LINE (off unless chosen).
class NewProjectDialog : public QDialog
{
    Q_OBJECT

public:
    explicit NewProjectDialog(QWidget* parent = nullptr);

    // Trimmed, as the project is created.
    QString name() const;
    QString description() const;
    bool line_require_project_scan() const;

    QLineEdit* txt_name = nullptr;
    QLineEdit* txt_description = nullptr;
    QCheckBox* chk_line_scan = nullptr;
    QPushButton* btn_create = nullptr;
    QPushButton* btn_cancel = nullptr;
};

} // namespace kestrova
