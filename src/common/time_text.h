#pragma once
// Every text form of a point in time that the system reads or writes.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace date {
class time_zone;
}  // namespace date

namespace kestrova::common {

using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// A point in time together with the UTC offset it was written or read with,
// so that text read back keeps its zone.
struct Timestamp {
  SysNanos instant{};
  std::chrono::seconds utc_offset{0};

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// The process's local zone: the one TZ names when it is set, else the
// system's, else UTC.
const date::time_zone* local_zone();

// The current time with the process's local offset.
Timestamp now_local();
// `instant` with the offset the process's local zone has at that moment.
Timestamp to_local(SysNanos instant);

// Catalogue datetime: "2026-07-01 14:05:09.5+02:00" — local time, fraction of
// up to nine digits with trailing zeros dropped (no point for a whole second),
// then the offset.
std::string format_catalogue_time(const Timestamp& t);
// Reads the catalogue form, the CURRENT_TIMESTAMP form "2026-07-01 12:05:09"
// (UTC) and any such text without an offset as UTC; also accepts a "T" in
// place of the space and a trailing "Z".
Result<Timestamp> parse_catalogue_time(std::string_view text);

// API time: "2025-03-14T08:05:09Z", UTC, no fraction.
std::string format_api_time(const Timestamp& t);
// RFC 3339 with fraction: "2025-03-14T08:05:09.1234567+01:00"; trailing zeros
// dropped, "Z" for a zero offset.
std::string format_rfc3339(const Timestamp& t);

// Mail header date (RFC 5322): "Wed, 01 Jul 2026 14:05:09 +0200" — the wall
// time at the timestamp's offset, whole seconds.
std::string format_mail_time(const Timestamp& t);

// A time as log lines show it with its zone: "2026-07-01 14:05:09.5 +0200
// CEST" — wall time in `zone`, fraction without trailing zeros, the numeric
// offset and the zone's abbreviation.
std::string format_zoned_time(SysNanos instant, const date::time_zone* zone);

// Process-log prefix "2026/07/01 11:09:26" in local time.
std::string format_log_time(SysNanos instant);

// Rotation stamp of a log backup: "2026-07-01T09-09-26.000" in UTC.
std::string format_backup_time(SysNanos instant);

}  // namespace kestrova::common
