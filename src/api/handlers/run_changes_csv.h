#pragma once
// A run's changes as a CSV download in the reader's language: Polish (the
// default, with a decimal comma) or English (decimal point). Rows follow
// the run's order; absent values are empty fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/http_types.h"
#include "catalogue/db.h"
#include "catalogue/run_list.h"
#include "catalogue/run_records.h"

namespace kestrova::api::handlers {

enum class ReportLanguage { kPolish, kEnglish };

// "pl" or "en".
std::optional<ReportLanguage> parse_report_language(std::string_view text);

// The byte-order mark and the header row.
void write_changes_csv_start(std::string& out, ReportLanguage language);
void write_changes_csv_row(std::string& out, const catalogue::RunChange& change,
                           ReportLanguage language);

// The whole file as a streamed body: the start, then the run's changes that
// match, read a batch per piece, each batch in its own short hold of the
// catalogue. `db` must outlive the stream.
BodyStream run_changes_csv(catalogue::Db& db, std::int64_t run_id, catalogue::ChangeFilter filter,
                           ReportLanguage language);

}  // namespace kestrova::api::handlers
