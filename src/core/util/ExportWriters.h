#pragma once
// The writers behind the dataset export and the saved grid report: the text
// formats built in memory, and the table formats (dBASE through shapelib,
// .xlsx through libxlsxwriter, .xls through our own BIFF8 writer) fed one
// row at a time.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/util/Currency.h"
#include "core/util/DateTime.h"
#include "core/util/ExportGrid.h"

namespace kv::exporting {

// Called after each record with its 1-based number; false stops the walk
// after that record.
using RowStep = std::function<bool(std::size_t recordNo)>;

enum class TextStyle {
    Tab,        // field texts each followed by a tab
    Semicolon,  // each followed by ";", a ";" inside a text written as "_"
    Html,       // a table of one row per record, left open at the end
    Comma,      // the saved grid report: "," between texts, quoted where needed
};

struct TextExport {
    std::string text;         // UTF-8
    std::size_t records = 0;  // records in it
    bool stopped = false;     // the step asked to stop
};

// The whole file as text. Headers: field names (tab, semicolon), display
// labels (HTML, comma). `title` heads the HTML page.
TextExport BuildTextExport(const GridData& data, TextStyle style, const std::string& title, const RowStep& step);

// Writes `text` to `path` in `codePage` (through a temporary file renamed
// into place). For HTML, characters the code page lacks are written as
// numeric character references instead of "?". Throws std::runtime_error
// with the reason.
void WriteTextFile(const std::string& path, const std::string& text, const std::string& codePage, bool html);

// How a table column stores its values (the export's column types).
enum class ColumnKind { Integer, Double, Currency, DateTime, Text };
ColumnKind ColumnKindOf(FieldType type);

struct TableColumn {
    std::string name;
    ColumnKind kind = ColumnKind::Text;
    FieldType source = FieldType::String;  // picks the date format of DateTime columns
};

struct TableCell {
    enum class Kind { Null, Number, Money, Moment, Text };
    Kind kind = Kind::Null;
    double number = 0;
    Currency money;
    DateTime moment;
    std::string text;
};

// The value of a field as the column stores it; false when it cannot be
// (a text that is no number, a number out of the column's range).
bool ToTableCell(const FieldDef& def, ColumnKind kind, const Value& v, TableCell& out);

// One table being written. create() and close() throw std::runtime_error
// with the reason; writeRow() returns false for a row the table refuses.
class TableWriter {
public:
    virtual ~TableWriter() = default;
    virtual void create(const std::vector<TableColumn>& columns) = 0;
    virtual bool writeRow(const std::vector<TableCell>& cells) = 0;
    virtual void close() = 0;
};

// A dBASE table at `path` (header stamped with `today`), text in `codePage`.
std::unique_ptr<TableWriter> MakeDbfWriter(const std::string& path, DateTime today, const std::string& codePage);
// A workbook with the table on sheet `sheet`, column names in the first row.
// `definedName`, when not empty, names the table's range (as a table of the
// workbook). Rows past the sheet's last row continue on sheets
// `sheet` + "2", + "3", ..., each with the column names again.
std::unique_ptr<TableWriter> MakeXlsxWriter(const std::string& path, const std::string& sheet,
                                            const std::string& definedName);
std::unique_ptr<TableWriter> MakeXlsWriter(const std::string& path, const std::string& sheet);

// The saved grid report: the report's texts as a file of one of these kinds.
enum class ReportFile { Text, Csv, Html, Xls, Xlsx };
// Sheet of a saved report workbook.
inline constexpr const char* kReportSheet = "Untitled Sheet";
// Throws std::runtime_error with the reason.
void WriteReportFile(const GridData& texts, ReportFile kind, const std::string& path);

}  // namespace kv::exporting
