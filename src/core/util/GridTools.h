#pragma once
// The rules of the grid tool window that need no widget: the conditions its
// "ADD" button writes, the quick filter's condition, the find rule, the names
// its field list shows, and the column layouts it keeps and saves (".dbg").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/GridSort.h"
#include "core/util/MemTable.h"

namespace kv {

// One condition of the composed filter: field F, condition U (an entry of
// the "Uslov" drop-down) and value V, as "ADD" writes it:
//   =, <>, >, <, >=, <=   F U V                  (V as typed)
//   IN, NOT IN            F U (V)
//   BEGIN                 F LIKE 'V%'            (V quoted)
//   LIKE                  F LIKE '%V%'
//   EMPTY                 F = NULL  (with a trailing space)
//   NOT EMPTY             F <> NULL (with a trailing space)
// nullopt for a condition that is not in the list.
std::optional<std::string> FilterCondition(std::string_view field, std::string_view condition, std::string_view value);

// The filter box after "ADD": the condition alone when the joiner is empty,
// else expression + " " + joiner + " " + condition.
std::string JoinFilter(std::string_view expression, std::string_view joiner, std::string_view condition);

// The quick filter on a value: field + "=" + the value quoted.
std::string QuickFilter(std::string_view field, std::string_view valueText);

// Find: whether a cell's text matches what was typed, ignoring letter case:
// as a prefix, or anywhere when the typed text begins with '%'.
bool FindMatches(std::string_view cellText, std::string_view wanted);

// "fkData", "fkCalculated", "fkLookup", "fkInternalCalc", "fkAggregate".
std::string FieldKindName(FieldKind kind);

enum class Alignment { Left, Right, Center };
// "taLeftJustify", "taRightJustify", "taCenter".
std::string AlignmentName(Alignment a);
std::optional<Alignment> AlignmentFromName(std::string_view name);

// The width in characters the field list shows for a field: its size for
// text, otherwise what the field's type needs.
int DisplayWidth(const FieldDef& field);

// A grid's columns as the tool window keeps them for "Resetuj kolone" and
// writes them to ".dbg" files: in on-screen order, each with its field, its
// title and how it is shown.
struct ColumnLayout {
    std::string field;
    std::string caption;
    Alignment titleAlignment = Alignment::Left;
    TitleColour titleColour = TitleColour::Plain;
    bool titleBold = false;
    std::string titleFont;  // family
    int titleFontSize = 0;  // points; 0 unknown
    int width = 0;          // pixels
    bool visible = true;
    Alignment alignment = Alignment::Left;
    std::string colour;     // "#rrggbb" of the cells' background, empty for the default
    std::string font;
    int fontSize = 0;

    friend bool operator==(const ColumnLayout&, const ColumnLayout&) = default;
};

struct GridLayout {
    std::vector<ColumnLayout> columns;
    friend bool operator==(const GridLayout&, const GridLayout&) = default;
};

// The file's text (JSON, UTF-8).
std::string WriteGridLayout(const GridLayout& layout);
// nullopt for text that is not a layout: malformed, over 1 MiB, over 1,000
// columns, or a column without a field name.
std::optional<GridLayout> ReadGridLayout(std::string_view text);

// The state record's name of a grid: owner window + "#" + grid.
std::string GridStateName(std::string_view owner, std::string_view grid);

}  // namespace kv
