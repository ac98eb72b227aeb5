#pragma once
// For tests: a catalogue with all its tables in a fresh temporary folder,
// and a process log that keeps its lines.

#include <memory>
#include <stdexcept>

#include "catalogue/db.h"
#include "catalogue/schema.h"
#include "support/temp_dir.h"

namespace kestrova::catalogue::testing {

struct TempCatalogue {
  explicit TempCatalogue(common::Sealer* sealer = nullptr) {
    auto opened = Db::open((dir / "k.db").string(), log, sealer);
    if (!opened) throw std::runtime_error(opened.error().message());
    db = std::move(*opened);
    if (auto schema = ensure_schema(*db); !schema)
      throw std::runtime_error(schema.error().message());
  }

  kestrova::testing::TempDir dir;
  std::shared_ptr<common::MemorySink> sink = std::make_shared<common::MemorySink>();
  common::ProcessLog log{{sink}};
  std::unique_ptr<Db> db;
};

}  // namespace kestrova::catalogue::testing
