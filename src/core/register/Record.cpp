/*
 * Gives Record its typed access. Every write goes through ToColumnType, which converts a value to
 * the column's program type or throws invalid_argument. Every read finds the column by name in the
 * record's table and throws out_of_range for a name the table lacks. Each reader returns only the
 * alternatives it accepts, with nullopt or empty text for the rest. SortRecords orders a list of
 * records by one named column.
 */
#include "core/register/Record.h"

#include <algorithm>
#include <stdexcept>

#include "core/register/uDMGlavni.h"

namespace kv::reg {

int ScaleOf(ColType type) {
    switch (type) {
        case ColType::Money:
        case ColType::Real: return 2;
        case ColType::Quantity: return 4;
        default: return -1;
    }
}

namespace {
// Scale 4 keeps the value as it is; any other scale rounds it with RoundCurr, so a Money column
// keeps two decimals.
Currency AtScale(Currency v, int scale) { return scale == 4 ? v : RoundCurr(-scale, v); }

std::invalid_argument Bad(const Column& c, const std::string& what) {
    return std::invalid_argument("'" + what + "' is not a valid value for " + c.name);
}
}  // namespace

Value ToColumnType(const Column& c, const Value& v) {
    // Null passes through unchanged for every column type.
    if (std::holds_alternative<std::monostate>(v)) return v;
    const auto* s = std::get_if<std::string>(&v);
    switch (c.type) {
        case ColType::Text:
            if (s) return v;
            if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
            if (auto* m = std::get_if<Currency>(&v)) return NumberText(*m);
            throw Bad(c, "?");
        case ColType::Integer:
            if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
            if (auto* b = std::get_if<bool>(&v)) return std::int64_t(*b);
            // The text must be an integer through to its end: "12" gives 12, while "12a" or a
            // value out of range for long long throws invalid_argument. Empty text gives null.
            if (s) {
                if (s->empty()) return std::monostate{};
                size_t used = 0;
                try {
                    long long n = std::stoll(*s, &used);
                    if (used == s->size()) return std::int64_t(n);
                } catch (const std::exception&) {
                }
                throw Bad(c, *s);
            }
            throw Bad(c, "?");
        case ColType::Money:
        case ColType::Quantity:
        case ColType::Real: {
            int scale = ScaleOf(c.type);
            if (auto* m = std::get_if<Currency>(&v)) return AtScale(*m, scale);
            // An integer is taken as a whole amount and needs no rounding.
            if (auto* i = std::get_if<std::int64_t>(&v)) return Currency(*i);
            if (auto* d = std::get_if<double>(&v)) return AtScale(Currency::fromDouble(*d), scale);
            if (s) {
                if (s->empty()) return std::monostate{};
                if (auto m = ParseCurrencyWithRetry(*s, '.')) return AtScale(*m, scale);
                throw Bad(c, *s);
            }
            throw Bad(c, "?");
        }
        case ColType::Date:
        case ColType::DateTime: {
            DateTime d;
            if (auto* dt = std::get_if<DateTime>(&v))
                d = *dt;
            else if (s) {
                if (s->empty()) return std::monostate{};
                auto p = ParseDateTimeText(*s);
                if (!p) throw Bad(c, *s);
                d = *p;
            } else
                throw Bad(c, "?");
            // A Date column drops the time of day; a DateTime column keeps it.
            return c.type == ColType::Date ? d.date() : d;
        }
    }
    return v;
}

int Record::col(std::string_view column) const {
    int i = table->index(column);
    if (i < 0) throw std::out_of_range(std::string(table->name) + " has no column " + std::string(column));
    return i;
}

const Value& Record::operator[](std::string_view column) const { return values[col(column)]; }

Record& Record::set(std::string_view column, const Value& v) {
    int i = col(column);
    // The conversion runs before the store, so a value that throws leaves the column as it was.
    values[i] = ToColumnType(table->columns[i], v);
    return *this;
}

bool Record::isNull(std::string_view column) const {
    return std::holds_alternative<std::monostate>(values[col(column)]);
}

std::string Record::text(std::string_view column) const {
    const Value& v = values[col(column)];
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (auto* m = std::get_if<Currency>(&v)) return NumberText(*m);
    // A Date column reads as an ISO date, and a DateTime column as ISO date and time with a space
    // between them. Null and the other alternatives give an empty string.
    if (auto* d = std::get_if<DateTime>(&v))
        return table->columns[col(column)].type == ColType::Date ? d->toIsoDate() : d->toIso(' ');
    return {};
}

std::optional<std::int64_t> Record::integer(std::string_view column) const {
    const Value& v = values[col(column)];
    // Only an integer value counts; a decimal stored in the column gives nullopt.
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    return std::nullopt;
}

std::optional<Currency> Record::decimal(std::string_view column) const {
    const Value& v = values[col(column)];
    if (auto* m = std::get_if<Currency>(&v)) return *m;
    if (auto* i = std::get_if<std::int64_t>(&v)) return Currency(*i);
    return std::nullopt;
}

std::optional<DateTime> Record::date(std::string_view column) const {
    const Value& v = values[col(column)];
    if (auto* d = std::get_if<DateTime>(&v)) return *d;
    return std::nullopt;
}

void SortRecords(std::vector<Record>& rows, const std::string& order, TextOrder text) {
    if (order.empty() || rows.empty()) return;
    // A trailing ":D" means descending only when a field name comes before it.
    const bool desc = order.size() > 2 && order.compare(order.size() - 2, 2, ":D") == 0;
    const std::string field = desc ? order.substr(0, order.size() - 2) : order;
    // The field is looked up on the first row's table; a field it does not have leaves the order
    // unchanged.
    if (rows.front().table->index(field) < 0) return;
    auto less = [&](const Value& x, const Value& y) {
        if (text == TextOrder::IgnoreCase)
            if (auto *a = std::get_if<std::string>(&x), *b = std::get_if<std::string>(&y); a && b) {
                const std::string fa = FoldCase(*a), fb = FoldCase(*b);
                // A tie in the folded form falls back to the bytes, so "Abc" and "abc" always keep
                // one fixed order, with "Abc" first.
                return fa != fb ? fa < fb : *a < *b;
            }
        return x < y;
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const Record& a, const Record& b) {
        const Value &x = a[field], &y = b[field];
        const bool nx = std::holds_alternative<std::monostate>(x), ny = std::holds_alternative<std::monostate>(y);
        // Going up, a null sorts before any value; going down, it sorts after. Two nulls compare
        // equal, and stable_sort keeps their order.
        if (nx || ny) return desc ? ny && !nx : nx && !ny;
        if (x.index() != y.index()) return !desc && x.index() < y.index();
        return desc ? less(y, x) : less(x, y);
    });
}

}  // namespace kv::reg
