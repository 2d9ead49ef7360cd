// Rules of the grid tool window: the conditions "ADD" writes, the quick
// filter, the find rule, and the column layouts it keeps and saves.
#include <gtest/gtest.h>

#include <string>

#include "core/util/FilterExpression.h"
#include "core/util/GridTools.h"
#include "core/util/RowFilter.h"

namespace {

// Table-driven check of FilterCondition, which turns a condition keyword and a value into the
// exact condition text for field F. BEGIN with O'B doubles the apostrophe and appends %, giving
// 'O''B%'. LIKE puts % on both sides. IN and NOT IN put the value list in parentheses as given.
// EMPTY and NOT EMPTY ignore the value.
TEST(GridTools, AddWritesTheConditionTexts) {
    struct Case {
        const char* condition;
        const char* value;
        const char* text;
    } cases[] = {
        {"=", "5", "F = 5"},
        {"<>", "'a'", "F <> 'a'"},
        {">", "1", "F > 1"},
        {"<", "1", "F < 1"},
        {">=", "1", "F >= 1"},
        {"<=", "1", "F <= 1"},
        {"IN", "1,2", "F IN (1,2)"},
        {"NOT IN", "'a','b'", "F NOT IN ('a','b')"},
        {"BEGIN", "O'B", "F LIKE 'O''B%'"},
        {"LIKE", "it's", "F LIKE '%it''s%'"},
        {"EMPTY", "ignored", "F = NULL "},
        {"NOT EMPTY", "", "F <> NULL "},
    };
    // The condition keyword is streamed on failure so a broken case names itself.
    for (const auto& c : cases) EXPECT_EQ(kv::FilterCondition("F", c.condition, c.value), c.text) << c.condition;
    // A keyword outside the table, such as BETWEEN, yields nullopt rather than some partial text.
    EXPECT_EQ(kv::FilterCondition("F", "BETWEEN", "1"), std::nullopt);
}

// JoinFilter appends the new condition after the old text and the connective, with single spaces
// between them. An empty connective replaces the old text with the new condition.
TEST(GridTools, AddJoinsOrReplaces) {
    // The optionals are dereferenced directly; both keywords are among those the previous test
    // shows to produce text.
    const std::string first = *kv::FilterCondition("A", "=", "1");
    const std::string second = *kv::FilterCondition("B", "BEGIN", "x");
    EXPECT_EQ(kv::JoinFilter(first, "AND", second), "A = 1 AND B LIKE 'x%'");
    // An existing AND chain and the new OR condition are joined flat, with no parentheses added.
    EXPECT_EQ(kv::JoinFilter("A = 1 AND B LIKE 'x%'", "OR", "C = 2"), "A = 1 AND B LIKE 'x%' OR C = 2");
    EXPECT_EQ(kv::JoinFilter("A = 1", "", second), "B LIKE 'x%'");
}

// QuickFilter writes field='value' with no spaces and doubles any apostrophe inside the value; an
// empty value still gives a quoted empty string.
TEST(GridTools, QuickFilterQuotesTheValue) {
    EXPECT_EQ(kv::QuickFilter("Naziv", "O'Brien"), "Naziv='O''Brien'");
    EXPECT_EQ(kv::QuickFilter("Kol", ""), "Kol=''");
    // Values of every kind, written as the filter reads them back.
    const std::vector<kv::FieldDef> fields = {{"Cijena", kv::FieldType::Currency}, {"Datum", kv::FieldType::DateTime}};
    // Round trip: each typed value is written by FilterValueText, wrapped in a quick filter,
    // compiled against a two-field schema, and must then match a record holding that same value. A
    // negative currency and a leap-day date with a time cover sign and date formatting.
    for (const kv::Value& v : {kv::Value(kv::Currency::fromRaw(-12345)), kv::Value(kv::DateTime::fromParts(2024, 2, 29, 7, 5))}) {
        // The variant's alternative picks the field: currency goes to Cijena (index 0) and the
        // date to Datum (index 1).
        const std::size_t field = std::holds_alternative<kv::Currency>(v) ? 0 : 1;
        const auto f = kv::FilterExpression::Compile(kv::QuickFilter(fields[field].name, kv::FilterValueText(v)), fields,
                                                     kv::DateTime{});
        // Minimal record: only column `at` holds the value and every other column returns an empty
        // Value, so a match cannot come from the other field.
        struct One : kv::FilterRecord {
            kv::Value v;
            std::size_t at;
            kv::Value value(std::size_t i) const override { return i == at ? v : kv::Value(); }
        } rec;
        rec.v = v;
        rec.at = field;
        // On failure the generated value text is printed, showing how the value was written.
        EXPECT_TRUE(f.matches(rec)) << kv::FilterValueText(v);
    }
}

// FindMatches is tested on plain and accented cells. "lij" misses Mlijeko, because without a
// leading % the wanted text must match the start of the cell. "%LIJ" finds it anywhere and
// regardless of case. "čo" matching Čokolada shows the case folding reaches non-ASCII letters. An
// empty wanted text matches "abc". A wanted text longer than the cell misses. "a%" matches "a%b".
TEST(GridTools, FindMatchesAPrefixOrAnywhereAfterPercent) {
    struct Case {
        const char* cell;
        const char* wanted;
        bool hit;
    } cases[] = {
        {"Mlijeko", "mli", true},   {"Mlijeko", "lij", false}, {"Mlijeko", "%LIJ", true}, {"Čokolada", "čo", true},
        {"Čokolada", "%DA", true},  {"abc", "", true},          {"abc", "abcd", false},    {"a%b", "a%", true},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::FindMatches(c.cell, c.wanted), c.hit) << c.cell << " / " << c.wanted;
}

// Writing a layout and reading it back must give an equal layout. Column a sets the title look,
// font and size, the width, the colour, and a caption with a newline and non-ASCII letters. Column
// b keeps its defaults except visibility and two alignments. The list holds b before a, so column
// order must survive as well.
TEST(GridTools, LayoutRoundTrip) {
    kv::GridLayout layout;
    kv::ColumnLayout a;
    a.field = "Naziv";
    a.caption = "Naziv artikla\nčšž";
    a.titleColour = kv::TitleColour::Green;
    a.titleBold = true;
    a.titleFont = "DejaVu Sans";
    a.titleFontSize = 8;
    a.width = 120;
    a.alignment = kv::Alignment::Left;
    a.colour = "#ffffff";
    kv::ColumnLayout b;
    b.field = "Cijena";
    b.caption = "Cijena";
    b.visible = false;
    b.alignment = kv::Alignment::Right;
    b.titleAlignment = kv::Alignment::Center;
    layout.columns = {b, a};
    EXPECT_EQ(kv::ReadGridLayout(kv::WriteGridLayout(layout)), layout);
}

// ReadGridLayout returns nullopt for all of these: empty or non-JSON text, a top-level array,
// columns that are not an array, a column without a field, a negative width, an unknown alignment
// name, and an unknown title colour name.
TEST(GridTools, LayoutRefusesWhatIsNoLayout) {
    for (const char* text : {"", "not json", "[]", "{\"columns\": 5}", "{\"columns\": [{\"width\": 5}]}",
                             "{\"columns\": [{\"field\": \"A\", \"width\": -1}]}",
                             "{\"columns\": [{\"field\": \"A\", \"alignment\": \"middle\"}]}",
                             "{\"columns\": [{\"field\": \"A\", \"title\": {\"colour\": \"blue\"}}]}"})
        EXPECT_EQ(kv::ReadGridLayout(text), std::nullopt) << text;
    // A list of 1001 otherwise valid minimal columns is refused, so the reader enforces a bound on
    // the column count.
    std::string many = "{\"columns\": [";
    for (int i = 0; i < 1001; ++i) many += std::string(i ? "," : "") + "{\"field\": \"F\"}";
    EXPECT_EQ(kv::ReadGridLayout(many + "]}"), std::nullopt);
    EXPECT_EQ(kv::ReadGridLayout(std::string(100000, '[')), std::nullopt);
}

}  // namespace

namespace {

// RowFilter maps shown rows to source rows and back. Without a filter both pass through unchanged.
// With "N > 4" over 5, 1, 7, 2, 9, 3, the passing source rows are 0, 2 and 4. So shown row 1 is
// source row 2, and shown row 3 is kNoRow. Source row 4 is shown as row 2, and hidden source row 3
// gives nullopt.
TEST(RowFilter, ShowsThePassingRecordsInOrder) {
    const std::vector<kv::FieldDef> fields = {{"N", kv::FieldType::Integer}};
    const std::vector<std::int64_t> values = {5, 1, 7, 2, 9, 3};
    // The column index is ignored because the schema has a single field; the value is read by row
    // from the vector.
    const kv::RowFilter::ValueAt at = [&](std::size_t row, std::size_t) { return kv::Value(values[row]); };
    kv::RowFilter f;
    EXPECT_EQ(f.shownCount(6), 6u);
    EXPECT_EQ(f.sourceRow(4), 4u);

    f.enable("N > 4", fields, kv::DateTime{}, values.size(), at);
    EXPECT_TRUE(f.active());
    EXPECT_EQ(f.shownCount(6), 3u);
    EXPECT_EQ(f.sourceRow(1), 2u);
    EXPECT_EQ(f.sourceRow(3), kv::RowFilter::kNoRow);
    EXPECT_EQ(f.shownRow(4), 2u);
    EXPECT_EQ(f.shownRow(3), std::nullopt);
    // Records that went since the last test are not counted.
    EXPECT_EQ(f.shownCount(3), 2u);

    // A text that does not compile leaves filtering off and keeps the text.
    EXPECT_THROW(f.enable("N >", fields, kv::DateTime{}, values.size(), at), kv::FilterError);
    // The earlier "N > 4" filter is dropped as well, so all 6 rows show again rather than the
    // previous 3.
    EXPECT_FALSE(f.active());
    EXPECT_EQ(f.text(), "N >");
    EXPECT_EQ(f.shownCount(6), 6u);
}

}  // namespace

namespace {

// CompareValues must order values of all kinds as one total order. Null comes first, then false
// and true. Integer, currency and float values are interleaved by value, followed by dates in time
// order and then strings. The string "10" sorts after all numbers and dates, and "Čaj" sorts
// before "čaj".
TEST(CompareValues, OrdersEveryKindTotally) {
    using kv::Value;
    const std::vector<Value> ordered = {Value(),
                                        Value(false),
                                        Value(true),
                                        Value(std::int64_t{-3}),
                                        Value(kv::Currency::fromRaw(25000)),
                                        Value(2.75),
                                        Value(std::int64_t{10}),
                                        Value(kv::DateTime::fromParts(2023, 12, 31)),
                                        Value(kv::DateTime::fromParts(2024, 1, 1, 8)),
                                        Value(std::string("10")),
                                        Value(std::string("Čaj")),
                                        Value(std::string("čaj"))};
    for (std::size_t i = 0; i < ordered.size(); ++i)
        for (std::size_t j = 0; j < ordered.size(); ++j) {
            // The expected result is the sign of the position difference, e.g. i = 0 (null)
            // against j = 3 gives -1. The comparison must return exactly -1, 0 or 1, not just any
            // negative or positive number.
            const int expected = i < j ? -1 : i > j ? 1 : 0;
            EXPECT_EQ(kv::CompareValues(ordered[i], ordered[j]), expected) << i << " " << j;
        }
}

}  // namespace
