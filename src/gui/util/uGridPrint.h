#pragma once
// The grid print: any grid's visible columns as a simple tabular report (a
// column header band framed silver on cream, one detail band per record with
// a dotted silver line under it) in a print preview, from which it prints,
// goes to PDF, or is saved as text, CSV, HTML, .xls or .xlsx.
#include <QString>
#include <optional>
#include <vector>

#include "core/util/ExportGrid.h"
#include "core/util/GridReport.h"

class QPainter;
class QPrinter;
class QTableView;

namespace kv::gui {

// Builds the grid report and opens its preview over the grid's window.
void PrintGrid(QTableView* grid);

// The report of a grid: its layout and the texts the grid shows, read once.
struct GridReport {
    kv::GridReportLayout layout;
    // One text column per visible column, named by its title in the header band.
    std::vector<kv::ExportColumn> columns;
    std::vector<QString> cells;  // record by record, columns in order
    std::size_t rows = 0;
};

// The grid's visible columns laid out on A4 pages (10 mm margins), and the
// texts of every record. Large grids show their reading in the progress
// dialog; nullopt when the user cancelled it. Titles of columns wider than
// the page are told through the grid tools' prompter.
std::optional<GridReport> BuildGridReport(QTableView* grid);

// A4 in the report's orientation, 10 mm margins.
void SetUpGridReportPage(QPrinter& printer, const GridReport& report);

// Draws the report from the printer's current page on, a header band at the
// top of every page. Returns the number of pages drawn.
int DrawGridReport(QPainter& painter, QPrinter& printer, const GridReport& report);

// What the preview's save button writes, by the file's kind.
enum class ReportSave { Pdf, Text, Csv, Html, Xls, Xlsx };
// `path` with the kind's extension; throws std::runtime_error with the reason.
QString SaveGridReport(const GridReport& report, ReportSave kind, const QString& path);

}  // namespace kv::gui
