// Reading a .DAT file back: the header through the file's own reader, the
// records through decode_path_setting and the reverse conversions.
#include "chaninfo/datinfo.h"

#include <cstdarg>
#include <cstring>

#include "chaninfo/header_text.h"
#include "common/config.h"
#include "platform/format.h"

namespace chsim {

namespace {

// Every word of a setting of a 0-based path in physical units.  The delay
// comes from its FIFO depth and clock word, the requested phase from the
// angle of its phase word less what that delay adds.
dat_values values_of(const dynamic_header& header, int path, const path_setting& s)
{
    dat_values v;
    v.atten_db = atten_of_code(s.atten_code);
    const std::int16_t type = header.paths[path].delay_type;
    // Depth and clock word are read together, since the delay line's type decides how they make up
    // the delay.
    const delay_reading r = delay_of_words(path, type, s.fifo_depth, clock_of_word(s.clock_word));
    v.delay_us = r.delay_us;
    v.realised_s = r.realised_s;
    if (mode_of_path(header, path) == path_mode::phase) {
        v.phase = code_to_phase(s.doppler_word);
        v.phase_total_deg = phase_code_angle(v.phase);
        // Needs realised_s from above, because the delay turns the carrier's phase and that share
        // is taken off the word's angle.
        v.phase_deg = phase_request(path, v.realised_s, header.rf_freq, header.lo_freq,
                                    v.phase_total_deg);
    } else {
        v.doppler_hz = doppler_of_word(header, path, s.doppler_word);
    }
    return v;
}

// The checks of one record against the header and the box of its path.
void check_record(const dat_file& dat, const dat_record& r, std::size_t frame,
                  std::vector<std::string>& problems)
{
    const dynamic_header& h = dat.header;
    const path_setting& s = r.setting;
    std::string where = format_text("frame %zu, record at byte %ld", frame + 1, r.offset);
    int path = s.path;
    // Comes before any use of h.paths, and nothing more is checked, as an undeclared path has no
    // mode or delay type to check against.
    if (path >= h.npaths) {
        problems.push_back(format_text("%s: path %d is not declared (NPATHS %d)", where.c_str(),
                                       path + 1, h.npaths));
        return;
    }
    path_mode mode = mode_of_path(h, path);
    bool any = s.atten_valid || s.clock_valid || s.depth_valid || s.doppler_valid;
    // One message is enough for an OFF path; the limits below are not applied to it.
    if (mode == path_mode::off && any) {
        problems.push_back(format_text("%s: path %d is OFF but the record loads settings",
                                       where.c_str(), path + 1));
        return;
    }
    std::int16_t type = h.paths[path].delay_type;
    // A DEPTH line takes only the FIFO depth, a CLOCK line only the clock, and HIRES takes both.
    bool wants_depth = type != delay_type_clock;
    bool wants_clock = type != delay_type_depth;
    // At most one of the two can be wrong for a given type, so the message names a single word.
    if ((s.depth_valid && !wants_depth) || (s.clock_valid && !wants_clock))
        problems.push_back(format_text("%s: path %d loads the %s of a %s delay line", where.c_str(),
                                       path + 1,
                                       s.depth_valid && !wants_depth ? "FIFO depth" : "clock",
                                       delay_type_name(type)));
    const hw_config& hw = box_limits(box_of_path(path));
    if (s.atten_valid) {
        // The codes of the box's attenuation range, through the converter's
        // own conversion, so that a value at a limit passes.
        std::uint16_t lowest = atten_to_code(hw.atten_max);
        // The code falls as the attenuation rises, so atten_min gives the highest code and
        // atten_max the lowest.
        std::uint16_t highest = atten_to_code(hw.atten_min);
        if (s.atten_code < lowest || s.atten_code > highest)
            problems.push_back(
                format_text("%s: path %d attenuation code %u (%.2f dB) is outside "
                            "the box's %.1f to %.1f dB",
                            where.c_str(), path + 1, static_cast<unsigned>(s.atten_code),
                            r.values.atten_db, static_cast<double>(hw.atten_min),
                            static_cast<double>(hw.atten_max)));
    }
    if (s.depth_valid && (s.fifo_depth < 1 || s.fifo_depth > hw.fifo_max))
        problems.push_back(format_text("%s: path %d FIFO depth %u is outside the box's 1 to %d",
                                       where.c_str(), path + 1, static_cast<unsigned>(s.fifo_depth),
                                       hw.fifo_max));
    if (s.clock_valid) {
        double clock = clock_of_word(s.clock_word);
        // The limits are compared as words, after the same rounding as the file's values;
        // comparing in Hz could reject a clock set exactly at a limit.
        if (s.clock_word < clock_to_code(hw.dclock_min) ||
            s.clock_word > clock_to_code(hw.dclock_max))
            problems.push_back(
                format_text("%s: path %d delay clock %.0f Hz is outside the box's "
                            "%.0f to %.0f Hz",
                            where.c_str(), path + 1, clock, hw.dclock_min, hw.dclock_max));
    }
    if (s.doppler_valid && mode == path_mode::doppler) {
        std::int32_t a = doppler_to_code(static_cast<float>(hw.doppler_max), box_of_path(path));
        std::int32_t b = doppler_to_code(static_cast<float>(-hw.doppler_max), box_of_path(path));
        // Ordering the two limits lets the test work whichever sign of Doppler gives the larger
        // word.
        std::int32_t lo = a < b ? a : b;
        std::int32_t hi = a < b ? b : a;
        if (s.doppler_word < lo || s.doppler_word > hi)
            problems.push_back(
                format_text("%s: path %d Doppler word %d (%.3f Hz) is beyond the "
                            "box's %.1f Hz",
                            where.c_str(), path + 1, s.doppler_word, r.values.doppler_hz,
                            hw.doppler_max));
    }
}

// The first line where the file's header text differs from the header that
// write_dynamic_header makes of what was read, or 0 where they agree.
int header_differs(FILE* in, long header_bytes, const dat_file& dat)
{
    std::string file_text(static_cast<std::size_t>(header_bytes), '\0');
    // Moves the stream's position; read_dat_file has to seek back to the first record afterwards.
    std::fseek(in, 0, SEEK_SET);
    // A failed read, like a missing temporary file below, returns 0 and so looks like agreement:
    // the comparison only yields a note, and reading goes on without it.
    if (std::fread(&file_text[0], 1, file_text.size(), in) != file_text.size()) return 0;
    FILE* tmp = std::tmpfile();
    if (tmp == nullptr) return 0;
    text_out out;
    text_out_attach(out, tmp);
    // The text is read back before the close, which also removes tmp.
    write_dynamic_header(out, dat.header, nullptr, &dat.comments);
    const int line = first_differing_line(file_text, tmp);
    text_out_close(out);
    return line;
}

}  // namespace

path_mode mode_of_path(const dynamic_header& header, int path)
{
    // The modes are worked out on a copy declared with the full number of paths, so every slot is
    // asked for and the caller's header keeps its own NPATHS.
    path_mode modes[dynamic_max_paths];
    dynamic_header h = header;
    h.npaths = dynamic_max_paths;
    set_path_modes(modes, h);
    if (path < 0 || path >= dynamic_max_paths) return path_mode::off;
    return modes[path];
}

const char* delay_type_name(std::int16_t delay_type)
{
    // Any value other than DEPTH or HIRES reads as CLOCK.
    if (delay_type == delay_type_depth) return "DEPTH";
    if (delay_type == delay_type_hires) return "HIRES";
    return "CLOCK";
}

// Only the index into fifo_depth is clamped; path itself must lie within header.paths.
double delay_limit_us(const dynamic_header& header, int path)
{
    int box = box_of_path(path);
    int b = box < 0 ? 0 : (box >= dynamic_max_boxes ? dynamic_max_boxes - 1 : box);
    return delay_type_max(box, header.paths[path].delay_type, header.fifo_depth[b]);
}

bool read_dat_file(FILE* in, dat_file& dat)
{
    init_dynamic_header(&dat.header, nullptr);
    dat.comments = header_comments{};
    char error[300];
    long start = read_dynamic_header(in, dat.header, nullptr, &dat.comments, error, sizeof error);
    if (start < 0) {
        // The reader's message may end in a line break, which is cut so that the problem stays on
        // one line.
        std::size_t n = std::strlen(error);
        while (n > 0 && (error[n - 1] == '\n' || error[n - 1] == '\r')) error[--n] = '\0';
        if (n == 0)
            dat.problems.push_back("the header has no \"DATA:\" line");
        else
            dat.problems.push_back(std::string("the header is not acceptable: ") + error);
        return false;
    }
    dat.header_bytes = start;
    const dynamic_header& h = dat.header;

    // Receives the 0-based box that fails from check_header_limits; the message counts boxes and
    // paths from 1.
    int box = 0;
    if (const char* why = check_header_limits(h, box))
        dat.problems.push_back(format_text("the header does not fit box %d (paths %d to %d): %s",
                                           box + 1, first_path_of_box(box) + 1,
                                           first_path_of_box(box) + box_limits(box).npaths, why));
    // Kept within 0 to dynamic_max_paths, as it sizes the state vector and guards each index into
    // it. A header with a count out of range is still read on.
    int npaths = h.npaths < 0 ? 0 : (h.npaths > dynamic_max_paths ? dynamic_max_paths : h.npaths);

    // The starting setting of every declared path, with nothing loaded.
    std::vector<dat_state> state(static_cast<std::size_t>(npaths));
    // The words must be in place before values_of converts them. begin_path_setting then starts
    // the path with no value marked as loaded.
    for (int p = 0; p < npaths; ++p) {
        clear_path_setting(state[p].setting);
        default_path_setting(state[p].setting, h, p);
        begin_path_setting(state[p].setting, p);
        state[p].values = values_of(h, p, state[p].setting);
    }

    if (int line = header_differs(in, start, dat))
        dat.notes.push_back(
            format_text("the header is not in the form scenconv writes it, from "
                        "line %d on",
                        line));

    // header_differs has moved the stream, so the position is set again to the first record.
    std::fseek(in, start, SEEK_SET);
    std::uint8_t bytes[path_record_size];
    long offset = start;
    dat_frame frame;
    for (dat_state& st : state) begin_path_setting(st.setting, st.setting.path);
    // True while records have been read since the last frame end; after the loop it tells an
    // unclosed frame from a file that ends properly.
    bool open = false;
    for (;;) {
        std::size_t got = std::fread(bytes, 1, path_record_size, in);
        if (got == 0) break;
        if (got < static_cast<std::size_t>(path_record_size)) {
            dat.problems.push_back(
                format_text("the file ends %zu bytes into a record at byte %ld "
                            "(records are %d bytes: a truncated file)",
                            got, offset, path_record_size));
            // The odd bytes count too, so that file_bytes covers the whole file.
            offset += static_cast<long>(got);
            break;
        }
        dat_record r;
        r.offset = offset;
        decode_path_setting(bytes, r.setting);
        offset += path_record_size;
        // The 0-based number of the frame being filled, since a frame joins dat.frames only when
        // it is closed.
        std::size_t fno = dat.frames.size();
        if ((bytes[10] & 0xF0) != 0)
            dat.problems.push_back(
                format_text("frame %zu, record at byte %ld: reserved bits 4-7 of "
                            "byte 10 are set (0x%02X)",
                            fno + 1, r.offset, bytes[10]));
        if (r.setting.path == interval_end) {
            // Byte 0 is tested apart from the others, because its low four bits hold the frame end
            // mark and only its high four must be zero.
            bool clean = true;
            for (int k = 1; k < path_record_size; ++k) clean = clean && bytes[k] == 0;
            if ((bytes[0] & 0xF0) != 0 || !clean)
                dat.problems.push_back(
                    format_text("frame %zu, frame end at byte %ld carries "
                                "settings (a frame end is 0x0F and ten zeros)",
                                fno + 1, r.offset));
            // Each frame gets a full copy of the running state, so a value it did not load still
            // shows. If frame 1 sets an attenuation and frame 2 only a delay, frame 2's state has
            // both, with only the delay flagged as loaded.
            frame.state = state;
            dat.frames.push_back(std::move(frame));
            frame = dat_frame{};
            // Clears the flags for the next frame while the words carry over; without this, every
            // later frame would seem to load the earlier values again.
            for (dat_state& st : state) begin_path_setting(st.setting, st.setting.path);
            open = false;
            continue;
        }
        open = true;
        int p = r.setting.path;
        // Must come before check_record, which prints these values in its messages. A record of an
        // undeclared path keeps the default zeros, as there is no header entry to convert with.
        if (p < npaths) r.values = values_of(h, p, r.setting);
        check_record(dat, r, fno, dat.problems);
        // Records of undeclared or OFF paths are reported and kept in the frame's list, but they
        // leave the state as it was.
        if (p < npaths && mode_of_path(h, p) != path_mode::off) {
            // Only what the record's flags load changes the path.
            path_setting& s = state[p].setting;
            const path_setting& n = r.setting;
            if (n.atten_valid) s.atten_code = n.atten_code, s.atten_valid = 1;
            if (n.depth_valid) s.fifo_depth = n.fifo_depth, s.depth_valid = 1;
            if (n.clock_valid) s.clock_word = n.clock_word, s.clock_valid = 1;
            if (n.doppler_valid) s.doppler_word = n.doppler_word, s.doppler_valid = 1;
            // Converted anew from the merged words, not copied from the record: a record with only
            // a new delay also changes the requested phase, which depends on the Doppler word
            // loaded earlier.
            state[p].values = values_of(h, p, s);
        }
        frame.records.push_back(r);
    }
    dat.file_bytes = offset;
    // The unclosed frame is kept, with the state reached so far, so its records can still be
    // shown. A cut-off record directly after a frame end does not open a frame.
    if (open) {
        dat.problems.push_back(
            format_text("the last frame (%zu) is not closed by a frame end record",
                        dat.frames.size() + 1));
        frame.state = state;
        dat.frames.push_back(std::move(frame));
        dat.last_frame_open = true;
    }
    // Only closed frames are held against NFRAMES: five frames with the last one open count as
    // four.
    long closed = static_cast<long>(dat.frames.size()) - (dat.last_frame_open ? 1 : 0);
    if (h.nframes <= 0)
        dat.notes.push_back(format_text("frames: %ld; the header declares no NFRAMES", closed));
    else if (closed != h.nframes)
        dat.notes.push_back(format_text("frames: %ld, but the header's NFRAMES is %ld", closed,
                                        static_cast<long>(h.nframes)));
    // True even with problems listed; the caller has to look at dat.problems to know whether the
    // file is sound.
    return true;
}

}  // namespace chsim
