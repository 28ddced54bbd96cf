// Header text as the pictures and JSON documents carry it.  The files come
// from DOS-era tools: a TITLE, a comment or a file name is bytes, and any
// byte above 0x7F may be there, which neither an XML file nor a JSON
// document may hold as it is.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace chsim {

// `bytes` as valid UTF-8.  Text that is valid UTF-8 already (what a Linux
// shell passes to `fadgen -t`) is kept as it is.  Otherwise every byte
// 0x80-0xFF is read as code page 437, the character set of the DOS
// machines that wrote such files (0x82 is e acute, 0xE9 capital theta),
// and written as that character's UTF-8 form; bytes 0x00-0x7F stay.
// The same bytes always give the same text.
std::string utf8_text(const std::string& bytes);

// `doc` with every string value in it passed through utf8_text, so that
// dumping it never fails on a header's bytes (the keys are the program's
// own, plain ASCII).
nlohmann::ordered_json utf8_json(nlohmann::ordered_json doc);

// `text` (any bytes) for an XML 1.0 text or attribute: valid UTF-8 as
// utf8_text gives it, with < > & " escaped, and the characters XML 1.0
// forbids (C0 controls, U+FFFE, U+FFFF) each replaced by a space.
std::string xml_text(const std::string& text);

}  // namespace chsim
