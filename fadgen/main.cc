#include "fadgen/driver.h"

int main(int argc, char* argv[])
{
    return chsim::fadgen_main(argc, argv);
}
