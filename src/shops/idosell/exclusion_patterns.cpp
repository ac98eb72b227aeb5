/*
 * Turns the setting's text into compiled RE2 expressions and tests product names against them; a
 * line that does not compile is logged and skipped, so the others still apply.
 */
#include "shops/idosell/exclusion_patterns.h"

#include "common/white_space.h"

namespace kestrova::shops::idosell {

ExclusionPatterns ExclusionPatterns::compile(std::string_view text, common::ProcessLog& log) {
  ExclusionPatterns out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = common::trim_white_space(text.substr(0, end));
    // Without the npos case, end + 1 would wrap to 0 and the last line would be read forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    re2::RE2::Options options;
    options.set_log_errors(false);  // the reason goes to our own log line
    // Held by pointer because an RE2 object can be neither copied nor moved.
    auto pattern =
        std::make_unique<const re2::RE2>(re2::StringPiece(line.data(), line.size()), options);
    if (!pattern->ok()) {
      log.writef("IdoSellAdapter: Invalid regex pattern '{}': {}", line, pattern->error());
      continue;
    }
    out.patterns_.push_back(std::move(pattern));
  }
  return out;
}

bool ExclusionPatterns::excludes(std::string_view name) const {
  const re2::StringPiece text(name.data(), name.size());
  for (const auto& pattern : patterns_) {
    if (re2::RE2::PartialMatch(text, *pattern)) return true;
  }
  return false;
}

}  // namespace kestrova::shops::idosell
