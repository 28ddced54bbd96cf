// Blanks and white space, as the readers of both programs skip them.
#pragma once

namespace chsim {

// A blank: space or tab.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// White space as isspace counts it in the "C" locale: blanks, line feed,
// carriage return, vertical tab and form feed.
constexpr bool is_space(char c)
{
    return is_blank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The first character of `text` that is not a blank.
inline const char* after_blanks(const char* text)
{
    while (is_blank(*text)) ++text;
    return text;
}

// The first character of `text` that is not white space.
inline const char* after_space(const char* text)
{
    while (is_space(*text)) ++text;
    return text;
}

}  // namespace chsim
