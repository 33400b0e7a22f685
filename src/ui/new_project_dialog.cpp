/*
 * Builds the modal dialog for a new project: name and description fields, the LINE scan check box
 * with its explanatory note, then Cancel and Create. Create starts disabled and is re-enabled on
 * each edit of the name only while the trimmed name is non-empty. Create accepts the dialog and
 * Cancel rejects it. The caller then reads name(), description() and line_require_project_scan(),
 * which take the fields' current contents, trimmed.
 */
#include "ui/new_project_dialog.h"

#include "text/i18n.h"
#include "ui/style.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

using namespace ui_main;

NewProjectDialog::NewProjectDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(_t(QStringLiteral("project_create_title")));
    setModal(true);
    // Wide enough for the whole title in the title bar.
    setMinimumWidth(480);
    setStyleSheet(QStringLiteral("QDialog { background: ") % BG_CARD % QStringLiteral("; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(8);

    layout->addWidget(_field_label(_t(QStringLiteral("project_name_label"))));
    txt_name = new QLineEdit;
    txt_name->setFixedHeight(40);
    layout->addWidget(txt_name);
    layout->addSpacing(6);
    layout->addWidget(_field_label(_t(QStringLiteral("project_desc_label"))));
    txt_description = new QLineEdit;
    txt_description->setFixedHeight(40);
    layout->addWidget(txt_description);
    layout->addSpacing(10);
    chk_line_scan = _check_box();
    chk_line_scan->setText(_t(QStringLiteral("line_scan_choice")));
    layout->addWidget(chk_line_scan);
    // A check box does not wrap its text: what the choice means goes on a line of its own.
    QLabel* note = _section_note(_t(QStringLiteral("line_scan_note")));
    // The left margin lines the note up under the check box's text rather than under its
    // indicator.
    note->setContentsMargins(24, 0, 0, 0);
    layout->addWidget(note);
    layout->addSpacing(14);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    btn_cancel = _btn(_t(QStringLiteral("cancel")), QStringLiteral("#334155"), QStringLiteral("#475569"),
                      QStringLiteral("#e2e8f0"));
    btn_create =
        _btn(_t(QStringLiteral("project_create_button")), QStringLiteral("#7c3aed"), QStringLiteral("#6d28d9"));
    // As the default button, Enter in either field presses Create, but only while it is enabled.
    btn_create->setDefault(true);
    // Disabled from the start because textChanged has not fired yet for the empty name field.
    btn_create->setEnabled(false);
    for (QPushButton* button : {btn_cancel, btn_create}) {
        button->setMinimumWidth(120);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);

    // Goes through name(), which trims, so a name of only spaces keeps Create disabled while " a "
    // enables it.
    connect(txt_name, &QLineEdit::textChanged, this, [this] { btn_create->setEnabled(!name().isEmpty()); });
    connect(btn_create, &QPushButton::clicked, this, &QDialog::accept);
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The cursor starts in the name field, the one field Create depends on.
    txt_name->setFocus();
}

QString NewProjectDialog::name() const
{
    return txt_name->text().trimmed();
}

QString NewProjectDialog::description() const
{
    return txt_description->text().trimmed();
}

bool NewProjectDialog::line_require_project_scan() const
{
    return chk_line_scan->isChecked();
}

} // namespace kestrova
