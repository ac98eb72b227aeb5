#include "api/routes.h"

#include "api/json_response.h"
#include "api/middleware.h"
#include "api/handlers/config_routes.h"
#include "api/static_files.h"

namespace kestrova::api {

std::shared_ptr<Router> build_router(const RouterDeps& deps) {
  auto root = std::make_shared<Router>();
  // Steps must come before the first route; the router refuses them later.
  (void)install_request_steps(*root, deps.log);
  root->handle("GET", "/health", health_probe);

  Router rest;
  rest.handle("GET", "/health", health_probe);
  handlers::register_config_routes(rest, deps.db);
  root->mount("/api", std::move(rest));

  root->set_catch_all(static_file_handler(EmbeddedFiles(console_files())));
  return root;
}

}  // namespace kestrova::api
