/*
 * Calls use_one_heap before fadgen_main, whose result becomes the exit status.
 */
#include "fadgen/driver.h"
#include "platform/memory.h"

int main(int argc, char* argv[])
{
    chsim::use_one_heap();
    return chsim::fadgen_main(argc, argv);
}
