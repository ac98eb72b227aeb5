#pragma once
// Completing products after creation: one PUT products/products with EAN,
// dimensions, weight and manufacturer, and one PUT products/images with
// the picture addresses. Each sends the whole list in one request; a
// refused request, or an accepted one that refuses an item, fails the
// whole list.

#include <span>

#include "common/error.h"
#include "common/process_log.h"
#include "engine/contracts.h"
#include "shops/idosell/admin_api.h"

namespace kestrova::shops::idosell {

Status update_attributes(const AdminApi& api,
                         std::span<const engine::UpdateAttributesProduct> products,
                         common::ProcessLog& log);

Status update_images(const AdminApi& api, std::span<const engine::UpdateAttributesProduct> products,
                     common::ProcessLog& log);

}  // namespace kestrova::shops::idosell
