/*
 * Passes the command line to run_scengen and returns its result as exit status.
 */
#include "scengen/driver.h"

int main(int argc, char** argv) { return chsim::run_scengen(argc, argv); }
