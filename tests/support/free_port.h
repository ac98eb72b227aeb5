#pragma once

namespace kestrova::testing {

// A loopback port that was free a moment ago.
int free_port();

}  // namespace kestrova::testing
