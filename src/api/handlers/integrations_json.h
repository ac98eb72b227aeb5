#pragma once
// The response records of integrations.

#include "catalogue/records.h"
#include "common/json_writer.h"

namespace kestrova::api::handlers {

// The thirteen members of an integration, credentials in its config masked.
void write_integration(common::JsonWriter& out, const catalogue::Integration& row);

// The same followed by the related platform, wholesaler and price tier that
// are loaded; a missing one is left out, not written as null.
void write_integration_with_relations(common::JsonWriter& out, const catalogue::Integration& row);

}  // namespace kestrova::api::handlers
