#pragma once
// Product names that are never created: one RE2 expression per line of
// `excludeNamePatterns`, compiled once per run. RE2 matches in linear time,
// so a hostile name or pattern cannot stall a run.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "common/process_log.h"

namespace kestrova::shops::idosell {

class ExclusionPatterns {
 public:
  // Lines are split at line feeds and trimmed; empty lines are dropped. A
  // line RE2 refuses is logged as "IdoSellAdapter: Invalid regex pattern
  // '<line>': <reason>" and left out.
  static ExclusionPatterns compile(std::string_view text, common::ProcessLog& log);

  // True when any pattern matches somewhere in the name.
  bool excludes(std::string_view name) const;

  std::size_t size() const { return patterns_.size(); }

 private:
  std::vector<std::unique_ptr<const re2::RE2>> patterns_;
};

}  // namespace kestrova::shops::idosell
