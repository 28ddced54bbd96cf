// The Dynamic data file header: defaults, text form and its reader.
#include "dynamic/sigfile.h"

#include <cstdlib>
#include <cstring>

#include "common/config.h"

namespace chsim {

namespace {

// The default SPECTRUM of a path. A path whose text still equals it gets no SPECTRUM line from the
// writer.
const char* const spectrum_off = "OFF";

// Copies at most size - 1 characters and always terminates.
void copy_text(char* dest, const char* text, std::size_t size)
{
    std::size_t n = std::strlen(text);
    // size must be at least 1: it is unsigned, so size - 1 would wrap at 0 and the limit would be
    // lost.
    if (n > size - 1) n = size - 1;
    std::memcpy(dest, text, n);
    dest[n] = '\0';
}

// Any value other than DEPTH or CLOCK is named HIRES, which matches the default branch of
// set_delay, so the header text and the records agree on the type.
const char* delay_type_name(std::int16_t type)
{
    if (type == delay_type_depth) return "DEPTH";
    if (type == delay_type_clock) return "CLOCK";
    return "HIRES";
}

// Limits a count to 0..limit with limit itself allowed, before it bounds a loop over a fixed
// array: 6 channels with a limit of 4 give 4, and -1 gives no pass at all.
int clamp_count(int n, int limit)
{
    if (n < 0) return 0;
    return n > limit ? limit : n;
}

}  // namespace

void init_dynamic_header(dynamic_header* header, sim_params* params)
{
    if (header) {
        *header = dynamic_header{};
        header->rev = 0.0f;
        header->title[0] = '\0';
        header->npaths = 0;
        header->update_rate = 10.0f;
        header->nframes = 0;
        for (int c = 0; c < dynamic_max_chans; ++c) {
            header->rf_freq[c] = 900000000.0;
            header->lo_freq[c] = 894000000.0;
        }
        // Zeroing alone is not enough here: it leaves an empty spectrum and a delay type of 0,
        // which means DEPTH.
        for (dynamic_path& p : header->paths) {
            copy_text(p.spectrum, spectrum_off, sizeof p.spectrum);
            p.delay_type = delay_type_clock;
        }
        // The limits are copied out of system_config, so the configuration has to be in place
        // before this call, and later changes to it do not reach the header.
        for (int b = 0; b < dynamic_max_boxes; ++b) {
            const hw_config& hw = system_config.hw_configs[b];
            header->fifo_depth[b] = hw.fifo_max;
            header->delay_clock_nom[b] = hw.dclock_nom;
            header->delay_clock_max[b] = hw.dclock_max;
        }
    }
    if (params) {
        *params = sim_params{};
        // Apart from LENGTH, the simulation values and lists stay at zero.
        params->sim_mode = 0;
        params->length = 15.0f;
    }
}

int write_dynamic_header(text_out& out, const dynamic_header& header, const sim_params* params,
                         const header_comments* comments)
{
    // The lines a path leaves out are those that equal the defaults.
    dynamic_header defaults;
    init_dynamic_header(&defaults, nullptr);

    // Every line is one write; after a failed one nothing more is written.
#define CHSIM_LINE(...)                                  \
    do {                                                 \
        text_out_printf(out, __VA_ARGS__);               \
        if (out.failed || std::ferror(out.fp)) return 1; \
    } while (0)

    // Must come before the first CHSIM_LINE, because the macro hands out.fp to ferror, which needs
    // an open stream.
    if (!out.fp) return 1;
    CHSIM_LINE("%s        %s   # QV 40860 (C | D) Dynamic data file.\n", "FILEID:", "DYNAMIC");
    CHSIM_LINE("%s           %.2f\n", "REV:", static_cast<double>(header.rev));
    CHSIM_LINE("%s         \"%s\"\n", "TITLE:", header.title);
    if (comments) {
        // Empty slots are skipped, so positions are not kept: texts in slots 0 and 3 are read back
        // into slots 0 and 1.
        for (const char* text : comments->text)
            if (text[0] != '\0') CHSIM_LINE("%s       %s\n", "COMMENT:", text);
    }
    CHSIM_LINE("%s        %d\n", "NPATHS:", static_cast<int>(header.npaths));
    CHSIM_LINE("%s   %-f\n", "UPDATE RATE:", static_cast<double>(header.update_rate));
    CHSIM_LINE("%s       %-ld\n", "NFRAMES:", static_cast<long>(header.nframes));

    int chans = clamp_count(system_config.total_chans, dynamic_max_chans);
    for (int q = 0; q < chans; ++q) {
        // A channel's frequencies are filed under the 1-based number of its first path. When that
        // path lies above NPATHS the channel gets no lines, and a reader keeps whatever its header
        // held before.
        int n = first_path_of_channel(q) + 1;
        if (n <= header.npaths) {
            CHSIM_LINE("%d:%s     %.1f\n", n, "RF FREQ:", header.rf_freq[q]);
            CHSIM_LINE("%d:%s     %.1f\n", n, "LO FREQ:", header.lo_freq[q]);
        }
    }
    int boxes = clamp_count(system_config.nboxes, dynamic_max_boxes);
    for (int b = 0; b < boxes; ++b) {
        // Box values follow the same scheme, filed under the first path of the box.
        int n = first_path_of_box(b) + 1;
        if (n <= header.npaths) {
            CHSIM_LINE("%d:%s  %ld\n", n, "FIFO DEPTH:", static_cast<long>(header.fifo_depth[b]));
            // Twenty decimals are enough for strtod to give back the same double for a clock of 1
            // Hz or more.
            CHSIM_LINE("%d:%s   %.20f\n", n, "DELAY CLOCK NOM:", header.delay_clock_nom[b]);
            CHSIM_LINE("%d:%s   %.20f\n", n, "DELAY CLOCK MAX:", header.delay_clock_max[b]);
        }
    }
    int paths = clamp_count(header.npaths, dynamic_max_paths);
    for (int i = 1; i <= paths; ++i) {
        const dynamic_path& p = header.paths[i - 1];
        const dynamic_path& d = defaults.paths[i - 1];
        // Leaving out a default line works only because the reader's caller runs
        // init_dynamic_header first. A PHASE path with a CLOCK delay, for instance, gets a
        // SPECTRUM line but no DELAY TYPE line.
        if (std::strcmp(p.spectrum, d.spectrum) != 0)
            CHSIM_LINE("%d:%s    %-s\n", i, "SPECTRUM:", p.spectrum);
        if (p.delay_type != d.delay_type) {
            CHSIM_LINE("%d:%s   ", i, "DELAY TYPE:");
            CHSIM_LINE("%s\n", delay_type_name(p.delay_type));
        }
    }
    if (params) {
        CHSIM_LINE("%s      %d\n", "SIM_MODE:", static_cast<int>(params->sim_mode));
        CHSIM_LINE("%s        %.1f\n", "LENGTH:", static_cast<double>(params->length));
        CHSIM_LINE("%s         %.1f\n", "SPEED:", static_cast<double>(params->speed));
        CHSIM_LINE("%s      %.1f\n", "LOSS_EXP:", static_cast<double>(params->loss_exp));
        CHSIM_LINE("%s   %.1f\n", "GAIN_OFFSET:", static_cast<double>(params->gain_offset));
        CHSIM_LINE("%s         %.1f\n", "SIGMA:", static_cast<double>(params->sigma));
        // NPATHS 3 writes 5 entries of each list; NPATHS 12 writes 14, which is the whole array.
        int count = clamp_count(header.npaths + 2, sim_list_size);
        const char* names[3] = {"XLIST:", "YLIST:", "ZLIST:"};
        const float* lists[3] = {params->xlist, params->ylist, params->zlist};
        for (int l = 0; l < 3; ++l) {
            CHSIM_LINE("%s      ", names[l]);
            for (int k = 0; k < count; ++k) CHSIM_LINE(" %5.1f", static_cast<double>(lists[l][k]));
            CHSIM_LINE("\n");
        }
    }
    // Has to be the last line, since the reader stops here and takes the following byte as the
    // start of the records.
    CHSIM_LINE("%s\n", "DATA:");
#undef CHSIM_LINE
    // Buffered text may reach the file only now, so a write error can first show up here. It is
    // also noted in out.failed for later users of the stream.
    if (std::fflush(out.fp) != 0) {
        out.failed = true;
        return 1;
    }
    return 0;
}

}  // namespace chsim
