/*
 * Turns a .inp sale file into an InpSale. ReadInpFile decodes the bytes from the given code page
 * and stops at the first undefined byte, naming its line. ParseInp then cuts the text into lines,
 * splits each with SplitInpLine, reads "S" lines as items and takes the payment code from "T"
 * lines. Prices and quantities go through InpDecimal and the tax field through InpTaxCode. Names
 * and codes are checked against the device limits before an item is kept, and every fault is an
 * InpError whose message starts with the line number.
 */
#include "core/inbox/InpFile.h"

#include <algorithm>
#include <cstdio>

#include "core/device/DeviceLimits.h"
#include "core/inbox/CodePage.h"
#include "core/inbox/QuotedField.h"
#include "core/util/Utf8.h"

namespace kv::inbox {

// Reads one field per turn of the loop and leaves i on the next unread character. Example: a;;b
// gives a, empty, b; "x;y"z;w gives x;y, z, w, because the text after the closing quote is read as
// an unquoted field up to the next ;.
std::vector<std::string> SplitInpLine(std::string_view line) {
    std::vector<std::string> fields;
    if (line.empty()) return fields;
    std::size_t i = 0;
    while (true) {
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ReadQuotedField(line, i, field);  // an unclosed quote runs to the end of the line
            fields.push_back(std::move(field));
            if (i >= line.size()) break;
            // Text right after the closing quote is a further field of its own.
            if (line[i] != ';') continue;
            ++i;
            if (i >= line.size()) {
                fields.emplace_back();  // a ";" at the end adds an empty field
                break;
            }
            continue;
        }
        while (i < line.size() && line[i] != ';') field += line[i++];
        fields.push_back(std::move(field));
        if (i >= line.size()) break;
        ++i;  // the ";": a field follows, empty at the end of the line
        if (i >= line.size()) {
            fields.emplace_back();
            break;
        }
    }
    return fields;
}

// The caller's separator is tried first; only when that reading fails is every . turned into , and
// the text read once more with ,. The thrown message has no line number; ParseInp adds it.
Currency InpDecimal(const std::string& text, char decimalSep) {
    if (auto v = ParseCurrency(text, decimalSep)) return *v;
    std::string comma = text;
    for (char& c : comma)
        if (c == '.') c = ',';
    if (auto v = ParseCurrency(comma, ',')) return *v;
    throw InpError("'" + text + "' is not a valid floating point value");
}

InpTax InpTaxCode(const std::string& code) {
    if (code == "1") return {"A", Currency()};
    if (code == "2") return {"E", Currency(17)};
    if (code == "4") return {"K", Currency()};
    return {};
}

std::optional<std::string> InpPaymentCode(const std::string& code) {
    if (code == "0") return "1";
    if (code == "1") return "2";
    if (code == "2") return "3";
    if (code == "3") return "0";
    return std::nullopt;
}

namespace {
// The first control character of a text (C0, DEL or C1), as "0x1B"; empty when it has none.
std::string ControlCharacter(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = NextChar(text, pos);
        // Below 0x20 covers tab and CR too, so a tab in a name is refused; 0x7F to 0x9F adds DEL
        // and the C1 range. Example: ESC is reported as 0x1B.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(c));
            return hex;
        }
    }
    return {};
}
}  // namespace

// lineNo counts every line, skipped ones included, so the number in a message is the line of the
// file.
InpSale ParseInp(std::string_view text, char decimalSep) {
    InpSale sale;
    std::size_t start = 0;
    int lineNo = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto f = SplitInpLine(line);
        // Lines with fewer than two fields or an empty first field are passed over silently, so a
        // lone S with no ; is not an item line.
        if (f.size() < 2 || f[0].empty()) continue;
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        if (f[0][0] == 'S') {
            if (f.size() < 9)
                throw InpError(where + "an item line needs 9 fields, it has " + std::to_string(f.size()));
            InpItem item;
            item.artikl = f[8];
            item.opis = f[1];
            // Checked before the push, so with a limit of N items the (N+1)-th item line is the
            // one refused.
            if (sale.items.size() >= device::kMaxInvoiceItems)
                throw InpError(where + "more than " + std::to_string(device::kMaxInvoiceItems) +
                               " items, more than the fiscal device takes in one invoice");
            if (item.opis.empty()) throw InpError(where + "the item has no name");
            // Counted in UTF-8 characters, not bytes.
            if (Utf8Length(item.opis) > device::kMaxItemNameChars)
                throw InpError(where + "the item name is longer than " + std::to_string(device::kMaxItemNameChars) +
                               " characters");
            if (auto c = ControlCharacter(item.opis); !c.empty())
                throw InpError(where + "the item name holds the control character " + c);
            if (auto c = ControlCharacter(item.artikl); !c.empty())
                throw InpError(where + "the article code holds the control character " + c);
            // InpError from InpDecimal only gets the line prefix; any other std::exception thrown
            // while reading or multiplying is reported as a number out of range.
            try {
                item.cijena = InpDecimal(f[2], decimalSep);
                item.kolicina = InpDecimal(f[3], decimalSep);
                // Four-decimal product first, then hundredths, half away from zero.
                item.iznos = RoundCurr(-2, item.cijena * item.kolicina);
            } catch (const InpError& e) {
                throw InpError(where + e.what());
            } catch (const std::exception& e) {
                throw InpError(where + "number out of range (" + e.what() + ")");
            }
            InpTax tax = InpTaxCode(f[6]);
            item.tarifa = tax.tarifa;
            item.stopa = tax.stopa;
            sale.items.push_back(std::move(item));
        } else if (f[0][0] == 'T') {
            // An unknown payment code leaves nacinPL as it was, so the last known code in the file
            // wins.
            if (auto code = InpPaymentCode(f[1])) sale.nacinPL = *code;
        }
    }
    return sale;
}

InpSale ReadInpFile(std::string_view bytes, const std::string& codePage, char decimalSep) {
    std::optional<std::size_t> undefined;
    const std::string text = DecodeText(bytes, codePage, undefined);
    if (undefined) {
        const auto line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*undefined), '\n');
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(bytes[*undefined]));
        throw InpError("line " + std::to_string(line) + ": the byte " + hex + " is not a character of " + codePage);
    }
    return ParseInp(text, decimalSep);
}

}  // namespace kv::inbox
