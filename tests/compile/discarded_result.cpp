// Must not compile with -Werror: a call whose Result or Status nobody reads
// is refused by the compiler. tests/CMakeLists.txt expects both refusals.

#include "common/error.h"

namespace kestrova {

Result<int> read_count();
Status write_row();

void drops_both() {
  read_count();
  write_row();
}

}  // namespace kestrova
