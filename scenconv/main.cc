// SCENCONV: converts an ASCII scenario file into a Dynamic data file (.DAT).
#include "scenconv/driver.h"

int main(int argc, char* argv[]) { return chsim::run_scenconv(argc, argv); }
