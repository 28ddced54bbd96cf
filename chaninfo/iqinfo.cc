// Reading an .IQ file back through the file's own header reader, and
// measuring its paths; REL_POWER through the very output filter model the
// builder measures it with.
#include "chaninfo/iqinfo.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "chaninfo/analysis.h"
#include "chaninfo/header_text.h"
#include "common/config.h"
#include "platform/format.h"
#include "fading/stages.h"

namespace chsim {

namespace {

constexpr int sample_limit = 2047;
constexpr double doppler_bound = 999.9;  // Hz, either sign: what fadgen builds
const char unset_text = '\x01';          // marks a text field no header line filled

// The number text of each path's REL_POWER line in the header (the last
// such line of a path, as the reader takes it): what "agrees to the
// header's printed precision" is measured against.
void rel_power_texts(const std::string& text, std::string* values)
{
    // values needs room for iq_max_paths texts, and a path without such a line keeps what its
    // entry held. A later line of the same path overwrites an earlier one.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        int path = std::atoi(line.c_str());
        std::size_t at = line.find(":REL_POWER:");
        // The key may start at index 2 at the latest, which leaves room for a path number of one
        // or two digits. This also drops lines that merely mention the key further on.
        if (path < 1 || path > iq_max_paths || at == std::string::npos || at > 2) continue;
        // 11 is the length of ":REL_POWER:". From "3:REL_POWER: -4.52 # dB" the text "-4.52" goes
        // to values[2].
        std::size_t v = line.find_first_not_of(" \t", at + 11);
        if (v == std::string::npos) continue;
        values[path - 1] = line.substr(v, line.find_first_of(" \t\r#", v) - v);
    }
}

// True for the text "%.Nf" prints: an optional minus, digits, and a point
// with digits after it, or none.
bool plain_fixed(const std::string& t)
{
    // "-4.52" and "12" pass. "4." fails for want of a digit after the point, ".5" for want of one
    // before it, and "+1.0" and "1e3" at the first character that does not fit.
    std::size_t k = !t.empty() && t[0] == '-' ? 1 : 0;
    std::size_t digits = 0, point = std::string::npos;
    for (; k < t.size(); ++k) {
        if (std::isdigit(static_cast<unsigned char>(t[k])))
            ++digits;
        else if (t[k] == '.' && point == std::string::npos && digits > 0)
            point = k;
        else
            return false;
    }
    return digits > 0 && (point == std::string::npos || point + 1 < t.size());
}

// The digits after the decimal point of a number's text.
int decimals_of(const std::string& number)
{
    std::size_t dot = number.find('.');
    if (dot == std::string::npos) return 0;
    int n = 0;
    // Counting stops at the first character that is not a digit: "-4.52" gives 2, "1.5e-3" gives
    // 1.
    for (std::size_t k = dot + 1;
         k < number.size() && std::isdigit(static_cast<unsigned char>(number[k])); ++k)
        ++n;
    return n;
}

// The buffer holds the 309 digits that the largest double has before its point; with very many
// decimals snprintf cuts the text short and does not overrun.
std::string printed(double v, int decimals)
{
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// The first line where the header text differs from the header that
// write_iq_header makes of what was read, or 0 where they agree.
int header_differs(const std::string& file_text, const iq_header& header)
{
    FILE* tmp = std::tmpfile();
    // Without a temporary file there is nothing to compare with, and 0 means that no note is made.
    if (tmp == nullptr) return 0;
    write_iq_header(tmp, header);
    const int line = first_differing_line(file_text, tmp);
    std::fclose(tmp);
    return line;
}

}  // namespace

// Returns false only after adding a problem, so callers may print problems[0]. A true result can
// still carry problems: where the counts are unusable or the samples cannot be read, it returns
// early with iq.figures empty, and callers have to test for that.
bool read_iq_file(FILE* in, iq_file& iq)
{
    const double unset = std::numeric_limits<double>::quiet_NaN();
    iq_header& h = iq.header;
    h = iq_header{};
    h.rev = std::numeric_limits<float>::quiet_NaN();
    h.title[0] = unset_text;
    h.npaths = -1;
    h.data_samples_per_path = -1;
    h.output_rate = unset;
    h.random_seed = std::numeric_limits<std::int32_t>::min();
    for (iq_path& p : iq.path_table) {
        p = iq_path{};
        p.spectrum[0] = unset_text;
        p.doppler_hz = unset;
        p.rel_power = unset;
    }
    // The reader's path lines land in iq's own table through this pointer. It has to be set after
    // h is reset above, which would clear it.
    h.paths = iq.path_table;

    // A positive result is the size of the header in bytes, and so also the offset of the first
    // sample. Zero and negative results are the two ways the header can fail.
    std::int32_t start = read_iq_header(in, h, 0, 1, 0);
    if (start < 0) {
        iq.problems.push_back("the header's TITLE: line holds no title in double quotes");
        return false;
    }
    if (start == 0) {
        iq.problems.push_back("the header has no END_IQ_FILE_HEADER: line");
        return false;
    }
    iq.header_bytes = start;
    // The parsed numbers no longer show how many decimals were printed, so the header is fetched
    // once more as raw text, for the REL_POWER digits and the comparison with the written form.
    std::string text(static_cast<std::size_t>(start), '\0');
    std::fseek(in, 0, SEEK_SET);
    if (std::fread(&text[0], 1, text.size(), in) != text.size()) {
        iq.problems.push_back("the header cannot be read again");
        return false;
    }
    rel_power_texts(text, iq.rel_power_text);

    if (std::isnan(h.rev)) iq.problems.push_back("the header has no REV: line");
    if (h.title[0] == unset_text) {
        iq.problems.push_back("the header has no TITLE: line");
        h.title[0] = '\0';
    }
    if (h.random_seed == std::numeric_limits<std::int32_t>::min())
        iq.problems.push_back("the header has no RANDOM_SEED: line");
    // False for a missing, infinite, zero or negative rate. The Doppler estimate is then left out,
    // while the other measurements go on.
    bool rate_known = std::isfinite(h.output_rate) && h.output_rate > 0;
    if (std::isnan(h.output_rate))
        iq.problems.push_back("the header has no OUTPUT_RATE: line");
    else if (!rate_known)
        iq.problems.push_back(format_text("OUTPUT_RATE %g Hz is not a rate", h.output_rate));
    // From here to the last count check an unusable value ends the reading with true: no sample
    // can be located without both counts, but the header can still be shown.
    if (h.npaths == -1) {
        iq.problems.push_back("the header has no NPATHS: line");
        return true;
    }
    if (h.npaths < 1 || h.npaths > iq_max_paths) {
        iq.problems.push_back(format_text("NPATHS %d is outside 1 to %d", h.npaths, iq_max_paths));
        return true;
    }
    if (h.data_samples_per_path == -1) {
        iq.problems.push_back("the header has no DATA_SAMPLES_PER_PATH: line");
        return true;
    }
    if (h.data_samples_per_path < 1) {
        iq.problems.push_back(format_text("DATA_SAMPLES_PER_PATH %ld is not a count",
                                          static_cast<long>(h.data_samples_per_path)));
        return true;
    }
    const int npaths = h.npaths;
    if (int line = header_differs(text, h))
        iq.notes.push_back(
            format_text("the header is not in the form fadgen writes it, from line %d on", line));
    // fadgen builds Doppler frequencies of either sign up to 999.9 Hz; one
    // beyond box 1's DOPPLER_MAX of the built-in configuration is only its
    // warning, so here a note.
    hw_config defaults;
    // The limit compared with below comes from these defaults, not from a SYSTEM.CFG, so the notes
    // do not depend on the directory the program runs in.
    init_hw_config(defaults);
    for (int p = 0; p < npaths; ++p) {
        iq_path& e = iq.path_table[p];
        if (e.spectrum[0] == unset_text) {
            iq.problems.push_back(format_text("path %d has no SPECTRUM: line", p + 1));
            e.spectrum[0] = '\0';
        }
        if (std::isnan(e.doppler_hz))
            iq.problems.push_back(format_text("path %d has no DOPPLER_HZ: line", p + 1));
        else if (!(std::fabs(e.doppler_hz) <= doppler_bound))
            iq.problems.push_back(format_text("path %d DOPPLER_HZ %g is outside %g to %g Hz", p + 1,
                                              e.doppler_hz, -doppler_bound, doppler_bound));
        else if (std::fabs(e.doppler_hz) > defaults.doppler_max)
            iq.notes.push_back(
                format_text("path %d DOPPLER_HZ %g is beyond the box's "
                            "DOPPLER_MAX of %g Hz",
                            p + 1, e.doppler_hz, defaults.doppler_max));
        if (std::isnan(e.rel_power))
            iq.problems.push_back(format_text("path %d has no REL_POWER: line", p + 1));
    }

    // The size: the header and DATA_SAMPLES_PER_PATH x NPATHS pairs of 4 bytes.
    std::fseek(in, 0, SEEK_END);
    iq.file_bytes = std::ftell(in);
    const long frame_bytes = 4L * npaths;
    // Worked out in long long because the product can pass 32 bits, which is all that long has on
    // some platforms.
    long long expected = static_cast<long long>(start) +
                         static_cast<long long>(h.data_samples_per_path) * frame_bytes;
    long data_bytes = iq.file_bytes - start;
    // Only whole sample times count. With 3 paths (12 bytes a time), a header of 1000 bytes and
    // 100 stated times, 2200 bytes are expected; a file of 2105 has 1105 bytes of data, giving 92
    // times with one byte left over.
    long times = data_bytes / frame_bytes;
    // Bytes beyond the stated count are reported below but not measured.
    if (times > h.data_samples_per_path) times = h.data_samples_per_path;
    if (iq.file_bytes < expected)
        iq.problems.push_back(
            format_text("the file is %ld bytes, %lld short of the %lld its header "
                        "calls for (%ld of %ld sample times: a truncated file)",
                        iq.file_bytes, expected - iq.file_bytes, expected, times,
                        static_cast<long>(h.data_samples_per_path)));
    else if (iq.file_bytes > expected)
        iq.problems.push_back(
            format_text("the file is %ld bytes, %lld more than the %lld its header "
                        "calls for",
                        iq.file_bytes, iq.file_bytes - expected, expected));
    iq.sample_times = times;

    std::vector<std::uint8_t> data(static_cast<std::size_t>((times * frame_bytes)));
    std::fseek(in, start, SEEK_SET);
    if (!data.empty() && std::fread(data.data(), 1, data.size(), in) != data.size()) {
        iq.problems.push_back("the samples cannot be read");
        return true;
    }
    iq.i.assign(static_cast<std::size_t>((times * npaths)), 0);
    iq.q.assign(static_cast<std::size_t>((times * npaths)), 0);
    for (long t = 0; t < times; ++t)
        for (int p = 0; p < npaths; ++p) {
            const std::uint8_t* b = data.data() + t * frame_bytes +
                                    4 * static_cast<std::ptrdiff_t>(p);
            // The file interleaves the paths at each sample time; in memory each path is one
            // unbroken run, as the measuring functions take it. With 100 times, path index 2 at
            // time 5 goes to 205.
            std::size_t at = static_cast<std::size_t>(p) * static_cast<std::size_t>(times) +
                             static_cast<std::size_t>(t);
            // Putting the low byte first by hand gives the same value on any host. The bytes FF FF
            // make 65535, which becomes -1 as a signed 16-bit number.
            iq.i[at] = static_cast<std::int16_t>(static_cast<std::uint16_t>((b[0] | (b[1] << 8))));
            iq.q[at] = static_cast<std::int16_t>(static_cast<std::uint16_t>((b[2] | (b[3] << 8))));
        }

    // With no usable rate the filter is built for the fixed rate given here, so that the relative
    // power can still be measured.
    const output_filter filter = output_filter_coefficients(rate_known ? h.output_rate
                                                                       : 2380.9523809523807);
    iq.figures.assign(static_cast<std::size_t>(npaths), iq_path_figures{});
    // The conversion cannot overflow, since times was limited to the header's 32-bit count.
    const std::int32_t n = static_cast<std::int32_t>(times);
    for (int p = 0; p < npaths; ++p) {
        iq_path_figures& f = iq.figures[static_cast<std::size_t>(p)];
        const std::int16_t* pi = path_i(iq, p);
        const std::int16_t* pq = path_q(iq, p);
        double si = 0, sq = 0;
        long first_bad = -1;
        for (std::int32_t t = 0; t < n; ++t) {
            si += static_cast<double>(pi[t]) * pi[t];
            sq += static_cast<double>(pq[t]) * pq[t];
            // Widened to int first, because the magnitude of -32768 does not fit in 16 bits.
            int a = std::abs(static_cast<int>(pi[t])), b = std::abs(static_cast<int>(pq[t]));
            f.peak = std::max(f.peak, std::max(a, b));
            if (a > sample_limit || b > sample_limit) {
                if (first_bad < 0) first_bad = t;
                f.samples_out_of_range += (a > sample_limit) + (b > sample_limit);
            }
        }
        if (n > 0) {
            f.rms_i = std::sqrt(si / n);
            f.rms_q = std::sqrt(sq / n);
        }
        if (f.samples_out_of_range > 0)
            iq.problems.push_back(
                format_text("path %d: %ld samples beyond +-%d (the first at sample "
                            "time %ld: I %d, Q %d)",
                            p + 1, f.samples_out_of_range, sample_limit, first_bad, pi[first_bad],
                            pq[first_bad]));
        // A file cut off right after its header has n at 0; the figures then keep their initial
        // values and neither comparison with the header is made.
        if (n > 0) {
            f.rel_power_db = output_filter_power(filter, n, pi, pq);
            f.fade_fraction[0] = fade_fraction(n, pi, pq, 10.0);
            f.fade_fraction[1] = fade_fraction(n, pi, pq, 20.0);
            f.fade_fraction[2] = fade_fraction(n, pi, pq, 30.0);
            f.rayleigh_ks = rayleigh_ks(n, pi, pq);
            if (rate_known) f.doppler_hz_estimated = estimate_doppler(n, pi, pq, h.output_rate);
        }
        const iq_path& e = iq.path_table[p];
        if (!std::isnan(e.rel_power) && n > 0) {
            // The measured value printed with the header's digits is the
            // header's own text; a text not in that plain form (a sign, an
            // exponent) is compared by the value it reads as.
            const std::string& written = iq.rel_power_text[p];
            int d = decimals_of(written);
            const std::string measured = printed(f.rel_power_db, d);
            // With "-4.52" in the header, a measured -4.5163 prints as "-4.52" and agrees, while
            // -4.514 prints as "-4.51" and does not. A header text of "+1.50" is not plain, so its
            // value is printed as "1.50" before comparing.
            f.rel_power_agrees = plain_fixed(written) ? measured == written
                                                      : measured == printed(e.rel_power, d);
            if (!f.rel_power_agrees) {
                iq.values_disagree = true;
                iq.problems.push_back(
                    format_text("path %d: REL_POWER measured through the output "
                                "filter model is %.*f dB; the header says %.*f dB",
                                p + 1, d, f.rel_power_db, d, e.rel_power));
            }
        }
        // A Doppler frequency of fewer than 4 bins leaves too few bins for
        // their edge to say anything (with 2 the path is one sinusoid).
        if (!std::isnan(e.doppler_hz) && rate_known && n > 0 &&
            doppler_bins(n, e.doppler_hz, h.output_rate) >= 4.0) {
            // Within 5 %, and never closer than one bin of the data's spectrum.
            double bin = h.output_rate / n;
            // At 2000 Hz and 10000 samples one bin is 0.2 Hz. A header value of 50 Hz allows 2.5
            // Hz either way; for 1 Hz, 5 % would be 0.05 Hz, so the bin width applies.
            double tolerance = std::max(0.05 * std::fabs(e.doppler_hz), bin);
            // The estimate is compared with the magnitude of the header's value, so -50 Hz and 50
            // Hz are judged alike and a wrong sign is not noticed here.
            f.doppler_agrees = std::fabs(f.doppler_hz_estimated - std::fabs(e.doppler_hz)) <=
                               tolerance;
            if (!f.doppler_agrees) {
                iq.values_disagree = true;
                iq.problems.push_back(
                    format_text("path %d: the data's Doppler frequency is about "
                                "%.3f Hz; the header says %.3f Hz",
                                p + 1, f.doppler_hz_estimated, e.doppler_hz));
            }
        }
    }
    return true;
}

}  // namespace chsim
