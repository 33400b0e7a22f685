#pragma once

#include "base/config.h"

#include <QString>

#include <stdexcept>

// The rules by which the dashboard and the system page read the service's
// account, stats and subscription records. The records come straight from the
// service's JSON, so every reader says what it does with an absent member, a
// null and a member of the wrong kind.
namespace kestrova::ui_main {

// A record member of the wrong kind (a text where a number is expected, a
// record that is no map). The page update stops where it is thrown; the caller
// catches it.
class RecordError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An absent record (null) reads as the empty map; anything else that is not a
// map throws RecordError naming `what`.
const Config& record_or_empty(const Config& record, const char* what);

// What a reader does with a member that is present but null.
enum class NullIs { Fallback, Error };

// The member `key` of `record` as a number: `fallback` when it is absent (and
// when it is null, if `null_is` says so); RecordError when it is no number.
double number_field(const Config& record, const char* key, double fallback, NullIs null_is);

// The whole part of a number, as the service's integers are shown.
long long whole(double value);

// The member as the text the service sent: a string unchanged, a number in its
// own JSON form ("12", "12.5"), anything else in its JSON text.
QString text_of(const Config& value);

// A flag as the service sends it: false for absent, null, false, 0 and empty
// values, true otherwise (some services send 1 and 0 for flags).
bool flag_field(const Config& record, const char* key);

// Plan names by level: 1 "FREE", 2 "STANDARD", 3 "PRO", 4 "ULTRA-LITE",
// 5 "ULTRA", 99 "ADMIN"; any other value, null or no number included, "CLIENT".
QString plan_name_for_level(const Config& level);

// The account's plan as both pages name it: the service's plan_name when it
// sends one, else the name for the level (1 when absent).
QString plan_name_of(const Config& me);

// Role tile text in the current language: "superadmin", "admin", "customer"
// and "user" (compared in lower case) by their names; any other role
// "LEVEL {level}" ("ระดับ {level}"). known_role_text gives the names alone,
// and empty text for any other role.
QString role_text(const QString& role, long long level);
QString known_role_text(const QString& role);

// Byte counts in powers of 1024: "{b} B", then one decimal for KB and MB and
// two for GB, the largest unit. `raw` is the count as the service sent it,
// shown unchanged below 1024.
QString _format_size(double bytes, const QString& raw);
QString _format_size(double bytes);

// A count as the service sent it, in groups of three digits ("1,000"); a
// number that is not whole as it came.
QString _count_text(const Config& value);

// Dashboard administrator rule: level (1 when absent, null or 0) at least 99,
// or role exactly "superadmin". Throws RecordError for a level that is no number.
bool is_dashboard_admin(const Config& me);

// The whole part of used / limit x 100 (in floating point, quotient first);
// 0 when limit is not above 0.
long long usage_percent(double used, double limit);

} // namespace kestrova::ui_main
