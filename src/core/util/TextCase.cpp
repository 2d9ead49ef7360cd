/*
 * Changes the letter case of code points and UTF-8 text, compares ASCII names without regard to
 * case, and encodes code points as UTF-8. ASCII letters are mapped by arithmetic; other code
 * points go through the C library's wide-character tables under a C.UTF-8 locale made once on
 * first use. MapText decodes with NextChar, maps each character and re-encodes it with AppendUtf8.
 */
#include "core/util/TextCase.h"

#include <locale.h>
#include <wctype.h>

#include "core/util/Utf8.h"

namespace kv {

namespace {

// The C library's Unicode case tables, through its built-in UTF-8 locale. The
// process's own locale is not touched: a window may run under any locale, and
// the grid tools must fold the same way under all of them.
locale_t Utf8Locale() {
    // Made once, on the first call, and never freed; if newlocale fails, the null result is kept
    // and both case functions leave non-ASCII code points as they are.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

template <class Map>
std::string MapText(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = NextChar(text, pos);
        // A stray byte is copied from the input so the text keeps its bytes; ASCII goes through
        // the map, and both maps here return ASCII for ASCII, so one byte is enough.
        if (c == kNotUtf8 || c < 0x80) {
            if (c == kNotUtf8) {
                out += text[start];
            } else {
                out += static_cast<char>(map(c));
            }
            continue;
        }
        AppendUtf8(out, map(c));
    }
    return out;
}

}  // namespace

char32_t UpperChar(char32_t c) {
    // ASCII needs no locale: 'a' (97) becomes 'A' (65), and anything else below 0x80 is returned
    // unchanged.
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    if (locale_t loc = Utf8Locale()) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
    return c;
}

char32_t LowerChar(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    if (locale_t loc = Utf8Locale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
    return c;
}

std::string UpperText(std::string_view text) { return MapText(text, UpperChar); }
std::string LowerText(std::string_view text) { return MapText(text, LowerChar); }

bool SameAsciiName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only A to Z fold, so bytes from 0x80 up must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Example: U+00E9 gives 0xC3 (0xC0 | 0xE9 >> 6), then 0xA9 (0x80 | 0x29).
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF) return;
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace kv
