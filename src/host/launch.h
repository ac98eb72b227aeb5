#pragma once

namespace kestrova::host {

// Runs the program as the command line asks. Returns the exit status of
// --help, --version and the service control actions; a run of the server
// ends the process itself.
int launch(int argc, char** argv);

}  // namespace kestrova::host
