#pragma once
// The shop's manufacturer ids by name, for one run. A product takes its
// manufacturer as `id_manufacturer` (the name field is read-only): the name
// is looked up once, and created on the shop when it has none of that name.

#include <cstdint>
#include <map>
#include <string>

#include "common/process_log.h"
#include "shops/prestashop/webservice.h"

namespace kestrova::shops::prestashop {

class ManufacturerDirectory {
 public:
  ManufacturerDirectory(const Webservice& shop, common::ProcessLog& log) : shop_(shop), log_(log) {}

  // The id for the name, or 0 when the shop neither has nor takes it (the
  // reason is logged once). Each name costs at most one lookup and one
  // creation per run.
  std::int64_t id_for(const std::string& name);

  // Whether the shop has a manufacturer of that name, by the lookup alone:
  // for a plan, which must not create one.
  Result<bool> has(const std::string& name);

 private:
  Result<std::int64_t> look_up_or_create(const std::string& name);
  // The first id above 0 of that name; 0 when the shop has none.
  Result<std::int64_t> look_up(const std::string& name);

  const Webservice& shop_;
  common::ProcessLog& log_;
  std::map<std::string, std::int64_t> known_;  // name -> id, 0 for a name that failed
};

}  // namespace kestrova::shops::prestashop
