// Texts as the DOS-born files hold them.
#pragma once

#include <string>

namespace chsim::testing {

// Every "\n" of `text` becomes CR LF.
inline std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace chsim::testing
