/*
 * Builds the dashboard page: an identity card with avatar, name and plan, and three StatCards for
 * face-scan processing, storage and membership. StatCard draws its usage bar by hand as a fill
 * frame inside a track, sized to the track's width times the clamped percentage, and redoes this
 * on set_usage and on each track resize through an event filter. update_stats reads the service's
 * account and stats records into the cards and keeps the records, so retranslate can run it again
 * and rebuild the figure texts in the new language.
 */
#include "ui/dashboard_page.h"

#include "text/i18n.h"
#include "ui/account_rules.h"
#include "ui/page_widgets.h"
#include "ui/style.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace kestrova {

using namespace ui_main;

namespace {

// Shown until the first figures arrive: nothing is known yet.
const QString NO_VALUE = QStringLiteral("—");

} // namespace

void StatCard::set_usage(long long percent)
{
    // Kept unclamped for the label; only the bar width is clamped, so 130 shows "130%" with a full
    // bar.
    _percent = percent;
    usage_percent->setText(QString::number(percent) + QLatin1Char('%'));
    _layout_fill();
}

bool StatCard::eventFilter(QObject* watched, QEvent* event)
{
    // The card receives these because _stat_card installs it as the track's filter; the event
    // still goes on to QFrame's handling.
    if (watched == bar_track && event->type() == QEvent::Resize)
        _layout_fill();
    return QFrame::eventFilter(watched, event);
}

void StatCard::_layout_fill()
{
    // A 200 px track at 37 percent gives 200*37/100 = 74 px, and a negative percent gives an empty
    // bar; multiplying before dividing keeps small shares from rounding to zero.
    const long long share = std::clamp<long long>(_percent, 0, 100);
    bar_fill->setGeometry(0, 0, static_cast<int>(bar_track->width() * share / 100), bar_track->height());
}

DashboardPage::DashboardPage(const QString& name, QWidget* parent)
    : ScrollPage(parent)
{
    QVBoxLayout* page = _scroll_page(this, QMargins(36, 28, 36, 36), 18);

    auto* user_card = _card();
    auto* user_layout = new QVBoxLayout(user_card);
    user_layout->setContentsMargins(24, 24, 24, 24);
    user_layout->setSpacing(16);

    auto* identity_row = new QHBoxLayout;
    identity_row->setSpacing(12);
    // A radius of 26 is half the 52 px badge, which makes it round.
    auto [avatar, avatar_label] = _user_avatar_badge(
        name, 52,
        QStringLiteral(
            "background: rgba(59,130,246,0.18); border-radius: 26px; border: 1px solid rgba(59,130,246,0.28);"));
    lbl_avatar_dash = avatar_label;
    identity_row->addWidget(avatar);
    auto* name_column = new QVBoxLayout;
    name_column->setSpacing(4);
    lbl_user_name =
        _plain_label(name, QStringLiteral("font-size: 18px; font-weight: 700; color: ") % TEXT % QStringLiteral(";"));
    lbl_user_level = _plain_label(NO_VALUE, QStringLiteral("font-size: 11px; font-weight: 600; color: ") % TEXT_GREY %
                                                QStringLiteral(";"));
    name_column->addWidget(lbl_user_name);
    name_column->addWidget(lbl_user_level);
    identity_row->addLayout(name_column);
    identity_row->addStretch();
    identity_row->addWidget(_keyed(_badge(QString(), QStringLiteral("rgba(34,197,94,0.16)"), QStringLiteral("#86efac"),
                                          QStringLiteral("rgba(34,197,94,0.28)")),
                                   "badge_ready"));
    // The page's title and subtitle stand once, in the top bar.
    user_layout->addLayout(identity_row);
    page->addWidget(user_card);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(16);
    // Values start as the dash until update_stats; retranslate sets the titles again.
    card_ai = _stat_card(_t(QStringLiteral("ai_processing")), NO_VALUE, QString(), ACCENT_BLUE, BLUE_DIM,
                         QStyle::SP_MediaPlay);
    card_storage =
        _stat_card(_t(QStringLiteral("storage_space")), NO_VALUE, QString(), GREEN, GREEN_DIM, QStyle::SP_DriveHDIcon);
    card_plan = _stat_card(_t(QStringLiteral("membership")), NO_VALUE, QString(), PURPLE, PURPLE_DIM,
                           QStyle::SP_FileDialogInfoView);
    // A plan is no quota: its card has no usage to show.
    for (QWidget* usage_part :
         {static_cast<QWidget*>(card_plan->usage_caption), static_cast<QWidget*>(card_plan->usage_percent),
          static_cast<QWidget*>(card_plan->bar_track)})
        usage_part->hide();
    // Equal stretch gives the three cards equal widths.
    cards->addWidget(card_ai, 1);
    cards->addWidget(card_storage, 1);
    cards->addWidget(card_plan, 1);
    page->addLayout(cards);

    // The stretch holds the cards at the top when the page is taller than its content.
    page->addStretch(1);
}

StatCard* DashboardPage::_stat_card(const QString& title, const QString& value, const QString& suffix,
                                    const QString& accent, const QString& icon_bg, QStyle::StandardPixmap icon)
{
    auto* card = new StatCard;
    // The kit's card look, on a frame that also carries the card's parts.
    const std::unique_ptr<QFrame> model(_card());
    // The throwaway frame only lends its style sheet and is deleted when model leaves scope.
    card->setStyleSheet(model->styleSheet());
    card->setMinimumHeight(172);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(0);

    auto* top = new QHBoxLayout;
    card->title_lbl = _plain_label(title, QStringLiteral("font-size: 13px; font-weight: 500; color: ") % TEXT_GREY %
                                              QStringLiteral(";"));
    top->addWidget(card->title_lbl);
    top->addStretch();
    auto* icon_box = new QFrame;
    icon_box->setFixedSize(34, 34);
    icon_box->setStyleSheet(QStringLiteral("QFrame { background: ") % icon_bg %
                            QStringLiteral("; border-radius: 10px; border: none; }"));
    auto* icon_label = new QLabel(icon_box);
    icon_label->setGeometry(8, 8, 16, 16);
    icon_label->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    icon_label->setPixmap(QApplication::style()->standardIcon(icon).pixmap(16, 16));
    top->addWidget(icon_box);
    layout->addLayout(top);

    layout->addSpacing(14);

    auto* value_row = new QHBoxLayout;
    value_row->setSpacing(4);
    card->val_lbl =
        _plain_label(value, QStringLiteral("font-size: 22px; font-weight: 700; color: ") % TEXT % QStringLiteral(";"));
    card->sub_lbl = _plain_label(suffix, QStringLiteral("font-size: 12px; color: ") % TEXT_GREY %
                                             QStringLiteral("; padding-top: 5px;"));
    value_row->addWidget(card->val_lbl);
    value_row->addWidget(card->sub_lbl);
    value_row->addStretch();
    layout->addLayout(value_row);

    layout->addStretch(1);

    auto* usage = new QVBoxLayout;
    usage->setSpacing(6);
    auto* caption_row = new QHBoxLayout;
    // What is left, once the figures are in.
    card->usage_caption =
        _plain_label(QString(), QStringLiteral("font-size: 11px; color: ") % TEXT_GREY % QStringLiteral(";"));
    card->usage_caption->setObjectName(QStringLiteral("usage_caption"));
    card->usage_percent = _plain_label(QStringLiteral("0%"),
                                       QStringLiteral("font-size: 11px; color: ") % TEXT_GREY % QStringLiteral(";"));
    card->usage_percent->setObjectName(QStringLiteral("usage_percent"));
    caption_row->addWidget(card->usage_caption);
    caption_row->addStretch();
    caption_row->addWidget(card->usage_percent);
    usage->addLayout(caption_row);

    card->bar_track = new QFrame;
    card->bar_track->setFixedHeight(8);
    card->bar_track->setStyleSheet(QStringLiteral("QFrame { background: ") % BG_INPUT %
                                   QStringLiteral("; border-radius: 4px; border: none; }"));
    card->bar_fill = new QFrame(card->bar_track);
    card->bar_fill->setStyleSheet(QStringLiteral("QFrame { background: ") % accent %
                                  QStringLiteral("; border-radius: 4px; border: none; }"));
    // Without this filter a resize of the track would leave the fill at its old width.
    card->bar_track->installEventFilter(card);
    // Sets the label to "0%" and the fill to zero width before the track has a size.
    card->set_usage(0);
    usage->addWidget(card->bar_track);
    layout->addLayout(usage);
    return card;
}

void DashboardPage::show_identity(const QString& name)
{
    lbl_user_name->setText(name);
    lbl_avatar_dash->setText(_user_display_initial(name));
}

// Both quota cards read "{used} of {total}" with what is left below: the
// service sends the used amount and the total of each (face scans: ai_used of
// ai_limit, with ai_remaining beside them; storage: totalBytes of
// storage_limit_mb), and the bar and its percentage measure the one against
// the other.
void DashboardPage::update_stats(const Config& stats_in, const Config& me_in)
{
    // Stored before any field is read, so even when a record throws, retranslate will try the same
    // records again.
    _shown = {stats_in, me_in};
    const Config& me = record_or_empty(me_in, "account record");
    const bool admin = is_dashboard_admin(me);

    // Admin accounts count as unlimited for both quotas, whatever their limits say.
    const bool ai_unlimited = flag_field(me, "ai_unlimited") || admin;
    const double ai_used = number_field(me, "ai_used", 0, NullIs::Error);
    // The shown count is taken from the raw field, not from the parsed double; a missing field
    // shows "0".
    card_ai->val_lbl->setText(me.contains("ai_used") ? _count_text(me["ai_used"]) : QStringLiteral("0"));
    if (ai_unlimited) {
        _show_no_limit(card_ai);
    } else {
        const double limit = number_field(me, "ai_limit", 0, NullIs::Fallback);
        // A negative remaining count is shown as 0.
        const double remaining = std::max(0.0, number_field(me, "ai_remaining", 0, NullIs::Fallback));
        card_ai->sub_lbl->setText(_t(QStringLiteral("usage_of"), _count_text(Config(whole(limit)))));
        card_ai->usage_caption->setText(_t(QStringLiteral("usage_left"), _count_text(Config(whole(remaining)))));
        card_ai->set_usage(usage_percent(ai_used, limit));
    }

    const Config& stats = record_or_empty(stats_in, "stats record");
    const double used = number_field(stats, "totalBytes", 0, NullIs::Error);
    const QString used_raw = stats.contains("totalBytes") ? text_of(stats["totalBytes"]) : QStringLiteral("0");
    // Megabytes become bytes so they compare with totalBytes: 5 gives 5*1024*1024 = 5242880.
    const double limit = number_field(me, "storage_limit_mb", 0, NullIs::Fallback) * 1024.0 * 1024.0;
    card_storage->val_lbl->setText(_format_size(used, used_raw));
    // A limit of zero or less, including the fallback 0, counts as no limit.
    if (admin || limit <= 0) {
        _show_no_limit(card_storage);
    } else {
        card_storage->sub_lbl->setText(_t(QStringLiteral("usage_of"), _format_size(limit)));
        card_storage->usage_caption->setText(
            _t(QStringLiteral("usage_left"), _format_size(std::max(0.0, limit - used))));
        card_storage->set_usage(usage_percent(used, limit));
    }

    // The same plan name as on the system page.
    const QString plan = plan_name_of(me);
    // The plan name also replaces the level line under the user's name.
    card_plan->val_lbl->setText(plan);
    lbl_user_level->setText(plan);
}

void DashboardPage::_show_no_limit(StatCard* card)
{
    // The caption is cleared and the bar emptied, so figures from an earlier limit do not stay on
    // the card.
    card->sub_lbl->setText(_t(QStringLiteral("usage_no_limit")));
    card->usage_caption->clear();
    card->set_usage(0);
}

void DashboardPage::retranslate()
{
    card_ai->title_lbl->setText(_t(QStringLiteral("ai_processing")));
    card_storage->title_lbl->setText(_t(QStringLiteral("storage_space")));
    card_plan->title_lbl->setText(_t(QStringLiteral("membership")));
    // The figures' words in the new language, until the refresh that follows a switch.
    if (_shown) {
        try {
            // Replays the stored records so the figure texts come out in the new language.
            update_stats(_shown->first, _shown->second);
        } catch (const RecordError&) {
            // Records that failed once fail again; the cards keep what they show.
        }
    }
}

} // namespace kestrova
