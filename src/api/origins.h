#pragma once
// Which browser origins may use the server. A page from anywhere else could
// otherwise drive the API with the owner's browser (read settings, change a
// shop's address, start runs), since the server answers every local caller.

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::api {

class OriginPolicy {
 public:
  // `allowed` lists the origins besides the server's own, separated by
  // commas ("https://console.example, http://localhost:5173"); spaces around
  // an entry, letter case and one trailing "/" do not matter.
  explicit OriginPolicy(std::string_view allowed = {});

  // Whether a request carrying this Origin header may be served: the
  // server's own origin (its authority is the request's Host header) or a
  // listed one.
  bool allows(std::string_view origin, std::string_view host) const;

 private:
  std::vector<std::string> allowed_;  // normalised
};

}  // namespace kestrova::api
