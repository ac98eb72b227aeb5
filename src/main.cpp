/*
 * Hands the command line to launch and exits with its result.
 */
#include "host/launch.h"

int main(int argc, char** argv) { return kestrova::host::launch(argc, argv); }
