/*
 * Turns Currency values and DateTimes into the shop's display text. FormatNumber picks a shape
 * (minimum and maximum decimals, grouping) from the NumberForm. It then rounds the raw
 * ten-thousandths count to the last shown decimal and writes the sign, the grouped whole part and
 * the trimmed decimals with the locale's separators. The date formatters all go through
 * DateTime::parts and put the day first. FormatDateText rewrites stored ISO text by position
 * without making a DateTime.
 */
#include "core/util/DisplayFormat.h"

#include <cstdint>
#include <cstdio>

#include "core/platform/Platform.h"

namespace kv {

// With ',' as the decimal separator the group separator is '.'; with any other character it is
// ','.
NumberLocale::NumberLocale(char decimalSep) : decimal(decimalSep), group(decimalSep == ',' ? '.' : ',') {}

NumberLocale NumberLocale::Shop() { return {platform::DecimalSeparator(), platform::GroupSeparator()}; }

namespace {

struct Shape {
    int minDecimals, maxDecimals;
    bool groups;
};

Shape ShapeOf(NumberForm form) {
    switch (form) {
        case NumberForm::Money: return {2, 2, true};
        case NumberForm::Amount: return {2, 2, false};
        case NumberForm::Stock: return {2, 4, true};
        case NumberForm::Quantity: return {0, 3, true};
        case NumberForm::General:
        case NumberForm::Percent: break;
    }
    // General and Percent show up to four decimals, every digit the raw value holds, with trailing
    // zeros trimmed.
    return {0, 4, false};
}

}  // namespace

std::string FormatNumber(Currency v, NumberForm form, NumberLocale locale) {
    const Shape shape = ShapeOf(form);
    const std::int64_t raw = v.raw();
    // The magnitude as unsigned, so that the most negative value has one and
    // rounding cannot overflow.
    std::uint64_t mag = raw < 0 ? 0 - static_cast<std::uint64_t>(raw) : static_cast<std::uint64_t>(raw);
    std::uint64_t unit = 1;  // ten-thousandths per last shown digit
    for (int k = shape.maxDecimals; k < 4; ++k) unit *= 10;
    // For example, Money with raw 12,345,678 (1234.5678): unit is 100 and mag = (12,345,678 + 50)
    // / 100 = 123,457, which gives whole 1234, frac 57 and "1.234,57".
    mag = (mag + unit / 2) / unit;  // half away from zero
    std::uint64_t whole = mag, frac = 0;
    for (int k = 0; k < shape.maxDecimals; ++k) whole /= 10;
    std::uint64_t scale = 1;
    for (int k = 0; k < shape.maxDecimals; ++k) scale *= 10;
    frac = mag - whole * scale;

    std::string digits = std::to_string(whole);
    std::string out;
    // The sign is tested on the rounded magnitude, so Quantity with raw -4 (-0.0004) rounds to 0
    // and shows "0", not "-0".
    if (raw < 0 && mag != 0) out.push_back('-');
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before a digit when the count of digits from it to the end is a
        // multiple of three: "1234567" becomes "1.234.567".
        if (shape.groups && i > 0 && (digits.size() - i) % 3 == 0) out.push_back(locale.group);
        out.push_back(digits[i]);
    }
    std::string decimals;
    for (int k = shape.maxDecimals - 1; k >= 0; --k) {
        std::uint64_t d = frac;
        for (int j = 0; j < k; ++j) d /= 10;
        decimals.push_back(static_cast<char>('0' + d % 10));
    }
    while (static_cast<int>(decimals.size()) > shape.minDecimals && decimals.back() == '0') decimals.pop_back();
    if (!decimals.empty()) {
        out.push_back(locale.decimal);
        out += decimals;
    }
    return out;
}

std::optional<Currency> ReadTypedNumber(std::string_view text, NumberLocale locale) {
    return ParseCurrencyWithRetry(text, locale.decimal);
}

std::string FormatDate(int year, int month, int day) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", day, month, year);
    return buf;
}

std::string FormatDate(DateTime d) {
    const DateTimeParts p = d.parts();
    return FormatDate(p.year, p.month, p.day);
}

namespace {
std::string DateAndTime(DateTime d, const char* pattern) {
    const DateTimeParts p = d.parts();
    char buf[40];
    std::snprintf(buf, sizeof buf, pattern, p.day, p.month, p.year, p.hour, p.minute, p.second);
    return buf;
}
}  // namespace

std::string FormatDateTime(DateTime d) { return DateAndTime(d, "%02d.%02d.%04d %02d:%02d:%02d"); }

std::string FormatReceiptDateTime(DateTime d) { return DateAndTime(d, "%02d.%02d.%04d. %02d:%02d:%02d"); }

std::string FormatDateText(std::string_view stored) {
    auto digits = [&](std::size_t from, std::size_t n) {
        for (std::size_t i = from; i < from + n; ++i)
            if (stored[i] < '0' || stored[i] > '9') return false;
        return true;
    };
    // The size is checked first so the index tests stay in range. Text that fails any test is
    // returned unchanged.
    if (stored.size() < 10 || stored[4] != '-' || stored[7] != '-' || !digits(0, 4) || !digits(5, 2) ||
        !digits(8, 2))
        return std::string(stored);
    std::string out = std::string(stored.substr(8, 2)) + "." + std::string(stored.substr(5, 2)) + "." +
                      std::string(stored.substr(0, 4));
    std::string_view rest = stored.substr(10);
    // "2024-05-01T13:45:00" becomes "01.05.2024 13:45:00", and a bare date gets no trailing blank.
    if (!rest.empty() && (rest.front() == 'T' || rest.front() == ' ')) rest.remove_prefix(1);
    if (!rest.empty()) out += " " + std::string(rest);
    return out;
}

}  // namespace kv
