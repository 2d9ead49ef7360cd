// The grid print's layout (orientation, lines, band heights, titles cut at
// the page) and the saved report's files.
#include <gtest/gtest.h>

#include <fstream>

#include "../support/export_readers.h"
#include "core/platform/Platform.h"
#include "core/util/ExportWriters.h"
#include "core/util/GridReport.h"

namespace kv {
namespace {

using print::CellAlign;

// A4 less 10 mm a side, at 96 pixels per inch.
constexpr GridReportPage kA4{718, 1047};

// Columns titled K0, K1 and so on in order, left-aligned, with the given widths.
std::vector<GridReportColumn> Columns(std::initializer_list<int> widths) {
    std::vector<GridReportColumn> cols;
    int i = 0;
    for (int w : widths) cols.push_back({"K" + std::to_string(i++), CellAlign::Left, w});
    return cols;
}

// Each cell as "title@left,top,width".
std::vector<std::string> Places(const print::ReportBand& band) {
    std::vector<std::string> out;
    for (const auto& row : band.rows)
        for (const auto& c : row.cells)
            out.push_back(c.text + "@" + std::to_string(c.left) + "," + std::to_string(row.top) + "," +
                          std::to_string(c.width));
    return out;
}

// Height in pixels from a point size and a resolution: 8 pt at 96 dpi is 10.67 pixels and yields
// 11, and 10 pt at 72 dpi is exactly 10.
TEST(GridReport, RowHeightFollowsTheFont) {
    EXPECT_EQ(GridReportRowHeight(8, 96), 11);
    EXPECT_EQ(GridReportRowHeight(8, 600), 67);
    EXPECT_EQ(GridReportRowHeight(10, 72), 10);
}

TEST(GridReport, PortraitLandscapeAndFurtherLines) {
    // Widths 100+200+418 make exactly 718, the portrait width, and still fit; 400+400 needs
    // landscape; with 500, 500, 100 and 600 the 100 would bring the first line to 1100, past 1047,
    // so it starts line two beside the 600.
    struct Case {
        const char* name;
        std::vector<GridReportColumn> columns;
        bool landscape;
        std::vector<std::string> places;
        int height;  // both bands
    } cases[] = {
        {"fits portrait on one line", Columns({100, 200, 418}), false,
         {"K0@0,0,100", "K1@100,0,200", "K2@300,0,418"}, 14},
        {"too wide for portrait", Columns({400, 400}), true, {"K0@0,0,400", "K1@400,0,400"}, 14},
        {"too wide for landscape", Columns({600, 600, 600}), true,
         {"K0@0,0,600", "K1@0,11,600", "K2@0,22,600"}, 36},
        {"more lines, filled from the left", Columns({500, 500, 100, 600}), true,
         {"K0@0,0,500", "K1@500,0,500", "K2@0,11,100", "K3@100,11,600"}, 25},
        {"no columns", {}, false, {}, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GridReportLayout r = BuildGridReport(c.columns, kA4);
        EXPECT_EQ(r.landscape, c.landscape);
        // The bands take the full width of the chosen orientation.
        EXPECT_EQ(r.bandWidth, c.landscape ? kA4.landscapeWidth : kA4.portraitWidth);
        EXPECT_EQ(r.rowHeight, 11);
        EXPECT_EQ(Places(r.header), c.places);
        // The detail band has as many lines as the header.
        EXPECT_EQ(r.detail.rows.size(), r.header.rows.size());
        // Each further line of columns adds one rowHeight of 11: one line gives 14, two give 25,
        // three give 36.
        EXPECT_EQ(r.header.height, c.height);
        EXPECT_EQ(r.detail.height, c.height);
        EXPECT_TRUE(r.cutTitles.empty());
    }
}

// The 1500 column takes a line of its own and is cut to the landscape width of 1047; its title is
// reported in cutTitles.
TEST(GridReport, ColumnWiderThanThePageIsCutAtTheBandsEdge) {
    auto cols = Columns({100, 1500, 50});
    cols[1].title = "Napomena";
    cols[1].align = CellAlign::Right;
    const GridReportLayout r = BuildGridReport(cols, kA4);
    EXPECT_TRUE(r.landscape);
    EXPECT_EQ(r.cutTitles, std::vector<std::string>{"Napomena"});
    EXPECT_EQ(Places(r.header), (std::vector<std::string>{"K0@0,0,100", "Napomena@0,11,1047", "K2@0,22,50"}));
    // The data text ends at the edge too, and keeps the column's alignment.
    EXPECT_EQ(r.detail.rows[1].cells[0].width, 1047);
    EXPECT_EQ(r.detail.rows[1].cells[0].align, CellAlign::Right);
    // The layout carries positions and alignment only; its cells hold no data text.
    EXPECT_TRUE(r.detail.rows[1].cells[0].text.empty());
}

TEST(GridReport, SavedReportFilesHoldTheShownTexts) {
    // Under windows-1250 the Č of Čaj is written as the single byte that the expected files show.
    platform::SetFileCodePage("windows-1250");
    FieldDef text;
    text.name = "Naziv";
    FieldDef price = text;
    price.name = "Cijena";
    TableGridData shown({ExportColumn{text, 0, "Naziv"}, ExportColumn{price, 1, "Cijena, KM"}});
    shown.addRow({Value("Kafa \"Zlatna\""), Value("1.234,50")});
    shown.addRow({Value("Čaj"), Value("2,00")});

    const std::string csv = test::ExportSample("report_save.csv");
    exporting::WriteReportFile(shown, exporting::ReportFile::Csv, csv);
    // CSV quotes a field that holds a comma or a quote, doubles the inner quotes, and ends lines
    // with CRLF.
    EXPECT_EQ(test::ReadFileBytes(csv), "Naziv,\"Cijena, KM\"\r\n\"Kafa \"\"Zlatna\"\"\",\"1.234,50\"\r\n\xC8" "aj,\"2,00\"\r\n");

    const std::string txt = test::ExportSample("report_save.txt");
    exporting::WriteReportFile(shown, exporting::ReportFile::Text, txt);
    // The text file separates fields with tabs, heads the price column with the field name Cijena
    // rather than its shown title, ends each data line with a tab and ends the file with an empty
    // line.
    EXPECT_EQ(test::ReadFileBytes(txt), "Naziv\tCijena\r\nKafa \"Zlatna\"\t1.234,50\t\r\n\xC8" "aj\t2,00\t\r\n\r\n");

    const std::string xlsx = test::ExportSample("report_save.xlsx");
    exporting::WriteReportFile(shown, exporting::ReportFile::Xlsx, xlsx);
    // The workbook is read back through openpyxl; each cell comes back as s: plus its text, so
    // both columns are stored as strings.
    const test::Workbook wb = test::ReadWithOpenpyxl(xlsx);
    ASSERT_TRUE(wb.error.empty()) << wb.error;
    ASSERT_EQ(wb.sheets.size(), 1u);
    EXPECT_EQ(wb.sheets[0].name, "Untitled Sheet");
    EXPECT_EQ(wb.sheets[0].rows, (std::vector<std::vector<std::string>>{
                                     {"s:Naziv", "s:Cijena, KM"}, {"s:Kafa \"Zlatna\"", "s:1.234,50"}, {"s:Čaj", "s:2,00"}}));
}

}  // namespace
}  // namespace kv
