// A SigMF recording of an .IQ file's fading data: BASE.sigmf-data holds the
// samples as ci16_le with the paths as interleaved channels (exactly the
// .IQ data section, which already has that layout), BASE.sigmf-meta the
// metadata, with the Doppler frequency, seed and REL_POWER of every path
// under the namespace "chsim".
#pragma once

#include <string>

#include "chaninfo/iqinfo.h"

namespace chsim {

// The bytes of BASE.sigmf-data: for each sample time, for each path, I then
// Q as signed 16-bit little-endian.
std::string sigmf_data_bytes(const iq_file& iq);

// The text of BASE.sigmf-meta.
std::string sigmf_meta_text(const iq_file& iq);

}  // namespace chsim
