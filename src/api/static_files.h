#pragma once
// The web console's files compiled into the program (web/dist at build
// time) and the handler that serves them for every path outside the API.

#include <span>
#include <string_view>
#include <vector>

#include "api/http_types.h"
#include "common/error.h"

namespace kestrova::api {

struct EmbeddedFile {
  std::string_view path;  // relative to the tree's root: "index.html", "assets/app.js"
  std::string_view bytes;
};

// The files of web/dist as they were at build time (generated source).
std::span<const EmbeddedFile> console_files();

// A read-only file tree over embedded files; the bytes must outlive it.
class EmbeddedFiles {
 public:
  explicit EmbeddedFiles(std::span<const EmbeddedFile> files);

  // The content of the file at `path` ("assets/app.js": no leading "/", no
  // "." or ".." segments); kNotFound for anything else, folders included.
  Result<std::string_view> read(std::string_view path) const;

 private:
  std::vector<EmbeddedFile> files_;  // sorted by path
};

// Serves the console: a file of the tree by its URL path; paths whose last
// segment has no "." (the console's own routes) and files that are not in
// the tree get index.html. The content type follows the requested name.
// Only when index.html itself is missing: 500 "Failed to load static file: ...".
Handler static_file_handler(EmbeddedFiles files);

}  // namespace kestrova::api
