/*
 * Answers Qt's own translation requests from a fixed table. Each row pairs a Qt context and its
 * exact source text with a catalogue key, and translate finds the pair and passes the key to _t
 * for the current language. An empty result tells Qt to keep its own text. That happens for
 * English, for a null context or source, and for any pair the table lacks.
 */
#include "ui/qt_texts.h"

#include "text/i18n.h"

#include <cstring>

namespace kestrova {

namespace {

// One row of the table. Several rows may share a key: "Open" and "&Open" under different contexts,
// or "New Folder" with and without its mnemonic.
struct QtText
{
    const char* context;
    const char* source; // exactly as Qt 5 asks for it, mnemonic "&" included
    const char* key;
};

// clang-format off
const QtText kQtTexts[] = {
    // Standard dialog buttons (QMessageBox, QInputDialog, QDialogButtonBox).
    {"QPlatformTheme", "OK", "qt_ok"},
    {"QPlatformTheme", "Cancel", "qt_cancel"},
    {"QPlatformTheme", "&Yes", "qt_yes"},
    {"QPlatformTheme", "&No", "qt_no"},
    {"QPlatformTheme", "Close", "qt_close"},
    {"QPlatformTheme", "Open", "qt_open"},
    // The folder dialog of "Select Folder" where the desktop offers none of its own.
    {"QFileDialog", "Find Directory", "qt_find_directory"},
    {"QFileDialog", "Look in:", "qt_look_in"},
    {"QFileDialog", "Directory:", "qt_directory"},
    {"QFileDialog", "File &name:", "qt_file_name"},
    {"QFileDialog", "Files of type:", "qt_files_of_type"},
    {"QFileDialog", "Directories", "qt_directories"},
    {"QFileDialog", "&Choose", "qt_choose"},
    {"QFileDialog", "&Open", "qt_open"},
    {"QFileDialog", "Back", "qt_back"},
    {"QFileDialog", "Forward", "qt_forward"},
    {"QFileDialog", "Parent Directory", "qt_parent_directory"},
    {"QFileDialog", "Create New Folder", "qt_create_folder"},
    {"QFileDialog", "List View", "qt_list_view"},
    {"QFileDialog", "Detail View", "qt_detail_view"},
    {"QFileDialog", "New Folder", "qt_new_folder"},
    {"QFileDialog", "&New Folder", "qt_new_folder"},
    {"QFileDialog", "&Rename", "qt_rename"},
    {"QFileDialog", "&Delete", "qt_delete"},
    {"QFileDialog", "Show &hidden files", "qt_show_hidden"},
    {"QFileDialog", "Recent Places", "qt_recent_places"},
    {"QFileSystemModel", "Name", "qt_name"},
    {"QFileSystemModel", "Size", "qt_size"},
    {"QFileSystemModel", "Type", "qt_type"},
    {"QFileSystemModel", "Date Modified", "qt_date_modified"},
    {"QFileSystemModel", "My Computer", "qt_computer"},
    {"QFileSystemModel", "Computer", "qt_computer"},
    // The right-click menus of text fields and of the log.
    {"QLineEdit", "&Undo", "qt_undo"},
    {"QLineEdit", "&Redo", "qt_redo"},
    {"QLineEdit", "Cu&t", "qt_cut"},
    {"QLineEdit", "&Copy", "qt_copy"},
    {"QLineEdit", "&Paste", "qt_paste"},
    {"QLineEdit", "Delete", "qt_delete"},
    {"QLineEdit", "Select All", "qt_select_all"},
    {"QWidgetTextControl", "&Undo", "qt_undo"},
    {"QWidgetTextControl", "&Redo", "qt_redo"},
    {"QWidgetTextControl", "Cu&t", "qt_cut"},
    {"QWidgetTextControl", "&Copy", "qt_copy"},
    {"QWidgetTextControl", "&Paste", "qt_paste"},
    {"QWidgetTextControl", "Delete", "qt_delete"},
    {"QWidgetTextControl", "Select All", "qt_select_all"},
};
// clang-format on

} // namespace

// The disambiguation and plural count are ignored, so a match needs only context and source text.
// The search is linear and the first matching row wins; strcmp means both strings must match byte
// for byte.
QString QtTexts::translate(const char* context, const char* source_text, const char*, int) const
{
    // For "en" every text goes back to Qt, so the catalogue's English entries are never asked for
    // here.
    if (!context || !source_text || LanguageManager::get_language() == QLatin1String("en"))
        return QString();
    for (const QtText& text : kQtTexts) {
        if (std::strcmp(text.context, context) == 0 && std::strcmp(text.source, source_text) == 0)
            return _t(QString::fromLatin1(text.key));
    }
    return QString();
}

} // namespace kestrova
