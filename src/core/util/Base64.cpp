/*
 * Converts bytes to standard padded Base64 text and back. Base64Encode emits four alphabet
 * characters for every three input bytes and pads the tail with '='. DecodeBase64 looks up each
 * character in a table built at compile time and skips spaces, tabs and line breaks. It returns
 * nullopt for any text it cannot decode.
 */
#include "core/util/Base64.h"

#include <array>
#include <cstdint>

namespace kv {

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 character, -1 for anything else.
constexpr std::array<int8_t, 256> MakeBase64Table()
{
    // Every entry starts as -1, so any byte outside the alphabet reads as invalid.
    std::array<int8_t, 256> t{};
    for (auto& v : t)
        v = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr auto kBase64 = MakeBase64Table();

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string Base64Encode(std::string_view in) {
    std::string out;
    // This is the exact output length: 5 input bytes give (5 + 2) / 3 * 4 = 8 characters.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The loop runs only while three whole bytes remain. For 5 bytes it handles bytes 0 to 2 and
    // leaves i at 3, so the two-byte tail branch below adds one '='.
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
    }
    if (i + 1 == in.size()) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += {kB64[v >> 18], kB64[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], '='};
    }
    return out;
}

std::optional<std::string> DecodeBase64(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int sextets = 0;   // in the current group of four
    int padding = 0;
    for (char c : text) {
        if (IsBlank(c))
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = kBase64[static_cast<unsigned char>(c)];
        // Any character after an '=' is rejected, so padding can only end the text.
        if (v < 0 || padding > 0)
            return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        // Each full group of four characters holds 24 bits, emitted as three bytes from the top
        // down.
        if (++sextets == 4) {
            out.push_back(static_cast<char>(bits >> 16));
            out.push_back(static_cast<char>(bits >> 8));
            out.push_back(static_cast<char>(bits));
            bits = 0;
            sextets = 0;
        }
    }
    // A last group of one character carries less than a byte.
    if (sextets == 1 || padding > 2 || (padding > 0 && sextets + padding != 4))
        return std::nullopt;
    // Two leftover characters hold 12 bits, whose top 8 are one byte; "QQ==" ends here with
    // sextets 2 and padding 2.
    if (sextets == 2) {
        out.push_back(static_cast<char>(bits >> 4));
    } else if (sextets == 3) {
        // Three characters hold 18 bits, whose top 16 are two bytes; each char cast keeps only the
        // low 8 bits of its shift.
        out.push_back(static_cast<char>(bits >> 10));
        out.push_back(static_cast<char>(bits >> 2));
    }
    return out;
}

}  // namespace kv
