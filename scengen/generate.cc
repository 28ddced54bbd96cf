/*
 * Turns a propagation condition and the command-line options into a scenario file in two steps
 * that must run in order. plan_scenario checks the options, settles rate, frequencies, Doppler,
 * frames, attenuation and delay types against the limits in the global system_config, and leaves
 * the header, path reports, notes and comments in the scengen_result. write_scenario then takes
 * that same result, streams the text to a sink, and fills the reports with what the hardware words
 * really play. Both round a setting to its decimal text first and make the words from the rounded
 * number, so that the checks, the file and the reported errors all speak of the value scenconv
 * reads.
 */
#include "scengen/generate.h"

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/config.h"
#include "dynamic/simout.h"
#include "platform/format.h"

namespace chsim {

namespace {

// Decimal places of the setting values: 0.1 ps of delay, 10 µHz of Doppler
// and a thousandth of a dB, each well below one step of its hardware word.
constexpr int delay_decimals = 7;
constexpr int doppler_decimals = 5;
constexpr int atten_decimals = 3;

// Indexed by the number of decimals, 0 to 9. Each entry is exact as a double, which fixed_value
// relies on for its single rounding; a tenth decimal would index past the end.
const double powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// Indexed by the delay type number, the same 0, 1, 2 that the survey loops over and the header
// stores. The names go into the file's DELAY TYPE records, so order and spelling both matter.
const char* const delay_type_names[] = {"DEPTH", "CLOCK", "HIRES"};

// The largest Doppler frequency fadgen builds fading data for, Hz.
constexpr double fadgen_doppler_max = 999.9;

// The shortest text of at most 9 decimals that reads back as exactly
// `value` (a rate or a frequency, so that the limits it was checked
// against hold for what scenconv reads); %.17g when there is none.
std::string exact_text(double value)
{
    char buf[64];
    // Fewest decimals first, so 900e6 gives "900000000" and 0.1 gives "0.1" at the second try.
    for (int d = 0; d <= 9; ++d) {
        std::snprintf(buf, sizeof buf, "%.*f", d, value);
        if (std::strtod(buf, nullptr) == value) return buf;
    }
    std::snprintf(buf, sizeof buf, "%.17g", value);
    return buf;
}

// Rounds to the nearest whole unit, halves away from zero: 1.5 at 3 decimals is 1500 units. Both
// the text and the number read back start from these units, so they cannot disagree. The scaled
// value has to fit in 64 bits.
std::int64_t fixed_units(double value, int decimals)
{
    return std::llround(value * powers_of_ten[decimals]);
}

// Appends the text of units / 10^decimals, trailing zeros dropped.
void append_fixed(std::string& out, std::int64_t units, int decimals)
{
    // Room enough for 19 digits, a point and a sign; the text is built backwards from the end of
    // the buffer.
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = end;
    bool negative = units < 0;
    std::uint64_t u = negative ? static_cast<std::uint64_t>(-units)
                               : static_cast<std::uint64_t>(units);
    int place = 0;
    bool any_fraction = false;
    // The fraction's digits come out last one first, and zeros are skipped until a non-zero digit
    // has been seen. 1500 units at 3 decimals drop two zeros and keep the 5, which ends as "1.5".
    for (; place < decimals; ++place) {
        int digit = static_cast<int>(u % 10);
        u /= 10;
        if (digit != 0 || any_fraction) {
            *--p = static_cast<char>('0' + digit);
            any_fraction = true;
        }
    }
    // A whole value gets no point: 2000 units at 3 decimals are "2".
    if (any_fraction) *--p = '.';
    // Runs at least once, so that a value below one keeps its leading zero: 50 units at 3 decimals
    // are "0.05".
    do {
        *--p = static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    } while (u != 0);
    // The sign comes from the rounded units, so a small negative value such as -0.0001 at 3
    // decimals is written "0" and not "-0".
    if (negative && units != 0) *--p = '-';
    out.append(p, static_cast<std::size_t>(end - p));
}

double mhz(double hz) { return hz / 1e6; }

// The requested values of one path over time.
struct path_source {
    double offset_us = 0.0;  // the tap's own delay
    bool moving = false;     // the moving-propagation term is added
    bool train = false;      // the Doppler follows the train
};

// The time base and the train's Doppler. The plan and the writer each fill one from the same
// figures, so the values checked against the limits are the values written.
struct trajectory {
    const condition* c = nullptr;
    double rate = 0.0;  // frames per second, as the header holds it
    std::int32_t nframes = 1;
    double fd_hz = 0.0;
    // Metres per second, while the condition and the reports hold km/h; the callers divide by 3.6.
    double v_ms = 0.0;

    // Worked out from the frame number and not by adding up periods, so rounding does not pile up
    // over a long scenario.
    double time(std::int64_t i) const { return static_cast<double>(i) / rate; }
    double doppler(const path_source& s, double t) const
    {
        // The full shift fd scaled by the cosine of the angle to the train, hence between +fd and
        // -fd. A path without the train flag asks for 0 Hz.
        return s.train ? fd_hz * train_cos_theta(c->ds_m, c->dmin_m, v_ms, t) : 0.0;
    }
};

// Collects signed errors: the largest magnitude and the sum of squares. The mean is not taken out,
// so a constant offset counts in full in rms().
struct error_stats {
    double worst = 0.0;
    double sum_sq = 0.0;
    std::int64_t n = 0;
    void add(double err)
    {
        const double a = std::fabs(err);
        if (a > worst) worst = a;
        sum_sq += err * err;
        ++n;
    }
    // Without a sample the result is 0, which avoids dividing by zero.
    double rms() const { return n > 0 ? std::sqrt(sum_sq / static_cast<double>(n)) : 0.0; }
};

// The delay (µs, in the scenario's terms) that a setting's words play.
double played_delay_us(int path, int delay_type, const path_setting& s)
{
    return delay_of_words(path, delay_type, s.fifo_depth, clock_of_word(s.clock_word)).delay_us;
}

// One step of the delay word of a path at a delay (µs): a FIFO period for
// DEPTH, the change one step of the clock word makes for CLOCK and HIRES.
double delay_step_us(const dynamic_header& h, int path, double delay_us)
{
    path_setting s;
    clear_path_setting(s);
    begin_path_setting(s, path);
    set_delay(h, s, path, fixed_value(delay_us, delay_decimals));
    const int type = h.paths[path].delay_type;
    // The FIFO moves by whole clock periods, so the step is the same at every delay; a 50 MHz
    // clock, for instance, gives 0.02 us.
    if (type == delay_type_depth) return 1e6 / box_limits(box_of_path(path)).dclock_nom;
    const double here =
        delay_of_words(path, type, s.fifo_depth, clock_of_word(s.clock_word)).delay_us;
    // The neighbouring clock word is played through the same conversion and the two delays
    // compared. The absolute value makes the direction of the change irrelevant.
    const double next =
        delay_of_words(path, type, s.fifo_depth, clock_of_word(s.clock_word - 1)).delay_us;
    return std::fabs(next - here);
}

// The delays every path is asked for over the frames, and how closely each
// DELAY TYPE plays them: the words set_delay makes of the number scenconv
// reads, read back.  One pass over the frames for all paths and types.
struct delay_survey {
    std::vector<double> top;  // largest delay asked, as read back
    std::vector<std::array<error_stats, 3>> by_type;
};

delay_survey survey_delays(const dynamic_header& h, const std::vector<path_source>& sources,
                           const trajectory& tr)
{
    const std::size_t n = sources.size();
    delay_survey d;
    // Starts from 0, so the largest delay is never reported as negative.
    d.top.assign(n, 0.0);
    d.by_type.resize(n);
    // One copy of the header per delay type, since set_delay takes the type from the header's path
    // entry. This lets one pass try all three types while the caller's header stays unchanged.
    dynamic_header typed[3] = {h, h, h};
    for (int type = 0; type < 3; ++type)
        for (std::size_t p = 0; p < n; ++p)
            typed[type].paths[p].delay_type = static_cast<std::int16_t>(type);
    bool any_moving = false;
    for (const path_source& s : sources) any_moving = any_moving || s.moving;
    // When nothing moves, frame 0 tells everything and the other frames are not visited.
    const std::int64_t frames = any_moving ? tr.nframes : 1;
    path_setting setting;
    clear_path_setting(setting);
    for (std::int64_t i = 0; i < frames; ++i) {
        const double drift = any_moving ? moving_delay_us(*tr.c, tr.time(i)) : 0.0;
        for (std::size_t p = 0; p < n; ++p) {
            // A fixed path is measured in frame 0 alone; further samples would repeat the same
            // error.
            if (i > 0 && !sources[p].moving) continue;
            const int path = static_cast<int>(p);
            const double want = sources[p].offset_us + (sources[p].moving ? drift : 0.0);
            const double read = fixed_value(want, delay_decimals);
            d.top[p] = std::fmax(d.top[p], read);
            for (int type = 0; type < 3; ++type) {
                // One setting serves all paths and types in turn, so it is begun again for this
                // path before each set_delay.
                begin_path_setting(setting, path);
                set_delay(typed[type], setting, path, read);
                // The error is taken against the unrounded delay, so it holds the rounding of the
                // decimal text as well as that of the hardware words.
                d.by_type[p][static_cast<std::size_t>(type)].add(
                    played_delay_us(path, type, setting) - want);
            }
        }
    }
    return d;
}

// Binding limit across boxes: the box whose value is the extreme.
int box_of_highest(float hw_config::*field)
{
    // The comparison is strict, so among equal boxes the lowest number is named. With one box or
    // none configured the answer is box 0.
    int best = 0;
    for (int b = 1; b < system_config.nboxes && b < max_boxes; ++b)
        if (system_config.hw_configs[b].*field > system_config.hw_configs[best].*field) best = b;
    return best;
}
int box_of_lowest(float hw_config::*field)
{
    int best = 0;
    for (int b = 1; b < system_config.nboxes && b < max_boxes; ++b)
        if (system_config.hw_configs[b].*field < system_config.hw_configs[best].*field) best = b;
    return best;
}

// Holds the box count within 1 to max_boxes: loops over it look at box 0 even when no box is
// configured, and stay inside the hw_configs array.
int configured_boxes()
{
    int n = system_config.nboxes;
    if (n < 1) n = 1;
    if (n > max_boxes) n = max_boxes;
    return n;
}

// RF and LO against every box, as scenconv's header check tests them.
bool check_frequencies(double rf, double lo, std::string& error)
{
    // Stops at the first box that objects and reports its first failing test; `error` is left
    // alone when every box agrees. With RF limits of 800 to 1000 MHz and an IFREQ_MAX of 100 MHz,
    // LO must lie in 700 to 1100 MHz, and then also within IFREQ_MIN to IFREQ_MAX of RF.
    for (int b = 0; b < configured_boxes(); ++b) {
        const hw_config& hw = system_config.hw_configs[b];
        const std::string box = box_label(b);
        if (rf > hw.rfreq_max)
            error = format_text("the RF frequency %.6f MHz is above RFREQ_MAX %.6f MHz of %s",
                                mhz(rf), mhz(hw.rfreq_max), box.c_str());
        else if (rf < hw.rfreq_min)
            error = format_text("the RF frequency %.6f MHz is below RFREQ_MIN %.6f MHz of %s",
                                mhz(rf), mhz(hw.rfreq_min), box.c_str());
        else if (lo > hw.rfreq_max + hw.ifreq_max)
            error = format_text(
                "the LO frequency %.6f MHz is above RFREQ_MAX + IFREQ_MAX %.6f MHz of %s", mhz(lo),
                mhz(hw.rfreq_max + hw.ifreq_max), box.c_str());
        else if (lo < hw.rfreq_min - hw.ifreq_max)
            error = format_text(
                "the LO frequency %.6f MHz is below RFREQ_MIN - IFREQ_MAX %.6f MHz of %s", mhz(lo),
                mhz(hw.rfreq_min - hw.ifreq_max), box.c_str());
        else if (lo > rf + hw.ifreq_max || lo < rf - hw.ifreq_max)
            error = format_text(
                "the LO frequency %.6f MHz is %.6f MHz from the RF frequency %.6f MHz, "
                "more than IFREQ_MAX %.6f MHz of %s",
                mhz(lo), mhz(std::fabs(rf - lo)), mhz(rf), mhz(hw.ifreq_max), box.c_str());
        else if (std::fabs(rf - lo) < hw.ifreq_min)
            error = format_text(
                "the LO frequency %.6f MHz is %.6f MHz from the RF frequency %.6f MHz, "
                "less than IFREQ_MIN %.6f MHz of %s",
                mhz(lo), mhz(std::fabs(rf - lo)), mhz(rf), mhz(hw.ifreq_min), box.c_str());
        else
            continue;
        return false;
    }
    return true;
}

// Appends `text` to `lines` over as many lines as it needs, each of at
// most `size` characters, broken between words (a word longer than a line
// is broken inside).
void add_wrapped(std::vector<std::string>& lines, const std::string& text, std::size_t size)
{
    // Leading spaces are dropped, and an empty or blank text adds no line at all.
    std::size_t at = text.find_first_not_of(' ');
    while (at != std::string::npos && at < text.size()) {
        std::size_t end = at + size;
        if (text.size() <= end) {
            lines.push_back(text.substr(at));
            break;
        }
        // The search includes the character just after the limit, so a word that exactly fills the
        // line stays whole: "hello world" at size 5 breaks at position 5 and gives "hello".
        const std::size_t space = text.rfind(' ', end);
        // No space to break at, so the word is cut at the limit; `end` still points there and the
        // next line goes on with the rest.
        if (space == std::string::npos || space <= at) {
            lines.push_back(text.substr(at, size));
        } else {
            // Goes back over a run of spaces before the break so that the line does not end in
            // blanks.
            end = text.find_last_not_of(' ', space) + 1;
            lines.push_back(text.substr(at, end - at));
            end = space;
        }
        // Skips the spaces at the break. When none but spaces remain this is npos, which ends the
        // loop.
        at = text.find_first_not_of(' ', end);
    }
}

// Appends `text` to the COMMENT texts over as many records as it needs.
void add_comment(std::vector<std::string>& comments, const std::string& text)
{
    add_wrapped(comments, text, header_comment_length);
}

std::string hz_list(const std::vector<double>& hz)
{
    std::string s;
    for (double f : hz) {
        if (!s.empty()) s += ' ';
        // One decimal, the tenths of a hertz that fadgen takes: 50 and 5.5 become "50 5.5".
        s += fixed_text(f, 1);
    }
    return s;
}

}  // namespace

// The text form of the same rounding as fixed_value: 12.3456 at 3 decimals is 12346 units,
// "12.346".
std::string fixed_text(double value, int decimals)
{
    std::string s;
    append_fixed(s, fixed_units(value, decimals), decimals);
    return s;
}

// The number a reader gets back from fixed_text of the same arguments. Limits are tested and
// hardware words made with this value, not with the unrounded one.
double fixed_value(double value, int decimals)
{
    // The quotient of two exact doubles is rounded once, as strtod rounds
    // the decimal text: both give the double nearest units / 10^decimals.
    return static_cast<double>(fixed_units(value, decimals)) / powers_of_ten[decimals];
}

// Boxes are counted from 0 inside the program and from 1 in messages. A box without a
// configuration name is shown as having the built-in limits.
std::string box_label(int box)
{
    const char* name = system_config.hwconfig[box];
    if (name[0] == '\0') return format_text("box %d (built-in limits)", box + 1);
    return format_text("box %d (%s)", box + 1, name);
}

// The stages depend on one another: the RF must be settled before a Doppler is derived from a
// speed, the speed and rate before the frames are counted, and the whole header before its limits
// are checked. bad_option means the command line is at fault, refused that the hardware cannot
// play the request. After either, `error` holds the sentence to show and `r` is only partly
// filled.
plan_result plan_scenario(const condition& c, const scengen_options& opt, scengen_result& r,
                          std::string& error)
{
    r = scengen_result{};
    // The condition is kept by pointer and read again by write_scenario, so it must outlive the
    // result.
    r.cond = &c;
    const int ntaps = static_cast<int>(c.taps.size());
    const bool is_static = c.kind == condition_kind::fading_profile;
    const bool is_train = c.kind == condition_kind::train;

    // Options that have no meaning for the condition.
    if (is_static && opt.duration_s) {
        error = format_text("%s is a static profile of one frame: --duration does not apply",
                            c.name);
        return plan_result::bad_option;
    }
    // A train is let through although it need not fade, because its Doppler shift can be scaled by
    // either option.
    if (!is_train && !c.fading && (opt.fd_hz || opt.speed_kmh)) {
        error = format_text("%s has no Doppler and no fading: --fd and --speed do not apply",
                            c.name);
        return plan_result::bad_option;
    }
    if (opt.fd_hz && opt.speed_kmh) {
        error = "give either --fd or --speed, not both";
        return plan_result::bad_option;
    }
    // Written as "not above 0" so that a NaN is refused too; the speed test below does the same.
    if (opt.fd_hz && !(*opt.fd_hz > 0.0)) {
        error = format_text("--fd %g: the maximum Doppler must be above 0 Hz", *opt.fd_hz);
        return plan_result::bad_option;
    }
    if (opt.speed_kmh && !(*opt.speed_kmh > 0.0)) {
        error = format_text("--speed %g: the speed must be above 0 km/h", *opt.speed_kmh);
        return plan_result::bad_option;
    }

    // Paths 1.. on, across the boxes in order.
    if (ntaps > system_config.total_paths) {
        std::string boxes;
        for (int b = 0; b < configured_boxes(); ++b)
            boxes += format_text("%s%s: NPATHS %d", b ? ", " : "", box_label(b).c_str(),
                                 system_config.hw_configs[b].npaths);
        error = format_text("%s needs %d paths, but the configuration has %d in all (%s)", c.name,
                            ntaps, system_config.total_paths, boxes.c_str());
        return plan_result::refused;
    }

    // Update rate: within every box.
    double rate_min = 0.0, rate_max = 0.0;
    update_rate_limits(system_config, rate_min, rate_max);
    // The limits are the highest minimum and the lowest maximum over the boxes. One box taking 10
    // to 100 Hz and another 200 to 1000 Hz give 200 above 100, and the message names the box
    // behind each figure.
    if (rate_min > rate_max) {
        const int lo_box = box_of_highest(&hw_config::hwupdate_min);
        const int hi_box = box_of_lowest(&hw_config::hwupdate_max);
        error = format_text(
            "no update rate suits every box: HWUPDATE_MIN %g Hz of %s is above "
            "HWUPDATE_MAX %g Hz of %s",
            rate_min, box_label(lo_box).c_str(), rate_max, box_label(hi_box).c_str());
        return plan_result::refused;
    }
    // By default the lowest rate all boxes allow, which gives the fewest frames for a duration.
    const double rate_asked = opt.update_rate ? *opt.update_rate : rate_min;
    // Tests the rate as it reads back from its text. The negated comparison below also turns away
    // a NaN.
    const double rate_read = std::strtod(exact_text(rate_asked).c_str(), nullptr);
    if (!(rate_read >= rate_min)) {
        error = format_text("the update rate %g Hz is below HWUPDATE_MIN %g Hz of %s", rate_asked,
                            rate_min, box_label(box_of_highest(&hw_config::hwupdate_min)).c_str());
        return plan_result::refused;
    }
    if (rate_read > rate_max) {
        error = format_text("the update rate %g Hz is above HWUPDATE_MAX %g Hz of %s", rate_asked,
                            rate_max, box_label(box_of_lowest(&hw_config::hwupdate_max)).c_str());
        return plan_result::refused;
    }
    // The header holds the rate as a float, and frame times and the written UPDATE RATE follow
    // that float: 33.3 becomes about 33.2999992.
    const float rate_header = static_cast<float>(rate_read);
    r.update_rate = rate_header;

    // RF and LO: 900 MHz when every box takes it, else the middle of the
    // range they share; LO below RF by the middle of the IF range.
    double rf_lo = -1e300, rf_hi = 1e300, if_lo = -1e300, if_hi = 1e300;
    for (int b = 0; b < configured_boxes(); ++b) {
        const hw_config& hw = system_config.hw_configs[b];
        rf_lo = std::fmax(rf_lo, hw.rfreq_min);
        rf_hi = std::fmin(rf_hi, hw.rfreq_max);
        if_lo = std::fmax(if_lo, hw.ifreq_min);
        if_hi = std::fmin(if_hi, hw.ifreq_max);
    }
    // An RF given by the user is taken as it is and tested by check_frequencies below. Without
    // one, boxes taking 1000 to 2000 and 1500 to 2500 MHz share 1500 to 2000 MHz and would get
    // 1750 MHz.
    double rf = 900e6;
    if (opt.rf_hz)
        rf = *opt.rf_hz;
    else if (!(rf >= rf_lo && rf <= rf_hi))
        rf = std::round((rf_lo + rf_hi) / 2.0);
    rf = std::strtod(exact_text(rf).c_str(), nullptr);
    double lo = 0.0;
    if (opt.lo_hz) {
        lo = *opt.lo_hz;
    } else {
        // IF limits of 30 to 170 MHz, for example, have their middle at 100 MHz; an RF of 900 MHz
        // then tries an LO of 800 MHz first.
        const double if_mid = std::round((if_lo + if_hi) / 2.0);
        lo = rf - if_mid;
        std::string ignored;
        // If a box refuses the LO below RF, the one above is taken instead, 1000 MHz in that
        // example. The message of the first try is thrown away, and the check further down gives
        // the final verdict.
        if (!check_frequencies(rf, lo, ignored)) lo = rf + if_mid;
    }
    lo = std::strtod(exact_text(lo).c_str(), nullptr);
    if (!check_frequencies(rf, lo, error)) {
        // The hint is added when both frequencies were chosen here; a user who gave one of them
        // already knows the options.
        if (!opt.rf_hz && !opt.lo_hz) error += " (choose them with --rf and --lo)";
        return plan_result::refused;
    }
    r.rf_hz = rf;
    r.lo_hz = lo;

    // Doppler: the train's trajectory, or the fading data's maximum.
    trajectory tr;
    tr.c = &c;
    tr.rate = rate_header;
    if (is_train) {
        r.v_kmh = opt.speed_kmh ? *opt.speed_kmh : c.v_kmh;
        // --fd wins, then the shift derived from --speed at the chosen RF, then the condition's
        // own. With --fd the speed stays the condition's, so the size of the shift changes but not
        // its course in time.
        r.fd_hz = opt.fd_hz ? *opt.fd_hz : opt.speed_kmh ? doppler_of_speed(r.v_kmh, rf) : c.fd_hz;
        // Compares values rather than options, so asking for exactly the condition's own figures
        // does not count as scaling.
        r.scaled = r.fd_hz != c.fd_hz || r.v_kmh != c.v_kmh;
        tr.fd_hz = r.fd_hz;
        tr.v_ms = r.v_kmh / 3.6;
    } else if (c.fading) {
        // One Doppler from an option replaces the condition's whole list. Otherwise its usual
        // frequencies are used or, when it lists none, its usual speeds converted at the chosen
        // RF.
        if (opt.fd_hz)
            r.fading_hz = {*opt.fd_hz};
        else if (opt.speed_kmh)
            r.fading_hz = {doppler_of_speed(*opt.speed_kmh, rf)};
        else if (!c.usual_doppler_hz.empty())
            r.fading_hz = c.usual_doppler_hz;
        else
            for (double v : c.usual_speed_kmh) r.fading_hz.push_back(doppler_of_speed(v, rf));
    }

    // Duration and frames.
    if (!is_static) {
        // The period is worked out with the speed just settled, so this has to come after the
        // train's block above.
        const double period = condition_period(c, r.v_kmh);
        r.duration_s = opt.duration_s ? *opt.duration_s : period;
        if (!(r.duration_s > 0.0) || !std::isfinite(r.duration_s)) {
            error = format_text("--duration %g: the duration must be above 0 s", r.duration_s);
            return plan_result::bad_option;
        }
        // Rounds up so that the frames cover the whole duration. The small allowance stops a
        // product such as 1000.0000000001, a rounding leftover, from adding a frame 1001.
        const double frames = std::ceil(r.duration_s * r.update_rate - 1e-9);
        if (frames > 2147483647.0) {
            error =
                format_text("%g s at %g Hz is %.0f frames, more than a scenario holds (2147483647)",
                            r.duration_s, r.update_rate, frames);
            return plan_result::bad_option;
        }
        // The cast is within range because of the test above, and even the shortest duration gets
        // one frame.
        r.nframes = frames < 1.0 ? 1 : static_cast<std::int32_t>(frames);
    } else {
        r.nframes = 1;
    }
    tr.nframes = r.nframes;

    // Attenuation: the level of the strongest tap (or of the total power),
    // by default the highest ATTEN_MIN of the boxes used, up to a whole dB.
    double strongest = -1e300, total_lin = 0.0;
    // Finds both possible references at once. Two taps of 0 dB have a strongest level of 0 dB but
    // a total power of 2, about 3.01 dB.
    for (const condition_tap& t : c.taps) {
        strongest = std::fmax(strongest, t.power_db);
        total_lin += std::pow(10.0, t.power_db / 10.0);
    }
    const double reference = opt.normalise_total ? 10.0 * std::log10(total_lin) : strongest;
    r.normalise_total = opt.normalise_total;
    if (opt.atten_db) {
        r.atten_db = *opt.atten_db;
    } else {
        // Looks at the boxes that carry a tap and leaves out the others. A highest ATTEN_MIN of
        // 10.5 dB gives a level of 11 dB.
        double floor_db = -1e300;
        for (int p = 0; p < ntaps; ++p)
            floor_db = std::fmax(floor_db, system_config.hw_configs[box_of_path(p)].atten_min);
        r.atten_db = std::ceil(floor_db);
    }

    // The header as the scenario declares it.
    dynamic_header& h = r.header;
    // Has to come first, since the assignments below set fields on top of what it prepares.
    init_dynamic_header(&h, nullptr);
    h.rev = 1.0f;
    std::snprintf(h.title, sizeof h.title, "%s", c.title);
    h.npaths = static_cast<std::int16_t>(ntaps);
    h.update_rate = rate_header;
    h.nframes = r.nframes;
    // All channels get the same pair, including those whose paths this condition does not use.
    for (int ch = 0; ch < dynamic_max_chans; ++ch) {
        h.rf_freq[ch] = rf;
        h.lo_freq[ch] = lo;
    }

    // Paths.
    std::vector<path_source> sources(static_cast<std::size_t>(ntaps));
    r.paths.resize(static_cast<std::size_t>(ntaps));
    for (int p = 0; p < ntaps; ++p) {
        path_report& pr = r.paths[static_cast<std::size_t>(p)];
        path_source& s = sources[static_cast<std::size_t>(p)];
        pr.path = p;
        pr.tap = p;
        pr.box = box_of_path(p);
        pr.channel = channel_of_path(p);
        pr.spectrum = (c.fading || is_train) ? "DOPPLER" : "PHASE";
        // The header gets its own copy of the spectrum name next to the report's pointer;
        // write_scenario compares the report's text to tell PHASE paths apart.
        std::snprintf(h.paths[p].spectrum, sizeof h.paths[p].spectrum, "%s", pr.spectrum);
        // Nanoseconds to microseconds: a tap at 200 ns is offset by 0.2 us.
        s.offset_us = c.taps[static_cast<std::size_t>(p)].delay_ns / 1000.0;
        // In a moving condition the taps before first_moving_tap stand still and serve as the
        // fixed part of the profile.
        s.moving = c.kind == condition_kind::moving && p >= c.first_moving_tap;
        s.train = is_train;
        pr.offset_us = s.offset_us;
    }
    // Needs all sources filled in, and runs before a delay type is chosen because its figures
    // decide that choice.
    const delay_survey survey = survey_delays(h, sources, tr);
    for (int p = 0; p < ntaps; ++p) {
        path_report& pr = r.paths[static_cast<std::size_t>(p)];
        const path_source& s = sources[static_cast<std::size_t>(p)];
        const condition_tap& tap = c.taps[static_cast<std::size_t>(p)];
        const hw_config& hw = system_config.hw_configs[pr.box];

        // Attenuation.
        const double want = r.atten_db - (tap.power_db - reference);
        // The limits are tested on the rounded value, the one that scenconv will read and test.
        const double read = fixed_value(want, atten_decimals);
        if (read > hw.atten_max || read < hw.atten_min) {
            const bool above = read > hw.atten_max;
            error = format_text(
                "path %d (tap %d, %g dB) needs an attenuation of %s dB, %s %s %g dB of "
                "%s (set the level with --atten)",
                p + 1, p + 1, tap.power_db, fixed_text(want, atten_decimals).c_str(),
                above ? "above" : "below", above ? "ATTEN_MAX" : "ATTEN_MIN",
                static_cast<double>(above ? hw.atten_max : hw.atten_min),
                box_label(pr.box).c_str());
            return plan_result::refused;
        }
        pr.atten.present = true;
        // The attenuation does not change over the scenario, so the requested value is also its
        // minimum and maximum.
        pr.atten.requested = pr.atten.requested_min = pr.atten.requested_max = want;

        // Doppler range of a train.
        if (is_train) {
            // Walks through every frame and takes the largest shift that is really asked for,
            // rounded as in the file. This can be less than fd when the cosine never reaches 1 at
            // a frame.
            double top = 0.0;
            for (std::int64_t i = 0; i < tr.nframes; ++i)
                top = std::fmax(top, std::fabs(
                                         fixed_value(tr.doppler(s, tr.time(i)), doppler_decimals)));
            if (top > hw.doppler_max) {
                error = format_text(
                    "%s needs Doppler shifts up to %.3f Hz on path %d (fd %g Hz), "
                    "beyond DOPPLER_MAX %g Hz of %s; scale the condition with "
                    "--fd HZ or --speed KMH",
                    c.name, top, p + 1, r.fd_hz, hw.doppler_max, box_label(pr.box).c_str());
                return plan_result::refused;
            }
        }

        // Delay type: the one that plays the delays closest, or the one asked.
        const double top = survey.top[static_cast<std::size_t>(p)];
        int best = -1;
        error_stats best_err;
        const int order[] = {2, 1, 0};  // HIRES, CLOCK, DEPTH on a tie
        for (int type : order) {
            // A negative opt.delay_type leaves the choice open; otherwise the other types are
            // passed over.
            if (opt.delay_type >= 0 && type != opt.delay_type) continue;
            const double range = delay_type_max(pr.box, type, h.fifo_depth[pr.box]);
            // A type whose range does not reach the largest delay is no candidate, however well it
            // plays the shorter ones.
            if (top > range) continue;
            const error_stats& e =
                survey.by_type[static_cast<std::size_t>(p)][static_cast<std::size_t>(type)];
            // The smaller worst error wins, and the smaller rms error decides between equal worst
            // ones. Both comparisons are strict, so on a full tie the type met first in `order`
            // stays.
            if (best < 0 || e.worst < best_err.worst ||
                (e.worst == best_err.worst && e.rms() < best_err.rms())) {
                best = type;
                best_err = e;
            }
        }
        // Still -1 when no type allowed by the options reaches the delay. The message gives the
        // range of the type asked for, or of all three.
        if (best < 0) {
            if (opt.delay_type >= 0) {
                error = format_text(
                    "path %d needs a delay of up to %s us, beyond the %s range 0 to %.4f "
                    "us of %s",
                    p + 1, fixed_text(top, 4).c_str(), delay_type_names[opt.delay_type],
                    delay_type_max(pr.box, opt.delay_type, h.fifo_depth[pr.box]),
                    box_label(pr.box).c_str());
            } else {
                error = format_text(
                    "path %d needs a delay of up to %s us, beyond every delay range of "
                    "%s (DEPTH 0 to %.4f us, CLOCK 0 to %.4f us, HIRES 0 to %.4f us)",
                    p + 1, fixed_text(top, 4).c_str(), box_label(pr.box).c_str(),
                    delay_type_max(pr.box, 0, h.fifo_depth[pr.box]),
                    delay_type_max(pr.box, 1, h.fifo_depth[pr.box]),
                    delay_type_max(pr.box, 2, h.fifo_depth[pr.box]));
            }
            return plan_result::refused;
        }
        // Stored in the header because write_scenario's set_delay calls read the type from there.
        h.paths[p].delay_type = static_cast<std::int16_t>(best);
        pr.delay_type = best;
        pr.delay_range_us = delay_type_max(pr.box, best, h.fifo_depth[pr.box]);
    }

    int bad_box = 0;
    // A null answer means the header suits the boxes. It is asked last because the delay types are
    // the last header fields to be filled in.
    if (const char* why = check_header_limits(h, bad_box)) {
        error = format_text("the scenario's header does not suit %s: %s",
                            box_label(bad_box).c_str(), why);
        return plan_result::refused;
    }

    // The fading data.
    if (c.fading) {
        // fadgen takes Doppler frequencies up to 999.9 Hz, in tenths of Hz.
        std::vector<double> makeable;
        // Compared after rounding to tenths, as fadgen will get it: 999.94 Hz becomes 999.9 and
        // passes, 999.96 Hz becomes 1000 and does not. An unmakeable frequency costs a warning,
        // and the plan goes on.
        for (double f : r.fading_hz) {
            if (fixed_value(f, 1) <= fadgen_doppler_max)
                makeable.push_back(f);
            else
                r.warnings.push_back(
                    format_text("fading data of %s Hz is beyond fadgen's %.1f Hz: it cannot be made",
                                fixed_text(f, 1).c_str(), fadgen_doppler_max));
        }
        if (!makeable.empty()) {
            r.fadgen_command = "fadgen " + hz_list(makeable);
            r.fadgen_classical = "fadgen -c " + hz_list(makeable);
        }
        // Notes end up as "#" lines in the file and do not count towards the limit on COMMENT
        // records.
        r.notes.push_back(
            "the fading data of this instrument has its generator's own Doppler "
            "spectrum (MOLD's shape), not the Clarke spectrum the standard assumes");
        if (!makeable.empty())
            r.notes.push_back(format_text("%s builds the classical (Clarke) spectrum instead",
                                          r.fadgen_classical.c_str()));
    } else {
        r.notes.push_back(is_train ? "the path is a Doppler shift without fading: play it "
                                     "without fading data"
                                   : "the paths do not fade: PHASE paths, no fading data");
    }
    if (c.note)
        r.notes.push_back(
            format_text("%s: %s; the instrument fades every tap alike", c.name, c.note));

    // Comments of the file: each text over as many records as it needs.
    // scenconv takes 5: the name, the source and the scaling take one each
    // (their numbers are the standard's), the parameters at most two
    // (their numbers at most 12 characters of %g).
    std::vector<std::string>& comments = r.comments;
    add_comment(comments, format_text("%s: %s, written by scengen", c.name, c.title));
    add_comment(comments, format_text("source: %s", c.source));
    std::string level = format_text("%s dB at the %s",
                                    fixed_text(r.atten_db, atten_decimals).c_str(),
                                    r.normalise_total ? "total power" : "strongest tap");
    if (is_static) {
        add_comment(comments, format_text("%d taps, %s", ntaps, level.c_str()) +
                                  (r.fadgen_command.empty() ? std::string()
                                                            : "; fading: " + r.fadgen_command));
    } else if (c.kind == condition_kind::moving) {
        add_comment(comments,
                    format_text("A %g us, B %g us, dw %g 1/s; %g s at %g Hz, %ld frames; %s",
                                c.a_us, c.b_us, c.dw_per_s, r.duration_s, r.update_rate,
                                static_cast<long>(r.nframes), level.c_str()));
    } else {
        add_comment(comments,
                    format_text("Ds %g m, Dmin %g m, v %g km/h, fd %g Hz; %g s at %g Hz", c.ds_m,
                                c.dmin_m, r.v_kmh, r.fd_hz, r.duration_s, r.update_rate));
    }
    // One closing text is added: a scaled train names the standard's own figures, a fading
    // condition its spectrum, and anything else says that no fading data is needed.
    if (is_train && r.scaled) {
        // The fd and v played are in the parameters.
        if (opt.fd_hz)
            add_comment(comments,
                        format_text("scaled with --fd; the standard's fd is %g Hz", c.fd_hz));
        else
            add_comment(comments,
                        format_text("scaled with --speed (fd = v f_RF / c); the standard's v %g "
                                    "km/h, fd %g Hz",
                                    c.v_kmh, c.fd_hz));
    } else if (c.fading) {
        add_comment(comments, "fading spectrum: the generator's own (MOLD's), not Clarke's");
    } else {
        add_comment(comments, is_train
                                  ? "a Doppler shift without fading: play it without fading data"
                                  : "non-fading PHASE paths: play them without fading data");
    }
    return plan_result::planned;
}

namespace {

// The text of the scenario, handed to the sink in pieces.
struct text_writer {
    // Called with the context, a pointer and a length; a false answer means that the piece could
    // not be taken.
    text_sink sink;
    void* context;
    std::string buf;
    // Stays set once a piece is refused. Later text is then dropped without calling the sink
    // again, and write_scenario reports the failure at its end.
    bool failed = false;
    // Text is handed over once about a mebibyte has gathered, so memory use stays bounded however
    // many frames there are.
    static constexpr std::size_t piece = 1 << 20;

    void line(const std::string& text)
    {
        buf += text;
        buf += "\r\n";
        spill();
    }
    void spill()
    {
        if (buf.size() >= piece) flush();
    }
    void flush()
    {
        if (!failed && !buf.empty() && !sink(context, buf.data(), buf.size())) failed = true;
        buf.clear();
    }
    // "n:K: value"
    void setting(int path, char key, std::int64_t units, int decimals)
    {
        // Builds the line straight in the buffer, as a long scenario has very many of them. Path 0
        // with key 'A', 14000 units and 3 decimals gives "1:A: 14". The buffer is not handed over
        // here; the frame loop does that.
        const int number = path + 1;  // 1 .. 12
        if (number >= 10) buf += static_cast<char>('0' + number / 10);
        buf += static_cast<char>('0' + number % 10);
        buf += ':';
        buf += key;
        buf += ": ";
        append_fixed(buf, units, decimals);
        buf += "\r\n";
    }
};

std::string keyword(const char* key, const std::string& value)
{
    std::string s = key;
    // Values line up in column 16. The longest keys used here, such as "12:DELAY TYPE:" with 14
    // characters, still leave a space before the value; a key of 15 or more would leave none.
    if (s.size() < 15) s.append(15 - s.size(), ' ');
    return s + value;
}

void track(quantity_report& q, error_stats& e, double want, double played, double& last_want,
           double& last_played, std::int64_t i)
{
    // Frame 0 sets the range and the realised value shown in the report. Steps are counted from
    // frame 1 on, as there is nothing earlier to compare with.
    if (i == 0) {
        q.requested = q.requested_min = q.requested_max = want;
        q.realised = played;
    } else {
        q.requested_min = std::fmin(q.requested_min, want);
        q.requested_max = std::fmax(q.requested_max, want);
        q.largest_step_requested = std::fmax(q.largest_step_requested, std::fabs(want - last_want));
        q.largest_step_realised = std::fmax(q.largest_step_realised,
                                            std::fabs(played - last_played));
    }
    // Every call adds an error sample, also in frames where no setting was written and the old
    // words go on playing.
    e.add(played - want);
    last_want = want;
    last_played = played;
}

}  // namespace

// Needs a result that plan_scenario returned as planned. The path reports inside it are completed
// along the way, so their line counts start from the plan's and a second call on the same result
// would add to them. Returns false when the sink refused a piece.
bool write_scenario(scengen_result& r, text_sink sink, void* context)
{
    const condition& c = *r.cond;
    dynamic_header& h = r.header;
    text_writer w{sink, context, {}};
    // The extra room takes what one frame adds beyond a full piece, so the buffer need not grow
    // before it is handed over.
    w.buf.reserve(text_writer::piece + 4096);
    const int npaths = static_cast<int>(r.paths.size());

    w.line(keyword("FILEID:", "ASCII     # QV 40860 (C | D) Dynamic data file."));
    w.line(keyword("REV:", "1.00"));
    w.line(keyword("TITLE:", std::string("\"") + h.title + "\""));
    for (const std::string& text : r.comments) w.line(keyword("COMMENT:", text));
    // scenconv reads a line in pieces of 160 characters, LF included, and
    // takes a piece after the first of a line as an extension: a long note
    // goes on in "#" lines of its own, each "# ", at most 155 characters
    // and CR LF, under 160 in all.
    std::vector<std::string> note_lines;
    for (const std::string& note : r.notes) add_wrapped(note_lines, note, 155);
    for (const std::string& text : note_lines) w.line("# " + text);
    for (const path_report& p : r.paths) {
        const condition_tap& tap = c.taps[static_cast<std::size_t>(p.tap)];
        w.line(format_text("# path %d: tap %d, %g ns, %g dB; box %d, %s", p.path + 1, p.tap + 1,
                           tap.delay_ns, tap.power_db, p.box + 1, delay_type_names[p.delay_type]));
    }
    w.line(keyword("UPDATE RATE:", exact_text(r.update_rate)));
    w.line(keyword("NFRAMES:", std::to_string(r.nframes)));
    // RF and LO of every channel of every box, before NPATHS so that the
    // channels beyond the paths used can be named.
    for (int ch = 0; ch < system_config.total_chans && ch < dynamic_max_chans; ++ch) {
        const int first = first_path_of_channel(ch) + 1;
        w.line(keyword(format_text("%d:RF FREQ:", first).c_str(), exact_text(r.rf_hz)));
        w.line(keyword(format_text("%d:LO FREQ:", first).c_str(), exact_text(r.lo_hz)));
    }
    w.line(keyword("NPATHS:", std::to_string(npaths)));
    for (const path_report& p : r.paths) {
        w.line(keyword(format_text("%d:SPECTRUM:", p.path + 1).c_str(), p.spectrum));
        w.line(keyword(format_text("%d:DELAY TYPE:", p.path + 1).c_str(),
                       delay_type_names[p.delay_type]));
    }
    w.line("DATA:");

    // Rebuilt from the stored result with the same figures as in the plan, which keeps the frames
    // written equal to those checked there.
    trajectory tr;
    tr.c = &c;
    tr.rate = r.update_rate;
    tr.nframes = r.nframes;
    tr.fd_hz = r.fd_hz;
    tr.v_ms = r.v_kmh / 3.6;

    struct path_state {
        path_source source;
        // The words now in force on the path, those of the last line written. A new value is
        // compared with them to see whether it needs a line.
        path_setting cur;
        bool phase = false;
        error_stats delay_err, doppler_err, atten_err;
        double last_delay_want = 0, last_delay_played = 0;
        double last_doppler_want = 0, last_doppler_played = 0;
    };
    std::vector<path_state> st(static_cast<std::size_t>(npaths));
    for (int p = 0; p < npaths; ++p) {
        path_state& s = st[static_cast<std::size_t>(p)];
        path_report& pr = r.paths[static_cast<std::size_t>(p)];
        s.source.offset_us = pr.offset_us;
        s.source.moving = c.kind == condition_kind::moving && p >= c.first_moving_tap;
        s.source.train = c.kind == condition_kind::train;
        s.phase = std::strcmp(pr.spectrum, "PHASE") == 0;
        clear_path_setting(s.cur);
        begin_path_setting(s.cur, p);
        pr.delay.present = true;
        pr.delay.moving = s.source.moving;
        // A PHASE path reports a phase and no Doppler; the other spectrum is the reverse.
        pr.doppler.present = !s.phase;
        pr.doppler.moving = s.source.train;
        pr.phase.present = s.phase;
    }

    const bool any_moving = c.kind == condition_kind::moving;
    // Frame 0 writes a complete set of settings for each path. Later frames write a line only
    // where a moving value changes a hardware word, which keeps slow trajectories short.
    for (std::int64_t i = 0; i < r.nframes; ++i) {
        const double t = tr.time(i);
        const double drift = any_moving ? moving_delay_us(c, t) : 0.0;
        for (int p = 0; p < npaths; ++p) {
            path_state& s = st[static_cast<std::size_t>(p)];
            path_report& pr = r.paths[static_cast<std::size_t>(p)];
            if (i == 0) {
                const std::int64_t units = fixed_units(pr.atten.requested, atten_decimals);
                set_attenuation(s.cur, fixed_value(pr.atten.requested, atten_decimals));
                w.setting(p, 'A', units, atten_decimals);
                ++pr.atten.lines;
                pr.atten_code = s.cur.atten_code;
                pr.atten.realised = atten_of_code(s.cur.atten_code);
                s.atten_err.add(pr.atten.realised - pr.atten.requested);
            }
            if (i == 0 || s.source.moving) {
                const double want = s.source.offset_us + (s.source.moving ? drift : 0.0);
                const std::int64_t units = fixed_units(want, delay_decimals);
                const double read = static_cast<double>(units) / powers_of_ten[delay_decimals];
                // The new words are tried on a copy. If they equal the current ones the line is
                // left out, and the path keeps playing what it has.
                path_setting next = s.cur;
                set_delay(h, next, p, read);
                // The phase is set again together with the delay on a PHASE path, which is why the
                // test below looks at the Doppler word as well as the delay's words.
                if (s.phase) set_phase(h, next, p, read, 0.0);
                if (i == 0 || next.fifo_depth != s.cur.fifo_depth ||
                    next.clock_word != s.cur.clock_word ||
                    next.doppler_word != s.cur.doppler_word) {
                    w.setting(p, 'D', units, delay_decimals);
                    ++pr.delay.lines;
                    s.cur = next;
                }
                // Read from the words in force and not from the trial copy, so the error of a held
                // setting is counted.
                const double played = played_delay_us(p, pr.delay_type, s.cur);
                track(pr.delay, s.delay_err, want, played, s.last_delay_want, s.last_delay_played,
                      i);
            }
            if (i == 0 && s.phase) {
                // The phase asked for is 0 throughout, the same 0.0 that is handed to set_phase
                // above, so one line in frame 0 is enough.
                w.buf += std::to_string(p + 1) + ":P: 0\r\n";
                ++pr.phase.lines;
            }
            // A fading tap asks for a constant 0 Hz and gets a single F line in frame 0; a train's
            // path is worked out again in each frame.
            if (!s.phase && (i == 0 || s.source.train)) {
                const double want = tr.doppler(s.source, t);
                const std::int64_t units = fixed_units(want, doppler_decimals);
                const double read = static_cast<double>(units) / powers_of_ten[doppler_decimals];
                path_setting next = s.cur;
                set_doppler(next, h, pr.box, read);
                if (i == 0 || next.doppler_word != s.cur.doppler_word) {
                    w.setting(p, 'F', units, doppler_decimals);
                    ++pr.doppler.lines;
                    s.cur = next;
                }
                const double played = doppler_of_word(h, p, s.cur.doppler_word);
                track(pr.doppler, s.doppler_err, want, played, s.last_doppler_want,
                      s.last_doppler_played, i);
            }
        }
        // Closes the frame, also one in which no setting changed, so the number of "S:" lines
        // equals NFRAMES.
        w.buf += "S:\r\n";
        w.spill();
    }
    // Hands over the last piece, which is usually shorter than the threshold and would otherwise
    // be lost. It must come before the result is read from `failed`.
    w.flush();

    for (int p = 0; p < npaths; ++p) {
        path_state& s = st[static_cast<std::size_t>(p)];
        path_report& pr = r.paths[static_cast<std::size_t>(p)];
        // The step is taken at the largest delay asked for, because the effect of one clock step
        // can depend on the delay. A negative maximum is treated as 0.
        pr.delay.resolution = delay_step_us(h, p, std::fmax(pr.delay.requested_max, 0.0));
        // The distance in dB between the code in force and its neighbour one below.
        pr.atten.resolution = std::fabs(
            atten_of_code(static_cast<std::uint16_t>(pr.atten_code - 1)) -
            atten_of_code(pr.atten_code));
        if (pr.doppler.present) pr.doppler.resolution = doppler_word_step(pr.box);
        pr.delay.worst_error = s.delay_err.worst;
        pr.delay.rms_error = s.delay_err.rms();
        pr.atten.worst_error = s.atten_err.worst;
        pr.atten.rms_error = s.atten_err.rms();
        if (pr.doppler.present) {
            pr.doppler.worst_error = s.doppler_err.worst;
            pr.doppler.rms_error = s.doppler_err.rms();
        }
    }

    // Trajectories the update rate cannot follow: one frame moves more than
    // a tenth of the whole swing.
    for (const path_report& pr : r.paths) {
        const quantity_report* qs[] = {&pr.delay, &pr.doppler};
        const char* names[] = {"delay", "Doppler shift"};
        const char* units[] = {"us", "Hz"};
        for (int k = 0; k < 2; ++k) {
            const quantity_report& q = *qs[k];
            // Fixed quantities have no trajectory to follow, and those not present have no
            // figures.
            if (!q.present || !q.moving) continue;
            const double swing = q.requested_max - q.requested_min;
            // A swing of 10 us with a step of 1.2 us in one frame is 12 % and gives a warning. The
            // test for a swing above 0 also protects the division in the message.
            if (swing > 0.0 && q.largest_step_requested > 0.1 * swing) {
                double rate_max = 0.0, rate_min = 0.0;
                update_rate_limits(system_config, rate_min, rate_max);
                std::string flip;
                if (k == 1 && c.kind == condition_kind::train) {
                    // From +90 % to -90 % of fd: |x| = 0.9 Dmin / sqrt(1 - 0.81) on
                    // each side of the station.
                    const double seconds = 2.0 * 0.9 * c.dmin_m / std::sqrt(0.19) / tr.v_ms;
                    // With Dmin 2 m and 300 km/h (83.3 m/s) the stretch is 2 x 0.9 x 2 / 0.436 =
                    // 8.26 m, passed in about 0.099 s; at 100 Hz that is 9.9 frames.
                    flip = format_text(" (its sign flips within %.3g s, %.3g frames)", seconds,
                                       seconds * r.update_rate);
                }
                // A warning leaves the file valid and the return value unchanged; the highest rate
                // shared by the boxes tells the user how far --update-rate style tuning can go.
                r.warnings.push_back(format_text(
                    "path %d: the %s changes by up to %.6g %s in one frame, %.0f%% of its %.6g %s "
                    "swing%s: %g Hz updates cannot follow the trajectory (the boxes allow up to "
                    "%g Hz)",
                    pr.path + 1, names[k], q.largest_step_requested, units[k],
                    100.0 * q.largest_step_requested / swing, swing, units[k], flip.c_str(),
                    r.update_rate, rate_max));
            }
        }
    }
    return !w.failed;
}

}  // namespace chsim
