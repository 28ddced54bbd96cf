/*
 * Passes the command line to chaninfo_main and returns its exit status.
 */
#include "chaninfo/driver.h"

int main(int argc, char** argv) { return chsim::chaninfo_main(argc, argv); }
