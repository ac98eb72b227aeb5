#include "host/launch.h"

namespace kestrova::host {

int launch(int, char**) { return 0; }

}  // namespace kestrova::host
