/*
 * Compiles filter condition text against a list of field definitions into a tree of Node objects,
 * then tests records against that tree. Tokens splits the text, and Parser builds the tree by
 * recursive descent. While parsing it checks kinds, reads literals as the kind they stand beside,
 * and bounds size and depth by FilterLimits. Eval walks the tree for each record with three-valued
 * logic, where a missing value makes a verdict unknown and an unknown verdict rejects the record.
 * Compile must come before matches; blank text compiles to no tree and matches every record.
 * FilterValueText, CompareValues and QuotedFilterText apply the same value rules to display,
 * sorting and building filter text.
 */
#include "core/util/FilterExpression.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "core/util/TextCase.h"
#include "core/util/Utf8.h"

namespace kv {

namespace filter_detail {

// What an expression gives, as far as it is known before any record is read.
// Any: a field whose values may be of any kind; checked record by record.
enum class Ty { Null, Bool, Number, Text, Moment, Any };

// Empty tests for no value or empty text and comes from = or <> beside NULL, BLANK or ''. IsNull
// tests for no value only and comes from IS [NOT] NULL. Wildcard is = or <> against a quoted
// literal that holds '*'.
enum class Kind { Const, Field, Neg, Arith, Cmp, Wildcard, Like, In, Empty, IsNull, And, Or, Not, Func };
enum class ArithOp { Add, Sub, Mul, Div };
enum class CmpOp { Eq, Ne, Lt, Gt, Le, Ge };
enum class Fn { Upper, Lower, Substring, Trim, TrimLeft, TrimRight, Year, Month, Day, Hour, Minute, Second, Date, Time };

// A LIKE or wildcard pattern taken apart once: the literal pieces between
// its runs ("any run"), each a list of characters where kOne stands for "any
// one character".
struct Pattern {
    // Lies above every code point (at most 0x10FFFF) and above the stray-byte values CharAt makes,
    // so no character of the text can ever equal it.
    static constexpr char32_t kOne = 0xFFFFFFF0;
    std::vector<std::vector<char32_t>> pieces;  // runs + 1 pieces
    // Set only for LIKE, where both pattern and text are lowered before matching; so LIKE ignores
    // case while the '*' form compares exactly.
    bool foldCase = false;
};

}  // namespace filter_detail

using namespace filter_detail;

// One tree node; which fields matter depends on kind. type is the kind the parser proved for the
// node's value, and depth is the height of its subtree, which withKids keeps within maxDepth.
struct FilterExpression::Node {
    Kind kind = Kind::Const;
    Ty type = Ty::Any;
    int depth = 1;
    Value constant;
    bool nullWord = false;   // the literal NULL or BLANK
    // Lets a number literal that is later read as text keep its written form: 007 beside a text
    // field compares as '007', not '7'.
    std::string spelling;    // a number literal as written
    // Index into the field list passed to Compile, and so into FilterRecord::value.
    std::size_t field = 0;
    ArithOp arith = ArithOp::Add;
    CmpOp cmp = CmpOp::Eq;
    Fn fn = Fn::Upper;
    // Flips the verdict for <>, NOT LIKE, NOT IN and IS NOT NULL.
    bool negate = false;
    // Owned operands in order; for In the first is the tested value and the rest are the list
    // items.
    std::vector<std::unique_ptr<Node>> kids;
    // Built once at compile time when the pattern is a literal; null when it must be built for
    // each record.
    std::unique_ptr<Pattern> pattern;
};

using Node = FilterExpression::Node;
using NodePtr = std::unique_ptr<Node>;

namespace {

// ------------------------------------------------------------------ values

constexpr std::int64_t kMinDateMs = -62135596800000;  // 0001-01-01 00:00:00
// The calendar bounds: dates outside them make date functions and date shifts unknown, and are
// printed as raw milliseconds.
constexpr std::int64_t kMaxDateMs = 253402300799999;  // 9999-12-31 23:59:59.999

// The shortest text that reads back as the same double, since std::to_chars is given no precision.
std::string DoubleText(double d) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, res.ptr);
}

bool IsNumber(const Value& v) {
    return std::holds_alternative<std::int64_t>(v) || std::holds_alternative<double>(v) ||
           std::holds_alternative<Currency>(v);
}

// The caller must pass a number: anything other than int64 or Currency is taken as double, and
// std::get throws on any other alternative.
double ToDouble(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* c = std::get_if<Currency>(&v)) return c->toDouble();
    return std::get<double>(v);
}

// Drops every byte up to space from both ends, which includes tabs, newlines and other control
// bytes.
std::string_view TrimBlank(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// A number written in text: whole numbers exactly, decimals as money when
// four places hold them (either separator), else as floating point.
std::optional<Value> NumberFromText(std::string_view text) {
    // Examples: '42' gives an int64, '12,5' has one place and is offered to
    // ParseCurrencyWithRetry, and '1e3' skips money and becomes 1000.0. A leading '+' is dropped
    // only for the whole-number and floating reads.
    std::string_view s = TrimBlank(text);
    if (s.empty()) return std::nullopt;
    std::string_view digits = s.front() == '+' ? s.substr(1) : s;
    std::int64_t i = 0;
    // The whole text must be an optionally signed integer; '12abc' or an int64 overflow falls
    // through to the decimal reads.
    if (auto r = std::from_chars(digits.data(), digits.data() + digits.size(), i);
        r.ec == std::errc() && r.ptr == digits.data() + digits.size() && !digits.empty())
        return Value(i);
    const bool exponent = s.find_first_of("eE") != std::string_view::npos;
    const std::size_t sep = s.find_first_of(".,");
    // Counts everything after the first separator, so '1.23456' has five places and goes to
    // floating point.
    const std::size_t places = sep == std::string_view::npos ? 0 : s.size() - sep - 1;
    if (!exponent && places <= 4)
        if (auto c = ParseCurrencyWithRetry(s, '.')) return Value(*c);
    std::string copy(digits);
    // A comma becomes the decimal point only when there is no point, so '12,5' reads as 12.5.
    if (copy.find('.') == std::string::npos) std::replace(copy.begin(), copy.end(), ',', '.');
    double d = 0;
    if (auto r = std::from_chars(copy.data(), copy.data() + copy.size(), d);
        r.ec == std::errc() && r.ptr == copy.data() + copy.size() && std::isfinite(d) && !copy.empty())
        return Value(d);
    return std::nullopt;
}

// Case-insensitive true, t or 1 and false, f or 0 after trimming; any other text, including empty
// text, is no Boolean.
std::optional<bool> BoolFromText(std::string_view text) {
    const std::string_view s = TrimBlank(text);
    if (SameAsciiName(s, "true") || SameAsciiName(s, "t") || s == "1") return true;
    if (SameAsciiName(s, "false") || SameAsciiName(s, "f") || s == "0") return false;
    return std::nullopt;
}

// A three-way order that uses only <, so it serves doubles, 128-bit integers, DateTime and bool
// alike (false before true).
std::optional<int> Sign(auto a, auto b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

std::optional<int> CompareNumbers(const Value& a, const Value& b) {
    // If either side is a double, both are compared as doubles, and NaN on either side means there
    // is no order.
    if (std::holds_alternative<double>(a) || std::holds_alternative<double>(b)) {
        const double x = ToDouble(a), y = ToDouble(b);
        if (std::isnan(x) || std::isnan(y)) return std::nullopt;
        return Sign(x, y);
    }
    // Whole numbers and money meet exactly, in ten-thousandths.
    auto scaled = [](const Value& v) -> __int128 {
        // Example: 3 against money 3.0000 scales to the same raw count, so they compare equal. The
        // 128-bit type keeps a scaled int64 from overflowing.
        if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<__int128>(*i) * Currency::kScale;
        return std::get<Currency>(v).raw();
    };
    return Sign(scaled(a), scaled(b));
}

// The order of two values: nullopt when either has none or they cannot meet.
std::optional<int> Compare(const Value& a, const Value& b) {
    // No value on either side never orders, so every ordering against NULL is unknown.
    if (std::holds_alternative<std::monostate>(a) || std::holds_alternative<std::monostate>(b)) return std::nullopt;
    if (IsNumber(a) && IsNumber(b)) return CompareNumbers(a, b);
    if (const auto* s = std::get_if<std::string>(&a)) {
        if (const auto* t = std::get_if<std::string>(&b)) {
            // Text against text is plain byte order, so it is case-sensitive.
            const int c = s->compare(*t);
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        // Text against another kind is parsed as that kind for each record; text that fails to
        // parse, as in 'abc' = 5, makes the comparison unknown.
        if (IsNumber(b)) {
            auto n = NumberFromText(*s);
            if (!n) return std::nullopt;
            return CompareNumbers(*n, b);
        }
        if (const auto* d = std::get_if<DateTime>(&b)) {
            auto m = ParseDateTimeText(*s);
            if (!m) return std::nullopt;
            return Sign(*m, *d);
        }
        if (const auto* f = std::get_if<bool>(&b)) {
            auto x = BoolFromText(*s);
            if (!x) return std::nullopt;
            return Sign(*x, *f);
        }
        return std::nullopt;
    }
    // Text on the right is handled by swapping the sides and flipping the sign, so 5 < '7' and '7'
    // > 5 agree.
    if (std::holds_alternative<std::string>(b)) {
        auto r = Compare(b, a);
        if (r) *r = -*r;
        return r;
    }
    if (const auto* d = std::get_if<DateTime>(&a))
        if (const auto* e = std::get_if<DateTime>(&b)) return Sign(*d, *e);
    if (const auto* x = std::get_if<bool>(&a))
        if (const auto* y = std::get_if<bool>(&b)) return Sign(*x, *y);
    // Other pairs, such as a date with a number or a Boolean with a number, have no order.
    return std::nullopt;
}

// True for no value and for empty text, which is what = '' and = NULL both test.
bool IsEmptyValue(const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return true;
    const auto* s = std::get_if<std::string>(&v);
    return s && s->empty();
}

// A condition's verdict: true, false, or unknown (no value).
Value Verdict(bool b) { return Value(b); }
// The unknown verdict. Evaluation also returns it wherever a value cannot be formed.
const Value kUnknown{};

// How a value counts as a condition: Booleans, nonzero whole numbers, and text read by
// BoolFromText. Doubles, money and dates give unknown.
std::optional<bool> Truth(const Value& v) {
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
    if (const auto* s = std::get_if<std::string>(&v)) return BoolFromText(*s);
    return std::nullopt;
}

// Truncates toward zero, so money 2.9 gives 2 and -2.9 gives -2. Doubles that are not finite or
// lie beyond 9e18 either way give nullopt rather than overflowing the cast.
std::optional<std::int64_t> WholeNumber(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* c = std::get_if<Currency>(&v)) return c->raw() / Currency::kScale;
    if (const auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d) || std::fabs(*d) > 9e18) return std::nullopt;
        return static_cast<std::int64_t>(*d);
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (auto n = NumberFromText(*s)) return WholeNumber(*n);
    }
    return std::nullopt;
}

// Numbers pass through unchanged and text is parsed; any other kind gives nullopt.
std::optional<Value> AsNumber(const Value& v) {
    if (IsNumber(v)) return v;
    if (const auto* s = std::get_if<std::string>(&v)) return NumberFromText(*s);
    return std::nullopt;
}

// A date within the calendar's years 1 to 9999, the only ones it can take apart.
std::optional<DateTime> AsMoment(const Value& v) {
    // A stored DateTime outside the range is refused rather than passed on, so parts() is only
    // asked of years 1 to 9999; text is parsed.
    if (const auto* d = std::get_if<DateTime>(&v)) {
        if (d->ms < kMinDateMs || d->ms > kMaxDateMs) return std::nullopt;
        return *d;
    }
    if (const auto* s = std::get_if<std::string>(&v)) return ParseDateTimeText(*s);
    return std::nullopt;
}

// Rounds to the nearest millisecond, and gives unknown when the result is not finite or leaves the
// calendar's range.
Value MomentValue(double ms) {
    if (!std::isfinite(ms) || ms < static_cast<double>(kMinDateMs) || ms > static_cast<double>(kMaxDateMs))
        return kUnknown;
    return Value(DateTime::fromMs(static_cast<std::int64_t>(std::llround(ms))));
}

Value Arithmetic(ArithOp op, const Value& a, const Value& b) {
    if (std::holds_alternative<std::monostate>(a) || std::holds_alternative<std::monostate>(b)) return kUnknown;
    if (op == ArithOp::Add) {
        const auto* s = std::get_if<std::string>(&a);
        const auto* t = std::get_if<std::string>(&b);
        // + of two texts concatenates; any other + involving text goes on to the number parsing
        // below.
        if (s && t) return Value(*s + *t);
    }
    // A date plus or minus days, and the days between two dates.
    const auto* da = std::get_if<DateTime>(&a);
    const auto* db = std::get_if<DateTime>(&b);
    if (da || db) {
        if (da && db) {
            if (op != ArithOp::Sub) return kUnknown;
            // Date minus date is a fractional count of days: two moments twelve hours apart give
            // 0.5.
            return Value(static_cast<double>(da->ms - db->ms) / DateTime::kMsPerDay);
        }
        // The side that is not a date is the number of days; number minus date, and any * or /
        // with a date, is unknown. Example: a date plus 1.5 moves it by 1.5 * kMsPerDay
        // milliseconds.
        const auto days = AsNumber(da ? b : a);
        if (!days || (op != ArithOp::Add && op != ArithOp::Sub) || (db && op == ArithOp::Sub)) return kUnknown;
        const double delta = ToDouble(*days) * DateTime::kMsPerDay;
        const double base = static_cast<double>((da ? *da : *db).ms);
        return MomentValue(op == ArithOp::Add ? base + delta : base - delta);
    }
    const auto x = AsNumber(a), y = AsNumber(b);
    if (!x || !y) return kUnknown;
    // Division always gives a double, so 7 / 2 is 3.5; dividing by zero is unknown rather than
    // infinite.
    if (op == ArithOp::Div) {
        const double d = ToDouble(*y);
        if (d == 0) return kUnknown;
        const double q = ToDouble(*x) / d;
        return std::isfinite(q) ? Value(q) : kUnknown;
    }
    if (std::holds_alternative<double>(*x) || std::holds_alternative<double>(*y)) {
        const double p = ToDouble(*x), q = ToDouble(*y);
        const double r = op == ArithOp::Add ? p + q : op == ArithOp::Sub ? p - q : p * q;
        return std::isfinite(r) ? Value(r) : kUnknown;
    }
    const auto* i = std::get_if<std::int64_t>(&*x);
    const auto* j = std::get_if<std::int64_t>(&*y);
    // Whole numbers stay exact, and an overflow such as the largest int64 plus 1 gives unknown.
    if (i && j) {
        std::int64_t r = 0;
        const bool over = op == ArithOp::Add   ? __builtin_add_overflow(*i, *j, &r)
                          : op == ArithOp::Sub ? __builtin_sub_overflow(*i, *j, &r)
                                               : __builtin_mul_overflow(*i, *j, &r);
        return over ? kUnknown : Value(r);
    }
    // Otherwise at least one side is money and neither side is a double; a whole number joins the
    // money as Currency.
    try {
        if (op == ArithOp::Mul && (i || j)) return Value(i ? std::get<Currency>(*y) * *i : std::get<Currency>(*x) * *j);
        const Currency p = i ? Currency(*i) : std::get<Currency>(*x);
        const Currency q = j ? Currency(*j) : std::get<Currency>(*y);
        return Value(op == ArithOp::Add ? p + q : op == ArithOp::Sub ? p - q : p * q);
    } catch (const std::exception&) {
        return kUnknown;  // out of the money range
    }
}

// Text is parsed first, so -'5' gives -5. The lowest int64 and the lowest raw money have no
// negation and give unknown.
Value Negate(const Value& v) {
    const auto n = AsNumber(v);
    if (!n) return kUnknown;
    if (const auto* i = std::get_if<std::int64_t>(&*n))
        return *i == std::numeric_limits<std::int64_t>::min() ? kUnknown : Value(-*i);
    if (const auto* d = std::get_if<double>(&*n)) return Value(-*d);
    const Currency c = std::get<Currency>(*n);
    if (c.raw() == std::numeric_limits<std::int64_t>::min()) return kUnknown;
    return Value(Currency::fromRaw(-c.raw()));
}

// ------------------------------------------------------------------ patterns

// A character for matching: a code point, or a stray byte kept apart from
// every code point.
char32_t CharAt(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    const char32_t c = NextChar(text, pos);
    // The high bit sets stray bytes apart, so a lone 0xFF byte never matches the character U+00FF.
    return c == kNotUtf8 ? 0x80000000u | static_cast<unsigned char>(text[start]) : c;
}

// Patterns longer than this many characters are refused: matching costs up
// to the text's length times the longest piece.
constexpr std::size_t kMaxPatternChars = 1000;

// '*' starts a new run; with like set, '%' does too and '_' becomes kOne. A new piece opens only
// after a non-empty piece or after the first piece, so '*a' gives an empty piece then a, and
// 'a**b' gives the pieces a and b.
std::optional<Pattern> MakePattern(std::string_view text, bool like, bool foldCase) {
    Pattern p;
    p.foldCase = foldCase;
    p.pieces.emplace_back();
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        // Counts characters, not bytes, and gives nullopt past the limit.
        if (++chars > kMaxPatternChars) return std::nullopt;
        const char32_t c = CharAt(text, pos);
        if (c == '*' || (like && c == '%')) {
            if (!p.pieces.back().empty() || p.pieces.size() == 1) p.pieces.emplace_back();
        } else if (like && c == '_') {
            p.pieces.back().push_back(Pattern::kOne);
        } else {
            p.pieces.back().push_back(foldCase && c <= 0x10FFFF ? LowerChar(c) : c);
        }
    }
    return p;
}

// The caller keeps at + piece.size() within text; kOne matches any character.
bool PieceAt(const std::vector<char32_t>& text, std::size_t at, const std::vector<char32_t>& piece) {
    for (std::size_t k = 0; k < piece.size(); ++k)
        if (piece[k] != Pattern::kOne && piece[k] != text[at + k]) return false;
    return true;
}

// Whether `text` matches the whole pattern. The first piece must start the
// text and the last end it; the pieces between are placed leftmost, one after
// the other, which finds a match whenever there is one. Work is bounded by
// the text's length times the longest piece.
bool Matches(const Pattern& p, std::string_view text) {
    // Reused on each thread so that testing a record needs no new allocation; the text is decoded
    // and case-folded once before any piece is tried.
    thread_local std::vector<char32_t> chars;
    chars.clear();
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = CharAt(text, pos);
        if (p.foldCase && c <= 0x10FFFF) c = LowerChar(c);
        chars.push_back(c);
    }
    const std::size_t n = chars.size();
    const auto& first = p.pieces.front();
    // With no run, the pattern must equal the whole text in length and content.
    if (p.pieces.size() == 1) return n == first.size() && PieceAt(chars, 0, first);
    const auto& last = p.pieces.back();
    // The first and last pieces must fit without overlapping: 'ab*b' against 'ab' fails because 2
    // + 1 > 2.
    if (first.size() + last.size() > n || !PieceAt(chars, 0, first) || !PieceAt(chars, n - last.size(), last))
        return false;
    std::size_t from = first.size();
    const std::size_t end = n - last.size();
    // Each middle piece is placed at its leftmost position after the previous one, within the span
    // left between the first and last pieces.
    for (std::size_t k = 1; k + 1 < p.pieces.size(); ++k) {
        const auto& piece = p.pieces[k];
        bool found = false;
        for (std::size_t at = from; at + piece.size() <= end; ++at) {
            if (PieceAt(chars, at, piece)) {
                from = at + piece.size();
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

// ------------------------------------------------------------------ text functions

std::string TrimText(std::string_view s, bool left, bool right, std::optional<char32_t> what) {
    // With a character given, only that exact character is dropped; without one, every character
    // up to space is dropped.
    auto drop = [&](char32_t c) { return what ? c == *what : c <= ' '; };
    std::size_t begin = 0, end = s.size();
    if (left) {
        while (begin < end) {
            std::size_t next = begin;
            if (!drop(CharAt(s, next))) break;
            begin = next;
        }
    }
    if (right) {
        // Walk forwards, remembering where the last kept character ends.
        std::size_t keptEnd = begin;
        for (std::size_t pos = begin; pos < end;) {
            const char32_t c = CharAt(s, pos);
            // pos is already past c here, so keptEnd marks the byte after the last kept character
            // and a multibyte character is kept whole.
            if (!drop(c)) keptEnd = pos;
        }
        end = keptEnd;
    }
    // When everything was trimmed, begin and end meet and the result is empty.
    return std::string(s.substr(begin, end - begin));
}

// Characters from..from+count-1 (1-based, as SQL counts them); positions
// before the first character still use up the count.
std::string SubstringText(std::string_view s, std::int64_t from, std::optional<std::int64_t> count) {
    // A negative count gives empty text. Example: from 0 with count 3 sets last to 3, so only
    // characters 1 and 2 are taken; from 2 with count 3 takes characters 2 to 4.
    if (count && *count < 0) return {};
    std::int64_t first = from;
    // Saturates instead of overflowing when from + count would exceed int64.
    std::int64_t last = count ? (from > std::numeric_limits<std::int64_t>::max() - *count ? std::numeric_limits<std::int64_t>::max()
                                                                                          : from + *count)
                              : std::numeric_limits<std::int64_t>::max();
    if (first < 1) first = 1;
    std::size_t begin = s.size(), end = s.size();
    std::int64_t index = 1;
    // Walks the text one character at a time, counting 1-based positions. A position past the end
    // leaves begin or end at the text's end, so a start beyond the text gives empty text.
    for (std::size_t pos = 0; pos <= s.size(); ++index) {
        if (index == first) begin = pos;
        if (index == last) {
            end = pos;
            break;
        }
        if (pos == s.size()) break;
        CharAt(s, pos);
    }
    if (begin >= end) return {};
    return std::string(s.substr(begin, end - begin));
}

// No value gives nullopt; other kinds use their display text, so Upper(12) gives '12'.
std::optional<std::string> TextOf(const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return FilterValueText(v);
}

// ------------------------------------------------------------------ evaluation

Value Eval(const Node& n, const FilterRecord& rec);

// A child's value without copying a literal.
const Value& EvalRef(const Node& n, const FilterRecord& rec, Value& scratch) {
    // Only literals avoid the copy. Other kinds are evaluated into the caller's scratch, which
    // must outlive the returned reference, so each child gets its own scratch.
    if (n.kind == Kind::Const) return n.constant;
    scratch = Eval(n, rec);
    return scratch;
}

// Any argument that has no value, or cannot be read as the kind needed, makes the result unknown.
Value EvalFunction(const Node& n, const FilterRecord& rec) {
    Value s0;
    const Value& a = EvalRef(*n.kids[0], rec, s0);
    switch (n.fn) {
        case Fn::Upper:
        case Fn::Lower: {
            auto t = TextOf(a);
            if (!t) return kUnknown;
            return Value(n.fn == Fn::Upper ? UpperText(*t) : LowerText(*t));
        }
        case Fn::Trim:
        case Fn::TrimLeft:
        case Fn::TrimRight: {
            auto t = TextOf(a);
            if (!t) return kUnknown;
            std::optional<char32_t> what;
            // Only the first character of the second argument is trimmed; an empty second argument
            // falls back to trimming blanks.
            if (n.kids.size() > 1) {
                Value s1;
                auto w = TextOf(EvalRef(*n.kids[1], rec, s1));
                if (!w) return kUnknown;
                if (!w->empty()) {
                    std::size_t pos = 0;
                    what = CharAt(*w, pos);
                }
            }
            return Value(TrimText(*t, n.fn != Fn::TrimRight, n.fn != Fn::TrimLeft, what));
        }
        case Fn::Substring: {
            auto t = TextOf(a);
            Value s1, s2;
            // Start and count go through WholeNumber, so 2.7 counts as 2 and text such as '3' is
            // parsed.
            auto from = WholeNumber(EvalRef(*n.kids[1], rec, s1));
            if (!t || !from) return kUnknown;
            std::optional<std::int64_t> count;
            if (n.kids.size() > 2) {
                count = WholeNumber(EvalRef(*n.kids[2], rec, s2));
                if (!count) return kUnknown;
            }
            return Value(SubstringText(*t, *from, count));
        }
        case Fn::Date:
        case Fn::Time: {
            auto m = AsMoment(a);
            if (!m) return kUnknown;
            // Date keeps the date part, and Time keeps the time of day as a moment counted from
            // zero milliseconds.
            return Value(n.fn == Fn::Date ? m->date() : DateTime::fromMs(m->timeOfDayMs()));
        }
        default: {
            auto m = AsMoment(a);
            if (!m) return kUnknown;
            const DateTimeParts p = m->parts();
            // Every Fn that reaches here is one of Year to Second, so Second is the final else.
            const int part = n.fn == Fn::Year     ? p.year
                             : n.fn == Fn::Month  ? p.month
                             : n.fn == Fn::Day    ? p.day
                             : n.fn == Fn::Hour   ? p.hour
                             : n.fn == Fn::Minute ? p.minute
                                                  : p.second;
            return Value(std::int64_t{part});
        }
    }
}

// Evaluates a node against one record, giving kUnknown wherever a value or verdict cannot be
// formed.
Value Eval(const Node& n, const FilterRecord& rec) {
    switch (n.kind) {
        case Kind::Const: return n.constant;
        // The record supplies the value by index; a field of kind Any may hold any alternative.
        case Kind::Field: return rec.value(n.field);
        case Kind::Neg: {
            Value s;
            return Negate(EvalRef(*n.kids[0], rec, s));
        }
        case Kind::Arith: {
            Value s0, s1;
            return Arithmetic(n.arith, EvalRef(*n.kids[0], rec, s0), EvalRef(*n.kids[1], rec, s1));
        }
        case Kind::Cmp: {
            Value s0, s1;
            const auto c = Compare(EvalRef(*n.kids[0], rec, s0), EvalRef(*n.kids[1], rec, s1));
            // An unknown order gives an unknown verdict, so NOT ([A] < NULL) is still unknown.
            if (!c) return kUnknown;
            switch (n.cmp) {
                case CmpOp::Eq: return Verdict(*c == 0);
                case CmpOp::Ne: return Verdict(*c != 0);
                case CmpOp::Lt: return Verdict(*c < 0);
                case CmpOp::Gt: return Verdict(*c > 0);
                case CmpOp::Le: return Verdict(*c <= 0);
                case CmpOp::Ge: return Verdict(*c >= 0);
            }
            return kUnknown;
        }
        case Kind::Wildcard:
        case Kind::Like: {
            Value s0, s1;
            auto t = TextOf(EvalRef(*n.kids[0], rec, s0));
            if (!t) return kUnknown;
            bool hit;
            // A literal pattern was built once at compile time. Otherwise the pattern is built per
            // record as a case-folding LIKE pattern, and one over the size limit makes the verdict
            // unknown.
            if (n.pattern) {
                hit = Matches(*n.pattern, *t);
            } else {
                auto p = TextOf(EvalRef(*n.kids[1], rec, s1));
                if (!p) return kUnknown;
                const auto pattern = MakePattern(*p, true, true);
                if (!pattern) return kUnknown;
                hit = Matches(*pattern, *t);
            }
            // negate flips only a real verdict; a tested side with no value stays unknown, so NOT
            // LIKE does not pick up missing values.
            return Verdict(hit != n.negate);
        }
        case Kind::In: {
            Value s0;
            const Value& x = EvalRef(*n.kids[0], rec, s0);
            // A missing tested value is unknown, even against a NULL item.
            if (std::holds_alternative<std::monostate>(x)) return kUnknown;
            bool unknown = false;
            for (std::size_t k = 1; k < n.kids.size(); ++k) {
                Value s;
                // The first equal item settles the verdict; items that cannot be compared matter
                // only when no item matches.
                const auto c = Compare(x, EvalRef(*n.kids[k], rec, s));
                if (!c) {
                    unknown = true;
                } else if (*c == 0) {
                    return Verdict(!n.negate);
                }
            }
            return unknown ? kUnknown : Verdict(n.negate);
        }
        case Kind::Empty: {
            Value s;
            return Verdict(IsEmptyValue(EvalRef(*n.kids[0], rec, s)) != n.negate);
        }
        case Kind::IsNull: {
            Value s;
            return Verdict(std::holds_alternative<std::monostate>(EvalRef(*n.kids[0], rec, s)) != n.negate);
        }
        case Kind::And:
        case Kind::Or: {
            const bool decisive = n.kind == Kind::Or;  // the verdict that settles it
            bool unknown = false;
            // Stops at the first decisive child, so later children are not evaluated; otherwise
            // the result is unknown if any child was unknown. Example: false OR unknown is
            // unknown, while true OR unknown is true.
            for (const auto& kid : n.kids) {
                Value s;
                const auto t = Truth(EvalRef(*kid, rec, s));
                if (!t) {
                    unknown = true;
                } else if (*t == decisive) {
                    return Verdict(decisive);
                }
            }
            return unknown ? kUnknown : Verdict(!decisive);
        }
        case Kind::Not: {
            Value s;
            const auto t = Truth(EvalRef(*n.kids[0], rec, s));
            // NOT of unknown stays unknown.
            return t ? Verdict(!*t) : kUnknown;
        }
        case Kind::Func: return EvalFunction(n, rec);
    }
    return kUnknown;
}

// ------------------------------------------------------------------ text to tokens

enum class Tok { End, Ident, Bracketed, String, Number, Op };

struct Token {
    Tok kind = Tok::End;
    std::string text;
    std::size_t pos = 0;
};

// Stops compiling with a FilterError; positions are byte offsets, shown 1-based.
[[noreturn]] void Fail(std::size_t pos, const std::string& what) {
    throw FilterError("at " + std::to_string(pos + 1) + ": " + what);
}

bool IdentStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool IdentPart(unsigned char c) { return IdentStart(c) || (c >= '0' && c <= '9') || c == '.'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Splits the text into tokens that carry byte positions and ends the list with one End token;
// malformed input throws at once.
std::vector<Token> Tokens(std::string_view s) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (true) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
        Token t;
        t.pos = i;
        if (i == s.size()) {
            out.push_back(t);
            return out;
        }
        const char c = s[i];
        // Both quote kinds make a text literal, so "x" is text and never a field name; 'it''s'
        // reads as it's.
        if (c == '\'' || c == '"') {
            // A quote of the same kind doubled stands for itself.
            t.kind = Tok::String;
            ++i;
            while (true) {
                if (i == s.size()) Fail(t.pos, "unclosed quote");
                if (s[i] == c) {
                    if (i + 1 < s.size() && s[i + 1] == c) {
                        t.text += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text += s[i++];
            }
        } else if (c == '[') {
            // Everything up to the first ] is the field name, taken as written with surrounding
            // blanks kept.
            t.kind = Tok::Bracketed;
            const std::size_t close = s.find(']', i + 1);
            if (close == std::string_view::npos) Fail(t.pos, "unclosed [");
            t.text = std::string(s.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (Digit(c) || (c == '.' && i + 1 < s.size() && Digit(s[i + 1]))) {
            t.kind = Tok::Number;
            const std::size_t start = i;
            while (i < s.size() && Digit(s[i])) ++i;
            if (i < s.size() && s[i] == '.') {
                ++i;
                while (i < s.size() && Digit(s[i])) ++i;
            }
            if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
                std::size_t j = i + 1;
                if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
                if (j < s.size() && Digit(s[j])) {
                    i = j;
                    while (i < s.size() && Digit(s[i])) ++i;
                }
            }
            // A number glued to a letter, digit or point, such as 12abc, 1.2.3 or 1e, is refused
            // rather than split.
            if (i < s.size() && IdentPart(static_cast<unsigned char>(s[i]))) Fail(i, "malformed number");
            t.text = std::string(s.substr(start, i - start));
        } else if (IdentStart(static_cast<unsigned char>(c))) {
            t.kind = Tok::Ident;
            const std::size_t start = i;
            while (i < s.size() && IdentPart(static_cast<unsigned char>(s[i]))) ++i;
            t.text = std::string(s.substr(start, i - start));
        } else {
            t.kind = Tok::Op;
            const std::string_view two = s.substr(i, 2);
            // '!=' is read as '<>', so the parser knows only one spelling.
            if (two == "<=" || two == ">=" || two == "<>" || two == "!=") {
                t.text = two == "!=" ? "<>" : std::string(two);
                i += 2;
            } else if (std::string_view("=<>+-*/(),").find(c) != std::string_view::npos) {
                t.text = std::string(1, c);
                ++i;
            } else {
                Fail(i, "unexpected character");
            }
        }
        out.push_back(std::move(t));
    }
}

// ------------------------------------------------------------------ tokens to tree

const char* TypeName(Ty t) {
    // The words used in the parser's error messages.
    switch (t) {
        case Ty::Null: return "no value";
        case Ty::Bool: return "a Boolean";
        case Ty::Number: return "a number";
        case Ty::Text: return "a text";
        case Ty::Moment: return "a date";
        case Ty::Any: return "a value";
    }
    return "a value";
}

// A field's kind as the parser sees it: byte fields count as text, and Any fields are checked
// record by record.
Ty TypeOfField(FieldType t) {
    switch (StorageOf(t)) {
        case FieldStorage::Text:
        case FieldStorage::Bytes: return Ty::Text;
        case FieldStorage::Integer:
        case FieldStorage::Float:
        case FieldStorage::Money: return Ty::Number;
        case FieldStorage::Boolean: return Ty::Bool;
        case FieldStorage::Moment: return Ty::Moment;
        case FieldStorage::Any: return Ty::Any;
    }
    return Ty::Any;
}

struct FunctionInfo {
    const char* name;
    Fn fn;
    std::size_t minArgs, maxArgs;
};

// Argument counts that the parser enforces by name; GetDate is handled apart because it becomes a
// constant.
constexpr FunctionInfo kFunctions[] = {
    {"Upper", Fn::Upper, 1, 1},         {"Lower", Fn::Lower, 1, 1},         {"Substring", Fn::Substring, 2, 3},
    {"Trim", Fn::Trim, 1, 2},           {"TrimLeft", Fn::TrimLeft, 1, 2},   {"TrimRight", Fn::TrimRight, 1, 2},
    {"Year", Fn::Year, 1, 1},           {"Month", Fn::Month, 1, 1},         {"Day", Fn::Day, 1, 1},
    {"Hour", Fn::Hour, 1, 1},           {"Minute", Fn::Minute, 1, 1},       {"Second", Fn::Second, 1, 1},
    {"Date", Fn::Date, 1, 1},           {"Time", Fn::Time, 1, 1},
};

// Words that cannot be used unbracketed as field or function names; NULL, BLANK, TRUE and FALSE
// are taken as literals before this list is checked.
const char* const kKeywords[] = {"AND", "OR", "NOT", "LIKE", "IN", "IS", "NULL", "BLANK", "TRUE", "FALSE"};

// Recursive descent from lowest precedence up: OR, AND, NOT, predicates, + and -, * and /, signs,
// then literals, fields, calls and parentheses. Kinds are checked as nodes are built, so each
// error names the position of the operator involved.
class Parser {
public:
    Parser(std::vector<Token> tokens, const std::vector<FieldDef>& fields, DateTime now, const FilterLimits& limits)
        : toks_(std::move(tokens)), fields_(fields), now_(now), limits_(limits) {}

    // The whole input must be one expression whose kind can be a condition; for a number field A,
    // '[A] + 1' fails with 'a number is not a condition'.
    NodePtr parse() {
        NodePtr root = parseOr();
        if (peek().kind != Tok::End) Fail(peek().pos, "unexpected '" + FirstChars(peek().text, 40) + "'");
        requireCondition(*root, 0);
        return root;
    }

private:
    // Nesting of the parser itself (each level is a handful of stack frames).
    class Nest {
    public:
        // Counts parser recursion for NOT, signs, parentheses and calls, which tree depth alone
        // does not bound: '((((x))))' adds no node but recurses four times.
        Nest(Parser& p, std::size_t pos) : p_(p) {
            if (++p_.nesting_ > p_.limits_.maxDepth) Fail(pos, "nested too deeply");
        }
        ~Nest() { --p_.nesting_; }

    private:
        Parser& p_;
    };

    // Reads past the end stay on the final End token, so lookahead never indexes out of range.
    const Token& peek(std::size_t ahead = 0) const { return toks_[std::min(at_ + ahead, toks_.size() - 1)]; }
    Token take() {
        Token t = peek();
        if (at_ < toks_.size() - 1) ++at_;
        return t;
    }
    bool isKeyword(const Token& t, const char* kw) const { return t.kind == Tok::Ident && SameAsciiName(t.text, kw); }
    bool isOp(const Token& t, const char* op) const { return t.kind == Tok::Op && t.text == op; }
    bool takeKeyword(const char* kw) {
        if (!isKeyword(peek(), kw)) return false;
        take();
        return true;
    }
    bool takeOp(const char* op) {
        if (!isOp(peek(), op)) return false;
        take();
        return true;
    }
    void expectOp(const char* op) {
        if (!takeOp(op)) Fail(peek().pos, std::string("expected '") + op + "'");
    }

    // Every node built counts toward maxNodes, including literals that are later folded into
    // another node.
    NodePtr node(Kind kind, Ty type, std::size_t pos) {
        if (++nodes_ > limits_.maxNodes) Fail(pos, "expression too large");
        auto n = std::make_unique<Node>();
        n->kind = kind;
        n->type = type;
        return n;
    }
    // Adopts children and checks the depth of the tree, which bounds how deep
    // testing a record recurses.
    NodePtr withKids(NodePtr n, std::vector<NodePtr> kids, std::size_t pos) {
        // A node's depth is one more than its deepest child, while leaves keep depth 1.
        int depth = 0;
        for (const auto& k : kids) depth = std::max(depth, k->depth);
        n->depth = depth + 1;
        if (n->depth > limits_.maxDepth) Fail(pos, "nested too deeply");
        n->kids = std::move(kids);
        return n;
    }
    template <class... K>
    std::vector<NodePtr> list(K&&... kids) {
        std::vector<NodePtr> v;
        (v.push_back(std::forward<K>(kids)), ...);
        return v;
    }

    // Any passes, since a field of unknown kind may hold a Boolean at run time.
    void requireCondition(const Node& n, std::size_t pos) const {
        if (n.type != Ty::Bool && n.type != Ty::Any) Fail(pos, std::string(TypeName(n.type)) + " is not a condition");
    }

    NodePtr parseOr() { return parseJoined("OR", Kind::Or, &Parser::parseAnd); }
    NodePtr parseAnd() { return parseJoined("AND", Kind::And, &Parser::parseNot); }

    // Conditions joined by one keyword become one node with them all.
    NodePtr parseJoined(const char* keyword, Kind kind, NodePtr (Parser::*next)()) {
        // 'a OR b OR c' becomes one Or node with three children, not a chain, so depth grows with
        // parentheses but not with the number of terms. The first child is checked only once
        // something is joined to it, so a lone operand passes up unchanged.
        const std::size_t pos = peek().pos;
        std::vector<NodePtr> kids;
        kids.push_back((this->*next)());
        while (isKeyword(peek(), keyword)) {
            const std::size_t at = take().pos;
            kids.push_back((this->*next)());
            requireCondition(*kids.back(), at);
        }
        if (kids.size() == 1) return std::move(kids.front());
        requireCondition(*kids.front(), pos);
        return withKids(node(kind, Ty::Bool, pos), std::move(kids), pos);
    }

    NodePtr parseNot() {
        if (isKeyword(peek(), "NOT")) {
            const std::size_t pos = take().pos;
            Nest nest(*this, pos);
            NodePtr kid = parseNot();
            requireCondition(*kid, pos);
            return withKids(node(Kind::Not, Ty::Bool, pos), list(std::move(kid)), pos);
        }
        return parsePredicate();
    }

    // At most one comparison or predicate follows an operand, so in 'a = b = c' parsing stops at
    // the second '=' and parse reports it as unexpected.
    NodePtr parsePredicate() {
        NodePtr lhs = parseAdditive();
        const Token& t = peek();
        static const std::pair<const char*, CmpOp> kCmp[] = {{"=", CmpOp::Eq},  {"<>", CmpOp::Ne}, {"<", CmpOp::Lt},
                                                              {">", CmpOp::Gt},  {"<=", CmpOp::Le}, {">=", CmpOp::Ge}};
        for (const auto& [op, cmp] : kCmp) {
            if (isOp(t, op)) {
                const std::size_t pos = take().pos;
                return comparison(cmp, std::move(lhs), parseAdditive(), pos);
            }
        }
        bool negate = false;
        // NOT is taken here only when LIKE or IN follows; otherwise it is left alone and later
        // reported as unexpected.
        if (isKeyword(t, "NOT") && (isKeyword(peek(1), "LIKE") || isKeyword(peek(1), "IN"))) {
            take();
            negate = true;
        }
        if (isKeyword(peek(), "LIKE")) {
            const std::size_t pos = take().pos;
            return like(std::move(lhs), parseAdditive(), negate, pos);
        }
        if (isKeyword(peek(), "IN")) {
            const std::size_t pos = take().pos;
            expectOp("(");
            std::vector<NodePtr> kids;
            kids.push_back(std::move(lhs));
            // An IN list needs at least one item, and each item is a full arithmetic expression.
            do {
                kids.push_back(parseAdditive());
            } while (takeOp(","));
            expectOp(")");
            return in(std::move(kids), negate, pos);
        }
        if (isKeyword(peek(), "IS")) {
            const std::size_t pos = take().pos;
            const bool isNot = takeKeyword("NOT");
            // Only IS NULL and IS NOT NULL exist; IS BLANK or IS TRUE fail here.
            if (!takeKeyword("NULL")) Fail(peek().pos, "expected NULL");
            NodePtr n = node(Kind::IsNull, Ty::Bool, pos);
            n->negate = isNot;
            return withKids(std::move(n), list(std::move(lhs)), pos);
        }
        return lhs;
    }

    // Left-associative: 10 - 3 - 2 is (10 - 3) - 2, and * and / bind tighter.
    NodePtr parseAdditive() {
        NodePtr n = parseTerm();
        while (isOp(peek(), "+") || isOp(peek(), "-")) {
            const Token op = take();
            n = arithmetic(op.text == "+" ? ArithOp::Add : ArithOp::Sub, std::move(n), parseTerm(), op.pos);
        }
        return n;
    }

    NodePtr parseTerm() {
        NodePtr n = parseUnary();
        while (isOp(peek(), "*") || isOp(peek(), "/")) {
            const Token op = take();
            n = arithmetic(op.text == "*" ? ArithOp::Mul : ArithOp::Div, std::move(n), parseUnary(), op.pos);
        }
        return n;
    }

    // A sign applies to what follows it, including another sign: '--5' gives 5.
    NodePtr parseUnary() {
        if (isOp(peek(), "-") || isOp(peek(), "+")) {
            const Token op = take();
            Nest nest(*this, op.pos);
            NodePtr kid = parseUnary();
            // A quoted literal after a sign is read as a number, so -'12' gives -12; text fields,
            // dates and Booleans are refused.
            coerce(*kid, Ty::Number, op.pos);
            if (kid->type != Ty::Number && kid->type != Ty::Any && kid->type != Ty::Null)
                Fail(op.pos, std::string("a sign before ") + TypeName(kid->type));
            if (op.text == "+") return kid;
            // A sign on a literal folds into the literal and prefixes its spelling with '-', so -5
            // beside text later reads as '-5'.
            if (kid->kind == Kind::Const) {
                kid->constant = Negate(kid->constant);
                if (!kid->spelling.empty()) kid->spelling = "-" + kid->spelling;
                return kid;
            }
            NodePtr n = node(Kind::Neg, kid->type, op.pos);
            return withKids(std::move(n), list(std::move(kid)), op.pos);
        }
        return parsePrimary();
    }

    NodePtr constant(Value v, Ty type, std::size_t pos) {
        NodePtr n = node(Kind::Const, type, pos);
        n->constant = std::move(v);
        return n;
    }

    // Field names match ignoring ASCII case, and the first match in the list wins; the result is
    // nullptr when no name matches.
    NodePtr fieldNode(const std::string& name, std::size_t pos) {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (SameAsciiName(fields_[i].name, name)) {
                NodePtr n = node(Kind::Field, TypeOfField(fields_[i].type), pos);
                n->field = i;
                return n;
            }
        }
        return nullptr;
    }

    NodePtr parsePrimary() {
        const Token t = take();
        switch (t.kind) {
            // Fail throws, so no case falls through to the next.
            case Tok::End: Fail(t.pos, "unexpected end");
            case Tok::String: return constant(Value(t.text), Ty::Text, t.pos);
            case Tok::Number: {
                auto v = NumberFromText(t.text);
                if (!v) Fail(t.pos, "malformed number");
                NodePtr n = constant(std::move(*v), Ty::Number, t.pos);
                n->spelling = t.text;
                return n;
            }
            case Tok::Bracketed: {
                if (NodePtr f = fieldNode(t.text, t.pos)) return f;
                Fail(t.pos, "unknown field [" + FirstChars(t.text, 40) + "]");
            }
            case Tok::Op: {
                if (t.text != "(") Fail(t.pos, "unexpected '" + t.text + "'");
                // Parentheses add no node; only the parser's nesting count grows.
                Nest nest(*this, t.pos);
                NodePtr inner = parseOr();
                expectOp(")");
                return inner;
            }
            case Tok::Ident: break;
        }
        // NULL and BLANK are the same no-value literal; nullWord lets = and <> beside them become
        // an emptiness test.
        if (SameAsciiName(t.text, "NULL") || SameAsciiName(t.text, "BLANK")) {
            NodePtr n = constant(Value(), Ty::Null, t.pos);
            n->nullWord = true;
            return n;
        }
        if (SameAsciiName(t.text, "TRUE") || SameAsciiName(t.text, "FALSE")) return constant(Value(SameAsciiName(t.text, "TRUE")), Ty::Bool, t.pos);
        for (const char* kw : kKeywords)
            if (SameAsciiName(t.text, kw)) Fail(t.pos, std::string("unexpected ") + kw);
        // An identifier followed by '(' is always a call, even when a field has that name, so such
        // a field needs brackets.
        if (isOp(peek(), "(")) return call(t);
        // Fields are looked up before GetDate, so a field of that name wins over the bare word.
        if (NodePtr f = fieldNode(t.text, t.pos)) return f;
        // Bare GetDate is the compile-time moment passed to Compile, the same for every record.
        if (SameAsciiName(t.text, "GetDate")) return constant(Value(now_), Ty::Moment, t.pos);
        Fail(t.pos, "unknown field " + FirstChars(t.text, 40));
    }

    NodePtr call(const Token& name) {
        // Consumes the '(' the caller already saw.
        take();  // (
        Nest nest(*this, name.pos);
        if (SameAsciiName(name.text, "GetDate")) {
            expectOp(")");
            return constant(Value(now_), Ty::Moment, name.pos);
        }
        const FunctionInfo* info = nullptr;
        for (const auto& f : kFunctions)
            if (SameAsciiName(f.name, name.text)) info = &f;
        if (!info) Fail(name.pos, "unknown function " + FirstChars(name.text, 40));
        std::vector<NodePtr> args;
        if (!isOp(peek(), ")")) {
            do {
                args.push_back(parseAdditive());
            } while (takeOp(","));
        }
        expectOp(")");
        // Example message: 'Substring takes 2 or 3 arguments'.
        if (args.size() < info->minArgs || args.size() > info->maxArgs)
            Fail(name.pos, std::string(info->name) + " takes " + std::to_string(info->minArgs) +
                               (info->maxArgs != info->minArgs ? " or " + std::to_string(info->maxArgs) : "") +
                               " arguments");
        // Upper, Lower, Substring and the trims give text; the parts of a date give numbers, and
        // Date and Time give a moment.
        Ty result = Ty::Text;
        switch (info->fn) {
            case Fn::Substring:
                // The start and count of Substring must be numbers, or text that is read per
                // record; a quoted literal is turned into a number here or fails.
                for (std::size_t k = 1; k < args.size(); ++k) requireType(*args[k], Ty::Number, name.pos);
                break;
            case Fn::Year:
            case Fn::Month:
            case Fn::Day:
            case Fn::Hour:
            case Fn::Minute:
            case Fn::Second:
                requireType(*args[0], Ty::Moment, name.pos);
                result = Ty::Number;
                break;
            case Fn::Date:
            case Fn::Time:
                requireType(*args[0], Ty::Moment, name.pos);
                result = Ty::Moment;
                break;
            default: break;
        }
        NodePtr n = node(Kind::Func, result, name.pos);
        n->fn = info->fn;
        return withKids(std::move(n), std::move(args), name.pos);
    }

    // A literal next to a value of a known kind is read as that kind: '12,5'
    // beside a number, '01.05.2024' beside a date, 7 beside a text. Empty
    // text beside a number, date or Boolean is no value.
    void coerce(Node& n, Ty target, std::size_t pos) {
        // Only literals change; fields and computed nodes keep their kind. A failed reading stops
        // compiling, so '12x' beside a number field is an error at compile time rather than
        // unknown per record.
        if (n.kind != Kind::Const || n.type == target || n.type == Ty::Null || target == Ty::Any || target == Ty::Null)
            return;
        if (n.type == Ty::Text) {
            const std::string& s = std::get<std::string>(n.constant);
            if (s.empty()) {
                n.constant = Value();
                n.type = Ty::Null;
                return;
            }
            switch (target) {
                case Ty::Number:
                    if (auto v = NumberFromText(s)) {
                        n.constant = *v;
                        n.type = Ty::Number;
                        return;
                    }
                    Fail(pos, "'" + FirstChars(s, 40) + "' is not a number");
                case Ty::Moment:
                    if (auto v = ParseDateTimeText(s)) {
                        n.constant = Value(*v);
                        n.type = Ty::Moment;
                        return;
                    }
                    Fail(pos, "'" + FirstChars(s, 40) + "' is not a date");
                case Ty::Bool:
                    if (auto v = BoolFromText(s)) {
                        n.constant = Value(*v);
                        n.type = Ty::Bool;
                        return;
                    }
                    Fail(pos, "'" + FirstChars(s, 40) + "' is not a Boolean");
                default: return;
            }
        }
        // A number literal beside text becomes text in its written form; a number with no written
        // form uses FilterValueText.
        if (n.type == Ty::Number && target == Ty::Text) {
            n.constant = Value(n.spelling.empty() ? FilterValueText(n.constant) : n.spelling);
            n.type = Ty::Text;
        }
    }

    // Coerces first, then accepts the wanted kind, Any, Null, or non-constant text; any other
    // mismatch fails at pos.
    void requireType(Node& n, Ty want, std::size_t pos) {
        coerce(n, want, pos);
        if (n.type == want || n.type == Ty::Any || n.type == Ty::Null) return;
        // Text is read as the wanted kind record by record.
        if (n.type == Ty::Text && want != Ty::Text) return;
        Fail(pos, std::string("expected ") + TypeName(want) + ", found " + TypeName(n.type));
    }

    // like sets both the meaning of % and _ and case folding, so LIKE folds case while the '*'
    // form compares exactly.
    static std::unique_ptr<Pattern> pattern(const std::string& text, bool like, std::size_t pos) {
        auto p = MakePattern(text, like, like);
        if (!p) Fail(pos, "pattern longer than " + std::to_string(kMaxPatternChars) + " characters");
        return std::make_unique<Pattern>(std::move(*p));
    }

    // Text is comparable with anything, since it is parsed against the other side for each record;
    // only two differing known kinds, such as a number and a date, are refused.
    static bool Comparable(Ty a, Ty b) {
        return a == b || a == Ty::Any || b == Ty::Any || a == Ty::Null || b == Ty::Null || a == Ty::Text ||
               b == Ty::Text;
    }

    // A literal that means no value for = and <>: NULL, BLANK or ''.
    static bool NullLike(const Node& n) {
        if (n.kind != Kind::Const) return false;
        if (n.nullWord) return true;
        const auto* s = std::get_if<std::string>(&n.constant);
        return s && s->empty();
    }

    // Only literal text counts, so a field whose values contain '*' never acts as a pattern.
    static bool HasWildcard(const Node& n) {
        if (n.kind != Kind::Const || n.type != Ty::Text) return false;
        return std::get<std::string>(n.constant).find('*') != std::string::npos;
    }

    NodePtr comparison(CmpOp op, NodePtr a, NodePtr b, std::size_t pos) {
        if (op == CmpOp::Eq || op == CmpOp::Ne) {
            // Empty: no value, or empty text.
            if (NullLike(*a) || NullLike(*b)) {
                NodePtr n = node(Kind::Empty, Ty::Bool, pos);
                n->negate = op == CmpOp::Ne;
                // The test keeps the operand that is not null-like; when both are null-like, the
                // right one is kept.
                return withKids(std::move(n), list(NullLike(*a) ? std::move(b) : std::move(a)), pos);
            }
            // 'text*' beside text matches any run at each *.
            const bool wa = HasWildcard(*a) && (b->type == Ty::Text || b->type == Ty::Any);
            const bool wb = HasWildcard(*b) && (a->type == Ty::Text || a->type == Ty::Any);
            if (wa || wb) {
                NodePtr n = node(Kind::Wildcard, Ty::Bool, pos);
                n->negate = op == CmpOp::Ne;
                // The literal with '*' is the pattern, and when both sides qualify the right one
                // is used; the other operand becomes the only child.
                n->pattern = pattern(std::get<std::string>((wb ? b : a)->constant), false, pos);
                return withKids(std::move(n), list(wb ? std::move(a) : std::move(b)), pos);
            }
        }
        // The left side is coerced first: with a number field Qty, [Qty] = '5' reads '5' as the
        // number 5, while 5 = '5' turns the left 5 into text. An ordering against NULL is allowed
        // and yields unknown for every record.
        coerce(*a, b->type, pos);
        coerce(*b, a->type, pos);
        if (!Comparable(a->type, b->type))
            Fail(pos, std::string("cannot compare ") + TypeName(a->type) + " with " + TypeName(b->type));
        NodePtr n = node(Kind::Cmp, Ty::Bool, pos);
        n->cmp = op;
        return withKids(std::move(n), list(std::move(a), std::move(b)), pos);
    }

    // A non-literal pattern is evaluated per record. A NULL pattern leaves no compiled pattern, so
    // the verdict is always unknown.
    NodePtr like(NodePtr a, NodePtr pattern, bool negate, std::size_t pos) {
        coerce(*pattern, Ty::Text, pos);
        if (pattern->type != Ty::Text && pattern->type != Ty::Any && pattern->type != Ty::Null)
            Fail(pos, std::string("LIKE with ") + TypeName(pattern->type));
        if (a->type == Ty::Bool) Fail(pos, "LIKE on a Boolean");
        NodePtr n = node(Kind::Like, Ty::Bool, pos);
        n->negate = negate;
        if (pattern->kind == Kind::Const && pattern->type == Ty::Text)
            n->pattern = this->pattern(std::get<std::string>(pattern->constant), true, pos);
        return withKids(std::move(n), list(std::move(a), std::move(pattern)), pos);
    }

    // Each item is coerced to the tested kind, and the tested value to each item's kind, so for a
    // number field Price, [Price] IN ('1,5', 2) compares numbers.
    NodePtr in(std::vector<NodePtr> kids, bool negate, std::size_t pos) {
        const Ty lhs = kids[0]->type;
        if (lhs == Ty::Bool) Fail(pos, "IN on a Boolean");
        for (std::size_t k = 1; k < kids.size(); ++k) {
            coerce(*kids[k], lhs, pos);
            coerce(*kids[0], kids[k]->type, pos);
            if (!Comparable(kids[0]->type, kids[k]->type))
                Fail(pos, std::string("cannot compare ") + TypeName(kids[0]->type) + " with " + TypeName(kids[k]->type));
        }
        NodePtr n = node(Kind::In, Ty::Bool, pos);
        n->negate = negate;
        return withKids(std::move(n), std::move(kids), pos);
    }

    // Result kinds: text + text is text, number with number is a number, date - date is days, and
    // date ± number or number + date is a date. Booleans and other mixes fail at compile time, and
    // anything involving Any or NULL is decided per record.
    NodePtr arithmetic(ArithOp op, NodePtr a, NodePtr b, std::size_t pos) {
        // A quoted literal beside a number is a number; beside a date it counts
        // days, or is a date itself when it is taken from one.
        auto literalBeside = [&](Node& lit, const Node& other, bool right) {
            if (lit.kind != Kind::Const || lit.type != Ty::Text) return;
            if (other.type == Ty::Number) {
                coerce(lit, Ty::Number, pos);
            } else if (other.type == Ty::Moment) {
                // A text literal on the right of '-' beside a date is read as a date only when it
                // does not parse as a number, so [D] - '3' subtracts days while a date text gives
                // the days between.
                const bool date = op == ArithOp::Sub && right && !NumberFromText(std::get<std::string>(lit.constant));
                coerce(lit, date ? Ty::Moment : Ty::Number, pos);
            }
        };
        literalBeside(*a, *b, false);
        literalBeside(*b, *a, true);
        const Ty ta = a->type, tb = b->type;
        auto either = [&](Ty t) { return ta == t || tb == t; };
        auto bad = [&]() {
            // Indexed in ArithOp's order: Add, Sub, Mul, Div.
            static const char* const kOps[] = {"+", "-", "*", "/"};
            Fail(pos, std::string(TypeName(ta)) + " " + kOps[static_cast<int>(op)] + " " + TypeName(tb));
        };
        Ty result = Ty::Any;
        if (either(Ty::Bool)) {
            bad();
        } else if (either(Ty::Any) || either(Ty::Null)) {
            result = Ty::Any;  // settled record by record
        } else if (ta == Ty::Text && tb == Ty::Text) {
            if (op != ArithOp::Add) bad();
            result = Ty::Text;
        } else if (either(Ty::Text)) {
            // A text field beside a number or a date is read as a number.
            result = op == ArithOp::Mul || op == ArithOp::Div ? Ty::Number : Ty::Any;
        } else if (ta == Ty::Number && tb == Ty::Number) {
            result = Ty::Number;
        } else if (op == ArithOp::Sub && ta == Ty::Moment) {
            result = tb == Ty::Moment ? Ty::Number : Ty::Moment;
        } else if (op == ArithOp::Add && ta != tb) {
            result = Ty::Moment;
        } else {
            bad();
        }
        NodePtr n = node(Kind::Arith, result, pos);
        n->arith = op;
        return withKids(std::move(n), list(std::move(a), std::move(b)), pos);
    }

    // Always ends with the End token from Tokens.
    std::vector<Token> toks_;
    std::size_t at_ = 0;
    // Held by reference, as limits_ is, so both must outlive the parser; Compile keeps them alive
    // for the whole parse.
    const std::vector<FieldDef>& fields_;
    DateTime now_;
    const FilterLimits& limits_;
    // Current recursion count, kept by Nest.
    int nesting_ = 0;
    std::size_t nodes_ = 0;
};

// Collects field indexes in tree order, repeats included; Compile then sorts them and drops
// duplicates.
void CollectFields(const Node& n, std::vector<std::size_t>& out) {
    if (n.kind == Kind::Field) out.push_back(n.field);
    for (const auto& k : n.kids) CollectFields(*k, out);
}

}  // namespace

FilterExpression::FilterExpression() = default;
FilterExpression::~FilterExpression() = default;
FilterExpression::FilterExpression(FilterExpression&&) noexcept = default;
FilterExpression& FilterExpression::operator=(FilterExpression&&) noexcept = default;

// Throws FilterError for text over maxTextBytes and for any syntax or kind error. now fixes what
// GetDate means for the expression's whole lifetime.
FilterExpression FilterExpression::Compile(std::string_view text, const std::vector<FieldDef>& fields, DateTime now,
                                           const FilterLimits& limits) {
    if (text.size() > limits.maxTextBytes) throw FilterError("filter text longer than " + std::to_string(limits.maxTextBytes) + " bytes");
    FilterExpression e;
    // Blank text compiles to an expression with no tree.
    if (TrimBlank(text).empty()) return e;
    Parser parser(Tokens(text), fields, now, limits);
    e.root_ = parser.parse();
    CollectFields(*e.root_, e.fieldsRead_);
    std::sort(e.fieldsRead_.begin(), e.fieldsRead_.end());
    e.fieldsRead_.erase(std::unique(e.fieldsRead_.begin(), e.fieldsRead_.end()), e.fieldsRead_.end());
    return e;
}

// Unknown counts as no match, as does a top result with no truth, such as a money value from an
// Any field.
bool FilterExpression::matches(const FilterRecord& record) const {
    if (!root_) return true;
    Value scratch;
    const auto t = Truth(EvalRef(*root_, record, scratch));
    return t && *t;
}

// The display text used by the text functions on non-text values and for number literals read as
// text; no value gives empty text.
std::string FilterValueText(const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return {};
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return DoubleText(*d);
    if (const auto* c = std::get_if<Currency>(&v)) return NumberText(*c);
    const DateTime& dt = std::get<DateTime>(v);
    if (dt.ms < kMinDateMs || dt.ms > kMaxDateMs) return std::to_string(dt.ms);  // no calendar date
    // Midnight prints as the date alone; any other time prints with a space before the time.
    return dt.timeOfDayMs() == 0 ? dt.toIsoDate() : dt.toIso(' ');
}

int CompareValues(const Value& a, const Value& b) {
    // A total order, as sorting needs: kinds apart first (no value, Booleans,
    // numbers, dates, texts), then within a kind.
    auto rank = [](const Value& v) {
        if (std::holds_alternative<std::monostate>(v)) return 0;
        if (std::holds_alternative<bool>(v)) return 1;
        // NaN gets its own rank, so it sorts apart from the other numbers and all NaNs tie, which
        // keeps the order total.
        if (const auto* d = std::get_if<double>(&v); d && std::isnan(*d)) return 2;
        if (IsNumber(v)) return 3;
        if (std::holds_alternative<DateTime>(v)) return 4;
        return 5;
    };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb || ra == 0 || ra == 2) return ra < rb ? -1 : ra > rb ? 1 : 0;
    // Pairs that Compare cannot order count as equal.
    return Compare(a, b).value_or(0);
}

// Wraps the text in single quotes and doubles every inner quote, so Tokens reads it back
// unchanged: it's becomes 'it''s'.
std::string QuotedFilterText(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

}  // namespace kv
