// The text, JSON and CSV forms of what chaninfo found.
#include "chaninfo/report.h"

#include <cmath>

#include "chaninfo/header_text.h"
#include "common/config.h"

namespace chsim {

using json = nlohmann::ordered_json;

namespace {

// A number for JSON: null where it has no finite value (an attenuation code
// of 0 is no level at all).
json number(double v)
{
    // NaN and both infinities fail this test alike. The nullptr becomes a JSON null, so the key
    // stays in its object and an array keeps its length.
    if (!std::isfinite(v)) return nullptr;
    return v;
}

// Turns the 0-based index f into the 1-based number the view uses, with both ends included:
// first_frame 3 and last_frame 5 show f = 2, 3 and 4.
bool frame_shown(const view_choice& view, std::size_t f)
{
    long n = static_cast<long>(f) + 1;
    return n >= view.first_frame && n <= view.last_frame;
}

// The start of frame f in seconds, frame 0 being at 0: at 50 frames/s, f = 10 gives 0.2. A rate of
// zero or less gives 0.0 for every frame instead of dividing by it; the plots fall back to 1
// frame/s there.
double frame_time(const dynamic_header& h, std::size_t f)
{
    return h.update_rate > 0 ? static_cast<double>(f) / static_cast<double>(h.update_rate) : 0.0;
}

// Any mode but the two tested comes out as OFF, so a further mode would need a line of its own
// here.
const char* mode_name(path_mode mode)
{
    if (mode == path_mode::doppler) return "DOPPLER";
    if (mode == path_mode::phase) return "PHASE";
    return "OFF";
}

// Serves notes as well as problems. Starting from json::array() makes an empty list come out as
// [], where a json left unassigned would be null.
json problems_json(const std::vector<std::string>& problems)
{
    json list = json::array();
    for (const std::string& p : problems) list.push_back(p);
    return list;
}

// The physical values of a setting's words for JSON; `flagged_only` keeps
// the values whose flag is set (a record), otherwise all of them (a state).
void values_json(json& j, const dynamic_header& h, int path, const path_setting& s,
                 const dat_values& v, bool flagged_only)
{
    // The path's mode in the header, not anything in the setting, decides whether the word in
    // doppler_word is reported as a phase or as a frequency.
    bool phase = mode_of_path(h, path) == path_mode::phase;
    if (!flagged_only || s.atten_valid) {
        j["atten_code"] = s.atten_code;
        j["atten_db"] = number(v.atten_db);
    }
    // A depth of 0 with its flag set is still written: the flag decides, never the value.
    if (!flagged_only || s.depth_valid) j["depth"] = s.fifo_depth;
    if (!flagged_only || s.clock_valid) {
        j["clock_word"] = s.clock_word;
        j["clock_hz"] = clock_of_word(s.clock_word);
    }
    // The delay is written when either the depth or the clock was loaded, since both go into it. A
    // record that loads only the clock therefore has clock_word, clock_hz and both delays, but no
    // depth.
    if (!flagged_only || s.depth_valid || s.clock_valid) {
        j["delay_us"] = v.delay_us;
        // realised_s is in seconds and delay_us already in microseconds, so only this one is
        // scaled: 1.5e-6 s is written as 1.5.
        j["realised_delay_us"] = v.realised_s * 1e6;
    }
    if (!flagged_only || s.doppler_valid) {
        // As a reader of the record takes it: bits 0-23 sign-extended from
        // bit 23, for a Doppler and a phase word alike.
        j["doppler_word"] = s.doppler_word;
        // The keys of the two modes exclude each other: a PHASE path never has doppler_hz and a
        // DOPPLER path never has the phase keys, so a reader can tell the mode from the keys.
        if (phase) {
            j["phase_deg"] = v.phase_deg;
            j["phase_total_deg"] = v.phase_total_deg;
            j["phase_i"] = v.phase.i;
            j["phase_q"] = v.phase.q;
        } else {
            j["doppler_hz"] = v.doppler_hz;
        }
    }
}

// A CSV field as RFC 4180 writes it: as it is, or, where it holds a comma,
// a quote or a line end, in quotes with each quote doubled.
std::string csv_field(const std::string& text)
{
    // Most text has none of these four characters and is returned unquoted. An empty field stays
    // empty too, without a pair of quotes.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        // The extra quote goes in ahead of the character itself, so the five characters a,"b" come
        // out as "a,""b""" once the outer quotes are added.
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Notes are printed first and do not count as problems: a file with two notes and no fault still
// ends in "Problems: none".
void print_problems(FILE* out, const std::vector<std::string>& problems,
                    const std::vector<std::string>& notes)
{
    for (const std::string& n : notes) std::fprintf(out, "Note: %s\n", n.c_str());
    if (problems.empty()) {
        std::fprintf(out, "Problems: none\n");
        return;
    }
    std::fprintf(out, "Problems: %zu\n", problems.size());
    for (const std::string& p : problems) std::fprintf(out, "  %s\n", p.c_str());
}

}  // namespace

// Gives 0-based path indices below npaths, which the callers use to index their arrays without a
// further check. With no paths given it returns all of them; otherwise the order and any repeats
// of the request are kept and numbers outside the range are dropped silently. A request of 4, 1, 1
// with npaths 3 gives 1, 1, and the result can be empty.
std::vector<int> shown_paths(const view_choice& view, int npaths)
{
    std::vector<int> paths;
    if (!view.paths_given) {
        for (int p = 0; p < npaths; ++p) paths.push_back(p);
        return paths;
    }
    for (int p : view.paths)
        if (p >= 0 && p < npaths) paths.push_back(p);
    return paths;
}

// ---- .DAT ----------------------------------------------------------------

json dat_json(const dat_file& dat, const std::string& file, const std::string& config,
              const view_choice& view)
{
    const dynamic_header& h = dat.header;
    // ordered_json writes keys in the order they are first assigned, so moving an assignment below
    // changes the layout of the output.
    json doc;
    doc["kind"] = "dat";
    doc["file"] = file;
    doc["config"] = config;

    json header;
    header["title"] = h.title;
    header["rev"] = stated_rev(h.rev);
    header["npaths"] = h.npaths;
    header["update_rate_hz"] = h.update_rate;
    header["nframes"] = h.nframes;
    json comments = json::array();
    // Empty comment lines are left out, so an entry's position in this array need not be its
    // position among the header's comment lines.
    for (const auto& c : dat.comments.text)
        if (c[0]) comments.push_back(c);
    header["comments"] = comments;
    json channels = json::array();
    // Two limits apply: the channels of the configured hardware and the size of the header's
    // arrays. A channel is then listed only if its first path is in use: one that starts at index
    // 4 is skipped with 4 paths and listed, as first_path 5, with 5.
    for (int c = 0; c < system_config.total_chans && c < dynamic_max_chans; ++c) {
        int first = first_path_of_channel(c);
        if (first >= h.npaths) continue;
        // The library makes an object of a braced list only if each element is a pair that starts
        // with a string. One entry of another shape would turn the whole item into an array of
        // arrays.
        channels.push_back({{"channel", c + 1},
                            {"first_path", first + 1},
                            {"rf_freq_hz", h.rf_freq[c]},
                            {"lo_freq_hz", h.lo_freq[c]}});
    }
    header["channels"] = channels;
    json boxes = json::array();
    for (int b = 0; b < system_config.nboxes && b < dynamic_max_boxes; ++b) {
        int first = first_path_of_box(b);
        if (first >= h.npaths) continue;
        // The depth and clocks beside these limits come from the file's header, while the limits
        // come from the box's configuration, so the output lets the two be compared.
        const hw_config& hw = box_limits(b);
        boxes.push_back({{"box", b + 1},
                         {"first_path", first + 1},
                         {"fifo_depth", h.fifo_depth[b]},
                         {"delay_clock_nom_hz", h.delay_clock_nom[b]},
                         {"delay_clock_max_hz", h.delay_clock_max[b]},
                         {"limits",
                          {{"fifo_max", hw.fifo_max},
                           {"dclock_min_hz", hw.dclock_min},
                           {"dclock_nom_hz", hw.dclock_nom},
                           {"dclock_max_hz", hw.dclock_max},
                           {"atten_min_db", hw.atten_min},
                           {"atten_max_db", hw.atten_max},
                           {"doppler_max_hz", hw.doppler_max},
                           {"phase_min_deg", hw.phase_min},
                           {"phase_max_deg", hw.phase_max}}}});
    }
    header["boxes"] = boxes;
    json paths = json::array();
    // header["npaths"] above reports the count just as the file states it. This clamped copy is
    // the one for loops and indexing: -1 becomes 0, and anything above dynamic_max_paths becomes
    // that maximum.
    int npaths = h.npaths < 0 ? 0 : (h.npaths > dynamic_max_paths ? dynamic_max_paths : h.npaths);
    for (int p = 0; p < npaths; ++p)
        paths.push_back({{"path", p + 1},
                         {"spectrum", mode_name(mode_of_path(h, p))},
                         {"delay_type", delay_type_name(h.paths[p].delay_type)},
                         {"box", box_of_path(p) + 1},
                         {"channel", channel_of_path(p) + 1},
                         {"delay_max_us", delay_limit_us(h, p)}});
    header["paths"] = paths;
    doc["header"] = header;
    // The number of frames held, whatever range the view selects. It can differ from nframes,
    // which is the header's own figure.
    doc["frame_count"] = dat.frames.size();

    std::vector<int> chosen = shown_paths(view, npaths);
    auto is_chosen = [&](int p) {
        for (int c : chosen)
            if (c == p) return true;
        return false;
    };
    json frames = json::array();
    for (std::size_t f = 0; f < dat.frames.size(); ++f) {
        if (!frame_shown(view, f)) continue;
        const dat_frame& fr = dat.frames[f];
        json jf;
        // Numbered by position in the file, not among the frames shown: a view that starts at
        // frame 3 has 3 in its first entry.
        jf["frame"] = f + 1;
        jf["time_s"] = frame_time(h, f);
        // The key appears only on a last frame that was left open. A reader must take its absence
        // to mean that the frame is closed.
        if (dat.last_frame_open && f + 1 == dat.frames.size()) jf["closed"] = false;
        json records = json::array();
        for (const dat_record& r : fr.records) {
            int p = r.setting.path;
            // Records are filtered only when paths were asked for. Without a choice, a record
            // whose path lies at or beyond npaths stays in the list; with one it drops out,
            // because chosen holds only paths below npaths.
            if (view.paths_given && !is_chosen(p)) continue;
            json jr;
            jr["path"] = p + 1;
            // A path beyond the header's has no mode to read its words by, so such a record shows
            // its path number alone.
            if (p < npaths) values_json(jr, h, p, r.setting, r.values, true);
            records.push_back(jr);
        }
        jf["records"] = records;
        json state = json::array();
        for (int p : chosen) {
            // An OFF path has no state entry even when the view names it, though its records are
            // still listed above.
            if (mode_of_path(h, p) == path_mode::off) continue;
            const dat_state& st = fr.state[p];
            json js;
            js["path"] = p + 1;
            // Every value is written here, loaded or not, since the state holds from frame to
            // frame. The "loaded" object then carries the flags that tell which of them this frame
            // set.
            values_json(js, h, p, st.setting, st.values, false);
            js["loaded"] = {{"atten", st.setting.atten_valid != 0},
                            {"depth", st.setting.depth_valid != 0},
                            {"clock", st.setting.clock_valid != 0},
                            {"doppler", st.setting.doppler_valid != 0}};
            state.push_back(js);
        }
        jf["state"] = state;
        frames.push_back(jf);
    }
    doc["frames"] = frames;
    doc["problems"] = problems_json(dat.problems);
    doc["notes"] = problems_json(dat.notes);
    return doc;
}

void print_dat_text(FILE* out, const dat_file& dat, const std::string& file,
                    const std::string& config, const view_choice& view)
{
    const dynamic_header& h = dat.header;
    std::fprintf(out, "%s: Dynamic data file (.DAT), %ld bytes\n", file.c_str(), dat.file_bytes);
    std::fprintf(out, "Hardware:     %s\n", config.c_str());
    std::fprintf(out, "Title:        \"%s\"\n", h.title);
    for (const auto& c : dat.comments.text)
        if (c[0]) std::fprintf(out, "Comment:      %s\n", c);
    std::fprintf(out, "Revision:     %.2f\n", static_cast<double>(h.rev));
    std::fprintf(out, "Paths:        %d\n", h.npaths);
    std::fprintf(out, "Update rate:  %g frames/s\n", static_cast<double>(h.update_rate));
    std::fprintf(out, "Frames:       %zu (NFRAMES %ld)\n", dat.frames.size(),
                 static_cast<long>(h.nframes));
    // The same conditions as in dat_json, here and for the boxes below, so that text and JSON list
    // the same hardware. Change them together.
    for (int c = 0; c < system_config.total_chans && c < dynamic_max_chans; ++c) {
        int first = first_path_of_channel(c);
        if (first >= h.npaths) continue;
        std::fprintf(out, "Channel %d:    RF %.6f MHz, LO %.6f MHz (from path %d)\n", c + 1,
                     h.rf_freq[c] / 1e6, h.lo_freq[c] / 1e6, first + 1);
    }
    for (int b = 0; b < system_config.nboxes && b < dynamic_max_boxes; ++b) {
        int first = first_path_of_box(b);
        if (first >= h.npaths) continue;
        const hw_config& hw = box_limits(b);
        std::fprintf(out,
                     "Box %d:        FIFO depth %ld, delay clock nom %.6f MHz, max %.6f MHz\n"
                     "              limits: FIFO %ld, clock %.3f to %.3f MHz, %.1f to %.1f dB,"
                     " +-%.1f Hz\n",
                     b + 1, static_cast<long>(h.fifo_depth[b]), h.delay_clock_nom[b] / 1e6,
                     h.delay_clock_max[b] / 1e6, static_cast<long>(hw.fifo_max),
                     hw.dclock_min / 1e6, hw.dclock_max / 1e6, static_cast<double>(hw.atten_min),
                     static_cast<double>(hw.atten_max), hw.doppler_max);
    }
    // This list names every path of the header, OFF ones included, and ignores the view; the
    // tables after it follow the view.
    int npaths = h.npaths < 0 ? 0 : (h.npaths > dynamic_max_paths ? dynamic_max_paths : h.npaths);
    for (int p = 0; p < npaths; ++p)
        std::fprintf(out, "Path %2d:      %-7s delay type %s, delays 0 to %.3f us\n", p + 1,
                     mode_name(mode_of_path(h, p)), delay_type_name(h.paths[p].delay_type),
                     delay_limit_us(h, p));

    // The text form goes path by path with the frames inside, so that one path's history reads
    // downwards. The JSON and CSV forms go frame by frame instead.
    for (int p : shown_paths(view, npaths)) {
        path_mode mode = mode_of_path(h, p);
        if (mode == path_mode::off) continue;
        bool phase = mode == path_mode::phase;
        std::fprintf(out, "\nPath %d (%s, %s): state after each frame; * = loaded in the frame\n",
                     p + 1, mode_name(mode), delay_type_name(h.paths[p].delay_type));
        std::fprintf(out, " frame    time s   atten dB    delay us  realised us  %s\n",
                     phase ? "  phase deg" : " Doppler Hz");
        for (std::size_t f = 0; f < dat.frames.size(); ++f) {
            if (!frame_shown(view, f)) continue;
            const dat_state& st = dat.frames[f].state[p];
            const path_setting& s = st.setting;
            // Depth and clock share one mark because either of them changes the delay; the JSON
            // form keeps the two flags apart.
            bool delay_loaded = s.depth_valid || s.clock_valid;
            // The blank printed in place of a star keeps the columns aligned. An attenuation
            // without a finite value shows as printf's own inf or nan here, where JSON has null
            // and CSV an empty field.
            std::fprintf(out, "%6zu %9.3f %9.2f%c %10.4f%c %11.4f  %10.3f%c\n", f + 1,
                         frame_time(h, f), st.values.atten_db, s.atten_valid ? '*' : ' ',
                         st.values.delay_us, delay_loaded ? '*' : ' ', st.values.realised_s * 1e6,
                         phase ? st.values.phase_deg : st.values.doppler_hz,
                         s.doppler_valid ? '*' : ' ');
        }
    }
    std::fprintf(out, "\n");
    print_problems(out, dat.problems, dat.notes);
}

// One row for each shown frame and each chosen path that is not OFF. Problems and notes are not
// written, which keeps the output a plain table, and no field needs csv_field, as all are numbers
// or fixed letters.
void print_dat_csv(FILE* out, const dat_file& dat, const view_choice& view)
{
    const dynamic_header& h = dat.header;
    std::fprintf(out,
                 "frame,time_s,path,atten_db,delay_us,realised_delay_us,doppler_hz,"
                 "phase_deg,atten_code,depth,clock_word,doppler_word,loaded\n");
    int npaths = h.npaths < 0 ? 0 : (h.npaths > dynamic_max_paths ? dynamic_max_paths : h.npaths);
    std::vector<int> chosen = shown_paths(view, npaths);
    for (std::size_t f = 0; f < dat.frames.size(); ++f) {
        if (!frame_shown(view, f)) continue;
        for (int p : chosen) {
            path_mode mode = mode_of_path(h, p);
            if (mode == path_mode::off) continue;
            const dat_state& st = dat.frames[f].state[p];
            const path_setting& s = st.setting;
            // Letters in the order A, D, then P or F by mode. A DOPPLER path that loads everything
            // gives ADF, a PHASE path that loads its clock and phase gives DP, and a frame that
            // loads nothing leaves the field empty.
            std::string loaded;
            if (s.atten_valid) loaded += 'A';
            if (s.depth_valid || s.clock_valid) loaded += 'D';
            if (s.doppler_valid) loaded += mode == path_mode::phase ? 'P' : 'F';
            // Starts as an empty string, so that a level without a finite value leaves an empty
            // field and the row keeps its 13 columns.
            char atten[32] = "";
            if (std::isfinite(st.values.atten_db))
                std::snprintf(atten, sizeof atten, "%.6f", st.values.atten_db);
            // Exactly one of these is filled, by mode. The other stays empty, which sets "does not
            // apply" apart from a true 0.
            char doppler[32] = "", phase[32] = "";
            if (mode == path_mode::phase)
                std::snprintf(phase, sizeof phase, "%.6f", st.values.phase_deg);
            else
                std::snprintf(doppler, sizeof doppler, "%.6f", st.values.doppler_hz);
            // The casts match the integer arguments to %u, %lu and %ld, since a variable argument
            // list does not convert them to what the format expects.
            std::fprintf(out, "%zu,%.6f,%d,%s,%.6f,%.6f,%s,%s,%u,%u,%lu,%ld,%s\n", f + 1,
                         frame_time(h, f), p + 1, atten, st.values.delay_us,
                         st.values.realised_s * 1e6, doppler, phase,
                         static_cast<unsigned>(s.atten_code), static_cast<unsigned>(s.fifo_depth),
                         static_cast<unsigned long>(s.clock_word),
                         static_cast<long>(s.doppler_word), loaded.c_str());
        }
    }
}

// ---- .IQ -------------------------------------------------------------------

json iq_json(const iq_file& iq, const std::string& file, const view_choice& view)
{
    const iq_header& h = iq.header;
    json doc;
    doc["kind"] = "iq";
    doc["file"] = file;
    json header;
    header["rev"] = stated_rev(h.rev);
    header["title"] = h.title;
    header["npaths"] = h.npaths;
    header["data_samples_per_path"] = h.data_samples_per_path;
    // The keyword's own name, and with its unit as the .DAT keys have it.
    header["output_rate"] = h.output_rate;
    header["output_rate_hz"] = h.output_rate;
    header["random_seed"] = h.random_seed;
    header["doppler_shape"] = h.shape == doppler_shape::classical ? "classical" : "standard";
    // Clamped for indexing h.paths, while header["npaths"] keeps the stated count. The three
    // header arrays below cover all these paths whatever the view selects.
    int npaths = h.npaths < 0 ? 0 : (h.npaths > iq_max_paths ? iq_max_paths : h.npaths);
    // Parallel arrays: entry p of each belongs to path p + 1. A value that is not finite goes in
    // as null and is not skipped, or the later entries would shift to the wrong path.
    json spectrum = json::array(), doppler = json::array(), rel = json::array();
    for (int p = 0; p < npaths; ++p) {
        spectrum.push_back(h.paths[p].spectrum);
        doppler.push_back(number(h.paths[p].doppler_hz));
        rel.push_back(number(h.paths[p].rel_power));
    }
    header["spectrum"] = spectrum;
    header["doppler_hz"] = doppler;
    header["rel_power_db"] = rel;
    doc["header"] = header;
    doc["sample_times"] = iq.sample_times;
    json paths = json::array();
    // Bounded by the figures measured, not by the header's count, because p indexes iq.figures.
    // With no choice given this lists every path, while the plot shows just the first.
    for (int p : shown_paths(view, static_cast<int>(iq.figures.size()))) {
        const iq_path_figures& f = iq.figures[p];
        paths.push_back({{"path", p + 1},
                         {"rms_i", f.rms_i},
                         {"rms_q", f.rms_q},
                         {"peak", f.peak},
                         {"rel_power_db", number(f.rel_power_db)},
                         {"rel_power_db_header", number(h.paths[p].rel_power)},
                         {"rel_power_agrees", f.rel_power_agrees},
                         {"doppler_hz_header", number(h.paths[p].doppler_hz)},
                         {"doppler_hz_estimated", f.doppler_hz_estimated},
                         {"doppler_agrees", f.doppler_agrees},
                         {"fade_fraction_10db", f.fade_fraction[0]},
                         {"fade_fraction_20db", f.fade_fraction[1]},
                         {"fade_fraction_30db", f.fade_fraction[2]},
                         {"rayleigh_ks", f.rayleigh_ks},
                         {"samples_out_of_range", f.samples_out_of_range}});
    }
    doc["paths"] = paths;
    doc["problems"] = problems_json(iq.problems);
    doc["notes"] = problems_json(iq.notes);
    return doc;
}

void print_iq_text(FILE* out, const iq_file& iq, const std::string& file, const view_choice& view)
{
    const iq_header& h = iq.header;
    std::fprintf(out, "%s: IQ data file (.IQ), %ld bytes\n", file.c_str(), iq.file_bytes);
    std::fprintf(out, "Title:        \"%s\"\n", h.title);
    std::fprintf(out, "Revision:     %.2f\n", static_cast<double>(h.rev));
    std::fprintf(out, "Paths:        %d\n", h.npaths);
    std::fprintf(out, "Samples:      %ld per path\n", static_cast<long>(h.data_samples_per_path));
    std::fprintf(out, "Output rate:  %.6f Hz\n", h.output_rate);
    std::fprintf(out, "Random seed:  %ld\n", static_cast<long>(h.random_seed));
    // Printed for the classical shape only; a file with the standard one has no such line.
    if (h.shape == doppler_shape::classical)
        std::fprintf(out, "Spectrum:     classical Doppler (fadgen -c)\n");
    std::fprintf(out,
                 "\npath spectrum   Doppler Hz  estimated   REL_POWER dB  measured dB     rms I"
                 "     rms Q  peak  <-10dB  <-20dB  <-30dB  KS\n");
    for (int p : shown_paths(view, static_cast<int>(iq.figures.size()))) {
        const iq_path_figures& f = iq.figures[p];
        // An exclamation mark right after a header value says that the measured value next to it
        // disagrees; a blank holds the column otherwise. The count of samples out of range is not
        // in this table, only in JSON and CSV.
        std::fprintf(out,
                     "%4d %-8s %11.4f%c %10.4f %14.6f%c %11.6f %9.2f %9.2f %5d %7.4f %7.4f "
                     "%7.4f %6.4f\n",
                     p + 1, h.paths[p].spectrum, h.paths[p].doppler_hz,
                     f.doppler_agrees ? ' ' : '!', f.doppler_hz_estimated, h.paths[p].rel_power,
                     f.rel_power_agrees ? ' ' : '!', f.rel_power_db, f.rms_i, f.rms_q, f.peak,
                     f.fade_fraction[0], f.fade_fraction[1], f.fade_fraction[2], f.rayleigh_ks);
    }
    std::fprintf(out, "\n");
    print_problems(out, iq.problems, iq.notes);
}

void print_iq_csv(FILE* out, const iq_file& iq, const view_choice& view)
{
    const iq_header& h = iq.header;
    std::fprintf(out,
                 "path,spectrum,doppler_hz_header,doppler_hz_estimated,rel_power_db_header,"
                 "rel_power_db,rms_i,rms_q,peak,fade_fraction_10db,fade_fraction_20db,"
                 "fade_fraction_30db,rayleigh_ks,samples_out_of_range\n");
    for (int p : shown_paths(view, static_cast<int>(iq.figures.size()))) {
        const iq_path_figures& f = iq.figures[p];
        // The header's values and the measured power have 20 decimals so that small differences
        // between them survive: 0.1 prints as 0.10000000000000000555. The spectrum is text from
        // the header and so goes through csv_field, whose temporary string lives until the end of
        // this call.
        std::fprintf(out, "%d,%s,%.20f,%.6f,%.20f,%.20f,%.6f,%.6f,%d,%.6f,%.6f,%.6f,%.6f,%ld\n",
                     p + 1, csv_field(h.paths[p].spectrum).c_str(), h.paths[p].doppler_hz,
                     f.doppler_hz_estimated, h.paths[p].rel_power, f.rel_power_db, f.rms_i, f.rms_q,
                     f.peak, f.fade_fraction[0], f.fade_fraction[1], f.fade_fraction[2],
                     f.rayleigh_ks, f.samples_out_of_range);
    }
}

}  // namespace chsim
