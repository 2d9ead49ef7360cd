#pragma once
// How the shop sees its values: money, prices, quantities, stock,
// percentages, dates and date-times as every window, list and report shows
// them, in the shop's locale. Display text is for reading only: a window
// that lets a value be edited keeps the value itself and reads only what the
// user types (ReadTypedNumber), never the text it displayed.
#include <optional>
#include <string>
#include <string_view>

#include "core/util/Currency.h"
#include "core/util/DateTime.h"

namespace kv {

// The shop's way of writing numbers.
struct NumberLocale {
    char decimal = ',';
    char group = '.';

    // A decimal separator alone: the group separator is the other of '.' and ','.
    NumberLocale(char decimalSep);  // NOLINT: a separator stands for its locale
    NumberLocale(char decimalSep, char groupSep) : decimal(decimalSep), group(groupSep) {}
    // The user's locale (platform::DecimalSeparator and GroupSeparator; tests pin them).
    static NumberLocale Shop();
};

// How a number is shown.
enum class NumberForm {
    Money,     // "###,##0.00": groups, two decimals ("1.234,50")
    Amount,    // "########0.00": two decimals, no groups ("1234,50")
    Stock,     // "###,##0.00##": groups, two to four decimals ("1.234,5678", "3,50")
    Quantity,  // "###,##0.###": groups, at most three decimals, none when whole ("1.234", "1,25")
    General,   // the exact value, shortest, no groups ("1234,5", "-0,25", "7"): what an editor edits
    Percent,   // a rate in percent, as General ("17", "43,1329")
};

// The value in `form`; rounding is half away from zero. Never throws.
std::string FormatNumber(Currency v, NumberForm form, NumberLocale locale = NumberLocale::Shop());
inline std::string FormatMoney(Currency v, NumberLocale locale = NumberLocale::Shop()) {
    return FormatNumber(v, NumberForm::Money, locale);
}

// What was typed into a number field: digits with the shop's decimal
// separator or the other of '.' and ',' as the decimal point, an optional
// sign, blanks around; no groups. nullopt for empty text and anything else.
std::optional<Currency> ReadTypedNumber(std::string_view text, NumberLocale locale = NumberLocale::Shop());

// "dd.mm.yyyy".
std::string FormatDate(DateTime d);
std::string FormatDate(int year, int month, int day);
// "dd.mm.yyyy hh:mm:ss".
std::string FormatDateTime(DateTime d);
// "dd.mm.yyyy. hh:mm:ss", as the printed receipt writes the moments of the sale.
std::string FormatReceiptDateTime(DateTime d);
// A stored date text (ISO "yyyy-mm-dd", maybe with a time after 'T' or a
// blank) as the shop reads it: the date as FormatDate, the time after a
// blank as it stands. Text that is no date stays as it is ("Ukupno").
std::string FormatDateText(std::string_view stored);
// The same date in the pattern letters of the window toolkit's date edits.
inline constexpr const char* kDateEditPattern = "dd.MM.yyyy";

}  // namespace kv
