#pragma once
// The grid print as data: a grid's visible columns laid out on a column
// header band and a detail band, in report pixels (1/96 inch), portrait until
// the columns no longer fit, then landscape, then on further lines of the same
// bands. The window draws one header band per page and one detail band per
// record from it.
#include <string>
#include <vector>

#include "core/print/ReceiptImage.h"
#include "core/print/ReportLayout.h"

namespace kv {

struct GridReportColumn {
    std::string title;  // the column's title caption
    print::CellAlign align = print::CellAlign::Left;
    int width = 0;      // report pixels
};

// Band widths of the page, in report pixels.
struct GridReportPage {
    int portraitWidth = 0;
    int landscapeWidth = 0;
};

struct GridReportLayout {
    bool landscape = false;
    int bandWidth = 0;
    int rowHeight = 0;  // one line of labels and data texts
    // One ReportRow per line of columns. Header cells carry the titles;
    // detail cells have no text and stand, in order, for the columns given.
    print::ReportBand header;
    print::ReportBand detail;
    // Titles of columns wider than the page, cut at the band's edge; each
    // is shown to the user.
    std::vector<std::string> cutTitles;
};

// Height of a line of the report font: its size x pixels per inch / 72,
// rounded (11 at 8 point and 96 pixels per inch).
int GridReportRowHeight(int pointSize, int pixelsPerInch);

GridReportLayout BuildGridReport(const std::vector<GridReportColumn>& columns, const GridReportPage& page,
                                 int pointSize = 8, int pixelsPerInch = print::kReportDpi);

}  // namespace kv
