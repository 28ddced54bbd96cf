/*
 * Prints the table of conditions, and reports on one scenario either as aligned text or as a JSON
 * object. Both reports only read a scengen_result, so plan_scenario and then write_scenario must
 * have filled it; the latter supplies the per-frame errors and steps. The text rounds its numbers
 * to fit columns, while the JSON carries the doubles as they stand. In both, the 0-based path, box
 * and tap numbers gain one on the way out.
 */
#include "scengen/report.h"

#include <cmath>
#include <cstring>

#include "common/config.h"

namespace chsim {

namespace {

// Indexed directly by path_report::delay_type, so the order must stay 0, 1, 2 as in the options.
// The option value -1 (chosen) has no entry and must be resolved before a report is made.
const char* const delay_type_names[] = {"DEPTH", "CLOCK", "HIRES"};

const char* kind_name(condition_kind k)
{
    // There is no default label, so a compiler can warn when a new kind is left out; the return
    // after the switch covers a value outside the enumeration.
    switch (k) {
    case condition_kind::fading_profile: return "static";
    case condition_kind::moving: return "moving";
    case condition_kind::train: return "train";
    }
    return "static";
}

std::string list_of(const std::vector<double>& values)
{
    std::string s;
    char buf[32];
    for (double v : values) {
        // The separator depends on s still being empty, so 5 and 70 give "5, 70" and an empty
        // vector gives an empty string. %g keeps six significant digits, which always fits the
        // buffer.
        std::snprintf(buf, sizeof buf, "%s%g", s.empty() ? "" : ", ", v);
        s += buf;
    }
    return s;
}

nlohmann::json quantity(const quantity_report& q)
{
    // The error is signed and belongs to frame 1, whereas worst_error is a magnitude over all
    // frames, so the two can differ for a moving quantity. The present flag is not written;
    // callers decide whether the object appears.
    nlohmann::json j;
    j["requested"] = q.requested;
    j["realised"] = q.realised;
    j["error"] = q.realised - q.requested;
    j["moving"] = q.moving;
    j["requested_min"] = q.requested_min;
    j["requested_max"] = q.requested_max;
    j["worst_error"] = q.worst_error;
    j["rms_error"] = q.rms_error;
    j["largest_step_requested"] = q.largest_step_requested;
    j["largest_step_realised"] = q.largest_step_realised;
    j["resolution"] = q.resolution;
    j["lines"] = q.lines;
    return j;
}

// A value as printed with `decimals` places, without a minus sign on zero.
double tidy(double v, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    // Adding 0.0 turns negative zero into positive zero. With 3 decimals, -0.00004 scales to
    // -0.04, rounds to -0 and would print as -0.000 without it.
    return std::round(v * scale) / scale + 0.0;
}

// A trajectory line of the summary.
void print_trajectory(FILE* out, const path_report& p, const char* name, const quantity_report& q,
                      const char* unit, double scale, const char* fine_unit)
{
    // Only the errors, resolution and steps are multiplied by scale; the asked range stays in the
    // coarse unit. For a delay with scale 1000, a worst error of 0.0005 us prints as 0.5 ns beside
    // a range in us.
    std::fprintf(out,
                 "  path %d %s: %.7f .. %.7f %s asked; played within %.4g %s (RMS %.4g %s, "
                 "resolution %.4g %s); largest change per frame %.4g %s asked, %.4g %s played\n",
                 p.path + 1, name, tidy(q.requested_min, 7), tidy(q.requested_max, 7), unit,
                 q.worst_error * scale, fine_unit, q.rms_error * scale, fine_unit,
                 q.resolution * scale, fine_unit, q.largest_step_requested * scale, fine_unit,
                 q.largest_step_realised * scale, fine_unit);
}

}  // namespace

void print_condition_list(FILE* out)
{
    for (const condition& c : all_conditions()) {
        // The name fills a 13-character column, and the following lines print an empty string in
        // it to stay aligned.
        std::fprintf(out, "%-13s %s: %s\n", c.name, c.title, c.source);
        std::string delays, powers;
        char buf[32];
        for (const condition_tap& t : c.taps) {
            std::snprintf(buf, sizeof buf, "%s%g", delays.empty() ? "" : ", ", t.delay_ns);
            delays += buf;
            std::snprintf(buf, sizeof buf, "%s%g", powers.empty() ? "" : ", ", t.power_db);
            powers += buf;
        }
        std::fprintf(out, "%-13s %zu path%s: delays %s ns; powers %s dB\n", "", c.taps.size(),
                     c.taps.size() == 1 ? "" : "s", delays.c_str(), powers.c_str());
        switch (c.kind) {
        case condition_kind::fading_profile:
            // Doppler values take precedence over speeds when a condition has both. usual_names
            // goes straight to %s here, so a condition with Doppler values must set it.
            if (!c.usual_doppler_hz.empty())
                std::fprintf(out, "%-13s fading, maximum Doppler %s Hz (%s)\n", "",
                             list_of(c.usual_doppler_hz).c_str(), c.usual_names);
            else if (!c.usual_speed_kmh.empty())
                std::fprintf(out, "%-13s fading, speeds %s km/h\n", "",
                             list_of(c.usual_speed_kmh).c_str());
            else
                std::fprintf(out, "%-13s fading, maximum Doppler of your choice (--fd)\n", "");
            break;
        // A fading condition of this kind must have usual_names set, because a std::string cannot
        // be built from a null pointer; without fading, null is handled.
        case condition_kind::moving: {
            // A path without fading still has the standard's speed to name.
            const std::string motion = c.fading ? c.usual_names
                                       : c.usual_names != nullptr
                                           ? std::string("no fading, ") + c.usual_names
                                           : "no fading";
            // As the sine runs from -1 to 1, the moving part runs from 0 to A, so the delay stays
            // between B and B + A. The period is 2 pi / dw: a dw of 0.13 gives 48.33 s.
            std::fprintf(out,
                         "%-13s moving delay %s(A/2)(1 + sin(dw t)), A %g us, dw %g 1/s, "
                         "period %.2f s%s; %s\n",
                         "", c.b_us > 0 ? "B + " : "", c.a_us, c.dw_per_s, condition_period(c),
                         c.first_moving_tap > 0 ? "; path 1 fixed" : "", motion.c_str());
            if (c.b_us > 0) std::fprintf(out, "%-13s B %g us\n", "", c.b_us);
            break;
        }
        // The Doppler pattern repeats every 2 Ds / v with v in m/s: 300 m at 300 km/h (83.33 m/s)
        // gives 7.2 s.
        case condition_kind::train:
            std::fprintf(out,
                         "%-13s Doppler fd cos(theta(t)), Ds %g m, Dmin %g m, v %g km/h, fd %g Hz, "
                         "period %.2f s; no fading\n",
                         "", c.ds_m, c.dmin_m, c.v_kmh, c.fd_hz, condition_period(c));
            break;
        }
        if (c.note) std::fprintf(out, "%-13s note: %s\n", "", c.note);
    }
}

void print_summary(FILE* out, const scengen_result& r, const std::string& file)
{
    // cond is null in a default-constructed result, so only a planned one may be passed.
    const condition& c = *r.cond;
    std::fprintf(out, "%s: %s (%s)\n", c.name, c.title, c.source);
    // The cast gives %ld a matching argument whatever type std::int32_t stands for on the
    // platform.
    std::fprintf(out, "  wrote %s: %ld frame%s at %g Hz", file.c_str(),
                 static_cast<long>(r.nframes), r.nframes == 1 ? "" : "s", r.update_rate);
    if (c.kind != condition_kind::fading_profile) std::fprintf(out, " (%.6g s)", r.duration_s);
    std::fprintf(out, ", RF %.6f MHz, LO %.6f MHz\n", r.rf_hz / 1e6, r.lo_hz / 1e6);
    std::fprintf(out, "  level %g dB at the %s", r.atten_db,
                 r.normalise_total ? "total power" : "strongest tap");
    if (c.kind == condition_kind::train)
        std::fprintf(out, "; fd %.6g Hz, v %g km/h%s", r.fd_hz, r.v_kmh,
                     r.scaled ? " (scaled)" : "");
    std::fprintf(out, "\n");
    // The heading's spacing is matched by hand to the field widths of the row format below; change
    // them together.
    std::fprintf(out,
                 "  path box tap spectrum type   delay us: asked     played       error ns"
                 "   atten dB: asked   played  error\n");
    for (const path_report& p : r.paths) {
        // The row shows frame 1 only. Errors are taken from the unrounded values and rounded
        // afterwards: 0.03 us asked and 0.0300123 us played shows +0.0123 ns, finer than the delay
        // columns can resolve.
        std::fprintf(out, "  %4d %3d %3d %-8s %-5s %16.7f %12.7f %+11.4f %16.3f %8.3f %+6.3f\n",
                     p.path + 1, p.box + 1, p.tap + 1, p.spectrum, delay_type_names[p.delay_type],
                     tidy(p.delay.requested, 7), tidy(p.delay.realised, 7),
                     tidy((p.delay.realised - p.delay.requested) * 1000.0, 4),
                     tidy(p.atten.requested, 3), tidy(p.atten.realised, 3),
                     tidy(p.atten.realised - p.atten.requested, 3));
    }
    // A second pass keeps the table rows together, with the per-path detail after them.
    for (const path_report& p : r.paths) {
        if (p.delay.moving) print_trajectory(out, p, "delay", p.delay, "us", 1000.0, "ns");
        // A moving Doppler gets its range and errors, a constant one a single line, and a constant
        // one that plays as exactly 0 no line.
        if (p.doppler.present && p.doppler.moving)
            print_trajectory(out, p, "Doppler", p.doppler, "Hz", 1.0, "Hz");
        else if (p.doppler.present && p.doppler.realised != 0.0)
            std::fprintf(out, "  path %d Doppler: %g Hz asked, %g Hz played\n", p.path + 1,
                         p.doppler.requested, p.doppler.realised);
    }
    // An empty command means the paths do not fade. The brackets and names become empty strings
    // when usual_names is null, so each %s still receives a valid pointer.
    if (!r.fadgen_command.empty())
        std::fprintf(out, "  fading data: %s%s%s%s\n", r.fadgen_command.c_str(),
                     c.usual_names != nullptr ? "  (" : "",
                     c.usual_names != nullptr ? c.usual_names : "",
                     c.usual_names != nullptr ? ")" : "");
    for (const std::string& n : r.notes) std::fprintf(out, "NOTE: %s\n", n.c_str());
    for (const std::string& w : r.warnings) std::fprintf(out, "WARNING: %s\n", w.c_str());
}

nlohmann::json summary_json(const scengen_result& r, const std::string& file)
{
    const condition& c = *r.cond;
    nlohmann::json j;
    j["condition"] = c.name;
    j["title"] = c.title;
    j["source"] = c.source;
    j["kind"] = kind_name(c.kind);
    j["file"] = file;
    j["update_rate_hz"] = r.update_rate;
    j["frames"] = r.nframes;
    j["duration_s"] = r.duration_s;
    j["rf_freq_hz"] = r.rf_hz;
    j["lo_freq_hz"] = r.lo_hz;
    j["level_db"] = r.atten_db;
    j["normalise"] = r.normalise_total ? "total" : "strongest";
    // These three keys exist only for a train, so a script should look at "kind" first.
    if (c.kind == condition_kind::train) {
        j["fd_hz"] = r.fd_hz;
        j["speed_kmh"] = r.v_kmh;
        j["scaled"] = r.scaled;
    }
    // The "fading" key is always there: an object for a fading condition, null otherwise. The
    // braces become an object because each inner pair starts with a string.
    if (c.fading) {
        j["fading"] = {{"doppler_hz", r.fading_hz},
                       {"fadgen", r.fadgen_command},
                       {"fadgen_classical", r.fadgen_classical}};
    } else {
        j["fading"] = nullptr;
    }
    j["comments"] = r.comments;
    // Created explicitly as an array, since a default json value is null and a result without
    // paths would otherwise not give [].
    nlohmann::json paths = nlohmann::json::array();
    for (const path_report& p : r.paths) {
        nlohmann::json jp;
        jp["path"] = p.path + 1;
        jp["box"] = p.box + 1;
        jp["channel"] = p.channel + 1;
        jp["tap"] = p.tap + 1;
        jp["spectrum"] = p.spectrum;
        jp["delay_type"] = delay_type_names[p.delay_type];
        jp["delay_range_us"] = p.delay_range_us;
        jp["delay_us"] = quantity(p.delay);
        // Held in a variable so that the hardware code can be added to the common fields before it
        // is stored.
        nlohmann::json a = quantity(p.atten);
        a["code"] = p.atten_code;
        jp["atten_db"] = a;
        // Doppler and phase appear only on paths that carry them, so readers must test for the
        // key.
        if (p.doppler.present) jp["doppler_hz"] = quantity(p.doppler);
        if (p.phase.present) jp["phase_deg"] = {{"requested", 0.0}};
        paths.push_back(jp);
    }
    j["paths"] = paths;
    j["warnings"] = r.warnings;
    j["notes"] = r.notes;
    return j;
}

}  // namespace chsim
