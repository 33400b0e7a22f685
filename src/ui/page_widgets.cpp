/*
 * Small builders shared by the pages: a scroll page whose content layout is handed back for the
 * caller to fill, a rounded badge, a transparent label, and text-key tagging. _keyed stores a
 * translation key as a property on a label or button and shows its text at once.
 * _retranslate_texts later walks a widget tree and re-reads every stored key through _t, so
 * switching language needs only one call on a page's root.
 */
#include "ui/page_widgets.h"

#include "text/i18n.h"
#include "ui/style.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>

namespace kestrova::ui_main {

QVBoxLayout* _scroll_page(QScrollArea* area, const QMargins& margins, int spacing)
{
    // The page follows the area's width and scrolls only vertically, since the horizontal bar is
    // off.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFrameShape(QFrame::NoFrame);

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    // The object-name selector limits this background to the page itself instead of every child
    // widget.
    page->setStyleSheet(QStringLiteral("QWidget#page { background: ") % BG_CONTENT % QStringLiteral("; }"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    area->setWidget(page);
    return layout;
}

QLabel* _badge(const QString& text, const QString& bg, const QString& fg, const QString& border)
{
    // Qt draws square corners when a radius exceeds half the box, so a
    // "999px" radius would not round anything: the badge gets a fixed height
    // (10 px text, 6 px padding and a 1 px border above and below) and half
    // of it as radius.
    constexpr int height = 28;
    auto* badge = new QLabel(text);
    badge->setFixedHeight(height);
    badge->setStyleSheet(QStringLiteral("background: ") % bg % QStringLiteral("; color: ") % fg %
                         QStringLiteral("; border: 1px solid ") % border % QStringLiteral("; border-radius: ") %
                         QString::number(height / 2) %
                         QStringLiteral("px; padding: 6px 10px; font-size: 10px; font-weight: 700;"));
    // Maximum width keeps the badge no wider than its text, so it does not stretch across a layout
    // row.
    badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return badge;
}

QLabel* _plain_label(const QString& text, const QString& style)
{
    auto* label = new QLabel(text);
    // Added after the caller's style so the label draws no background or border of its own over
    // its parent.
    label->setStyleSheet(style % QStringLiteral(" background: transparent; border: none;"));
    return label;
}

namespace {

const char TEXT_KEY[] = "text_key";

void show_keyed(QWidget* widget)
{
    const QVariant key = widget->property(TEXT_KEY);
    // Widgets never tagged through _keyed have no such property and are left as they are.
    if (!key.isValid())
        return;
    // Only labels and buttons get their text reset; any other widget carrying the key is ignored.
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(_t(key.toString()));
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(_t(key.toString()));
}

} // namespace

QLabel* _keyed(QLabel* label, const char* key)
{
    label->setProperty(TEXT_KEY, QString::fromLatin1(key));
    show_keyed(label);
    return label;
}

QAbstractButton* _keyed(QAbstractButton* button, const char* key)
{
    button->setProperty(TEXT_KEY, QString::fromLatin1(key));
    show_keyed(button);
    return button;
}

void _retranslate_texts(QWidget* root)
{
    // The root is checked on its own because findChildren returns only its descendants.
    show_keyed(root);
    for (QWidget* widget : root->findChildren<QWidget*>())
        show_keyed(widget);
}

} // namespace kestrova::ui_main
