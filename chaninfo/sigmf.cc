// SigMF metadata through nlohmann::json.
#include "chaninfo/sigmf.h"

#include <nlohmann/json.hpp>

#include "chaninfo/header_text.h"
#include "chaninfo/text.h"

namespace chsim {

// Time is the outer loop and path the inner one, so the channels interleave within a sample time;
// a file without paths gives an empty string.
std::string sigmf_data_bytes(const iq_file& iq)
{
    const int npaths = static_cast<int>(iq.figures.size());
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(iq.sample_times) * static_cast<std::size_t>(npaths) * 4);
    for (long t = 0; t < iq.sample_times; ++t)
        for (int p = 0; p < npaths; ++p) {
            // The cast to unsigned comes before the split, so negative samples keep their two's
            // complement bits and the bytes don't depend on the host's order: -2 becomes 0xFFFE,
            // written FE FF.
            std::uint16_t i = static_cast<std::uint16_t>(path_i(iq, p)[t]);
            std::uint16_t q = static_cast<std::uint16_t>(path_q(iq, p)[t]);
            bytes.push_back(static_cast<char>((i & 0xFF)));
            bytes.push_back(static_cast<char>((i >> 8)));
            bytes.push_back(static_cast<char>((q & 0xFF)));
            bytes.push_back(static_cast<char>((q >> 8)));
        }
    return bytes;
}

std::string sigmf_meta_text(const iq_file& iq)
{
    using json = nlohmann::ordered_json;
    const iq_header& h = iq.header;
    const int npaths = static_cast<int>(iq.figures.size());
    // Explicit arrays keep these three as [] when there are no paths; a default json value would
    // print null. Entry p of each belongs to channel p of the data.
    json doppler = json::array(), rel = json::array(), spectrum = json::array();
    for (int p = 0; p < npaths; ++p) {
        doppler.push_back(h.paths[p].doppler_hz);
        rel.push_back(h.paths[p].rel_power);
        spectrum.push_back(h.paths[p].spectrum);
    }
    // A list of pairs that start with a string becomes an object, in this order because the type
    // is ordered_json.
    json global = {
        {"core:datatype", "ci16_le"},
        {"core:version", "1.0.0"},
        {"core:sample_rate", h.output_rate},
        {"core:num_channels", npaths},
        {"core:description", h.title},
        {"core:recorder", "chaninfo"},
        {"core:extensions",
         json::array({{{"name", "chsim"}, {"version", "1.0.0"}, {"optional", true}}})},
        {"chsim:random_seed", h.random_seed},
        {"chsim:rev", stated_rev(h.rev)},
        {"chsim:spectrum", spectrum},
        {"chsim:doppler_hz", doppler},
        {"chsim:rel_power_db", rel},
        {"chsim:full_scale", 2047},
    };
    json meta = {{"global", global},
                 {"captures", json::array({{{"core:sample_start", 0}}})},
                 {"annotations", json::array()}};
    // The conversion has to come before dump, which throws on a string that isn't valid UTF-8.
    return utf8_json(meta).dump(2) + "\n";
}

}  // namespace chsim
