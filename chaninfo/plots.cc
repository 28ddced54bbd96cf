// The SVG pictures: a small panel drawer (axes, ticks, legend) and the
// series of each kind of file.
#include "chaninfo/plots.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "chaninfo/analysis.h"
#include "chaninfo/text.h"
#include "fading/stages.h"
#include "platform/format.h"

namespace chsim {

namespace {

// Formats into a separate string, then appends it to the picture. The attribute makes the compiler
// check arguments against the format, so a literal percent sign must be doubled.
__attribute__((format(printf, 2, 3))) void add(std::string& svg, const char* fmt, ...)
{
    std::string piece;
    va_list args;
    va_start(args, fmt);
    vformat_text(piece, fmt, args);
    va_end(args);
    svg += piece;
}

// Indexed by the 0-based path modulo 12, so path 13 gets path 1's colour again.
const char* const colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b",
                               "#e377c2", "#7f7f7f", "#bcbd22", "#17becf", "#000080", "#808000"};

struct point {
    double x, y;
};

// One curve and its legend entry. Points are in data units and joined in order; a non-finite one
// breaks the line.
struct series {
    std::string label;
    std::string css;  // "series" for a path's data, "reference" for a model
    int path = 0;     // 1-based, 0 for a reference
    std::string colour;
    bool dashed = false;
    std::vector<point> points;
};

// Tick positions of a 1-2-5 step covering lo..hi.
std::vector<double> ticks(double lo, double hi, int wanted)
{
    std::vector<double> out;
    double span = hi - lo;
    // Written as a negation so that a NaN span also ends here with no ticks, before the logarithm
    // below.
    if (!(span > 0)) return out;
    double raw = span / wanted;
    double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    // Takes the smallest of 1, 2, 5 and 10 times the power of ten that is not below the raw step.
    // For 0..10 with 8 wanted, raw is 1.25 and mag 1, so the step is 2: ticks 0, 2, 4, 6, 8, 10.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag) {
            step = m * mag;
            break;
        }
    // Begins at the first multiple of the step inside the range. The small tolerance keeps a last
    // tick that accumulated rounding has pushed just past hi, and values that should be zero are
    // snapped to it so the label is not something like 1e-17.
    for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step)
        out.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return out;
}

// A tick's label: a power of ten on a log axis; otherwise the value in
// fixed notation with the decimals its step needs (a step of 5e-06 gives
// 0.000005, 0.00001, ...), and no trailing zeros, as %g writes them in
// the ranges it writes without an exponent.
std::string tick_text(double v, double step, bool log_axis)
{
    char text[64];
    if (log_axis) {
        std::snprintf(text, sizeof text, "1e%d", static_cast<int>(std::lround(v)));
        return text;
    }
    int decimals = 6;
    if (step > 0)
        decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 15);
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    std::string out = text;
    if (out.find('.') != std::string::npos) {
        out.erase(out.find_last_not_of('0') + 1);
        if (out.back() == '.') out.pop_back();
    }
    if (out == "-0") out = "0";
    return out;
}

// The spacing of a list of ticks, 0 for fewer than two.
double tick_step(const std::vector<double>& t) { return t.size() >= 2 ? t[1] - t[0] : 0.0; }

struct panel {
    double left = 0, top = 0, width = 0, height = 0;  // the plotting area
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;            // the data range
    bool log_y = false;                               // y values are log10 of the data
    std::string id, title, x_label, y_label;
    std::string empty_note;  // said in the panel where no series has a point
    std::vector<series> lines;
};

bool drawable(const point& q) { return std::isfinite(q.x) && std::isfinite(q.y); }

bool has_points(const series& s) { return std::any_of(s.points.begin(), s.points.end(), drawable); }

// Fits the data range to the series (y only when fit_y).
void fit(panel& p, bool fit_x, bool fit_y)
{
    // Starting from inverted infinities means that a panel without a finite point passes none of
    // the tests below and keeps the range it had.
    double xa = HUGE_VAL, xb = -HUGE_VAL, ya = HUGE_VAL, yb = -HUGE_VAL;
    for (const series& s : p.lines)
        for (const point& q : s.points) {
            if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
            xa = std::min(xa, q.x), xb = std::max(xb, q.x);
            ya = std::min(ya, q.y), yb = std::max(yb, q.y);
        }
    if (fit_x && xa < xb) p.x0 = xa, p.x1 = xb;
    // A single x value is widened by 1 on each side, or draw would divide by zero.
    if (fit_x && xa == xb) p.x0 = xa - 1, p.x1 = xb + 1;
    if (fit_y && ya <= yb) {
        // Leaves 8% of free space above and below. A flat curve has no span to take that from:
        // constant 50 gives 45..55, constant 0 gives -1..1.
        double pad = (yb - ya) * 0.08;
        if (pad == 0) pad = std::max(1.0, std::fabs(ya) * 0.1);
        p.y0 = ya - pad, p.y1 = yb + pad;
    }
}

void draw(std::string& svg, const panel& p)
{
    // A panel with nothing to draw has no data range: no ticks, a note.
    const bool empty = std::none_of(p.lines.begin(), p.lines.end(), has_points);
    auto sx = [&](double x) { return p.left + (x - p.x0) / (p.x1 - p.x0) * p.width; };
    auto sy = [&](double y) { return p.top + p.height - (y - p.y0) / (p.y1 - p.y0) * p.height; };
    add(svg, "<g class=\"panel\" id=\"%s\">\n", p.id.c_str());
    add(svg, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"14\" font-weight=\"bold\">%s</text>\n",
        p.left, p.top - 10, xml_text(p.title).c_str());
    add(svg,
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#ffffff\" "
        "stroke=\"#000000\"/>\n",
        p.left, p.top, p.width, p.height);
    if (empty)
        add(svg,
            "<text class=\"note\" x=\"%.1f\" y=\"%.1f\" font-size=\"13\" "
            "text-anchor=\"middle\">%s</text>\n",
            p.left + p.width / 2, p.top + p.height / 2 + 4, xml_text(p.empty_note).c_str());
    const std::vector<double> xt = empty ? std::vector<double>{} : ticks(p.x0, p.x1, 8);
    for (double t : xt) {
        double x = sx(t);
        add(svg,
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#dddddd\"/>"
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\"/>"
            "<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"middle\">%s</text>\n",
            x, p.top, x, p.top + p.height, x, p.top + p.height, x, p.top + p.height + 5, x,
            p.top + p.height + 18, tick_text(t, tick_step(xt), false).c_str());
    }
    std::vector<double> yt = p.log_y ? ticks(std::ceil(p.y0), std::floor(p.y1), 6)
                                     : ticks(p.y0, p.y1, 6);
    if (p.log_y) {
        yt.clear();
        for (double e = std::ceil(p.y0); e <= p.y1 + 1e-9; e += 1) yt.push_back(e);
    }
    if (empty) yt.clear();
    for (double t : yt) {
        double y = sy(t);
        add(svg,
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#dddddd\"/>"
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\"/>"
            "<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"end\">%s</text>\n",
            p.left, y, p.left + p.width, y, p.left - 5, y, p.left, y, p.left - 8, y + 4,
            tick_text(t, tick_step(yt), p.log_y).c_str());
    }
    add(svg, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\" text-anchor=\"middle\">%s</text>\n",
        p.left + p.width / 2, p.top + p.height + 36, xml_text(p.x_label).c_str());
    add(svg,
        "<text transform=\"translate(%.1f %.1f) rotate(-90)\" font-size=\"12\" "
        "text-anchor=\"middle\">%s</text>\n",
        p.left - 50, p.top + p.height / 2, xml_text(p.y_label).c_str());
    add(svg,
        "<clipPath id=\"%s-clip\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
        "height=\"%.1f\"/></clipPath>\n",
        p.id.c_str(), p.left, p.top, p.width, p.height);
    for (const series& s : p.lines) {
        std::string d;
        bool pen_down = false;
        for (const point& q : s.points) {
            if (!std::isfinite(q.x) || !std::isfinite(q.y)) {
                pen_down = false;
                continue;
            }
            double y = std::min(std::max(q.y, p.y0 - (p.y1 - p.y0)), p.y1 + (p.y1 - p.y0));
            char step[64];
            std::snprintf(step, sizeof step, "%s%.1f %.1f", pen_down ? " L" : " M", sx(q.x), sy(y));
            d += step;
            pen_down = true;
        }
        if (d.empty()) continue;  // no series without a point, nor a made-up one
        add(svg,
            "<path class=\"%s\" data-path=\"%d\" clip-path=\"url(#%s-clip)\" fill=\"none\" "
            "stroke=\"%s\" stroke-width=\"1.5\"%s d=\"",
            s.css.c_str(), s.path, p.id.c_str(), s.colour.c_str(),
            s.dashed ? " stroke-dasharray=\"6 3\"" : "");
        svg += d.substr(1);
        svg += "\"/>\n";
    }
    // The legend, top right inside the panel.
    double ly = p.top + 16;
    for (const series& s : p.lines) {
        if (!has_points(s)) continue;
        double lx = p.left + p.width + 12;
        add(svg,
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
            "stroke-width=\"2\"%s/><text x=\"%.1f\" y=\"%.1f\" font-size=\"11\">%s</text>\n",
            lx, ly - 4, lx + 22, ly - 4, s.colour.c_str(),
            s.dashed ? " stroke-dasharray=\"6 3\"" : "", lx + 28, ly, xml_text(s.label).c_str());
        ly += 15;
    }
    svg += "</g>\n";
}

std::string document(const std::string& title, const std::vector<panel>& panels, double width,
                     double height)
{
    std::string svg;
    add(svg,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%.0f\" "
        "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
        width, height, width, height);
    add(svg, "<title>%s</title>\n", xml_text(title).c_str());
    add(svg, "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n");
    add(svg, "<text x=\"%.1f\" y=\"28\" font-size=\"17\" text-anchor=\"middle\">%s</text>\n",
        width / 2, xml_text(title).c_str());
    for (const panel& p : panels) draw(svg, p);
    svg += "</svg>\n";
    return svg;
}

std::string path_label(int p) { return "path " + std::to_string(p + 1); }

// A step series (two points per frame: its start and end at one value)
// thinned for a panel `columns` pixels wide over x_first .. x_last, so
// that it looks the same at that size: where it has more than eight
// frames a column, frames of equal value merge into one step, and of the
// steps that start in one column only the first, the lowest, the highest,
// the last and the first without a value (a gap in the line) stay.  A
// series of eight frames a column or fewer stays as it is, a path of some
// ten thousand points that renderers take whole.
void thin_steps(std::vector<point>& steps, double x_first, double x_last, double columns)
{
    if (steps.size() <= static_cast<std::size_t>(16 * columns) || !(x_last > x_first)) return;
    auto same = [](double a, double b) {
        return a == b || (!std::isfinite(a) && !std::isfinite(b));
    };
    struct run {
        double start, end, y;
    };
    std::vector<run> runs;
    for (std::size_t k = 0; k + 1 < steps.size(); k += 2) {
        if (!runs.empty() && same(runs.back().y, steps[k].y) && runs.back().end == steps[k].x)
            runs.back().end = steps[k + 1].x;
        else
            runs.push_back({steps[k].x, steps[k + 1].x, steps[k].y});
    }
    const double width = (x_last - x_first) / columns;
    auto column = [&](const run& r) { return std::floor((r.start - x_first) / width); };
    std::vector<point> out;
    for (std::size_t a = 0; a < runs.size();) {
        std::size_t b = a + 1;
        while (b < runs.size() && column(runs[b]) == column(runs[a])) ++b;
        std::size_t low = b, high = b, gap = b;
        for (std::size_t k = a; k < b; ++k) {
            if (!std::isfinite(runs[k].y)) {
                if (gap == b) gap = k;
                continue;
            }
            if (low == b || runs[k].y < runs[low].y) low = k;
            if (high == b || runs[k].y > runs[high].y) high = k;
        }
        for (std::size_t k = a; k < b; ++k) {
            if (k != a && k != b - 1 && k != low && k != high && k != gap) continue;
            out.push_back({runs[k].start, runs[k].y});
            out.push_back({runs[k].end, runs[k].y});
        }
        a = b;
    }
    steps = std::move(out);
}

}  // namespace

std::string dat_svg(const dat_file& dat, const std::string& file, const view_choice& view)
{
    const dynamic_header& h = dat.header;
    int npaths = h.npaths < 0 ? 0 : (h.npaths > dynamic_max_paths ? dynamic_max_paths : h.npaths);
    std::vector<int> chosen;
    for (int p : shown_paths(view, npaths))
        if (mode_of_path(h, p) != path_mode::off) chosen.push_back(p);
    bool any_phase = false, any_doppler = false;
    for (int p : chosen) {
        if (mode_of_path(h, p) == path_mode::phase)
            any_phase = true;
        else
            any_doppler = true;
    }
    const double width = 1000, panel_height = 190;
    // Attenuation and delay of every chosen path; Doppler of the DOPPLER
    // paths and phase of the PHASE paths, each in a panel of its own.
    struct kind {
        const char* id;
        const char* title;
        const char* y_label;
    };
    std::vector<kind> kinds = {{"attenuation", "Attenuation", "attenuation (dB)"},
                               {"delay", "Delay (in the scenario's terms)", "delay (us)"}};
    if (any_doppler) kinds.push_back({"doppler", "Doppler frequency", "Doppler (Hz)"});
    if (any_phase) kinds.push_back({"phase", "Phase (requested)", "phase (degrees)"});
    std::vector<panel> panels(kinds.size());
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        panels[k].left = 90;
        panels[k].top = 70 + static_cast<double>(k) * (panel_height + 75);
        panels[k].width = width - 90 - 130;
        panels[k].height = panel_height;
        panels[k].id = kinds[k].id;
        panels[k].title = kinds[k].title;
        panels[k].x_label = "time (s), frame / update rate";
        panels[k].y_label = kinds[k].y_label;
        panels[k].empty_note = "no frames to show";
    }
    const std::size_t doppler_panel = 2, phase_panel = any_doppler ? 3 : 2;
    double rate = h.update_rate > 0 ? h.update_rate : 1.0;
    for (int p : chosen) {
        bool phase = mode_of_path(h, p) == path_mode::phase;
        std::size_t third = phase ? phase_panel : doppler_panel;
        series s;
        s.label = path_label(p);
        s.css = "series";
        s.path = p + 1;
        s.colour = colours[p % 12];
        // Each frame's state holds until the next frame: steps.
        series* lines[3];
        for (std::size_t k : {std::size_t{0}, std::size_t{1}, third}) {
            panels[k].lines.push_back(s);
        }
        lines[0] = &panels[0].lines.back();
        lines[1] = &panels[1].lines.back();
        lines[2] = &panels[third].lines.back();
        for (std::size_t f = 0; f < dat.frames.size(); ++f) {
            if (static_cast<long>(f) + 1 < view.first_frame ||
                static_cast<long>(f) + 1 > view.last_frame)
                continue;
            const dat_values& v = dat.frames[f].state[p].values;
            double t0 = static_cast<double>(f) / rate, t1 = static_cast<double>(f + 1) / rate;
            double y[3] = {v.atten_db, v.delay_us, phase ? v.phase_deg : v.doppler_hz};
            for (int k = 0; k < 3; ++k) {
                lines[k]->points.push_back({t0, y[k]});
                lines[k]->points.push_back({t1, y[k]});
            }
        }
    }
    // A long file has many more frames than the panel has pixels.
    if (view.first_frame <= static_cast<long>(dat.frames.size())) {
        double x_first = static_cast<double>(view.first_frame - 1) / rate;
        double x_last = static_cast<double>(
                            std::min<long>(view.last_frame, static_cast<long>(dat.frames.size()))) /
                        rate;
        for (panel& p : panels)
            for (series& s : p.lines) thin_steps(s.points, x_first, x_last, p.width);
    }
    for (panel& p : panels) fit(p, true, true);
    // Each part on its own: a valid UTF-8 name beside a DOS title.
    std::string title = "\"" + utf8_text(h.title) + "\" (" + utf8_text(file) + ")";
    return document(title, panels, width,
                    70 + static_cast<double>(panels.size()) * (panel_height + 75));
}

std::string iq_svg(const iq_file& iq, const std::string& file, const view_choice& view)
{
    const iq_header& h = iq.header;
    const int npaths = static_cast<int>(iq.figures.size());
    std::vector<int> chosen = shown_paths(view, npaths);
    if (!view.paths_given && !chosen.empty()) chosen.resize(1);
    const std::int32_t n = static_cast<std::int32_t>(iq.sample_times);
    const double rate = h.output_rate > 0 ? h.output_rate : 1.0;
    const double width = 1000, panel_height = 220;
    std::vector<panel> panels(3);
    const char* ids[] = {"envelope", "spectrum", "cdf"};
    const char* titles[] = {"Envelope", "Doppler power spectrum (Welch)",
                            "Envelope CDF against Rayleigh"};
    const char* xlabels[] = {"time (s)", "frequency (Hz)", "envelope relative to RMS (dB)"};
    const char* ylabels[] = {"envelope (dB re RMS)", "power (dB)", "probability envelope < x"};
    for (int k = 0; k < 3; ++k) {
        panels[k].left = 90;
        panels[k].top = 70 + k * (panel_height + 75);
        panels[k].width = width - 90 - 190;
        panels[k].height = panel_height;
        panels[k].id = ids[k];
        panels[k].title = titles[k];
        panels[k].x_label = xlabels[k];
        panels[k].y_label = ylabels[k];
    }
    panels[1].empty_note = "no spectrum: too few samples";
    double fmax = 0;
    for (int p : chosen) fmax = std::max(fmax, std::fabs(h.paths[p].doppler_hz));
    if (fmax == 0) panels[1].empty_note = "no Doppler spread: constant path";
    const int columns = 700;  // envelope points: min and max per column
    for (int p : chosen) {
        const std::int16_t* pi = path_i(iq, p);
        const std::int16_t* pq = path_q(iq, p);
        double mean = 0;
        for (std::int32_t t = 0; t < n; ++t)
            mean += static_cast<double>(pi[t]) * pi[t] + static_cast<double>(pq[t]) * pq[t];
        mean = n > 0 ? mean / n : 1.0;
        if (mean <= 0) mean = 1.0;
        auto db = [&](std::int32_t t) {
            double pw = static_cast<double>(pi[t]) * pi[t] + static_cast<double>(pq[t]) * pq[t];
            return pw > 0 ? 10.0 * std::log10(pw / mean) : -60.0;
        };
        series env;
        env.label = path_label(p);
        env.css = "series";
        env.path = p + 1;
        env.colour = colours[p % 12];
        std::int32_t per = std::max<std::int32_t>(1, n / columns);
        for (std::int32_t t0 = 0; t0 < n; t0 += per) {
            std::int32_t lo = t0, hi = t0;
            for (std::int32_t t = t0; t < std::min(n, t0 + per); ++t) {
                if (db(t) < db(lo)) lo = t;
                if (db(t) > db(hi)) hi = t;
            }
            std::int32_t a = std::min(lo, hi), b = std::max(lo, hi);
            env.points.push_back({a / rate, std::max(db(a), -60.0)});
            if (b != a) env.points.push_back({b / rate, std::max(db(b), -60.0)});
        }
        panels[0].lines.push_back(env);

        // The spectrum of the data, and the shape MOLD gives the bins
        // below the Doppler frequency: the generator's own stage, in the
        // form the header names (standard, or classical), run on a
        // spectrum of ones.
        double fd = std::fabs(h.paths[p].doppler_hz);
        const int segment = welch_segment(n, rate, fd);
        std::vector<double> welch = welch_spectrum(n, pi, pq, segment);
        series psd = env;
        psd.points.clear();
        // Up to 1.3 times the highest Doppler frequency drawn, and over
        // four bins at least, so that even a band of one bin is a line.
        double ftop = fmax > 0 ? std::max(fmax * 1.3, 4.0 * rate / segment) : rate / 2;
        for (std::size_t k = 1; k < welch.size(); ++k) {
            double f = static_cast<double>(k) * rate / segment;
            if (f > ftop) break;
            psd.points.push_back({f, welch[k] > 0 ? 10.0 * std::log10(welch[k]) : NAN});
        }
        if (fd > 0 && n >= 16) {
            double x = doppler_bins(n, fd, rate);
            std::int32_t p2 = spectrum_bins(x);
            if (p2 >= 2 && p2 <= n / 2) {
                std::vector<complex_sample> ones(static_cast<std::size_t>(p2),
                                                 complex_sample{1.0f, 0.0f});
                mold_stage(stage_context{}, n, ones.data(), p2, x, h.shape);
                series shape;
                shape.label = std::string(h.shape == doppler_shape::classical ? "classical"
                                                                              : "MOLD") +
                              " shape, path " + std::to_string(p + 1);
                shape.css = "reference";
                shape.colour = colours[p % 12];
                shape.dashed = true;
                // Put the shape on the data's level: the median difference
                // in the middle of the band, or over the whole band where
                // no point of the data lies in its middle.
                std::vector<double> diff;
                for (bool middle : {true, false}) {
                    for (const point& q : psd.points) {
                        if (middle && (q.x < 0.1 * fd || q.x > 0.8 * fd)) continue;
                        if (!std::isfinite(q.y)) continue;
                        double bin = q.x / rate * n;
                        std::size_t b = static_cast<std::size_t>(std::lround(bin));
                        if (b < 1 || b >= static_cast<std::size_t>(p2)) continue;
                        double g = static_cast<double>(ones[b].re) * ones[b].re;
                        diff.push_back(q.y - 10.0 * std::log10(g));
                    }
                    if (!diff.empty()) break;
                }
                double offset = 0;
                if (!diff.empty()) {
                    std::nth_element(diff.begin(),
                                     diff.begin() + static_cast<std::ptrdiff_t>(diff.size()) / 2,
                                     diff.end());
                    offset = diff[diff.size() / 2];
                }
                std::int32_t step = std::max<std::int32_t>(1, p2 / 600);
                for (std::int32_t b = 1; b < p2; b += step) {
                    double g = static_cast<double>(ones[static_cast<std::size_t>(b)].re) *
                               ones[static_cast<std::size_t>(b)].re;
                    shape.points.push_back({b * rate / n, 10.0 * std::log10(g) + offset});
                }
                double g = static_cast<double>(ones[static_cast<std::size_t>(p2) - 1].re) *
                           ones[static_cast<std::size_t>(p2) - 1].re;
                double edge = (p2 - 1) * rate / n;
                shape.points.push_back({edge, 10.0 * std::log10(g) + offset});
                shape.points.push_back({edge, offset - 60});
                panels[1].lines.push_back(psd);
                panels[1].lines.push_back(shape);
            } else {
                panels[1].lines.push_back(psd);
            }
        } else {
            panels[1].lines.push_back(psd);
        }

        // The CDF of the envelope, on a log scale of probability.
        std::vector<double> level(static_cast<std::size_t>(n));
        for (std::int32_t t = 0; t < n; ++t) level[static_cast<std::size_t>(t)] = db(t);
        std::sort(level.begin(), level.end());
        series cdf = env;
        cdf.points.clear();
        // Points spaced evenly in log probability, 1e-4 to 1: the fades
        // get as many as the bulk.
        std::int32_t last = -1;
        for (int k = 0; k <= 400 && n > 0; ++k) {
            double want = std::pow(10.0, -4.0 + 4.0 * k / 400.0);
            auto at = static_cast<std::int32_t>(std::ceil(want * n)) - 1;
            at = std::min(std::max(at, 0), n - 1);
            if (at == last) continue;
            last = at;
            double prob = static_cast<double>(at + 1) / n;
            cdf.points.push_back(
                {std::max(level[static_cast<std::size_t>(at)], -40.0), std::log10(prob)});
        }
        panels[2].lines.push_back(cdf);
    }
    series rayleigh;
    rayleigh.label = "Rayleigh";
    rayleigh.css = "reference";
    rayleigh.colour = "#000000";
    rayleigh.dashed = true;
    for (double l = -40; l <= 10.0001; l += 0.25)
        rayleigh.points.push_back({l, std::log10(1.0 - std::exp(-std::pow(10.0, l / 10.0)))});
    panels[2].lines.push_back(rayleigh);

    fit(panels[0], true, false);
    panels[0].y0 = -40, panels[0].y1 = 10;
    if (n > 0) panels[0].x0 = 0, panels[0].x1 = n / rate;
    fit(panels[1], true, true);
    panels[1].x0 = 0;
    if (panels[1].y1 - panels[1].y0 > 80) panels[1].y0 = panels[1].y1 - 80;
    panels[2].x0 = -40, panels[2].x1 = 10;
    panels[2].y0 = -4, panels[2].y1 = 0;
    panels[2].log_y = true;
    // Each part on its own: a valid UTF-8 name beside a DOS title.
    std::string title = "\"" + utf8_text(h.title) + "\" (" + utf8_text(file) + ")";
    return document(title, panels, width, 70 + 3 * (panel_height + 75));
}

}  // namespace chsim
