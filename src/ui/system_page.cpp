#include "ui/system_page.h"

#include "text/i18n.h"
#include "ui/account_rules.h"
#include "ui/page_widgets.h"
#include "ui/style.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova {

using namespace ui_main;

namespace {

const QString NO_VALUE = QStringLiteral("—");

QString value_style(int px)
{
    return QStringLiteral("font-size: ") % QString::number(px) % QStringLiteral("px; font-weight: 700; color: ") %
           TEXT % QStringLiteral("; background: transparent; border: none;");
}

// The account's level as this page reads it: 1 when absent, a null counting
// as 0 wherever a whole number is needed.
struct Level
{
    bool known = true; // false for a level that is no number at all
    long long value = 0;
};

Level read_level(const Config& me)
{
    Level level;
    const Config raw = me.contains("level") ? me["level"] : Config(1);
    if (raw.is_null())
        level.value = 0;
    else if (raw.is_number())
        level.value = whole(raw.get<double>());
    else
        level.known = false;
    return level;
}

QString role_of(const Config& me)
{
    const auto it = me.find("role");
    if (it == me.end() || it->is_null())
        return QString();
    if (!it->is_string())
        throw RecordError(std::string("'role' is ") + it->type_name() + ", not a text");
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

SystemPage::SystemPage(QWidget* parent)
    : ScrollPage(parent)
{
    QVBoxLayout* page = _scroll_page(this, QMargins(36, 20, 36, 24), 16);

    // One line: the top bar above already names the page in full, and the
    // refresh button below stays in sight on a 768-pixel screen.
    auto* hero = _card();
    auto* hero_layout = new QHBoxLayout(hero);
    hero_layout->setContentsMargins(20, 12, 20, 12);
    hero_layout->setSpacing(12);
    hero_layout->addWidget(_keyed(_badge(QString(), QStringLiteral("rgba(168,85,247,0.16)"), QStringLiteral("#d8b4fe"),
                                         QStringLiteral("rgba(168,85,247,0.24)")),
                                  "badge_system"));
    lbl_settings_hdr =
        _plain_label(_t(QStringLiteral("setting_header")),
                     QStringLiteral("font-size: 18px; font-weight: 700; color: ") % TEXT % QStringLiteral(";"));
    hero_layout->addWidget(lbl_settings_hdr);
    lbl_adv_hdr = _plain_label(_t(QStringLiteral("adv_settings")),
                               QStringLiteral("font-size: 13px; color: ") % TEXT_GREY % QStringLiteral(";"));
    lbl_adv_hdr->setWordWrap(true);
    hero_layout->addWidget(lbl_adv_hdr, 1);
    page->addWidget(hero);

    auto* status = _card();
    auto* status_layout = new QVBoxLayout(status);
    status_layout->setContentsMargins(24, 24, 24, 24);
    status_layout->setSpacing(16);
    auto [header_row, header_title] =
        _card_section_header(QString(), BLUE_DIM, QStyle::SP_DriveNetIcon, QApplication::style());
    _lbl_system_title = _keyed(header_title, "system_status_title");
    status_layout->addLayout(header_row);
    lbl_system_desc =
        _keyed(_plain_label(QString(), QStringLiteral("font-size: 12px; color: ") % TEXT_DIM % QStringLiteral(";")),
               "system_status_desc");
    status_layout->addWidget(lbl_system_desc);

    const std::pair<const char*, QLabel**> tiles[] = {
        {"tile_server", &lbl_server_status_val}, {"tile_account", &lbl_account_name_val},
        {"tile_role", &lbl_account_role_val},    {"tile_plan", &lbl_plan_name_val},
        {"tile_expiry", &lbl_expire_at_val},     {"tile_projects", &lbl_project_count_val},
        {"tile_storage", &lbl_storage_val},      {"tile_ai_scan", &lbl_ai_scan_val},
    };
    auto* grid = new QGridLayout;
    grid->setSpacing(14);
    int index = 0;
    for (const auto& [label, value] : tiles) {
        auto [tile, value_label] = _kv_row(label);
        *value = value_label;
        grid->addWidget(tile, index / 2, index % 2);
        ++index;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    status_layout->addLayout(grid);
    page->addWidget(status);

    auto* refresh_row = new QHBoxLayout;
    refresh_row->addStretch();
    btn_system_refresh = _btn(QString(), ACCENT_BLUE, ACCENT_BLUE_H);
    _keyed(btn_system_refresh, "system_refresh");
    btn_system_refresh->setFixedWidth(220);
    refresh_row->addWidget(btn_system_refresh);
    page->addLayout(refresh_row);

    page->addStretch(1);
}

std::pair<QFrame*, QLabel*> SystemPage::_kv_row(const char* label_key)
{
    auto* tile = _card(QStringLiteral("QFrame { border-radius: 12px; background: rgba(255,255,255,0.02); }"));
    auto* layout = new QVBoxLayout(tile);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(4);
    layout->addWidget(_keyed(_plain_label(QString(), QStringLiteral("font-size: 11px; font-weight: 600; color: ") %
                                                         TEXT_GREY % QStringLiteral(";")),
                             label_key));
    auto* value = new QLabel(NO_VALUE);
    value->setStyleSheet(value_style(14));
    layout->addWidget(value);
    return {tile, value};
}

void SystemPage::update_system_overview(const Config& stats_in, const Config& me_in, const Config& sub_info_in,
                                        bool server_ok)
{
    _shown = {stats_in, me_in, sub_info_in, server_ok};
    lbl_server_status_val->setText(
        _t(server_ok ? QStringLiteral("server_reachable") : QStringLiteral("server_unreachable")));
    const QString unlimited = _t(QStringLiteral("unlimited"));
    lbl_server_status_val->setStyleSheet(QStringLiteral("color: ") % (server_ok ? GREEN : RED) %
                                         QStringLiteral("; font-size: 13px; font-weight: 700;"
                                                        " background: transparent; border: none;"));

    const Config& me = record_or_empty(me_in, "account record");
    const auto username = me.find("username");
    const QString name = username == me.end() || username->is_null() ? QString() : text_of(*username);
    lbl_account_name_val->setText(name.isEmpty() ? NO_VALUE : name);

    const Level level = read_level(me);

    const QString role = role_of(me);
    if (level.known) {
        lbl_account_role_val->setText(role_text(role, level.value));
    } else {
        const QString text = known_role_text(role);
        lbl_account_role_val->setText(text.isEmpty() ? NO_VALUE : text);
    }

    lbl_plan_name_val->setText(plan_name_of(me));

    // Without an answer from the service the account's figures are not known;
    // only what the sign-in told (name, level) still stands.
    const QString unknown = _t(QStringLiteral("figure_unknown"));
    const bool level_unlimited = level.known && level.value >= 99;
    if (level_unlimited) {
        lbl_expire_at_val->setText(unlimited);
    } else {
        const Config& sub_info = record_or_empty(sub_info_in, "subscription record");
        const auto nested = sub_info.find("subscription");
        const Config& subscription = nested == sub_info.end() ? record_or_empty(Config(), "subscription")
                                                              : record_or_empty(*nested, "subscription");
        const auto end_at = subscription.find("end_at");
        const QString end = end_at == subscription.end() || end_at->is_null() ? QString() : text_of(*end_at);
        lbl_expire_at_val->setText(end.isEmpty() ? (server_ok ? NO_VALUE : unknown) : end.left(10));
    }

    const Config& stats = record_or_empty(stats_in, "stats record");
    const long long projects = whole(number_field(stats, "projectCount", 0, NullIs::Fallback));
    lbl_project_count_val->setText(server_ok ? QString::number(projects) : unknown);

    const long long used = whole(number_field(stats, "totalBytes", 0, NullIs::Fallback));
    const long long limit_mb = whole(number_field(me, "storage_limit_mb", 0, NullIs::Fallback));
    if (!server_ok) {
        lbl_storage_val->setText(unknown);
    } else if (limit_mb <= 0) {
        lbl_storage_val->setText(unlimited);
    } else {
        // Under the label "left": what is left, of the whole.
        const double remain_mb = std::max(0.0, static_cast<double>(limit_mb) - static_cast<double>(used) / 1048576.0);
        lbl_storage_val->setText(
            _tf(QStringLiteral("amount_of"), {QString::number(remain_mb, 'f', 1) + QStringLiteral(" MB"),
                                              QString::number(limit_mb) + QStringLiteral(" MB")}));
    }

    if (flag_field(me, "ai_unlimited") || level_unlimited) {
        lbl_ai_scan_val->setText(unlimited);
    } else if (!server_ok) {
        lbl_ai_scan_val->setText(unknown);
    } else {
        const long long remaining = whole(number_field(me, "ai_remaining", 0, NullIs::Fallback));
        const long long limit = whole(number_field(me, "ai_limit", 0, NullIs::Fallback));
        lbl_ai_scan_val->setText(
            _tf(QStringLiteral("amount_of"), {_count_text(Config(remaining)), _count_text(Config(limit))}));
    }
}

void SystemPage::retranslate()
{
    lbl_settings_hdr->setText(_t(QStringLiteral("setting_header")));
    lbl_adv_hdr->setText(_t(QStringLiteral("adv_settings")));
    _retranslate_texts(this);
    // The tiles' own words ("unlimited", "unknown", ...) in the new language, until the next refresh.
    try {
        const auto [stats, me, sub_info, server_ok] = _shown;
        update_system_overview(stats, me, sub_info, server_ok);
    } catch (const RecordError&) {
        // Records that failed once fail again; the offline display that followed them is what is shown.
    }
}

} // namespace kestrova
