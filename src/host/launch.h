#pragma once

namespace kestrova::host {

// Runs the program as the command line asks and returns the exit status.
int launch(int argc, char** argv);

}  // namespace kestrova::host
