#pragma once
// Letter case of UTF-8 text for the grid tools: the filter's Upper and Lower,
// and the case-insensitive LIKE and find. Every script's letters count (č and
// Č, ж and Ж), not only ASCII; bytes that are not UTF-8 pass unchanged.
#include <string>
#include <string_view>

namespace kv {

char32_t UpperChar(char32_t c);
char32_t LowerChar(char32_t c);

std::string UpperText(std::string_view text);
std::string LowerText(std::string_view text);

// Whether two names are the same, ignoring the letter case of ASCII letters
// (field names, keywords).
bool SameAsciiName(std::string_view a, std::string_view b);

// Appends the UTF-8 form of a code point (nothing for one past U+10FFFF or a surrogate).
void AppendUtf8(std::string& out, char32_t c);

}  // namespace kv
