/*
 * An in-memory dataset. Its rows are stored in insertion order in rows_, and order_ lists their
 * storage indices sorted by the index fields; the cursor pos_ is a position in order_. Edits go
 * through buffer_: edit and append fill it, Field::setValue converts each value with convertIn and
 * re-runs the calculated fields, and post stores the buffer and puts its row back at its sorted
 * place. ConstField reads come from the calc record while calculating, from the buffer while
 * editing, and otherwise from the current row, converted by the read* helpers. Every change sends
 * a TableChange to the change listeners, and post also runs the after-post listeners first.
 */
#include "core/util/MemTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "core/util/TextCase.h"
#include "core/util/Utf8.h"

namespace kv {

namespace {

// Text types whose size limits the number of characters.
bool isSizedText(FieldType t) {
    // Guid is treated as sized text, so its size also caps its length.
    return t == FieldType::String || t == FieldType::FixedChar || t == FieldType::WideString ||
           t == FieldType::FixedWideChar || t == FieldType::Guid;
}

struct IntRange {
    std::int64_t lo, hi;
};

// Every type not listed, Largeint included, gets the full int64 range.
IntRange rangeOf(FieldType t) {
    switch (t) {
        case FieldType::Smallint: return {-32768, 32767};
        case FieldType::Integer:
        case FieldType::AutoInc: return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
        case FieldType::Word: return {0, 65535};
        case FieldType::LongWord: return {0, std::numeric_limits<std::uint32_t>::max()};
        case FieldType::Shortint: return {-128, 127};
        case FieldType::Byte: return {0, 255};
        default: return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    }
}

// Trims only ASCII space, tab, CR and LF.
std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::string doubleText(double d) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);  // shortest text that reads back exactly
    return std::string(buf, res.ptr);
}

// A value as it may appear in an error message: bounded and whole characters.
std::string describe(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return "'" + FirstChars(*s, 40) + "'";
    if (std::holds_alternative<std::monostate>(v)) return "null";
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return doubleText(*d);
    if (const auto* c = std::get_if<Currency>(&v)) return NumberText(*c);
    return std::get<DateTime>(v).toIso(' ');
}

// Produces messages such as "Field 'Price': 'abc' is not a valid integer value".
[[noreturn]] void fail(const FieldDef& def, const std::string& what) {
    throw FieldConvertError("Field '" + def.name + "': " + what);
}

[[noreturn]] void failType(const FieldDef& def, const Value& v, const char* target) {
    fail(def, describe(v) + " is not a valid " + std::string(target) + " value");
}

std::optional<std::int64_t> parseIntegerText(std::string_view text) {
    std::string_view s = trim(text);
    // std::from_chars rejects a leading '+', so it is removed first, and the whole trimmed text
    // must be used up.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t out = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), out);
    if (res.ec == std::errc() && res.ptr == s.data() + s.size() && !s.empty()) return out;
    // "12.0" or "12,0" from a file or a spreadsheet is still a whole number.
    if (auto c = ParseCurrencyWithRetry(text, '.'); c && c->raw() % Currency::kScale == 0)
        return c->raw() / Currency::kScale;
    return std::nullopt;
}

std::optional<double> parseFloatText(std::string_view text) {
    std::string s(trim(text));
    const bool hasPoint = s.find('.') != std::string::npos;
    const bool hasComma = s.find(',') != std::string::npos;
    if (hasPoint && hasComma) return std::nullopt;  // a thousands separator is never guessed
    // A lone comma is read as the decimal point, so "3,5" becomes 3.5.
    if (hasComma) std::replace(s.begin(), s.end(), ',', '.');
    std::string_view v = s;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    // The last character must be a digit or '.', which rejects texts such as "inf", "nan" or "1e".
    // Out-of-range values such as "1e400" are then caught by the ec check.
    if (v.empty() || !(std::isdigit(static_cast<unsigned char>(v.back())) || v.back() == '.')) return std::nullopt;
    double out = 0;
    auto res = std::from_chars(v.data(), v.data() + v.size(), out, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != v.data() + v.size() || !std::isfinite(out)) return std::nullopt;
    return out;
}

std::optional<bool> parseBoolText(std::string_view text) {
    std::string_view s = trim(text);
    // Accepts only true/t/1 and false/f/0; "yes" or "2" give nullopt.
    if (SameAsciiName(s, "true") || SameAsciiName(s, "t") || s == "1") return true;
    if (SameAsciiName(s, "false") || SameAsciiName(s, "f") || s == "0") return false;
    return std::nullopt;
}

// Null gives an empty text. Dates are formatted by the field's type, and an untyped date shows the
// date alone when its time is midnight. Every other kind goes through describe, so a bool reads as
// "True" or "False".
std::string readString(const FieldDef& def, const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return {};
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* dt = std::get_if<DateTime>(&v)) {
        switch (def.type) {
            case FieldType::Date: return dt->toIsoDate();
            case FieldType::Time: return dt->toIsoTime();
            case FieldType::DateTime:
            case FieldType::TimeStamp:
            case FieldType::OraTimeStamp:
            case FieldType::TimeStampOffset: return dt->toIso(' ');
            default: return dt->timeOfDayMs() == 0 ? dt->toIsoDate() : dt->toIso(' ');
        }
    }
    return describe(v);
}

std::int64_t readInteger(const FieldDef& def, const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return 0;
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) {
        // std::round sends halves away from zero (2.5 gives 3, -2.5 gives -3). The lower bound is
        // exactly -2^63, and the upper bound uses >= because 2^63 itself does not fit in int64.
        const double r = std::round(*d);
        if (!std::isfinite(r) || r < -9223372036854775808.0 || r >= 9223372036854775808.0)
            fail(def, describe(v) + " is out of the integer range");
        return static_cast<std::int64_t>(r);
    }
    if (const auto* c = std::get_if<Currency>(&v)) {  // nearest whole number, halves away from zero
        // Integer division truncates toward zero, so the remainder has the value's sign and each
        // sign is rounded separately. With scale S, 2.5 has raw value 2.5·S, so q is 2 and rem is
        // S/2, giving 3; -2.5 gives -3 the same way.
        std::int64_t q = c->raw() / Currency::kScale;
        const std::int64_t rem = c->raw() % Currency::kScale;
        if (rem >= Currency::kScale / 2) ++q;
        if (rem <= -Currency::kScale / 2) --q;
        return q;
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (auto i = parseIntegerText(*s)) return *i;
    }
    failType(def, v, "integer");
}

// Unlike readInteger, a bool is not accepted here and fails.
double readFloat(const FieldDef& def, const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return 0;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* c = std::get_if<Currency>(&v)) return c->toDouble();
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (auto d = parseFloatText(*s)) return *d;
    }
    failType(def, v, "floating point");
}

Currency readCurrency(const FieldDef& def, const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return Currency();
    // Overflow from building a Currency out of an int64 or a double becomes a field error naming
    // the value.
    try {
        if (const auto* i = std::get_if<std::int64_t>(&v)) return Currency(*i);
        if (const auto* d = std::get_if<double>(&v)) return Currency::fromDouble(*d);
    } catch (const std::overflow_error&) {
        fail(def, describe(v) + " is out of the currency range");
    }
    if (const auto* c = std::get_if<Currency>(&v)) return *c;
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (auto c = ParseCurrencyWithRetry(*s, '.')) return *c;
    }
    failType(def, v, "currency");
}

// Doubles, currency values and dates fail; any non-zero integer is true.
bool readBoolean(const FieldDef& def, const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return false;
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (auto b = parseBoolText(*s)) return *b;
    }
    failType(def, v, "Boolean");
}

DateTime readDateTime(const FieldDef& def, const Value& v) {
    // Null gives a default-constructed DateTime.
    if (std::holds_alternative<std::monostate>(v)) return DateTime{};
    if (const auto* dt = std::get_if<DateTime>(&v)) return *dt;
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (auto dt = ParseDateTimeText(*s)) return *dt;
    }
    failType(def, v, "date and time");
}

// `v` converted to what a field of `def` stores.
Value convertIn(const FieldDef& def, const Value& v) {
    // Null passes through for every storage kind, and a non-finite double is refused even for a
    // text field.
    if (std::holds_alternative<std::monostate>(v)) return {};
    if (const auto* d = std::get_if<double>(&v); d && !std::isfinite(*d))
        fail(def, describe(v) + " is not a finite number");
    const FieldStorage storage = StorageOf(def.type);
    // A blank text stored into a number, boolean or date field becomes null.
    if (const auto* s = std::get_if<std::string>(&v);
        s && storage != FieldStorage::Text && storage != FieldStorage::Bytes && storage != FieldStorage::Any && trim(*s).empty())
        return {};  // clearing a number or date in an editor leaves it empty, not zero

    switch (storage) {
        case FieldStorage::Text: {
            FieldDef asText = def;
            asText.type = FieldType::Unknown;  // dates: date only when the time is midnight
            std::string s = readString(asText, v);
            // No more bytes than the size: no more characters either, nothing to cut.
            if (isSizedText(def.type) && def.size > 0 && s.size() > static_cast<std::size_t>(def.size))
                s = FirstChars(s, static_cast<std::size_t>(def.size));
            return s;
        }
        case FieldStorage::Integer: {
            const std::int64_t i = readInteger(def, v);
            const IntRange r = rangeOf(def.type);
            // The range is checked after the conversion, so storing 300 into a Byte field fails
            // with "300 is out of the allowed range 0 to 255".
            if (i < r.lo || i > r.hi)
                fail(def, std::to_string(i) + " is out of the allowed range " + std::to_string(r.lo) + " to " +
                              std::to_string(r.hi));
            return i;
        }
        case FieldStorage::Boolean:
            return readBoolean(def, v);
        case FieldStorage::Float:
            return readFloat(def, v);
        case FieldStorage::Money: {
            const Currency c = readCurrency(def, v);
            const bool scaled = def.type == FieldType::BCD || def.type == FieldType::FMTBcd;
            // Only BCD and FMTBcd fields with size 1 to 3 pass -size to RoundCurr; size 0 or 4 and
            // above keeps the value unchanged.
            if (scaled && def.size > 0 && def.size < 4) return RoundCurr(-def.size, c);
            return c;
        }
        case FieldStorage::Moment: {
            const DateTime dt = readDateTime(def, v);
            // A Date field keeps the date part only, and a Time field keeps only the time of day.
            if (def.type == FieldType::Date) return dt.date();
            if (def.type == FieldType::Time) return DateTime{dt.timeOfDayMs()};
            return dt;
        }
        case FieldStorage::Bytes:
            // Binary fields take only texts as their bytes.
            if (!std::holds_alternative<std::string>(v)) failType(def, v, "binary");
            return v;
        case FieldStorage::Any:
            return v;
    }
    return v;
}

// Sort order of two values of one field: null first, then by value.
int compareValues(const Value& a, const Value& b) {
    // Values of different kinds are ordered by their position in the Value variant, so a field
    // that mixes kinds still sorts consistently.
    if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
    return std::visit(
        [&](const auto& x) -> int {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return 0;
            } else {
                const T& y = std::get<T>(b);
                // Byte order of UTF-8 is code point order.
                if constexpr (std::is_same_v<T, std::string>) {
                    const int c = x.compare(y);
                    return c < 0 ? -1 : (c > 0 ? 1 : 0);
                } else {
                    return x < y ? -1 : (y < x ? 1 : 0);
                }
            }
        },
        a);
}

// Returned by reference when there is no current row, so it must outlive every caller.
const Value kNull;

}  // namespace

// ---- ConstField / Field ----------------------------------------------------

const FieldDef& ConstField::def() const { return table_->defs_.at(index_); }
const Value& ConstField::value() const { return table_->currentValue(index_); }
bool ConstField::isNull() const { return std::holds_alternative<std::monostate>(value()); }
std::string ConstField::asString() const { return readString(def(), value()); }
std::int64_t ConstField::asInteger() const { return readInteger(def(), value()); }
double ConstField::asFloat() const { return readFloat(def(), value()); }
Currency ConstField::asCurrency() const { return readCurrency(def(), value()); }
bool ConstField::asBoolean() const { return readBoolean(def(), value()); }
DateTime ConstField::asDateTime() const { return readDateTime(def(), value()); }

// Every Field in this file is made from a non-const MemTable, so casting away const reaches a
// modifiable object. assign then enforces the edit-mode and field-kind rules.
void Field::setValue(const Value& v) const { const_cast<MemTable*>(table_)->assign(index_, v); }

// ---- MemTable --------------------------------------------------------------

MemTable::MemTable(std::vector<FieldDef> fields) {
    // Each field passes through addField's checks, so a duplicate or unnamed field makes the
    // constructor throw.
    for (auto& f : fields) addField(std::move(f));
}

void MemTable::addField(FieldDef def) {
    if (active()) throw DatasetError("Cannot change the fields of an open table");
    if (def.name.empty()) throw DatasetError("A field needs a name");
    if (fieldIndex(def.name)) throw DatasetError("Duplicate field name '" + def.name + "'");
    if (def.size < 0) throw DatasetError("Field '" + def.name + "': negative size");
    defs_.push_back(std::move(def));
}

void MemTable::clearFields() {
    if (active()) throw DatasetError("Cannot change the fields of an open table");
    defs_.clear();
    // The sort keys are dropped but indexFieldNames_ keeps its text; open resolves it again and
    // throws if one of those names no longer exists.
    keys_.clear();
}

std::optional<std::size_t> MemTable::fieldIndex(std::string_view name) const {
    for (std::size_t i = 0; i < defs_.size(); ++i)
        if (SameAsciiName(defs_[i].name, name)) return i;
    return std::nullopt;
}

std::size_t MemTable::requireField(std::string_view name) const {
    if (auto i = fieldIndex(name)) return *i;
    throw DatasetError("Field '" + std::string(name) + "' not found");
}

void MemTable::open() {
    if (active()) return;
    if (defs_.empty()) throw DatasetError("Cannot open a table without fields");
    // Runs before the table becomes active, so it only resolves the keys; a missing field throws
    // here and leaves the table closed.
    setIndexFieldNames(indexFieldNames_);  // the field list may have changed while closed
    rows_.clear();
    order_.clear();
    buffer_.clear();
    state_ = DatasetState::Browse;
    pos_ = 0;
    // An empty open table has both bof and eof set.
    bof_ = eof_ = true;
    notify(TableChange::Rows);
}

void MemTable::close() {
    if (!active()) return;
    checkNotCalculating();
    state_ = DatasetState::Inactive;
    rows_.clear();
    order_.clear();
    buffer_.clear();
    pos_ = 0;
    bof_ = eof_ = true;
    notify(TableChange::Rows);
}

void MemTable::checkActive() const {
    if (!active()) throw DatasetError("Cannot perform this operation on a closed table");
}

void MemTable::checkNotCalculating() const {
    if (state_ == DatasetState::CalcFields)
        throw DatasetError("Cannot move or change records while calculating fields");
}

void MemTable::checkBrowseMode() {
    checkActive();
    checkNotCalculating();
    // Moving or re-sorting first posts any pending edit, so navigation stores unsaved changes.
    if (isEditing()) post();
}

void MemTable::first() {
    checkBrowseMode();
    pos_ = 0;
    bof_ = true;
    // eof is set only when there are no rows; bof is set even when there are.
    eof_ = order_.empty();
    notify(TableChange::Cursor);
}

void MemTable::last() {
    checkBrowseMode();
    pos_ = order_.empty() ? 0 : order_.size() - 1;
    eof_ = true;
    bof_ = order_.empty();
    notify(TableChange::Cursor);
}

void MemTable::next() {
    checkBrowseMode();
    // At the last row, next sets eof but leaves pos_ where it is.
    if (pos_ + 1 < order_.size()) {
        ++pos_;
        bof_ = eof_ = false;
    } else {
        eof_ = true;
    }
    notify(TableChange::Cursor);
}

void MemTable::prior() {
    checkBrowseMode();
    if (pos_ > 0 && !order_.empty()) {
        --pos_;
        bof_ = eof_ = false;
    } else {
        bof_ = true;
    }
    notify(TableChange::Cursor);
}

void MemTable::moveTo(std::size_t index) {
    checkBrowseMode();
    if (index >= order_.size()) throw DatasetError("Record index out of range");
    pos_ = index;
    bof_ = eof_ = false;
    notify(TableChange::Cursor);
}

void MemTable::append() {
    checkBrowseMode();
    // The new record starts as all nulls and is not in order_ until post, so pos_ still names the
    // row that was current before.
    buffer_.assign(defs_.size(), Value());
    state_ = DatasetState::Insert;
    bof_ = eof_ = false;
    calculate(buffer_);
    notify(TableChange::Rows);
}

void MemTable::edit() {
    checkActive();
    checkNotCalculating();
    if (isEditing()) return;
    if (order_.empty()) {  // editing an empty table starts its first record
        append();
        return;
    }
    // editRow_ is a storage index into rows_, not a position in order_.
    editRow_ = order_[pos_];
    buffer_ = rows_[editRow_];
    state_ = DatasetState::Edit;
    notify(TableChange::Field);
}

void MemTable::post() {
    checkActive();
    checkNotCalculating();
    if (!isEditing()) throw DatasetError("Table is not in edit or insert mode");
    std::size_t stored;
    if (state_ == DatasetState::Insert) {
        rows_.push_back(std::move(buffer_));
        // A new row always goes to the end of rows_, so its storage index is the last one.
        stored = rows_.size() - 1;
    } else {
        rows_[editRow_] = std::move(buffer_);
        stored = editRow_;
        // The row's old slot is removed so that placeInOrder can put it back where its possibly
        // changed keys now belong.
        order_.erase(std::find(order_.begin(), order_.end(), stored));
    }
    placeInOrder(stored);
    buffer_.clear();
    state_ = DatasetState::Browse;
    // The cursor follows the posted record to its sorted place.
    setPosTo(stored);
    bof_ = eof_ = false;
    // A listener may add or remove listeners; run the list as it was.
    const auto listeners = afterPost_;
    for (const auto& [id, cb] : listeners) cb(*this);
    notify(TableChange::Rows);
}

void MemTable::cancel() {
    // Cancel does nothing while browsing. Cancelling an insert leaves the cursor on the row it was
    // on before append.
    if (!isEditing()) return;
    buffer_.clear();
    state_ = DatasetState::Browse;
    bof_ = eof_ = order_.empty();
    notify(TableChange::Rows);
}

void MemTable::deleteRecord() {
    checkActive();
    checkNotCalculating();
    if (state_ == DatasetState::Insert) {
        cancel();
        return;
    }
    // A pending edit is thrown away, not posted, before the current row is deleted.
    cancel();
    if (order_.empty()) throw DatasetError("Cannot delete from an empty table");
    const std::size_t stored = order_[pos_];
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(stored));
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(pos_));
    // Erasing from rows_ shifts every later storage index down by one, so order_ is adjusted to
    // match.
    for (auto& s : order_)
        if (s > stored) --s;
    // Deleting the last row in order moves the cursor to the new last row.
    if (pos_ >= order_.size()) pos_ = order_.empty() ? 0 : order_.size() - 1;
    bof_ = eof_ = order_.empty();
    notify(TableChange::Rows);
}

void MemTable::emptyDataSet() {
    checkActive();
    checkNotCalculating();
    buffer_.clear();
    state_ = DatasetState::Browse;
    rows_.clear();
    order_.clear();
    pos_ = 0;
    bof_ = eof_ = true;
    notify(TableChange::Rows);
}

Field MemTable::field(std::string_view name) { return Field(this, requireField(name)); }
ConstField MemTable::field(std::string_view name) const { return ConstField(this, requireField(name)); }

Field MemTable::field(std::size_t index) {
    if (index >= defs_.size()) throw DatasetError("Field index out of range");
    return Field(this, index);
}

ConstField MemTable::field(std::size_t index) const {
    if (index >= defs_.size()) throw DatasetError("Field index out of range");
    return ConstField(this, index);
}

const Value& MemTable::valueAt(std::size_t row, std::size_t fieldIndex) const {
    checkActive();
    if (row >= order_.size() || fieldIndex >= defs_.size()) throw DatasetError("Record or field index out of range");
    // row is a position in sorted order and is mapped to its storage row through order_.
    return rows_[order_[row]][fieldIndex];
}

const Value& MemTable::currentValue(std::size_t fi) const {
    checkActive();
    switch (state_) {
        // While calculated fields run, reads come from the record being calculated, which may be a
        // stored row or the edit buffer.
        case DatasetState::CalcFields: return (*calcRecord_)[fi];
        case DatasetState::Edit:
        case DatasetState::Insert: return buffer_[fi];
        default: return order_.empty() ? kNull : rows_[order_[pos_]][fi];
    }
}

void MemTable::assign(std::size_t fi, const Value& v) {
    checkActive();
    const FieldDef& def = defs_[fi];
    // During calculation only non-data fields may be set, straight into the calc record, with no
    // recalculation and no notice.
    if (state_ == DatasetState::CalcFields) {
        if (def.kind == FieldKind::Data)
            throw DatasetError("Field '" + def.name + "' cannot be modified while calculating fields");
        (*calcRecord_)[fi] = convertIn(def, v);
        return;
    }
    if (!isEditing()) throw DatasetError("Cannot modify field '" + def.name + "': table is not in edit or insert mode");
    if (def.kind != FieldKind::Data) throw DatasetError("Field '" + def.name + "' is calculated and cannot be modified");
    buffer_[fi] = convertIn(def, v);
    // Every assignment re-runs the calculated fields; then the field change callback runs, and
    // then the Field notice is sent.
    calculate(buffer_);
    if (onFieldChange_) onFieldChange_(*this, Field(this, fi));
    notify(TableChange::Field);
}

void MemTable::calculate(Record& rec) {
    if (!onCalcFields_) return;
    // Calculated fields are cleared first, so a value the callback does not set again ends up null
    // rather than stale.
    for (std::size_t i = 0; i < defs_.size(); ++i)
        if (defs_[i].kind != FieldKind::Data) rec[i] = Value();
    calcReturnState_ = state_;
    state_ = DatasetState::CalcFields;
    calcRecord_ = &rec;
    struct Restore {
        MemTable& t;
        // The destructor restores the state and clears calcRecord_ even when the callback throws.
        ~Restore() {
            t.state_ = t.calcReturnState_;
            t.calcRecord_ = nullptr;
        }
    } restore{*this};
    onCalcFields_(*this);
}

void MemTable::setOnCalcFields(Callback cb) {
    onCalcFields_ = std::move(cb);
    // Setting the callback recalculates existing rows and the buffer at once; an empty callback
    // makes calculate return early and leaves earlier results in place.
    refreshCalcFields();
}

void MemTable::refreshCalcFields() {
    if (!active()) return;
    checkNotCalculating();
    for (auto& row : rows_) calculate(row);
    if (isEditing()) calculate(buffer_);
    if (!keys_.empty() && !order_.empty()) {  // a calculated field may be a sort key
        const std::size_t current = order_[pos_];
        rebuildOrder();
        setPosTo(current);
    }
}

int MemTable::addAfterPost(Callback cb) {
    // The id counter is shared with the change listeners, so ids are unique across both lists.
    afterPost_.emplace_back(nextListenerId_, std::move(cb));
    return nextListenerId_++;
}

void MemTable::removeAfterPost(int id) {
    // Removing an unknown id does nothing.
    std::erase_if(afterPost_, [id](const auto& entry) { return entry.first == id; });
}

FieldKind MemTable::fieldKind(const std::string& name) const { return defs_[requireField(name)].kind; }

void MemTable::setIndexFieldNames(const std::string& fieldNames) {
    std::vector<std::size_t> keys;
    std::string_view rest = fieldNames;
    // Names are separated by ';', trimmed, and empty pieces are skipped, so "Name; Price" gives
    // two keys. All names are resolved before anything changes, so an unknown name throws and
    // keeps the old order; an empty text means insertion order.
    while (!rest.empty()) {
        const std::size_t cut = rest.find(';');
        const std::string_view name = trim(rest.substr(0, cut));
        if (!name.empty()) keys.push_back(requireField(name));
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    if (active()) checkBrowseMode();
    indexFieldNames_ = fieldNames;
    keys_ = std::move(keys);
    if (active() && !order_.empty()) {
        const std::size_t current = order_[pos_];
        rebuildOrder();
        setPosTo(current);
    }
    if (active()) notify(TableChange::Rows);
}

bool MemTable::keyLess(std::size_t a, std::size_t b) const {
    for (std::size_t k : keys_) {
        const int c = compareValues(rows_[a][k], rows_[b][k]);
        if (c != 0) return c < 0;
    }
    // The tie-break on storage index makes the comparison a strict order and keeps equal keys in
    // insertion order.
    return a < b;  // equal keys keep insertion order
}

void MemTable::placeInOrder(std::size_t storageIndex) {
    // The same keyLess, including its storage-index tie-break, places the row among rows with
    // equal keys.
    auto at = std::lower_bound(order_.begin(), order_.end(), storageIndex,
                               [this](std::size_t a, std::size_t b) { return keyLess(a, b); });
    order_.insert(at, storageIndex);
}

void MemTable::rebuildOrder() {
    order_.resize(rows_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::sort(order_.begin(), order_.end(), [this](std::size_t a, std::size_t b) { return keyLess(a, b); });
}

void MemTable::setPosTo(std::size_t storageIndex) {
    // A linear search of order_ for the storage index.
    pos_ = static_cast<std::size_t>(std::find(order_.begin(), order_.end(), storageIndex) - order_.begin());
}

}  // namespace kv

namespace kv {

int MemTable::addChangeListener(ChangeCallback cb) {
    changeListeners_.emplace_back(nextListenerId_, std::move(cb));
    return nextListenerId_++;
}

void MemTable::removeChangeListener(int id) {
    std::erase_if(changeListeners_, [id](const auto& entry) { return entry.first == id; });
}

void MemTable::notify(TableChange change) {
    // Listeners run from a copy of the list, so one may add or remove listeners while being
    // notified.
    const auto listeners = changeListeners_;
    for (const auto& [id, cb] : listeners) cb(*this, change);
}

}  // namespace kv

namespace kv {
// Gives the same text as ConstField::asString, for a value that is not bound to a table row.
std::string FieldText(const FieldDef& def, const Value& v) { return readString(def, v); }
}  // namespace kv
