// The shop's display formats: numbers by form and locale, what a number
// field reads from typed text, dates and moments.
#include <gtest/gtest.h>

#include <limits>

#include "../core/money_literal.h"
#include "core/platform/Platform.h"
#include "core/util/DisplayFormat.h"

using kv::Currency;
using kv::DateTime;
using kv::NumberForm;

namespace {

TEST(DisplayFormat, NumbersByForm) {
    struct Case {
        Currency v;
        NumberForm form;
        const char* text;
    } cases[] = {
        // Money "###,##0.00": groups, two decimals, halves away from zero.
        {1234.5_cur, NumberForm::Money, "1.234,50"},
        {-1234567.891_cur, NumberForm::Money, "-1.234.567,89"},
        {0.005_cur, NumberForm::Money, "0,01"},
        {-0.005_cur, NumberForm::Money, "-0,01"},
        {-0.004_cur, NumberForm::Money, "0,00"},  // no negative zero
        {999.999_cur, NumberForm::Money, "1.000,00"},
        // Amount "########0.00": no groups.
        {1234.5_cur, NumberForm::Amount, "1234,50"},
        // Stock "###,##0.00##": two to four decimals.
        {1234.5678_cur, NumberForm::Stock, "1.234,5678"},
        {3.5_cur, NumberForm::Stock, "3,50"},
        {-2.001_cur, NumberForm::Stock, "-2,001"},
        // Quantity "###,##0.###": none when whole, at most three.
        {1234_cur, NumberForm::Quantity, "1.234"},
        {1.25_cur, NumberForm::Quantity, "1,25"},
        {0.0005_cur, NumberForm::Quantity, "0,001"},
        {-0.333_cur, NumberForm::Quantity, "-0,333"},
        // General and percentages: exact, no groups.
        {1234.5_cur, NumberForm::General, "1234,5"},
        {43.1329_cur, NumberForm::Percent, "43,1329"},
        {-0.25_cur, NumberForm::General, "-0,25"},
        {17_cur, NumberForm::Percent, "17"},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::FormatNumber(c.v, c.form, ','), c.text) << c.text;
}

TEST(DisplayFormat, TheLocaleGivesBothSeparatorsAndTheExtremesNeverThrow) {
    EXPECT_EQ(kv::FormatMoney(1234567.5_cur, '.'), "1,234,567.50");
    EXPECT_EQ(kv::FormatMoney(1234567.5_cur, kv::NumberLocale(',', ' ')), "1 234 567,50");
    const Currency lowest = Currency::fromRaw(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(kv::FormatNumber(lowest, NumberForm::General, '.'), "-922337203685477.5808");
    EXPECT_EQ(kv::FormatMoney(lowest, '.'), "-922,337,203,685,477.58");
    const Currency highest = Currency::fromRaw(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(kv::FormatMoney(highest, '.'), "922,337,203,685,477.58");

    kv::platform::SetDecimalSeparator('.');
    EXPECT_EQ(kv::NumberLocale::Shop().group, ',');
    kv::platform::SetDecimalSeparator(',');
    EXPECT_EQ(kv::NumberLocale::Shop().decimal, ',');
    EXPECT_EQ(kv::NumberLocale::Shop().group, '.');
}

// Typed text, never display text: groups are not guessed, so "1.234" typed
// under a decimal comma is one point two three four, and a grouped money
// text is no number at all.
TEST(DisplayFormat, TypedNumbers) {
    struct Case {
        const char* text;
        std::optional<Currency> v;
    } cases[] = {{"1234,5", 1234.5_cur}, {" 7 ", 7_cur},    {"1.5", 1.5_cur},     {"-0,25", -0.25_cur},
                 {"1.234", 1.234_cur},   {"1.234,50", {}}, {"", {}},             {"abc", {}},
                 {"12,", 12_cur}};
    for (const auto& c : cases) EXPECT_EQ(kv::ReadTypedNumber(c.text, ','), c.v) << c.text;
}

TEST(DisplayFormat, DatesAndMoments) {
    const DateTime t = DateTime::fromParts(2024, 3, 5, 7, 47, 38);
    EXPECT_EQ(kv::FormatDate(t), "05.03.2024");
    EXPECT_EQ(kv::FormatDateTime(t), "05.03.2024 07:47:38");
    EXPECT_EQ(kv::FormatReceiptDateTime(t), "05.03.2024. 07:47:38");
    struct Case {
        const char* stored;
        const char* shown;
    } cases[] = {{"2024-03-05", "05.03.2024"},
                 {"2024-03-05 10:00:00", "05.03.2024 10:00:00"},
                 {"2024-03-05T10:00", "05.03.2024 10:00"},
                 {"Ukupno", "Ukupno"},
                 {"", ""},
                 {"2024-3-05x", "2024-3-05x"}};
    for (const auto& c : cases) EXPECT_EQ(kv::FormatDateText(c.stored), c.shown) << c.stored;
}

}  // namespace
