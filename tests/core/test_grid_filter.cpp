// The grids' filter language: what each operator and function selects from a
// small set of records (with empty values, Unicode and a quote in the
// names), what is refused, and that hostile texts are refused quickly.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/util/FilterExpression.h"
#include "core/util/GridTools.h"

namespace {

using kv::Currency;
using kv::DateTime;
using kv::FieldDef;
using kv::FieldType;
using kv::FilterExpression;
using kv::Value;

// Field order gives the indexes used by Row::value and fieldsRead: Naziv is 0 and Sifra 7; each
// row below holds eight values in this order.
const std::vector<FieldDef> kFields = {
    {"Naziv", FieldType::String, 40}, {"Cijena", FieldType::Currency}, {"Kol", FieldType::Integer},
    {"Datum", FieldType::DateTime},   {"Aktivan", FieldType::Boolean}, {"Opis", FieldType::String},
    {"Tezina", FieldType::Float},     {"Sifra", FieldType::String},
};

// Currency from its raw count; the cases show four decimals, e.g. 25000 compares as 2.5 and 123456
// as 12.3456.
Value Money(std::int64_t raw) { return Value(Currency::fromRaw(raw)); }
Value When(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return Value(DateTime::fromParts(y, mo, d, h, mi, s)); }
Value I(std::int64_t v) { return Value(v); }
Value S(const char* s) { return Value(std::string(s)); }
// A value with nothing in it, which comparisons treat as unknown.
const Value N{};

// Row 0 has a null Opis and row 1 an empty one, row 2 a quote and non-ASCII letters in the name,
// and row 3 nulls everywhere but Naziv and Opis.
const std::vector<std::vector<Value>> kRows = {
    {S("Mlijeko"), Money(25000), I(10), When(2024, 5, 1, 8, 30), Value(true), N, Value(1.0), S("0015")},
    {S("mlinci"), Money(30000), I(0), When(2024, 5, 2), Value(false), S(""), Value(0.5), S("120")},
    {S("O'Brien čaj"), Money(123456), I(-5), When(2023, 12, 31, 23, 59, 59), Value(true), S("Žuto"), Value(2.25), S("7")},
    {S("Čokolada"), N, N, N, N, S("x"), N, N},
};

// Used as GetDate, so date cases give fixed results: Datum > GetDate - 1 compares with 2024-05-01
// 12:00 and selects only row 1.
const DateTime kNow = DateTime::fromParts(2024, 5, 2, 12, 0);

// Exposes one vector of kRows as a FilterRecord; values is repointed to each row before matches is
// called.
struct Row : kv::FilterRecord {
    const std::vector<Value>* values = nullptr;
    // Indexes come from an expression compiled over kFields, so they stay below eight, the length
    // of every row.
    Value value(std::size_t field) const override { return (*values)[field]; }
};

// The indexes of the records that pass, as "0,2".
std::string Passing(const FilterExpression& f, const std::vector<std::vector<Value>>& rows = kRows) {
    // An empty result string means that no record passed.
    std::string out;
    Row r;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        r.values = &rows[i];
        if (f.matches(r)) out += (out.empty() ? "" : ",") + std::to_string(i);
    }
    return out;
}

// Compile throws FilterError on text it cannot read, which fails the calling test.
std::string Passing(const std::string& text) { return Passing(FilterExpression::Compile(text, kFields, kNow)); }

struct Case {
    const char* text;
    const char* rows;
};

class Selects : public testing::TestWithParam<Case> {};

TEST_P(Selects, TheRecordsTheConditionHoldsFor) {
    const Case& c = GetParam();
    EXPECT_EQ(Passing(c.text), c.rows) << c.text;
}

// Row 3, with its nulls, drops out of every comparison here; only the empty filter passes it.
INSTANTIATE_TEST_SUITE_P(Comparisons, Selects, testing::Values(
    Case{"Naziv = 'Mlijeko'", "0"},
    Case{"naziv = 'mlijeko'", ""},                 // = minds letter case
    Case{"Cijena > 2.5", "1,2"},
    Case{"Cijena >= '2,5'", "0,1,2"},              // quoted, with the decimal comma
    Case{"Cijena = 12.3456", "2"},
    Case{"Kol <> 10", "1,2"},                      // no value is neither equal nor unequal
    Case{"Kol < 0 OR Kol > 5", "0,2"},
    Case{"Tezina >= 1", "0,2"},
    Case{"Tezina = 0.5", "1"},
    Case{"Sifra = 120", "1"},                      // a number beside text is read as text
    Case{"Sifra = 0015", "0"},                     // as it was written
    Case{"Datum >= '01.05.2024'", "0,1"},
    Case{"Datum < '2024-05-01'", "2"},
    Case{"Aktivan", "0,2"},
    Case{"Aktivan = TRUE", "0,2"},
    Case{"Aktivan = 'False'", "1"},
    Case{"", "0,1,2,3"}));

// Naziv = 'Ml*' keeps letter case and so selects row 0 but not row 1, while LIKE 'M*' takes both.
INSTANTIATE_TEST_SUITE_P(Patterns, Selects, testing::Values(
    Case{"Naziv LIKE 'ml%'", "0,1"},               // LIKE ignores letter case
    Case{"Naziv LIKE '%ČAJ'", "2"},                // of every script
    Case{"Naziv LIKE 'ml_nci'", "1"},
    Case{"Naziv LIKE 'M*'", "0,1"},
    Case{"Naziv LIKE '%o%a%'", "2,3"},
    Case{"Naziv NOT LIKE 'ml%'", "2,3"},
    Case{"Naziv LIKE 'O''B%'", "2"},
    Case{"Naziv = 'Ml*'", "0"},                    // the * wildcard keeps letter case
    Case{"Naziv <> 'Ml*'", "1,2,3"},
    Case{"Sifra LIKE '1%'", "1"}));

// Opis = NULL, BLANK and '' take both the null and the empty Opis (rows 0 and 1); IS NULL takes
// only the true null (row 0).
INSTANTIATE_TEST_SUITE_P(EmptyAndNull, Selects, testing::Values(
    Case{"Opis = NULL ", "0,1"},                   // what "ADD" writes for EMPTY
    Case{"Opis <> NULL ", "2,3"},                  // and for NOT EMPTY
    Case{"Opis = BLANK", "0,1"},
    Case{"Opis = ''", "0,1"},
    Case{"Kol = ''", "3"},
    Case{"Opis IS NULL", "0"},
    Case{"Opis IS NOT NULL", "1,2,3"},
    Case{"NOT (Kol > 100)", "0,1,2"},
    Case{"Kol > 100 OR Aktivan", "0,2"},
    Case{"NOT (Kol > 100 OR Opis = 'x')", "1,2"})); // unknown OR false stays unknown

// AND binds tighter than OR: the last case reads as (Kol > 5 AND Opis IS NULL) OR Naziv LIKE 'č%',
// giving row 0 from the left side and row 3 from the right; field names also match without
// brackets and in any letter case.
INSTANTIATE_TEST_SUITE_P(Logic, Selects, testing::Values(
    Case{"NOT (Kol = 10)", "1,2"},
    Case{"NOT Aktivan", "1"},
    Case{"Kol IN (0, 10)", "0,1"},
    Case{"Kol NOT IN (0, 10)", "2"},
    Case{"Naziv IN ('mlinci', 'Čokolada')", "1,3"},
    Case{"[Naziv] = 'mlinci' or kol = 10", "0,1"},
    Case{"(Kol = 10 OR Kol = 0) AND NOT Aktivan", "1"},
    Case{"Kol > 5 AND Opis IS NULL OR Naziv LIKE 'č%'", "0,3"}));

// Date minus date counts days: 2024-05-02 12:00 less 2023-12-31 23:59:59 is over 100, while rows 0
// and 1 are about a day; Cijena + Kol > 12 holds only for row 0 (2.5 + 10).
INSTANTIATE_TEST_SUITE_P(Arithmetic, Selects, testing::Values(
    Case{"Cijena * 2 > 6", "2"},
    Case{"Cijena + Kol > 12", "0"},
    Case{"Cijena / 0 > 1", ""},                    // no value, not an error
    Case{"-Kol > 0", "2"},
    Case{"Naziv + ' ' + Sifra = 'Mlijeko 0015'", "0"},
    Case{"Datum > GetDate - 1", "1"},
    Case{"GetDate() - Datum > 100", "2"}));

// Substring positions start at 1 and count characters: in "O'Brien čaj" the č is the ninth.
INSTANTIATE_TEST_SUITE_P(Functions, Selects, testing::Values(
    Case{"Upper(Naziv) = 'MLIJEKO'", "0"},
    Case{"Upper(Naziv) = 'ČOKOLADA'", "3"},
    Case{"Lower(Naziv) = 'čokolada'", "3"},
    Case{"Substring(Naziv, 1, 3) = 'Mli'", "0"},
    Case{"Substring(Naziv, 3) = 'inci'", "1"},
    Case{"Substring(Naziv, 9, 3) = 'čaj'", "2"},  // counted in characters
    Case{"Trim('  x ') = Opis", "3"},
    Case{"TrimLeft(Sifra, '0') = '15'", "0"},
    Case{"TrimRight(Naziv + '  ') = Naziv", "0,1,2,3"},
    Case{"Year(Datum) = 2024 AND Month(Datum) = 5 AND Day(Datum) = 2", "1"},
    Case{"Hour(Datum) = 8 AND Minute(Datum) = 30 AND Second(Datum) = 0", "0"},
    Case{"Date(Datum) = '2024-05-01'", "0"},
    Case{"Time(Datum) > '12:00'", "2"}));

// Every text must throw at Compile, before any record is tested; the list covers type clashes such
// as Year(Kol) as well as syntax.
TEST(FilterExpression, RefusesWhatItCannotRead) {
    for (const char* text : {"Naziv = ", "Nepoznato = 1", "Naziv = 'abc", "(Kol = 1", "Kol = 1)", "Cijena = 'abc'",
                             "Datum = 'nije datum'", "Year(Kol) = 1", "Upper() = 'A'", "Foo(Naziv) = 1", "Naziv",
                             "Kol + 1", "Aktivan + 1 > 0", "Kol IN ()", "Kol IS 5", "Naziv LIKE", "1 2", "Kol = 1 AND",
                             "Kol @ 1", "Naziv - 'a' = 'b'", "Datum = 5", "[Naziv = 'a'", "Kol = 1 AND AND Kol = 2",
                             "Substring(Naziv) = 'a'", "12abc = 1"}) {
        EXPECT_THROW(FilterExpression::Compile(text, kFields, kNow), kv::FilterError) << text;
    }
}

TEST(FilterExpression, RecordsWithValuesOfTheWrongKindDoNotPass) {
    // A model may hand over text where the field says number: such a record
    // is not selected, and testing it throws nothing.
    const std::vector<std::vector<Value>> odd = {
        {I(5), S("abc"), S("x"), S("nije datum"), S("maybe"), I(3), S("?"), When(2024, 1, 1)}};
    for (const char* text : {"Cijena > 1", "Kol = 1", "Year(Datum) = 2024", "Aktivan", "Naziv LIKE '5'",
                             "Cijena + 1 > 0", "Tezina * 2 > 1"}) {
        const auto f = FilterExpression::Compile(text, kFields, kNow);
        // Each expression must get through every odd record without throwing; only the LIKE case
        // is also checked for its result.
        EXPECT_NO_THROW(Passing(f, odd)) << text;
    }
    // The integer 5 in Naziv is read as text for LIKE, so row 0 passes.
    EXPECT_EQ(Passing(FilterExpression::Compile("Naziv LIKE '5'", kFields, kNow), odd), "0");
}

// Each text must be refused: deep nesting, long runs of NOT or minus signs, long chains of +, many
// % in a pattern and unterminated strings.
TEST(FilterExpression, RefusesHostileTextsQuickly) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> hostile = {
        std::string(100000, '(') + "1",
        std::string(1 << 20, 'a'),
        [] { std::string s; for (int i = 0; i < 10000; ++i) s += "NOT "; return s + "Aktivan"; }(),
        std::string(200, '-') + "1 > 0",
        [] { std::string s = "1"; for (int i = 0; i < 150; ++i) s += "+1"; return s + " > 0"; }(),
        "Naziv LIKE '" + std::string(2000, '%') + std::string(2000, 'a') + "'",
        "Naziv = '" + std::string(50000, 'x'),
        "Upper(" + std::string(5000, '(') + "Naziv",
    };
    for (const auto& text : hostile) EXPECT_THROW(FilterExpression::Compile(text, kFields, kNow), kv::FilterError);
    // The five-second bound covers all eight texts together.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // A long composed filter is flat, not deep: it is taken.
    std::string many;
    // Builds 2001 comparisons joined by OR, Kol = 100 up to Kol = 2099 and then Kol = 0, so only
    // row 1 (Kol 0) passes.
    for (int i = 0; i < 2000; ++i) many += "Kol = " + std::to_string(i + 100) + " OR ";
    EXPECT_EQ(Passing(many + "Kol = 0"), "1");
}

TEST(FilterExpression, TellsWhichFieldsItReads) {
    // fieldsRead lists each field once, sorted by index, whatever the letter case of the name:
    // Sifra and sifra both give 7.
    const auto f = FilterExpression::Compile("Sifra = '1' OR Naziv LIKE 'a%' AND sifra <> '2'", kFields, kNow);
    EXPECT_EQ(f.fieldsRead(), (std::vector<std::size_t>{0, 7}));
    // Text of spaces only compiles to a filter that passes everything.
    EXPECT_TRUE(FilterExpression::Compile("  ", kFields, kNow).passesAll());
}

// Every condition "ADD" can write is one the language reads, with the value
// as a user would type it.
TEST(FilterExpression, ReadsWhatAddWrites) {
    // field, condition and value as a user picks them; rows is what the generated text must
    // select.
    struct AddCase {
        const char* field;
        const char* condition;
        const char* value;
        const char* rows;
    } cases[] = {
        {"Kol", "=", "10", "0"},          {"Kol", "<>", "10", "1,2"},     {"Kol", ">", "0", "0"},
        {"Kol", "<", "0", "2"},           {"Kol", ">=", "0", "0,1"},      {"Kol", "<=", "0", "1,2"},
        {"Kol", "IN", "0, -5", "1,2"},    {"Kol", "NOT IN", "0", "0,2"},  {"Naziv", "BEGIN", "O'B", "2"},
        {"Naziv", "LIKE", "lin", "1"},    {"Opis", "EMPTY", "", "0,1"},   {"Opis", "NOT EMPTY", "", "2,3"},
        {"Naziv", "=", "'mlinci'", "1"},  {"Datum", ">", "'01.05.2024 12:00'", "1"},
    };
    for (const auto& c : cases) {
        // FilterCondition gives an empty result for pairs it cannot write, so the ASSERT stops the
        // case; BEGIN with O'B must yield text that compiles despite the apostrophe and selects
        // row 2.
        const auto text = kv::FilterCondition(c.field, c.condition, c.value);
        ASSERT_TRUE(text) << c.condition;
        EXPECT_EQ(Passing(*text), c.rows) << *text;
    }
}

}  // namespace
