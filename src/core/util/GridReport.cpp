#include "core/util/GridReport.h"

namespace kv {

namespace {

// The band's row at `top`: lines are added in order, so it is the last one or a new one.
print::ReportRow& RowAt(print::ReportBand& band, int top) {
    if (band.rows.empty() || band.rows.back().top != top) band.rows.push_back(print::ReportRow{top, {}});
    return band.rows.back();
}

}  // namespace

int GridReportRowHeight(int pointSize, int pixelsPerInch) { return (pointSize * pixelsPerInch + 36) / 72; }

GridReportLayout BuildGridReport(const std::vector<GridReportColumn>& columns, const GridReportPage& page,
                                 int pointSize, int pixelsPerInch) {
    GridReportLayout r;
    r.bandWidth = page.portraitWidth;
    r.rowHeight = GridReportRowHeight(pointSize, pixelsPerInch);
    const int h = r.rowHeight;
    r.header.name = "ColumnHeader";
    r.header.kind = print::BandKind::GroupHeader;
    r.detail.name = "Detail";
    r.detail.kind = print::BandKind::SubDetail;
    r.detail.height = h + 2;
    r.header.height = r.detail.height;

    int x = 0, y = 0;
    for (const auto& c : columns) {
        const int w = c.width;
        if (x + w > r.bandWidth && !r.landscape) {
            r.landscape = true;
            r.bandWidth = page.landscapeWidth;
        }
        // A new line; a column wider than the page starts one only when the
        // line has columns already, so that no line stays empty.
        if (x + w > r.bandWidth && x > 0) {
            x = 0;
            y += h;
        }
        int width = w;
        if (x + w > r.bandWidth) {
            r.cutTitles.push_back(c.title);
            width = r.bandWidth - x;
        }
        RowAt(r.header, y).cells.push_back(print::ReportCell{c.title, c.align, x, width, false});
        RowAt(r.detail, y).cells.push_back(print::ReportCell{{}, c.align, x, width, false});
        r.detail.height = y + h + 3;
        r.header.height = r.detail.height;
        x += width;
    }
    return r;
}

}  // namespace kv
