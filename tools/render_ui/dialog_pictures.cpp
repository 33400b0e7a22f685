#include "render_support.h"

#include "text/i18n.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/new_project_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>

namespace kestrova::render {

namespace {

// The dialogs open over the main window, whose style sheet they take.
QImage new_project()
{
    MainWindow win(nullptr);
    NewProjectDialog dialog(&win);
    dialog.txt_name->setText(QStringLiteral("Wedding Day 2024 — Grand Ballroom"));
    dialog.txt_description->setText(QStringLiteral("Ceremony and reception"));
    dialog.chk_line_scan->setChecked(true);
    return snapshot(&dialog);
}

// The duplicate question as it opens: taken while it is shown, then answered.
QImage duplicates()
{
    MainWindow win(nullptr);
    QImage image;
    const dialogs::Responder outer = dialogs::set_responder([&image](QDialog* dialog) { image = snapshot(dialog); });
    dialogs::ask_about_duplicates(
        &win, {QStringLiteral("IMG_0412.JPG"), QStringLiteral("IMG_0413.JPG"), QStringLiteral("IMG_0414.JPG")});
    dialogs::set_responder(outer);
    return image;
}

} // namespace

std::vector<Picture> dialog_pictures()
{
    return {
        {QStringLiteral("dialog_new_project"), new_project},
        {QStringLiteral("dialog_duplicates"), duplicates},
    };
}

} // namespace kestrova::render
