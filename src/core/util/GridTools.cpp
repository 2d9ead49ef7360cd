/*
 * Widget-free rules of the grid tool window: building filter condition text, joining it onto the
 * filter box, the quick filter, case-insensitive find, display names of field kinds and
 * alignments, a character width per field type, and the JSON form of column layouts.
 * WriteGridLayout and ReadGridLayout use the same keys, so reading the writer's text gives back an
 * equal GridLayout as long as widths lie in 0..100000 and font sizes in 0..1000. Values outside
 * those ranges make the read fail. The "kvGridLayout" marker is written but never checked on
 * reading.
 */
#include "core/util/GridTools.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "core/util/FilterExpression.h"
#include "core/util/TextCase.h"

namespace kv {

// Comparison and IN conditions put the value in as typed, so the user supplies quotes for texts;
// only BEGIN and LIKE quote it, after adding '%' (BEGIN with "Mli" quotes "Mli%").
std::optional<std::string> FilterCondition(std::string_view field, std::string_view condition, std::string_view value) {
    const std::string f(field), v(value);
    // Compares each operator in full, so ">=" is never mistaken for ">".
    for (const char* op : {"=", "<>", ">", "<", ">=", "<="})
        if (condition == op) return f + " " + op + " " + v;
    if (condition == "IN" || condition == "NOT IN") return f + " " + std::string(condition) + " (" + v + ")";
    if (condition == "BEGIN") return f + " LIKE " + QuotedFilterText(v + "%");
    if (condition == "LIKE") return f + " LIKE " + QuotedFilterText("%" + v + "%");
    // EMPTY and NOT EMPTY ignore the value entirely.
    if (condition == "EMPTY") return f + " = NULL ";
    if (condition == "NOT EMPTY") return f + " <> NULL ";
    return std::nullopt;
}

std::string JoinFilter(std::string_view expression, std::string_view joiner, std::string_view condition) {
    // An empty joiner throws away the existing expression: JoinFilter("A = 1", "", "B = 2") gives
    // "B = 2", while with "AND" it gives "A = 1 AND B = 2".
    if (joiner.empty()) return std::string(condition);
    return std::string(expression) + " " + std::string(joiner) + " " + std::string(condition);
}

std::string QuickFilter(std::string_view field, std::string_view valueText) {
    // Unlike FilterCondition, no spaces are put around "=".
    return std::string(field) + "=" + QuotedFilterText(valueText);
}

bool FindMatches(std::string_view cellText, std::string_view wanted) {
    // '%' counts only in the first position. A lone "%" leaves an empty search text, which is
    // found in every cell; an empty text without '%' is an empty prefix and also matches every
    // cell.
    const bool anywhere = !wanted.empty() && wanted.front() == '%';
    if (anywhere) wanted.remove_prefix(1);
    const std::string cell = LowerText(cellText);
    const std::string want = LowerText(wanted);
    // For a prefix match, compare(0, n, want) fails when the cell is shorter than the wanted text.
    // For example, "%jek" finds "Mlijeko" anywhere, and "mli" matches it as a prefix.
    return anywhere ? cell.find(want) != std::string::npos : cell.compare(0, want.size(), want) == 0;
}

std::string FieldKindName(FieldKind kind) {
    switch (kind) {
        case FieldKind::Data: return "fkData";
        case FieldKind::Calculated: return "fkCalculated";
        case FieldKind::Lookup: return "fkLookup";
        case FieldKind::InternalCalc: return "fkInternalCalc";
        case FieldKind::Aggregate: return "fkAggregate";
    }
    // Reached only for a value outside the listed enumerators, which falls back to the data name.
    return "fkData";
}

std::string AlignmentName(Alignment a) {
    switch (a) {
        case Alignment::Left: return "taLeftJustify";
        case Alignment::Right: return "taRightJustify";
        case Alignment::Center: return "taCenter";
    }
    return "taLeftJustify";
}

// The inverse of AlignmentName, using exact, case-sensitive comparison of the names.
std::optional<Alignment> AlignmentFromName(std::string_view name) {
    for (Alignment a : {Alignment::Left, Alignment::Right, Alignment::Center})
        if (AlignmentName(a) == name) return a;
    return std::nullopt;
}

// Text types with size 0 get 20. Fixed widths fit the longest text of the type: 11 is the length
// of "-2147483648" and 6 the length of "-32768", and 19 is the length of a "YYYY-MM-DD HH:MM:SS"
// date and time.
int DisplayWidth(const FieldDef& field) {
    switch (field.type) {
        case FieldType::String:
        case FieldType::FixedChar:
        case FieldType::WideString:
        case FieldType::FixedWideChar: return field.size > 0 ? field.size : 20;
        case FieldType::Smallint: return 6;
        case FieldType::Integer:
        case FieldType::AutoInc:
        case FieldType::LongWord: return 11;
        case FieldType::Word: return 5;
        case FieldType::Shortint:
        case FieldType::Byte: return 4;
        case FieldType::Largeint: return 20;
        case FieldType::Boolean: return 5;
        case FieldType::Date: return 10;
        case FieldType::Time: return 8;
        case FieldType::DateTime:
        case FieldType::TimeStamp:
        case FieldType::OraTimeStamp:
        case FieldType::TimeStampOffset: return 19;
        case FieldType::Guid: return 38;
        default: return 10;
    }
}

namespace {

// 1 << 20 is 1,048,576 bytes. It is checked before parsing, and the column count is checked right
// after parsing.
constexpr std::size_t kMaxLayoutBytes = 1 << 20;
constexpr rapidjson::SizeType kMaxLayoutColumns = 1000;

const char* ColourName(TitleColour c) {
    switch (c) {
        case TitleColour::Green: return "green";
        case TitleColour::Red: return "red";
        case TitleColour::Plain: break;
    }
    return "plain";
}

std::optional<TitleColour> ColourFromName(std::string_view s) {
    for (TitleColour c : {TitleColour::Plain, TitleColour::Green, TitleColour::Red})
        if (s == ColourName(c)) return c;
    return std::nullopt;
}

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

void Key(Writer& w, const char* k) { w.Key(k); }
void Str(Writer& w, const std::string& s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }

}  // namespace

std::string WriteGridLayout(const GridLayout& layout) {
    rapidjson::StringBuffer buf;
    Writer w(buf);
    w.SetIndent(' ', 2);
    w.StartObject();
    Key(w, "kvGridLayout");
    // The format marker with value 1; ReadGridLayout does not look at it.
    w.Int(1);
    Key(w, "columns");
    w.StartArray();
    for (const ColumnLayout& c : layout.columns) {
        w.StartObject();
        Key(w, "field");
        Str(w, c.field);
        Key(w, "title");
        w.StartObject();
        Key(w, "caption");
        Str(w, c.caption);
        Key(w, "alignment");
        Str(w, AlignmentName(c.titleAlignment));
        Key(w, "colour");
        // ColourName returns a C string, so it is written without the Str helper.
        w.String(ColourName(c.titleColour));
        Key(w, "bold");
        w.Bool(c.titleBold);
        Key(w, "font");
        Str(w, c.titleFont);
        Key(w, "fontSize");
        w.Int(c.titleFontSize);
        w.EndObject();
        Key(w, "width");
        w.Int(c.width);
        Key(w, "visible");
        w.Bool(c.visible);
        Key(w, "alignment");
        Str(w, AlignmentName(c.alignment));
        Key(w, "colour");
        Str(w, c.colour);
        Key(w, "font");
        Str(w, c.font);
        Key(w, "fontSize");
        w.Int(c.fontSize);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    // A trailing newline is appended after the closing brace.
    return std::string(buf.GetString(), buf.GetSize()) + "\n";
}

std::optional<GridLayout> ReadGridLayout(std::string_view text) {
    if (text.size() > kMaxLayoutBytes) return std::nullopt;
    rapidjson::Document doc;
    // Iterative parsing uses no recursion, so deeply nested input does not grow the call stack.
    doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
    const auto cols = doc.FindMember("columns");
    // A document without a "columns" array is not a layout.
    if (cols == doc.MemberEnd() || !cols->value.IsArray() || cols->value.Size() > kMaxLayoutColumns) return std::nullopt;

    // Each reader keeps the default already in the ColumnLayout when the key is absent, and fails
    // the whole read only when the key is present with a wrong type.
    auto text_ = [](const rapidjson::Value& o, const char* k, std::string& out) {
        const auto m = o.FindMember(k);
        if (m == o.MemberEnd()) return true;
        if (!m->value.IsString()) return false;
        out.assign(m->value.GetString(), m->value.GetStringLength());
        return true;
    };
    // The bounds are inclusive, and IsInt rejects fractions as well as numbers beyond the int
    // range.
    auto number = [](const rapidjson::Value& o, const char* k, int& out, int lo, int hi) {
        const auto m = o.FindMember(k);
        if (m == o.MemberEnd()) return true;
        if (!m->value.IsInt() || m->value.GetInt() < lo || m->value.GetInt() > hi) return false;
        out = m->value.GetInt();
        return true;
    };
    auto flag = [](const rapidjson::Value& o, const char* k, bool& out) {
        const auto m = o.FindMember(k);
        if (m == o.MemberEnd()) return true;
        if (!m->value.IsBool()) return false;
        out = m->value.GetBool();
        return true;
    };
    // An empty alignment name counts as absent; a name that AlignmentFromName does not know fails
    // the read.
    auto align = [&](const rapidjson::Value& o, const char* k, Alignment& out) {
        std::string name;
        if (!text_(o, k, name)) return false;
        if (name.empty()) return true;
        const auto a = AlignmentFromName(name);
        if (a) out = *a;
        return a.has_value();
    };

    GridLayout layout;
    for (const auto& o : cols->value.GetArray()) {
        if (!o.IsObject()) return std::nullopt;
        ColumnLayout c;
        // "field" is the only key that must be present, and it must not be empty.
        if (!text_(o, "field", c.field) || c.field.empty()) return std::nullopt;
        if (!number(o, "width", c.width, 0, 100000) || !flag(o, "visible", c.visible) ||
            !align(o, "alignment", c.alignment) || !text_(o, "colour", c.colour) || !text_(o, "font", c.font) ||
            !number(o, "fontSize", c.fontSize, 0, 1000))
            return std::nullopt;
        // The title object is optional. Its colour is read into a local string because
        // ColumnLayout keeps it as an enum; an empty colour leaves Plain.
        if (const auto t = o.FindMember("title"); t != o.MemberEnd()) {
            if (!t->value.IsObject()) return std::nullopt;
            const auto& title = t->value;
            std::string colour;
            if (!text_(title, "caption", c.caption) || !align(title, "alignment", c.titleAlignment) ||
                !text_(title, "colour", colour) || !flag(title, "bold", c.titleBold) ||
                !text_(title, "font", c.titleFont) || !number(title, "fontSize", c.titleFontSize, 0, 1000))
                return std::nullopt;
            if (!colour.empty()) {
                const auto tc = ColourFromName(colour);
                if (!tc) return std::nullopt;
                c.titleColour = *tc;
            }
        }
        // Columns keep their order in the file, which is the on-screen order.
        layout.columns.push_back(std::move(c));
    }
    return layout;
}

// For example, owner "Main" and grid "Items" give "Main#Items".
std::string GridStateName(std::string_view owner, std::string_view grid) {
    return std::string(owner) + "#" + std::string(grid);
}

}  // namespace kv
