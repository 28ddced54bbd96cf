// check_header_limits: the .DAT header against the hardware of every box.
#include <cmath>

#include "common/config.h"
#include "dynamic/sigfile.h"

namespace chsim {

namespace {

// The frequency tests of one channel against the limits of its box.
const char* check_channel(const hw_config& hw, double rf, double lo)
{
    // The comparisons are strict, so a value equal to a limit passes. The order of the tests
    // decides which message is given when several would fail.
    if (rf > hw.rfreq_max) return "The .DAT file RF Frequency value is too high";
    if (rf < hw.rfreq_min) return "The .DAT file RF Frequency value is too low";
    // LO may lie outside the RF range by up to ifreq_max. With an RF maximum of 1000 MHz and an
    // ifreq_max of 100 MHz, an LO of 1100 MHz still passes this test.
    if (lo > hw.rfreq_max + hw.ifreq_max) return "The .DAT file LO Frequency is too high";
    if (lo < hw.rfreq_min - hw.ifreq_max) return "The .DAT file LO Frequency value is too low";
    // From here on LO is compared with this channel's own RF, not with the range of the box.
    if (lo > rf + hw.ifreq_max)
        return "The .DAT file LO Frequency is too far above the RF frequency";
    if (lo < rf - hw.ifreq_max)
        return "The .DAT file LO Frequency value is too far below the RF frequency";
    // The gap counts in either direction. The default 900 and 894 MHz are 6 MHz apart, so they
    // pass when ifreq_min is at most 6 MHz.
    if (std::fabs(rf - lo) < hw.ifreq_min)
        return "The .DAT file RF and LO Frequencies are too close";
    return nullptr;
}

// first_chan is the system-wide index of the box's first channel, because the frequency arrays run
// across all boxes.
const char* check_box(const dynamic_header& header, int b, int first_chan)
{
    const hw_config& hw = system_config.hw_configs[b];
    double nom = header.delay_clock_nom[b];
    double max = header.delay_clock_max[b];
    if (header.fifo_depth[b] > hw.fifo_max) return "The .DAT file FIFO depth value is too large";
    if (nom > hw.dclock_max) return "The .DAT file nominal delay clock value is too high";
    if (nom < hw.dclock_min) return "The .DAT file nominal delay clock value is too low";
    if (max > hw.dclock_max) return "The .DAT file maximum delay clock value is too high";
    if (max < hw.dclock_min) return "The .DAT file maximum delay clock value is too low";
    // Every channel the box holds is tested against the box's own limits.
    for (int c = first_chan; c < first_chan + hw.nchans && c < dynamic_max_chans; ++c) {
        if (const char* why = check_channel(hw, header.rf_freq[c], header.lo_freq[c])) return why;
    }
    // The maximum clock must be strictly above the nominal one; equality has its own message.
    if (max < nom) return "The .DAT file Nominal clock is higher than the .DAT maximum clock";
    if (max == nom) return "The .DAT file Nominal clock is equal to the .DAT maximum clock";
    // The file has a single update rate, so it must suit each box that is checked.
    if (header.update_rate < hw.hwupdate_min) return "The .DAT file update rate value is too low";
    if (header.update_rate > hw.hwupdate_max) return "The .DAT file update rate value is too high";
    return nullptr;
}

}  // namespace

const char* check_header_limits(const dynamic_header& header, int& box)
{
    // Set first, so that an NPATHS failure and a full pass both report box 0.
    box = 0;
    if (header.npaths > system_config.total_paths)
        return "The .DAT file has too many paths declared or used";
    if (header.npaths <= 0) return "The .DAT file has zero or less declared for number of paths";
    int boxes = system_config.nboxes;
    if (boxes > dynamic_max_boxes) boxes = dynamic_max_boxes;
    int first_chan = 0;
    for (int b = 0; b < boxes; ++b) {
        if (const char* why = check_box(header, b, first_chan)) {
            box = b;
            return why;
        }
        // Running sum of channels: boxes with 2 channels each start at 0 and 2. A count of zero or
        // less leaves the start where it is.
        if (system_config.hw_configs[b].nchans > 0)
            first_chan += system_config.hw_configs[b].nchans;
    }
    return nullptr;
}

}  // namespace chsim
