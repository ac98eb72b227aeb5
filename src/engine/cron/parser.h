#pragma once
// Cron expressions: five space-separated fields (minute 0-59, hour 0-23, day
// of month 1-31, month 1-12 or JAN-DEC, day of week 0-6 or SUN-SAT with
// 0 = Sunday; 7 is not accepted). Each field takes "*" or "?", a value, a
// range a-b, a step "*/n", "a-b/n" or "a/n" (a to the maximum), and lists of
// these separated by commas; names are case-insensitive. In place of the
// fields: @yearly (@annually), @monthly, @weekly, @daily (@midnight),
// @hourly, or "@every <duration>" such as 30m or 1h30m. A leading
// "CRON_TZ=<zone> " or "TZ=<zone> " names the time zone; otherwise the
// process's local zone applies.

#include <string_view>

#include "common/error.h"
#include "engine/cron/schedule.h"

namespace kestrova::engine::cron {

// The schedule an expression describes, or an error naming what is wrong
// with it (for a wrong field count: "expected exactly 5 fields, found 6:
// [0 0 * * * *]").
Result<Schedule> parse(std::string_view expression);

}  // namespace kestrova::engine::cron
