#pragma once
// Credentials inside stored settings objects. The top-level members "token",
// "password", "apiKey" and "feedUrl" of a wholesaler's, platform's or
// integration's config are kept as "enc:v1:" + base64(sealed bytes);
// everything else in the document is stored as given. The record operations apply these on every
// write and read, so callers see plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/process_log.h"
#include "common/sealer.h"

namespace kestrova::catalogue {

inline constexpr std::string_view kSealedPrefix = "enc:v1:";

// One secret as it is stored: kSealedPrefix + base64(sealed bytes). Empty
// text and text already sealed come back as they are; so does everything
// without a sealer.
Result<std::string> seal_secret(std::string_view plain, common::Sealer* sealer);

// The stored text opened again. Text without kSealedPrefix (a value saved
// before sealing) comes back as it is.
Result<std::string> unseal_secret(std::string_view stored, common::Sealer* sealer);

// The config with every non-empty text credential member sealed; members
// already sealed stay as they are. Text that is not a JSON object, and a
// config without plain credentials, is returned unchanged. With no sealer
// the config is returned unchanged.
Result<std::optional<std::string>> seal_credentials(const std::optional<std::string>& config,
                                                    common::Sealer* sealer);

// The config with every sealed credential member opened. A plain member (an
// older row) reads as it is. A member that cannot be opened reads as "" and
// the process log gets a warning naming the table, row and member, never the
// value.
std::optional<std::string> unseal_credentials(const std::optional<std::string>& config,
                                              common::Sealer* sealer, common::ProcessLog& log,
                                              std::string_view table, std::int32_t row_id);

}  // namespace kestrova::catalogue
