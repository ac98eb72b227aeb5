#pragma once
// The .env file: one KEY=VALUE a line. Blank lines and lines starting with #
// are skipped; a line may start with "export ". Values are 'single-quoted'
// (taken literally), "double-quoted" (\n, \", \\ are unescaped) or bare
// (an inline " #" comment is cut and surrounding spaces trimmed). A later
// line for the same key wins.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kestrova::config {

using DotenvValues = std::map<std::string, std::string, std::less<>>;

// Fails on the first malformed line (no '=', a key that is not letters,
// digits, '_' or '.', an unterminated quote, text after a closing quote).
Result<DotenvValues> parse_dotenv(std::string_view text);

// Fails when the file cannot be read or does not parse.
Result<DotenvValues> read_dotenv_file(const std::filesystem::path& path);

}  // namespace kestrova::config
