/*
 * Exports a grid's visible columns and rows to a file in one of the formats listed in kFormats.
 * ExportGrid looks up the format and removes an older file of the target name. It then takes one
 * of two paths. Text, CSV and HTML are built whole by BuildTextExport and written in one go.
 * Spreadsheet and dBASE formats get a TableWriter that creates the columns and then receives row
 * after row. ExportProgress is started with the record count, stepped after each record (a false
 * result stops the export) and ended with the count of refused records, while errors go to the
 * Prompter and the returned ExportOutcome.
 */
#include "core/util/ExportGrid.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "core/platform/Platform.h"
#include "core/util/ExportTexts.h"
#include "core/util/ExportWriters.h"
#include "core/util/Prompter.h"
#include "core/util/Utf8.h"

namespace kv {

namespace {

// Entries follow ExportFormat's values 1 to 11, because ExportFormatOf indexes this vector by
// value minus one. The first kJetEntries of them make up the filter without the Office 2007
// formats.
const std::vector<ExportFormatInfo> kFormats = {
    {ExportFormat::Xls, "Excel 97-2003 (.xls)", "*.xls", ".xls", true},
    {ExportFormat::Access97, "Access 97 (.mdb)", "*.mdb", ".mdb", false},
    {ExportFormat::Access2000, "Access 2000 (.mdb)", "*.mdb", ".mdb", false},
    {ExportFormat::DBase3, "Dbase III (.dbf)", "*.dbf", ".dbf", true},
    {ExportFormat::DBase4, "Dbase IV (.dbf)", "*.dbf", ".dbf", true},
    {ExportFormat::Text, "Text (.txt)", "*.txt", ".txt", true},
    {ExportFormat::Csv, "Text (.csv)", "*.csv", ".csv", true},
    {ExportFormat::Html, "Html (.html)", "*.htm", ".htm", true},
    {ExportFormat::Accdb, "Access 2007 (.accdb)", "*.accdb", ".accdb", false},
    {ExportFormat::Xlsx, "Excel 2007 (.xlsx)", "*.xlsx", ".xlsx", true},
    {ExportFormat::Xlsb, "Excel 2007 (.xlsb)", "*.xlsb", ".xlsb", false},
};
constexpr std::size_t kJetEntries = 8;

// dBASE field names hold at most this many characters.
constexpr std::size_t kDBaseNameChars = 10;

// Only '/' is treated as a folder separator.
std::string::size_type NameStart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Floating point text as the field layer gives it: up to 15 significant
// digits, the system's decimal separator.
std::string FloatText(double d, char sep) {
    // NaN and infinities get fixed words. For other values, with ',' as separator, 0.1 gives "0,1"
    // and 1e20 gives "1e+20".
    if (std::isnan(d)) return "NAN";
    if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
    std::string s(buf, res.ptr);
    std::replace(s.begin(), s.end(), '.', sep);
    return s;
}

exporting::TextStyle StyleOf(ExportFormat format) {
    switch (format) {
        case ExportFormat::Text: return exporting::TextStyle::Tab;
        case ExportFormat::Csv: return exporting::TextStyle::Semicolon;
        // Every format except Text and Csv falls through to Html; ExportGrid calls this only for
        // the three text formats.
        default: return exporting::TextStyle::Html;
    }
}

std::unique_ptr<exporting::TableWriter> WriterFor(ExportFormat format, const std::string& target, DateTime today) {
    switch (format) {
        case ExportFormat::Xls: return exporting::MakeXlsWriter(target, "EXPORT");
        case ExportFormat::Xlsx: return exporting::MakeXlsxWriter(target, "EXPORT", "EXPORT");
        case ExportFormat::DBase3:
        case ExportFormat::DBase4: return exporting::MakeDbfWriter(target, today, platform::FileCodePage());
        default: break;
    }
    // The Access and .xlsb formats land here; ExportGrid turns them away earlier because they are
    // not writable. If one were reached, the try block in ExportGrid would report it like any
    // failure to create the table.
    throw std::logic_error("no table writer for this format");
}

// What a database would refuse before any row: no columns, or a name twice.
void CheckColumns(const std::vector<exporting::TableColumn>& columns) {
    if (columns.empty()) throw std::runtime_error("The grid shows no column");
    // Names are compared in upper case, so "Cijena" and "CIJENA" count as the same column.
    std::set<std::string> seen;
    for (const auto& c : columns)
        if (!seen.insert(Upper(c.name)).second) throw std::runtime_error("Column " + c.name + " appears twice");
}

}  // namespace

const std::vector<ExportFormatInfo>& ExportFormats() { return kFormats; }

std::string WithExtension(const std::string& path, const std::string& ext) {
    const auto start = NameStart(path);
    const auto dot = path.find_last_of('.');
    // A dot inside a folder name does not count: "out.d/list" gives "out.d/list.xls", while
    // "list.txt" gives "list.xls".
    if (dot == std::string::npos || dot < start) return path + ext;
    return path.substr(0, dot) + ext;
}

const ExportFormatInfo& ExportFormatOf(ExportFormat format) {
    // at() throws std::out_of_range for a value outside 1..11.
    return kFormats.at(static_cast<std::size_t>(static_cast<int>(format) - 1));
}

std::string ExportFilter(bool withOffice2007) {
    std::string out;
    const std::size_t n = withOffice2007 ? kFormats.size() : kJetEntries;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += '|';
        out += kFormats[i].entry;
        out += '|';
        out += kFormats[i].pattern;
    }
    return out;
}

bool IsTextFormat(ExportFormat format) {
    return format == ExportFormat::Text || format == ExportFormat::Csv || format == ExportFormat::Html;
}

bool IsDBaseFormat(ExportFormat format) { return format == ExportFormat::DBase3 || format == ExportFormat::DBase4; }

std::string ExportFilePath(ExportFormat format, const std::string& chosen) {
    return WithExtension(chosen, ExportFormatOf(format).extension);
}

std::string DBaseFileName(const std::string& chosen) {
    // The folder is dropped: "/tmp/inventura2024.xls" gives "inventur.dbf", and ExportGrid puts
    // the folder back when it sets outcome.file.
    return WithExtension(FirstChars(chosen.substr(NameStart(chosen)), 8), ".dbf");
}

std::string ExportColumnType(FieldType type) {
    switch (type) {
        case FieldType::Integer: return "Integer";
        case FieldType::Float:
        case FieldType::Single:
        case FieldType::Extended: return "Double";
        case FieldType::BCD: return "CURRENCY";
        case FieldType::Date:
        case FieldType::Time:
        case FieldType::DateTime: return "DateTime";
        default: return "VARCHAR(254)";
    }
}

std::string ExportColumnName(ExportFormat format, const ExportColumn& column) {
    // The limit counts UTF-8 characters, not bytes; "Datum_dokumenta" at grid index 7 becomes
    // "FILD7".
    if (IsDBaseFormat(format) && Utf8Length(column.field.name) > kDBaseNameChars)
        return "FILD" + std::to_string(column.gridIndex);
    return column.field.name;
}

std::string CreateTableStatement(ExportFormat format, const std::vector<ExportColumn>& columns,
                                 const std::string& dbaseFileName) {
    std::string s = IsDBaseFormat(format) ? "CREATE TABLE [" + dbaseFileName + "] (" : "CREATE TABLE EXPORT (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) s += ',';
        s += ExportColumnName(format, columns[i]) + " " + ExportColumnType(columns[i].field.type);
    }
    return s + ")";
}

std::string PlainText(const FieldDef& def, const Value& v) {
    // Numbers, Booleans and integers are written here; every other value type falls to FieldText.
    if (const auto* d = std::get_if<double>(&v)) return FloatText(*d, platform::DecimalSeparator());
    if (const auto* c = std::get_if<Currency>(&v)) return LocaleNumberText(*c, platform::DecimalSeparator());
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    return FieldText(def, v);
}

ExportOutcome ExportGrid(const GridData& data, ExportFormat format, const std::string& chosen,
                         ExportProgress& progress, Prompter& prompter, const ExportOptions& options) {
    using namespace exporting;
    ExportOutcome outcome;
    const ExportFormatInfo& info = ExportFormatOf(format);
    if (!info.writable) {
        prompter.message(std::string(texts::kFormatNotWritable) + info.entry, MsgKind::Warning);
        outcome.status = ExportOutcome::Status::NotWritable;
        return outcome;
    }

    const std::string path = ExportFilePath(format, chosen);
    std::string dbaseName;
    outcome.file = path;
    if (IsDBaseFormat(format)) {
        dbaseName = DBaseFileName(chosen);
        // The dBASE table lives in the chosen folder under dbaseName. That file, not `path`, is
        // the one removed, written and reported.
        outcome.file = chosen.substr(0, NameStart(chosen)) + dbaseName;
    }
    // An older file of the export's name goes; a folder of that name stays
    // and the export reports that it cannot write there.
    std::error_code ignored;
    // symlink_status keeps a link from being followed, so a link is removed rather than its
    // target. The error_code overloads never throw, so a file that cannot be removed only shows up
    // when the writer opens it.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(outcome.file, ignored)))
        std::filesystem::remove(outcome.file, ignored);

    const std::size_t records = data.rowCount();
    progress.start(records);
    // Lets the text builder report each record, and stop, through the same progress object.
    const RowStep step = [&progress](std::size_t recordNo) { return progress.step(recordNo); };

    if (IsTextFormat(format)) {
        const TextStyle style = StyleOf(format);
        TextExport text = BuildTextExport(data, style, path, step);
        try {
            WriteTextFile(path, text.text, platform::FileCodePage(), style == TextStyle::Html);
            outcome.written = text.records;
            // A cancelled text export still writes what it built and reports Cancelled.
            outcome.status = text.stopped ? ExportOutcome::Status::Cancelled : ExportOutcome::Status::Done;
        } catch (const std::exception& e) {
            prompter.message(e.what(), MsgKind::Error);
            outcome.status = ExportOutcome::Status::Failed;
        }
        // A text export leaves no record out, so end always receives 0 here.
        progress.end(0);
        return outcome;
    }

    const auto& columns = data.columns();
    // The statement is built only so that a failure message can show the table that was attempted.
    const std::string statement = CreateTableStatement(format, columns, dbaseName);
    std::vector<TableColumn> tableColumns;
    for (const auto& c : columns)
        tableColumns.push_back({ExportColumnName(format, c), ColumnKindOf(c.field.type), c.field.type});

    std::unique_ptr<TableWriter> writer;
    try {
        CheckColumns(tableColumns);
        // The day from ExportOptions goes into the dBASE header; when it is unset, the local time
        // now is used.
        writer = WriterFor(format, outcome.file, options.today.value_or(LocalNow()));
        writer->create(tableColumns);
    } catch (const std::exception& e) {
        writer.reset();
        // A partly created file is removed only when it is a regular file. The outcome keeps its
        // default Failed status.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(outcome.file, ignored)))
            std::filesystem::remove(outcome.file, ignored);
        prompter.message(std::string(texts::kErrorCreatingTable) + "\n" + statement + "\n" + e.what(), MsgKind::Error);
        progress.end(0);
        return outcome;
    }

    std::vector<TableCell> cells(columns.size());
    bool stopped = false;
    for (std::size_t r = 0; r < records && !stopped; ++r) {
        bool ok = true;
        // Conversion stops at the first cell that fails, and the record is then counted as left
        // out.
        for (std::size_t c = 0; c < columns.size() && ok; ++c)
            ok = ToTableCell(columns[c].field, tableColumns[c].kind, data.value(r, c), cells[c]);
        // A record the table refuses is left out and the export goes on.
        if (ok && writer->writeRow(cells))
            ++outcome.written;
        else
            ++outcome.leftOut;
        // Steps are 1-based. A false result stops the export after the current record, which has
        // already been counted.
        stopped = !progress.step(r + 1);
    }

    try {
        writer->close();
        outcome.status = stopped ? ExportOutcome::Status::Cancelled : ExportOutcome::Status::Done;
    } catch (const std::exception& e) {
        prompter.message(e.what(), MsgKind::Error);
        outcome.status = ExportOutcome::Status::Failed;
        // When close fails, written goes to 0, to match Failed's "nothing written".
        outcome.written = 0;
    }
    // Refused records are reported even after a cancel or a failed close.
    progress.end(outcome.leftOut);
    return outcome;
}

}  // namespace kv
