// The instrument configuration: SYSTEM.CFG, the hardware configuration file
// of each box, their built-in defaults, and the mapping of path numbers to
// boxes and channels.
//
// Numbering: boxes, paths and channels are 0-based everywhere in the
// programs (1-based only in files and messages).  Paths are numbered
// system-wide across the boxes in box order (box 1's paths first), and so
// are channels; a box's NPATHS paths are split into NCHANS channels of
// paths_per_chan consecutive paths.
//
// Typical use (SCENCONV):
//   chsim::read_system_config(chsim::config_quiet);   // result ignored
//   int box = chsim::box_of_path(path);
//   double top = chsim::system_config.hw_configs[box].rfreq_max;
#pragma once

#include <cstddef>
#include <cstdint>

namespace chsim {

constexpr int max_boxes = 2;
constexpr int max_system_chans = 4;  // CHAN_GROUPING entries
constexpr int max_chan_groupings = 4;

// Flags of the readers.
constexpr std::uint16_t config_quiet = 1;     // no message; no retry of an open
constexpr std::uint16_t config_no_retry = 2;  // messages, but no retry question

// Field sizes, terminating NUL included.
constexpr std::size_t hwconfig_name_size = 15;  // 14 characters
constexpr std::size_t drive_text_size = 60;     // 59 characters
constexpr std::size_t model_text_size = 41;     // 40 characters

// The limits of one box, named by their hardware configuration file keywords.
struct hw_config {
    float rev;                    // REV: (line 2)
    std::int16_t hwconfig_id;     // HWCONFIG_ID:, default 1
    char model[model_text_size];  // MODEL:, default empty
    std::int16_t nchans;          // NCHANS: channels in the box, 1..2, default 1
    std::int16_t npaths;          // NPATHS: paths in the box, default 6
    std::int16_t paths_per_chan;  // npaths / nchans once a file is read, default 6
    std::int32_t fifo_max;        // FIFO_MAX: largest FIFO depth, default 4080
    double doppler_max;           // DOPPLER_MAX: Hz, default 425
    std::int16_t personality;     // PERSONALITY: 0 = MOBILE, 1 = VIDEO (default)
    double dclock_min;            // DCLOCK_MIN: Hz, default 20e6
    double dclock_nom;            // DCLOCK_NOM: Hz, default 22e6
    double dclock_max;            // DCLOCK_MAX: Hz, default 28e6
    double rfreq_max;             // RFREQ_MAX: Hz, default 2.7e9
    double rfreq_min;             // RFREQ_MIN: Hz, default 40e6
    double ifreq_max;             // IFREQ_MAX: Hz, largest |RF - LO|, default 9e6
    double ifreq_min;             // IFREQ_MIN: Hz, smallest |RF - LO|, default 3e6
    float atten_max;              // ATTEN_MAX: dB, default 50
    float atten_min;              // ATTEN_MIN: dB, default 0
    float hwupdate_max;           // HWUPDATE_MAX: frames/s, default 455
    float hwupdate_min;           // HWUPDATE_MIN: frames/s, default 400
    float phase_max;              // PHASE_MAX: degrees, default 360
    float phase_min;              // PHASE_MIN: degrees, default -360
    std::int16_t dopclk_div;      // DOPCLK_DIV: Doppler clock divider, default 596
};

// The whole installation.
struct sys_config {
    float rev;                                     // REV: (line 2), default 0
    std::int16_t nboxes;                           // NBOXES: 1..2, default 1
    std::int16_t total_paths;                      // sum of NPATHS of the boxes read, default 6
    std::int16_t total_chans;                      // sum of NCHANS of the boxes read, default 1
    std::int16_t ngroups;                          // channel groups, default 1
    char hwconfig[max_boxes][hwconfig_name_size];  // HWCONFIG: file name per box
    std::int16_t lptport[max_boxes];               // LPTPORT: default 1 and 2
    char harddrive[drive_text_size];               // HARDDRIVE: default "C:\RFBENCH"
    char fastdrive[drive_text_size];               // FASTDRIVE: default "D:\"
    std::int16_t hw_detect;                        // HW_DETECT: 1 = TRUE (default), 0 = FALSE
    hw_config hw_configs[max_boxes];               // index = box - 1 (0-based box)
    std::int16_t qvib_addr;                        // QVIB_ADDR: 0..30, default 14
    std::int16_t qvib_sel_code;                    // QVIB_SEL_CODE: 0..31, default 7
    std::int16_t chan_grouping[max_system_chans];  // group of system-wide channel 0..3
};

// The one program-wide configuration.
extern sys_config system_config;

// Every field of a hw_config at its default.
void init_hw_config(hw_config& hw);

// Every field at its default, both hw_configs included (one box of 6 paths
// in one channel).  Without an argument: system_config.
void init_system_config(sys_config& cfg);
void init_system_config();

// The results of the readers below (the numbers are what the programs
// have always printed and returned).
constexpr int config_read = 0;           // every file read
constexpr int config_not_opened = 1;     // SYSTEM.CFG cannot be opened
constexpr int config_syntax_error = 2;   // in SYSTEM.CFG
constexpr int config_out_of_range = 3;   // a value of SYSTEM.CFG
constexpr int config_hw_not_opened = 4;  // a hardware file cannot be opened
constexpr int config_hw_error = 5;       // in a hardware file
constexpr int config_hw_not_named = 6;   // no hardware file named for a box
constexpr int config_escape = -1;        // ESC at the retry question

// Reads SYSTEM.CFG from the current directory and then the hardware file of
// every box.  Results: 0 all read; 1 SYSTEM.CFG cannot be opened (no retry
// made); 2 syntax error in it; 3 value out of range in it; -1 ESC at the
// retry question.  On 1, 2, 3 and that -1 the record holds the defaults.
// Otherwise the result of read_all_hw_configs (4, 5, 6 or -1), SYSTEM.CFG
// values kept.  Messages on standard output unless config_quiet.
int read_system_config(sys_config& cfg, std::uint16_t flags);
int read_system_config(std::uint16_t flags);

// The same with SYSTEM.CFG, and every hardware file it names by a relative
// name, taken in `directory` (the current directory when it is empty).  The
// messages name the files as SYSTEM.CFG names them.
int read_system_config_in(sys_config& cfg, const char* directory, std::uint16_t flags);

// Copies the text after the first '"' of `text`, up to the next '"' or the
// end, into `dest` (cut to dest_size - 1 characters, always terminated).
// 0 done; 1 no opening quote (dest untouched); 2 no closing quote (dest holds
// the partial text).
int extract_quoted(char* dest, const char* text, std::size_t dest_size);

// Reads one hardware configuration file into `hw`.  0 read; 4 cannot be
// opened and no retry (hw unchanged); 5 error in the file (hw back at its
// defaults); -1 ESC at the retry question (hw unchanged).
int read_hw_config(const char* file_name, hw_config& hw, std::uint16_t flags);

// Reads the hardware file of boxes 1..NBOXES and sets total_paths and
// total_chans to the sums over the boxes read.  0; 6 no file named for a
// box; or the first non-zero result of read_hw_config (that box's name is
// emptied and its record at defaults).
int read_all_hw_configs(sys_config& cfg, std::uint16_t flags);

// The update rates every configured box can take: the highest HWUPDATE_MIN
// and the lowest HWUPDATE_MAX of boxes 1..NBOXES (DBL_MIN and DBL_MAX when
// there is no box).
void update_rate_limits(const sys_config& cfg, double& min, double& max);

// Path mapping on system_config (or on `cfg`); all numbers 0-based.
// path -> box; a path beyond the last box gives NBOXES - 1.
int box_of_path(const sys_config& cfg, int path);
int box_of_path(int path);
// path -> system-wide channel; a path beyond the last channel gives
// total_chans - 1.
int channel_of_path(const sys_config& cfg, int path);
int channel_of_path(int path);
// box -> its first path; a box not below NBOXES gives total_paths - 1.
int first_path_of_box(const sys_config& cfg, int box);
int first_path_of_box(int box);
// system-wide channel -> its first path; a channel beyond the last gives
// total_paths - 1.
int first_path_of_channel(const sys_config& cfg, int channel);
int first_path_of_channel(int channel);

}  // namespace chsim
