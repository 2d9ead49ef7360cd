#pragma once
// Dataset export: the records of a grid, restricted to its visible columns in
// their on-screen order, written to a spreadsheet (.xls, .xlsx), a dBASE
// table, a tab- or semicolon-separated text file or a simple HTML table.
// The window picks the file and shows the progress; everything else is here.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/util/DateTime.h"
#include "core/util/MemTable.h"

namespace kv {

class Prompter;

// One visible column of the grid.
struct ExportColumn {
    FieldDef field;     // name and type of the column's field
    int gridIndex = 0;  // position among all the grid's columns, hidden ones counted
    std::string label;  // the field's display label (the column title)
};

// What the export and the grid print read of a grid: its visible columns in
// on-screen order and the stored value of every cell.
class GridData {
public:
    virtual ~GridData() = default;
    virtual const std::vector<ExportColumn>& columns() const = 0;
    virtual std::size_t rowCount() const = 0;
    // `column` indexes columns().
    virtual Value value(std::size_t row, std::size_t column) const = 0;
};

// Grid data held in memory (tests, benchmarks, the saved grid report).
class TableGridData : public GridData {
public:
    TableGridData() = default;
    explicit TableGridData(std::vector<ExportColumn> columns) : columns_(std::move(columns)) {}
    void addRow(std::vector<Value> row) { rows_.push_back(std::move(row)); }
    void reserve(std::size_t rows) { rows_.reserve(rows); }

    const std::vector<ExportColumn>& columns() const override { return columns_; }
    std::size_t rowCount() const override { return rows_.size(); }
    Value value(std::size_t row, std::size_t column) const override { return rows_[row][column]; }

private:
    std::vector<ExportColumn> columns_;
    std::vector<std::vector<Value>> rows_;
};

// The save dialog's entries; the number is the filter index.
enum class ExportFormat : int {
    Xls = 1,
    Access97,
    Access2000,
    DBase3,
    DBase4,
    Text,
    Csv,
    Html,
    Accdb,
    Xlsx,
    Xlsb,
};

struct ExportFormatInfo {
    ExportFormat format;
    const char* entry;      // "Excel 97-2003 (.xls)"
    const char* pattern;    // "*.xls"
    const char* extension;  // given to the chosen file: ".xls"
    bool writable;          // whether this system has a writer for it
};

// All eleven entries in the dialog's order.
const std::vector<ExportFormatInfo>& ExportFormats();
const ExportFormatInfo& ExportFormatOf(ExportFormat format);
// The dialog's filter, "entry|pattern|entry|pattern...": the first eight
// entries, or all eleven with the Office 2007 ones.
std::string ExportFilter(bool withOffice2007);

bool IsTextFormat(ExportFormat format);  // text, CSV, HTML: written directly
bool IsDBaseFormat(ExportFormat format);

// `path` with its extension (from the last "." of its name) replaced by
// `ext`, or with `ext` added when it has none.
std::string WithExtension(const std::string& path, const std::string& ext);
// The chosen file with the format's extension.
std::string ExportFilePath(ExportFormat format, const std::string& chosen);
// dBASE table file: the chosen name without its folder, cut to its first 8
// characters (the extension counts), with the extension made ".dbf".
std::string DBaseFileName(const std::string& chosen);

// Column type of a table format by field type: "Integer", "Double",
// "CURRENCY", "DateTime" or "VARCHAR(254)".
std::string ExportColumnType(FieldType type);
// Column name in a table: the field name; for dBASE a name longer than 10
// characters becomes "FILD" + the column's grid index.
std::string ExportColumnName(ExportFormat format, const ExportColumn& column);
// "CREATE TABLE EXPORT (Sifra VARCHAR(254),Cijena CURRENCY)"; for dBASE the
// table is "[" + dBASE file name + "]".
std::string CreateTableStatement(ExportFormat format, const std::vector<ExportColumn>& columns,
                                 const std::string& dbaseFileName);

// A field's plain text value as the text formats write it: numbers with the
// system's decimal separator, dates as ISO text, Booleans as True/False.
std::string PlainText(const FieldDef& def, const Value& v);

// How the export reports its progress; the window shows it in its dialog.
class ExportProgress {
public:
    virtual ~ExportProgress() = default;
    virtual void start(std::size_t records) = 0;
    // After each record (1-based); false when the user cancelled.
    virtual bool step(std::size_t recordNo) = 0;
    // The work is over. `leftOut` records could not be written.
    virtual void end(std::size_t leftOut) = 0;
};

struct ExportOutcome {
    enum class Status {
        Done,        // every record went through the writer
        Cancelled,   // stopped by the user; what was written stays
        Failed,      // nothing written: the reason was shown
        NotWritable, // a format without a writer: said so, nothing written
    };
    Status status = Status::Failed;
    std::string file;         // the file written (for dBASE: the table file)
    std::size_t written = 0;  // records in the file
    std::size_t leftOut = 0;  // records the table refused
};

struct ExportOptions {
    // Day stamped into a dBASE header; today when unset.
    std::optional<DateTime> today;
};

// Exports `data` to the file chosen in the dialog as `format`. Messages go
// to `prompter`; an existing file of the export's name is replaced.
ExportOutcome ExportGrid(const GridData& data, ExportFormat format, const std::string& chosen,
                         ExportProgress& progress, Prompter& prompter, const ExportOptions& options = {});

}  // namespace kv
