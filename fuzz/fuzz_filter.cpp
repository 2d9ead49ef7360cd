// The grids' filter language: FilterExpression::Compile on any text, then the
// compiled filter tested on records of every kind, including values that do
// not fit their field.
//
// Input: one option byte (which record set), the rest is the filter text.
// Properties:
// - Compile either gives a filter or throws FilterError, nothing else;
// - testing a record never throws and gives the same answer twice;
// - a value, quoted as the quick filter quotes it, selects the record that
//   holds it (field = 'value'), and as the start of a BEGIN condition too;
// - the order grids sort by is antisymmetric over every value of the records.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "core/util/FilterExpression.h"
#include "core/util/GridTools.h"

using namespace kv;

namespace {

const std::vector<FieldDef> kFields = {
    {"Naziv", FieldType::String, 40}, {"Cijena", FieldType::Currency}, {"Kol", FieldType::Integer},
    {"Datum", FieldType::DateTime},   {"Aktivan", FieldType::Boolean}, {"Tezina", FieldType::Float},
    {"Svasta", FieldType::Variant},   {"Opis", FieldType::Memo},
};

struct Record : FilterRecord {
    std::vector<Value> values;
    Value value(std::size_t field) const override { return field < values.size() ? values[field] : Value(); }
};

std::vector<Record> Records(std::uint8_t opt, std::string_view text) {
    std::vector<Record> out(4);
    out[0].values = {Value(std::string("Mlijeko")), Value(Currency::fromRaw(25000)), Value(std::int64_t{10}),
                     Value(DateTime::fromParts(2024, 5, 1, 8, 30)), Value(true), Value(0.5),
                     Value(std::int64_t{7}), Value(std::string("čaj"))};
    out[1].values = std::vector<Value>(kFields.size());  // no values at all
    // Values that do not fit their fields, and extremes.
    out[2].values = {Value(std::int64_t{INT64_MIN}), Value(std::string("abc")), Value(Currency::fromRaw(INT64_MAX)),
                     Value(std::string("31.12.9999 23:59")), Value(std::string("maybe")), Value(1e308),
                     Value(DateTime::fromMs(INT64_MAX)), Value(std::string(200, '%'))};
    // The input itself as text wherever text goes.
    const std::string s(text.substr(0, 256));
    out[3].values = {Value(s), Value(s), Value(s), Value(s), Value(s), Value(s), Value(s), Value(s)};
    if (opt & 1) out[0].values[3] = Value(DateTime::fromMs(-INT64_MAX));
    return out;
}

void CheckFilter(std::string_view text, const std::vector<Record>& records) {
    FilterExpression f;
    try {
        f = FilterExpression::Compile(text, kFields, DateTime::fromParts(2024, 5, 2, 12, 0));
    } catch (const FilterError&) {
        return;
    }
    for (const auto& r : records)
        if (f.matches(r) != f.matches(r)) fuzz::Fail("a record's verdict changed", text);
}

void CheckOrder(const std::vector<Record>& records) {
    std::vector<const Value*> all;
    for (const auto& r : records)
        for (const auto& v : r.values) all.push_back(&v);
    for (const Value* a : all)
        for (const Value* b : all)
            if (CompareValues(*a, *b) != -CompareValues(*b, *a)) fuzz::Fail("the sort order is not antisymmetric");
}

void CheckQuoting(std::string_view text) {
    Record r;
    r.values = std::vector<Value>(kFields.size());
    r.values[0] = Value(std::string(text));
    const FilterExpression same = FilterExpression::Compile(QuickFilter("Naziv", text), kFields, DateTime{});
    if (!same.matches(r)) fuzz::Fail("a quoted value does not select its record", text);
    FilterExpression begin;
    try {
        begin = FilterExpression::Compile(*FilterCondition("Naziv", "BEGIN", text), kFields, DateTime{});
    } catch (const FilterError&) {
        return;  // a pattern over the length limit
    }
    if (!begin.matches(r)) fuzz::Fail("BEGIN with a value does not select its record", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t opt = in.byte();
    const std::string_view text = in.rest();
    const auto records = Records(opt, text);
    CheckFilter(text, records);
    CheckOrder(records);
    if (text.size() <= 900) CheckQuoting(text);
    return 0;
}
