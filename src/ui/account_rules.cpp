/*
 * Reads members of the service's JSON records with set rules for absent, null and wrongly typed
 * members, and turns them into display text: plan names, role labels, byte sizes, grouped counts
 * and usage percentages. A type mismatch becomes a RecordError whose message names the member and
 * the kind word Config reports for it. Role labels go through the translation table and follow the
 * current language; plan names and size units are fixed text.
 */
#include "ui/account_rules.h"

#include "text/i18n.h"

#include <QHash>
#include <QLocale>

#include <cmath>

namespace kestrova::ui_main {

namespace {

std::string kind_of(const Config& value)
{
    return value.type_name();
}

} // namespace

const Config& record_or_empty(const Config& record, const char* what)
{
    // A static object, so the returned reference outlives the call.
    static const Config empty = Config::object();
    if (record.is_null())
        return empty;
    if (!record.is_object())
        throw RecordError(std::string(what) + " is a " + kind_of(record) + ", not a record");
    return record;
}

double number_field(const Config& record, const char* key, double fallback, NullIs null_is)
{
    const auto it = record.find(key);
    if (it == record.end())
        return fallback;
    // With NullIs::Error a null falls through to the check below and throws, as null is no number.
    if (it->is_null() && null_is == NullIs::Fallback)
        return fallback;
    // A flag is no count: nlohmann keeps booleans apart from numbers already.
    if (!it->is_number())
        throw RecordError(std::string("'") + key + "' is " + kind_of(*it) + ", not a number");
    return it->get<double>();
}

long long whole(double value)
{
    return static_cast<long long>(std::trunc(value));
}

QString text_of(const Config& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // Other kinds use their JSON text, so null gives "null" and true gives "true".
    return QString::fromStdString(value.dump());
}

bool flag_field(const Config& record, const char* key)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0.0;
    if (it->is_string() || it->is_array() || it->is_object())
        return !it->empty();
    // Only kinds not listed above reach here, and they count as set.
    return true;
}

QString plan_name_for_level(const Config& level)
{
    // Only numbers that are whole take part; 2.0 is level 2, 2.5 none.
    if (!level.is_number())
        return QStringLiteral("CLIENT");
    const double value = level.get<double>();
    if (value != std::trunc(value))
        return QStringLiteral("CLIENT");
    switch (whole(value)) {
    case 1:
        return QStringLiteral("FREE");
    case 2:
        return QStringLiteral("STANDARD");
    case 3:
        return QStringLiteral("PRO");
    case 4:
        return QStringLiteral("ULTRA-LITE");
    case 5:
        return QStringLiteral("ULTRA");
    case 99:
        return QStringLiteral("ADMIN");
    default:
        return QStringLiteral("CLIENT");
    }
}

QString plan_name_of(const Config& me)
{
    const auto name = me.find("plan_name");
    const QString plan = name == me.end() || name->is_null() ? QString() : text_of(*name);
    // An empty plan_name text counts as absent. A numeric plan_name shows as its JSON text, so 3
    // gives "3". A present but null level is no number and gives CLIENT; an absent one reads as 1,
    // FREE.
    return plan.isEmpty() ? plan_name_for_level(me.contains("level") ? me["level"] : Config(1)) : plan;
}

QString known_role_text(const QString& role)
{
    static const QHash<QString, QString> roles = {
        {QStringLiteral("superadmin"), QStringLiteral("role_superadmin")},
        {QStringLiteral("admin"), QStringLiteral("role_admin")},
        {QStringLiteral("customer"), QStringLiteral("role_customer")},
        {QStringLiteral("user"), QStringLiteral("role_user")},
    };
    // Matched in lower case, so "Admin" finds role_admin; the label is looked up anew on each
    // call, in the current language.
    const auto it = roles.constFind(role.toLower());
    return it == roles.constEnd() ? QString() : _t(*it);
}

QString role_text(const QString& role, long long level)
{
    const QString known = known_role_text(role);
    // The level is the placeholder; a level of 1 takes role_level_one where the table has it.
    return known.isEmpty() ? _t(QStringLiteral("role_level"), QString::number(level)) : known;
}

QString _format_size(double bytes, const QString& raw)
{
    // Example: raw "512" gives "512 B"; 1536 gives 1536 / 1024 = 1.5, shown as "1.5 KB".
    if (bytes < 1024.0)
        return raw + QStringLiteral(" B");
    if (bytes < 1048576.0)
        return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (bytes < 1073741824.0)
        return QString::number(bytes / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number(bytes / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
}

QString _format_size(double bytes)
{
    // A whole value prints without a decimal point (512.0 as "512"); any other keeps Qt's default
    // six-significant-digit form.
    const QString raw = bytes == std::trunc(bytes) ? QString::number(whole(bytes)) : QString::number(bytes);
    return _format_size(bytes, raw);
}

QString _count_text(const Config& value)
{
    // The English locale groups digits with commas whatever the interface language, so 1234567
    // gives "1,234,567"; 12.5 falls to text_of and shows "12.5".
    if (value.is_number() && value.get<double>() == std::trunc(value.get<double>()))
        return QLocale(QLocale::English).toString(whole(value.get<double>()));
    return text_of(value);
}

bool is_dashboard_admin(const Config& me)
{
    double level = number_field(me, "level", 1, NullIs::Fallback);
    if (level == 0)
        level = 1;
    const auto role = me.find("role");
    // Unlike known_role_text, case matters here: "SuperAdmin" does not qualify.
    const bool superadmin = role != me.end() && role->is_string() && role->get<std::string>() == "superadmin";
    return level >= 99 || superadmin;
}

long long usage_percent(double used, double limit)
{
    // Written as a negated comparison so a NaN limit also gives 0.
    if (!(limit > 0))
        return 0;
    // Example: used 3, limit 7 gives 42.857… and so 42.
    return whole(used / limit * 100.0);
}

} // namespace kestrova::ui_main
