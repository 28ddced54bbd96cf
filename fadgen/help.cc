// The usage text and the six help pages.
#include "fadgen/driver.h"

#include <cstdio>

#include "common/keyio.h"
#include "common/title.h"
#include "fading/iqfile.h"
#include "platform/console.h"

namespace chsim {

// The limits and defaults in this text are arguments taken from the constants in driver.h and
// iqfile.h, so changing a constant updates the usage too. The option letters, the example command
// lines and the build time are literal text and must be edited by hand.
void show_usage()
{
    // The arguments must stay in the order of the conversions, with integers for %d and doubles
    // for %.6f and %.1f. The playing time is worked out from the defaults: 64 * 1024 = 65536
    // points, divided by 1e6/420 = 2380.952381 Hz, prints as 27.5 seconds. The product is an int,
    // and dividing by the double rate keeps the fraction.
    std::printf(
        "\n"
        "Usage: FADGEN [-n] DoppHz1 [ DoppHz2 [ DoppHz3 ... ]]\n"
        "  -or- FADGEN [-n] -r RF_FreqHz KmhDop1 [ KmhDop2 [ KmhDop3 ... ]]\n"
        "  -or- FADGEN [-n] -d\n"
        "  -or- FADGEN [-n] -f filename\n"
        "  These are only a few examples.  FADGEN has many options and all options can\n"
        "  be used in combination (where they makes sense).  Use FADGEN -h for a list.\n"
        "\n"
        "This program builds Rayleigh data files for use in the 40860C or the\n"
        "40860D Simulation test.  The doppler values can be specified in Hz (maximum\n"
        "of %d per command line).  Or the doppler values can be specified in KMH\n"
        "with the -r option (the RF frequency must also be specified (in Hz)\n"
        "immediately after the -r).\n"
        "Each set takes about 35-40 minutes to build on a 33MHz/486 with a hard disk.\n"
        "%d paths of Rayleigh data are always built.  %d K data points are built\n"
        "per path by default ( use -k option to change points ).  Therefore, the file\n"
        "will play for %d*1024/%.6f = %.1f seconds before repeating.\n"
        "Use FADGEN -h for more details.\n",
        max_doppler_values, iq_max_paths, default_k_points, default_k_points, default_output_rate,
        default_k_points * 1024 / default_output_rate);
}

namespace {

// Split into several printf calls because the list of default Doppler values has no fixed length
// in the text: the loop prints whatever default_doppler_list holds. The sample limits -2047 and
// 2047 and the line length 180 are plain numbers in the argument list, so a change to those limits
// elsewhere has to be repeated here.
void help_page_1()
{
    std::printf(
        "\n"
        "OPTIONS AVAILABLE WITH FADGEN:\n"
        "\n"
        "  -r (USE KMH) The number after -r is the RF frequency in Hz.\n"
        "     The parameters after the RF frequency are Doppler values in KMH.\n"
        "  -d (DEFAULT) Only the default Doppler values will be built.\n");
    // Leaves the line open so that the loop can append each value after a space, from 216.8 to
    // 0.0, and the newline follows the last one. One decimal is enough for the present list; a
    // value such as 41.75 would be shown rounded.
    std::printf("     Defaults are (in Hz):");
    for (double hz : default_doppler_list) std::printf(" %.1f", hz);
    std::printf("\n");
    std::printf(
        "  -f (FILE READ) The file after the -f should contain ASCII I and Q data.\n"
        "     The ASCII I and Q data are read from the file and output to the .IQ\n"
        "     file.  If the ASCII file has a .IQ file header, the header's values\n"
        "     will override any command line parameters.  To see a .IQ file\n"
        "     header, look at any .IQ file using the \"more < FileName\"\n"
        "     command.  I and Q values must be between %d and %d\n"
        "     inclusive.  Blank lines and lines starting with # are\n"
        "     ignored.  If there are less than %d paths of data on a line,\n"
        "     the data will be expanded to %d paths by replicating or\n"
        "     zero filling depending on the number of paths on the line.\n"
        "     Line length must be less than %d characters.\n"
        "  -k (K POINTS) The number after -k defines how many 1024-points per path.\n"
        "     Default is %d.  -k numbers can only be 1, 2, 4, 8, 16, 32, or 64.\n",
        -2047, 2047, iq_max_paths, iq_max_paths, 180, default_k_points);
}

// The base names, titles, title length, output rate and path count are filled in from the
// constants. The path count is passed twice, once for the -p default and once for the supported
// file format.
void help_page_2()
{
    std::printf(
        "\n"
        "MORE OPTIONS AVAILABLE WITH FADGEN:\n"
        "\n"
        "  -b (BASENAME) Sets the name used to generate file names.  Default is %s.\n"
        "  -c (CLASSICAL) Builds the classical Doppler spectrum of conformance tests.\n"
        "     Default base name is then %s, title \"%s\".\n"
        "  -n (NO EXECUTION) Indicates what would happen, but doesn't do the build.\n"
        "  -t (TITLE) Sets the title. Default is \"%s\".\n"
        "     Quotes must surround the title if there are any spaces in the title.\n"
        "     Maximum title length is %d characters.\n"
        "  -u (UNCONDITIONAL BUILD) Without the -u option, an existing file will\n"
        "     not be re-built ( this is the default safety feature ).\n"
        "     However, if -u is used the file(s) will be re-built.\n"
        "     WARNING: the old .IQ file(s) will be lost and cannot be recovered.\n"
        "  -h (HELP) Display examples and information on how to use this program.\n"
        "  -o (OUTPUT RATE) The number after -o is the Rayleigh data sample output\n"
        "     rate.  Default is %.6f Hz.  User should not use the -o option.\n"
        "  -p (PATHS) The number after -p is how many paths to build.  Default is %d.\n"
        "     User should never use the -p option, the simulation test only\n"
        "     supports using %d-path .IQ files.\n",
        default_base_name, classical_base_name, classical_title, default_title, max_title_length,
        default_output_rate, iq_max_paths, iq_max_paths);
}

// Fixed text, so the results shown must be kept in step with the build by hand. The KMH figures
// fit RF * (KMH / 3.6) / 2.998e8: 900e6 * 13.8889 / 2.998e8 = 41.694462 Hz. File names carry the
// frequency in tenths of a hertz, rounded: 416.94 gives RAY417.IQ, and -83.4 keeps its sign as
// RAY-834.IQ.
void help_page_3()
{
    std::printf(
        "\n"
        "EXAMPLE COMMAND LINES:\n"
        "\n"
        "fadgen 45.4 33.0 99.9\n"
        "  Builds Rayleigh data files for 45.4 Hz, 33.0 Hz and 99.9 Hz.  Builds\n"
        "  files named RAY454.IQ, RAY330.IQ and RAY999.IQ in the current directory.\n"
        "\n"
        "fadgen -r 900E6 50 100\n"
        "  Builds Rayleigh data files for 50 KMH and 100 KMH at the RF frequency of\n"
        "  900 MHz.  Builds files named RAY417.IQ and RAY834.IQ\n"
        "  ( 41.694462 Hz, and 83.388924 Hz ) in the current directory.\n"
        "\n"
        "fadgen -- -83.4 67\n"
        "  Builds Rayleigh data files for -83.4 Hz and 67 Hz.\n"
        "  Builds files named RAY-834.IQ and RAY670.IQ in the current directory.\n"
        "  The '--' prevents the -83.4 from being interpreted as a command line option.\n");
}

// In these examples -b is a plain prefix to the number and .IQ, so it may hold a directory:
// C:\RFBENCH\RAY with 55 Hz gives C:\RFBENCH\RAY550.IQ. Every backslash is doubled in the source
// to print once.
void help_page_4()
{
    std::printf(
        "\n"
        "EXAMPLE COMMAND LINES:\n"
        "\n"
        "fadgen -b TEST -r 100.5E6 16\n"
        "  Builds Rayleigh data files for 16 KMH at the RF frequency of 100.5 MHz.\n"
        "  Builds a file TEST15.IQ ( 1.489882 Hz ) in the current directory.\n"
        "  The -b replaces the default file base name RAY with TEST.\n"
        "\n"
        "fadgen -b C:\\RFBENCH\\RAY 55\n"
        "  Builds a Rayleigh data file for 55 Hz named C:\\RFBENCH\\RAY550.IQ.\n"
        "  The -b replaces the default file base name RAY with C:\\RFBENCH\\RAY.\n"
        "  The .IQ file is built in directory C:\\RFBENCH\\ but the temporary\n"
        "  files are always built in the the current directory.  For example,\n"
        "  this can be used for faster building by changing directory to a RAM disk\n"
        "  and then running \"C:\\RFBENCH\\FADGEN -B C:\\RFBENCH\\RAY -D\".\n"
        "\n"
        "fadgen -k 16 2.14\n"
        "  Builds a Rayleigh data file for 2.14 Hz.  Builds a file named RAY21.IQ\n"
        "  in the current directory.  16 * 1024 data points are built per path.\n");
}

// Shows the two cases of -f: without a header the frequency has to come from the command line, and
// with one it comes from the file. The error message is quoted literally, so it must follow any
// rewording of the real one.
void help_page_5()
{
    std::printf(
        "\n"
        "EXAMPLE COMMAND LINES:\n"
        "\n"
        "fadgen -f sampleiq.txt 23.23\n"
        "  Builds a Rayleigh data file for 23.23 Hz from the ASCII file sampleiq.txt.\n"
        "  Builds a file named RAY232.IQ in the current directory.\n"
        "  The example file sampleiq.txt included with the software has no .IQ file\n"
        "  header, therefore, the doppler frequency must be specified.\n"
        "  The .IQ file header will be added automatically to RAY232.IQ.  To see a .IQ\n"
        "  file header, look at any .IQ file using the \"more < FileName\" command.\n"
        "\n"
        "fadgen -f iqdata.new\n"
        "  Builds a Rayleigh data file from the ASCII file iqdata.new.\n"
        "  This command can only work if iqdata.new has a .IQ file header.  If it\n"
        "  does not, a \"No frequency values were specified.\" error will occur\n"
        "  because FADGEN won't know which doppler frequency to build.  To see a .IQ\n"
        "  file header, look at any .IQ file using the \"more < FileName\" command.\n");
}

// The last page, after which show_help returns without another prompt.
void help_page_6()
{
    std::printf(
        "\n"
        "EXAMPLE COMMAND LINES:\n"
        "\n"
        "fadgen -k 32 -t \"Latest Auto Test\" 45.04\n"
        "  Builds a Rayleigh data file for 45.04 Hz.  Builds a file named RAY450.IQ\n"
        "  in the current directory.  Puts a title in the .IQ\n"
        "  file of \"Latest Auto Test\".  32 * 1024 data points are built per path.\n");
}

}  // namespace

// Runs the pages through a table, so their order on screen is the order of the array, and a new
// page needs only a function without parameters and an entry there.
void show_help()
{
    void (*const pages[])() = {help_page_1, help_page_2, help_page_3,
                               help_page_4, help_page_5, help_page_6};
    // The screen is cleared once, before the banner, which would otherwise be wiped. The pages
    // don't clear it; each starts with a blank line and follows the previous text.
    clear_screen();
    print_banner(stdout, program_subtitle);
    bool first = true;
    for (auto page : pages) {
        // The first page skips the key wait because && stops at a false first, so six pages make
        // at most five prompts. A nonzero result leaves at once, with the remaining pages
        // unprinted.
        if (!first && wait_page_key() != 0) return;
        first = false;
        page();
    }
}

}  // namespace chsim
