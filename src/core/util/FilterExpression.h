#pragma once
// The filter language of the data grids. The grid tool window's quick filter,
// its composed conditions ("ADD") and whatever the user types into the filter
// box are compiled once against the grid's fields and then tested on each
// record in memory, whatever the grid shows: a grid over a database query is
// filtered the same way, and the user's text never reaches SQL.
//
// The language, keywords and names in any letter case:
//   comparisons   =  <>  <  >  <=  >=          Cijena >= 10   Naziv = 'Mlijeko'
//   wildcards     'text*' compared with = or <> matches any run at each *
//   LIKE          % any run, _ one character, * any run; letter case ignored
//   IN            Grupa IN (1, 2, 5)   Grupa NOT IN ('A', 'B')
//   empty         F = NULL, F = BLANK, F = '' (no value or empty text), <> for the opposite
//   null          F IS NULL, F IS NOT NULL (no value at all)
//   logic         NOT, AND, OR, parentheses
//   arithmetic    + - * / on numbers; + joins texts; a date plus or minus days
//   functions     Upper, Lower, Substring(s, from[, count]), Trim, TrimLeft,
//                 TrimRight (each with an optional character to trim), Year,
//                 Month, Day, Hour, Minute, Second, GetDate, Date, Time
//   literals      'text' (a quote doubled inside), numbers with '.', TRUE, FALSE;
//                 a quoted text compared with a number, date or Boolean field
//                 is read as one ('12,5', '01.05.2024', '2024-05-01 13:00')
//   field names   as they are, or in [brackets] when they hold spaces or a keyword
// A comparison with a field that has no value is neither true nor false, and
// such a record does not pass (except for the empty and null tests).
//
// Text that is too long, nested too deeply, too large, or malformed is
// refused with FilterError; testing a record never throws and never runs
// longer than the expression and the record's values are large.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/DateTime.h"
#include "core/util/MemTable.h"

namespace kv {

// A filter text that is malformed, refers to an unknown field or function,
// mixes types that cannot meet, or passes a limit. The message says which, in
// English, for logs and tests; the user is shown the grid tools' fixed text.
class FilterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FilterLimits {
    std::size_t maxTextBytes = 64 * 1024;
    // Parentheses, NOT, signs, function calls and chained operators, counted
    // as the depth of the expression's tree.
    int maxDepth = 100;
    std::size_t maxNodes = 20'000;
};

// The record being tested: its values by the index of a field in the list
// the filter was compiled against.
class FilterRecord {
public:
    virtual ~FilterRecord() = default;
    virtual Value value(std::size_t field) const = 0;
};

class FilterExpression {
public:
    // Passes every record.
    FilterExpression();
    ~FilterExpression();
    FilterExpression(FilterExpression&&) noexcept;
    FilterExpression& operator=(FilterExpression&&) noexcept;

    // Compiles `text` against `fields` (names matched ignoring ASCII case).
    // `now` is what GetDate gives. Blank text passes every record.
    static FilterExpression Compile(std::string_view text, const std::vector<FieldDef>& fields, DateTime now,
                                    const FilterLimits& limits = {});

    // Whether the record passes: the condition is true for it.
    bool matches(const FilterRecord& record) const;
    // True for blank text.
    bool passesAll() const { return root_ == nullptr; }
    // The indexes of the fields the expression reads, ascending.
    const std::vector<std::size_t>& fieldsRead() const { return fieldsRead_; }

    struct Node;

private:
    std::unique_ptr<Node> root_;
    std::vector<std::size_t> fieldsRead_;
};

// The text of a stored value as the filter reads it where text is needed
// (LIKE on a number, Upper of a date): numbers without thousands separators
// and with '.', dates as "2024-05-01" or "2024-05-01 13:45:00", Booleans as
// "True" / "False", nothing for no value.
std::string FilterValueText(const Value& v);

// The order of two stored values for sorting a grid, a total order: no value
// first, then Booleans, numbers (whole, money and floating point together),
// dates, texts (by their characters), each kind in its own order.
int CompareValues(const Value& a, const Value& b);

// `text` as a quoted literal of the language: in single quotes, each single
// quote doubled (O'B -> 'O''B').
std::string QuotedFilterText(std::string_view text);

}  // namespace kv
