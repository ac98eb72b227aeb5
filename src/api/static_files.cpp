#include "api/static_files.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "api/text_response.h"

namespace kestrova::api {

namespace {

// Where the console's files come from; error texts name files by it.
constexpr std::string_view kRootName = "web/dist";
constexpr std::string_view kIndex = "index.html";

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

constexpr ContentType kContentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "application/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
};

std::string_view content_type_for(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot));
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return std::tolower(c); });
  for (const auto& known : kContentTypes) {
    if (known.extension == extension) return known.type;
  }
  return "application/octet-stream";
}

// Resolves "." and ".." segments and doubled "/"; nullopt when the name
// climbs out of the root.
std::optional<std::string> clean_relative(std::string_view name) {
  std::vector<std::string_view> kept;
  while (!name.empty()) {
    std::size_t slash = name.find('/');
    std::string_view segment = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  std::string cleaned;
  for (std::string_view segment : kept) {
    if (!cleaned.empty()) cleaned += '/';
    cleaned += segment;
  }
  return cleaned;
}

// The file name a request path asks for, before the index.html fallback.
std::string requested_name(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string_view last =
      path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (path.empty() || last.find('.') == std::string_view::npos) return std::string(kIndex);
  return std::string(path);
}

}  // namespace

EmbeddedFiles::EmbeddedFiles(std::span<const EmbeddedFile> files)
    : files_(files.begin(), files.end()) {
  std::ranges::sort(files_, {}, &EmbeddedFile::path);
}

Result<std::string_view> EmbeddedFiles::read(std::string_view path) const {
  auto found = std::ranges::lower_bound(files_, path, {}, &EmbeddedFile::path);
  if (found == files_.end() || found->path != path) {
    return fail(
        "open " + std::string(kRootName) + "/" + std::string(path) + ": file does not exist",
        ErrorKind::kNotFound);
  }
  return found->bytes;
}

Handler static_file_handler(EmbeddedFiles files) {
  return [files = std::move(files)](Request& request, Response& response) {
    const std::string name = requested_name(request.path);
    auto cleaned = clean_relative(name);
    auto content = cleaned ? files.read(*cleaned)
                           : fail("open " + name + ": invalid path", ErrorKind::kNotFound);
    if (!content) content = files.read(kIndex);
    if (!content) {
      write_plain_text(response, 500, "Failed to load static file: " + content.error().message());
      return;
    }
    response.status = 200;
    response.headers.set("Content-Type", content_type_for(name));
    response.body = std::string(*content);
  };
}

}  // namespace kestrova::api
