// Path-setting records: the setting operations, the 11-byte encoding and its
// reading side.
#include <cstring>

#include "common/config.h"
#include "dynamic/sigfile.h"
#include "dynamic/simout.h"

namespace chsim {

namespace {

// Keeps the index inside rf_freq and lo_freq, which hold one entry per system-wide channel: -1
// becomes 0 and 5 becomes 3.
int clamp_channel(int ch)
{
    if (ch < 0) return 0;
    return ch >= dynamic_max_chans ? dynamic_max_chans - 1 : ch;
}

// Limits only the table lookup: path 15 reads entry 11, while the caller's own path number stays
// as it was. The reference points into the header and lasts no longer than it.
const dynamic_path& path_entry(const dynamic_header& header, int path)
{
    if (path < 0) path = 0;
    if (path >= dynamic_max_paths) path = dynamic_max_paths - 1;
    return header.paths[path];
}

}  // namespace

void set_path_modes(path_mode* modes, const dynamic_header& header)
{
    // With NPATHS zero or negative the loop does not run and the caller's table is left untouched.
    int n = header.npaths > dynamic_max_paths ? dynamic_max_paths : header.npaths;
    for (int i = 0; i < n; ++i) {
        const char* spectrum = header.paths[i].spectrum;
        if (std::strcmp(spectrum, "PHASE") == 0)
            modes[i] = path_mode::phase;
        else if (std::strcmp(spectrum, "DOPPLER") == 0)
            modes[i] = path_mode::doppler;
        else
            modes[i] = path_mode::off;
    }
}

// A reused setting keeps its old codes, and encode_path_setting writes them whatever the flags
// say, so such a record can carry earlier values with their valid bits at 0.
void begin_path_setting(path_setting& setting, int path)
{
    setting.path = static_cast<std::uint16_t>(path);
    setting.atten_valid = 0;
    setting.clock_valid = 0;
    setting.depth_valid = 0;
    setting.doppler_valid = 0;
}

void clear_path_setting(path_setting& setting) { setting = path_setting{}; }

void set_attenuation(path_setting& setting, double atten_db)
{
    setting.atten_valid = 1;
    setting.atten_code = atten_to_code(static_cast<float>(atten_db));
}

void set_delay(const dynamic_header& header, path_setting& setting, int path, double delay_us)
{
    std::int32_t depth = 0;
    double clock = 0.0;
    // The case decides which flags are raised and which routine splits the delay between FIFO
    // depth and clock.
    switch (path_entry(header, path).delay_type) {
    case delay_type_depth:
        setting.depth_valid = 1;
        setting.clock_valid = 0;
        delay_by_depth(path, delay_us, nullptr, &depth, &clock, nullptr);
        break;
    case delay_type_clock:
        setting.depth_valid = 0;
        setting.clock_valid = 1;
        delay_by_clock(path, delay_us, nullptr, &depth, &clock, nullptr);
        break;
    // Takes HIRES and also any other value that is neither DEPTH nor CLOCK.
    default:
        setting.depth_valid = 1;
        setting.clock_valid = 1;
        delay_by_hires(path, delay_us, nullptr, &depth, &clock, nullptr);
        break;
    }
    // Both conversions follow the switch, so the record holds a depth and a clock word even where
    // one of the flags is 0.
    setting.clock_word = clock_to_code(clock);
    setting.fifo_depth = depth_to_code(depth);
}

// Needs begin_path_setting first: the channel comes from setting.path, while box serves only the
// conversion to a word.
void set_doppler(path_setting& setting, const dynamic_header& header, int box, double doppler_hz)
{
    setting.doppler_valid = 1;
    // The sign follows the RF and LO of the path's own channel.
    int ch = clamp_channel(channel_of_path(setting.path));
    // With RF 894 MHz and LO 900 MHz, +10 Hz is coded as -10 Hz; equal frequencies leave the sign
    // alone.
    if (header.rf_freq[ch] < header.lo_freq[ch]) doppler_hz = -doppler_hz;
    setting.doppler_word = doppler_to_code(static_cast<float>(doppler_hz), box);
}

double doppler_of_word(const dynamic_header& header, int path, std::int32_t word)
{
    // Calls the two-argument overload, which knows only the box; the channel's sign is undone
    // below.
    double hz = doppler_of_word(word, box_of_path(path));
    int ch = clamp_channel(channel_of_path(path));
    return (header.rf_freq[ch] < header.lo_freq[ch] ? -hz : hz) + 0.0;  // no -0
}

// Shares doppler_word and its flag with set_doppler, so the later of the two calls decides what is
// recorded. The path comes from the argument, not from setting.path.
void set_phase(const dynamic_header& header, path_setting& setting, int path, double delay_us,
               double phase_deg)
{
    double total = path_phase(path, path_entry(header, path).delay_type, delay_us, header.rf_freq,
                              header.lo_freq, phase_deg);
    setting.doppler_word = phase_to_code(total).word;
    setting.doppler_valid = 1;
}

void default_path_setting(path_setting& setting, const dynamic_header& header, int path)
{
    int box = box_of_path(path);
    // Must come first: it clears the flags that the next steps raise and stores the path that
    // set_doppler reads.
    begin_path_setting(setting, path);
    set_attenuation(setting, box_limits(box).atten_max);
    set_delay(header, setting, path, 0.0);
    if (std::strcmp(path_entry(header, path).spectrum, "PHASE") == 0)
        set_phase(header, setting, path, 0.0, 0.0);
    else
        set_doppler(setting, header, box, 0.0);
}

void encode_path_setting(std::uint8_t record[path_record_size], const path_setting& setting)
{
    std::memset(record, 0, path_record_size);
    // A frame-end record carries nothing but its path number.
    if ((setting.path & 0x0Fu) == interval_end) {
        record[0] = static_cast<std::uint8_t>(interval_end);
        return;
    }
    // Unsigned, so the shifts work on the plain bit pattern: -2 is 0xFFFFFFFE and is recorded as
    // FE FF FF, the top byte being dropped.
    std::uint32_t doppler = static_cast<std::uint32_t>(setting.doppler_word);
    // Only the lowest bit of each flag counts. Path 2 with Doppler, clock and attenuation valid
    // gives 0x02 + 0x10 + 0x40 + 0x80 = 0xD2.
    record[0] = static_cast<std::uint8_t>(
        (setting.path & 0x0Fu) | ((setting.doppler_valid & 1u) << 4) |
        ((setting.depth_valid & 1u) << 5) | ((setting.clock_valid & 1u) << 6) |
        ((setting.atten_valid & 1u) << 7));
    record[1] = static_cast<std::uint8_t>(doppler & 0xFFu);
    record[2] = static_cast<std::uint8_t>((doppler >> 8) & 0xFFu);
    record[3] = static_cast<std::uint8_t>((doppler >> 16) & 0xFFu);
    record[4] = static_cast<std::uint8_t>(setting.fifo_depth & 0xFFu);
    record[5] = static_cast<std::uint8_t>((setting.fifo_depth >> 8) & 0xFFu);
    record[6] = static_cast<std::uint8_t>(setting.clock_word & 0xFFu);
    record[7] = static_cast<std::uint8_t>((setting.clock_word >> 8) & 0xFFu);
    record[8] = static_cast<std::uint8_t>((setting.clock_word >> 16) & 0xFFu);
    record[9] = static_cast<std::uint8_t>(setting.atten_code & 0xFFu);
    record[10] = static_cast<std::uint8_t>((setting.atten_code >> 8) & 0x0Fu);
}

void decode_path_setting(const std::uint8_t record[path_record_size], path_setting& setting)
{
    setting.path = record[0] & 0x0Fu;
    setting.doppler_valid = (record[0] >> 4) & 1u;
    setting.depth_valid = (record[0] >> 5) & 1u;
    setting.clock_valid = (record[0] >> 6) & 1u;
    setting.atten_valid = (record[0] >> 7) & 1u;
    std::uint32_t doppler = record[1] | (static_cast<std::uint32_t>(record[2]) << 8) |
                            (static_cast<std::uint32_t>(record[3]) << 16);
    // Bytes FE FF FF form 0xFFFFFE; bit 23 is set, so the upper byte is filled and the word reads
    // -2 again.
    if (doppler & 0x800000u) doppler |= 0xFF000000u;
    setting.doppler_word = static_cast<std::int32_t>(doppler);
    setting.fifo_depth = static_cast<std::uint16_t>(record[4] | (record[5] << 8));
    setting.clock_word = record[6] | (static_cast<std::uint32_t>(record[7]) << 8) |
                         (static_cast<std::uint32_t>(record[8]) << 16);
    setting.atten_code = static_cast<std::uint16_t>((record[9] | (record[10] << 8)) & 0x0FFFu);
}

int write_path_setting(FILE* out, const path_setting& setting)
{
    std::uint8_t record[path_record_size];
    encode_path_setting(record, setting);
    // The record is written as one item, so a partly written record also counts as failure, as
    // does a null stream.
    if (!out || std::fwrite(record, path_record_size, 1, out) != 1) return -1;
    return 0;
}

}  // namespace chsim
