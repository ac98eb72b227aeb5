#pragma once
// The dry run of an integration: POST /integrations/{id}/preview answers
// what a run would do (counts, the write requests it would send, the first
// planned changes) without sending a write to the shop or changing a
// mapping, the integration's status or its log.

#include "api/handlers/run_routes.h"
#include "common/json_writer.h"
#include "engine/executor.h"

namespace kestrova::api::handlers {

// POST /integrations/{id}/preview.
void register_integration_preview_routes(Router& api, const RunRouteDeps& deps);

// The answer's body: an object with its members in ascending key order.
void write_preview(common::JsonWriter& out, const engine::SyncPreview& preview);

}  // namespace kestrova::api::handlers
