#pragma once

#include "base/config.h"
#include "ui/page_widgets.h"

#include <QFrame>
#include <QStyle>

#include <optional>
#include <utility>

class QLabel;

namespace kestrova {

// One usage card of the dashboard. Other code reaches its parts through these
// members.
class StatCard : public QFrame
{
    Q_OBJECT

public:
    QLabel* title_lbl = nullptr;
    QLabel* val_lbl = nullptr;
    QLabel* sub_lbl = nullptr;
    QFrame* bar_fill = nullptr;
    QFrame* bar_track = nullptr;
    QLabel* usage_caption = nullptr;
    QLabel* usage_percent = nullptr;

    // The percentage label shows `percent` as it is (above 100 too); the fill,
    // laid over the track's left end, covers that share of the track at any
    // width, at most all of it.
    void set_usage(long long percent);
    long long usage() const { return _percent; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _layout_fill();
    long long _percent = 0;
};

// The first page: who is signed in, and the face-scan, storage and plan cards.
class DashboardPage : public ui_main::ScrollPage
{
    Q_OBJECT

public:
    // `name` is the user shown until the first update.
    explicit DashboardPage(const QString& name, QWidget* parent = nullptr);

    // Name and initial of the user card (the top bar has its own).
    void show_identity(const QString& name);

    // The card steps of update_dashboard_stats, after the identity: the
    // administrator rule, the face-scan, storage and plan cards. A member of
    // the wrong kind throws RecordError where it is used; the cards updated
    // before keep their new values.
    void update_stats(const Config& stats, const Config& me);

    // The card texts of the figures follow with the refresh that a switch asks for.
    void retranslate();

    static StatCard* _stat_card(const QString& title, const QString& value, const QString& suffix,
                                const QString& accent, const QString& icon_bg, QStyle::StandardPixmap icon);

    QLabel* lbl_avatar_dash = nullptr;
    QLabel* lbl_user_name = nullptr;
    QLabel* lbl_user_level = nullptr;
    StatCard* card_ai = nullptr;
    StatCard* card_storage = nullptr;
    StatCard* card_plan = nullptr;

private:
    void _show_no_limit(StatCard* card);

    // The records last shown: (stats, account).
    std::optional<std::pair<Config, Config>> _shown;
};

} // namespace kestrova
