/*
 * Turns a grid's visible columns into a printable report and shows it in a print preview.
 * BuildGridReport reads the grid once: it lays out the columns for A4 and copies every record's
 * displayed texts into a GridReport, showing a progress dialog only when reading is slow.
 * DrawGridReport renders that report on any QPrinter, so the same drawing serves the preview, the
 * printer and the PDF save. SaveGridReport writes PDF the same way and other formats through the
 * export writers, using the ReportTexts adapter. PrintGrid runs build, page setup, preview and
 * save button in that order, and sends errors to the grid tools' prompter or to a fallback
 * QtPrompter.
 */
#include "gui/util/uGridPrint.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <algorithm>
#include <climits>
#include <stdexcept>

#include "core/print/ReportLayout.h"
#include "core/util/ExportTexts.h"
#include "core/util/ExportWriters.h"
#include "gui/util/GridViewData.h"
#include "gui/util/QtPrompter.h"
#include "gui/util/uProgress.h"

namespace kv::gui {

namespace {

using kv::print::CellAlign;

// A4 in millimetres with the same margin on every side, so the printable band is 210 - 2*10 = 190
// mm wide in portrait and 297 - 20 = 277 mm in landscape.
constexpr int kPaperWidthMm = 210, kPaperHeightMm = 297, kMarginMm = 10;
// The same point size is passed to the layout builder and used for the drawn font, so measured and
// drawn text agree.
constexpr int kFontPoints = 8;
// Silver frames the header band and draws each record's dotted bottom line.
const QColor kSilver(192, 192, 192);
// Cream fills the header band behind its titles.
const QColor kCream(255, 251, 240);
// Reading a grid's texts for longer than this shows the progress dialog.
constexpr qint64 kQuietReadMs = 250;
// Once the progress dialog is shown, it is updated at most once per this many milliseconds rather
// than once per row.
constexpr qint64 kStepMs = 40;

// Maps the layout's alignment to Qt's horizontal flags; the final return covers any value outside
// the three cases.
Qt::Alignment QtAlign(CellAlign a) {
    switch (a) {
        case CellAlign::Left: return Qt::AlignLeft;
        case CellAlign::Center: return Qt::AlignHCenter;
        case CellAlign::Right: return Qt::AlignRight;
    }
    return Qt::AlignLeft;
}

// The column's alignment: what the model gives its cells, else numbers right.
CellAlign AlignOf(const QAbstractItemModel& model, int column, kv::FieldType type) {
    // Only row 0 is consulted. A model with no rows, or one that gives no alignment for that cell,
    // falls back to the field's storage type.
    QVariant a;
    if (model.rowCount() > 0) a = model.data(model.index(0, column), Qt::TextAlignmentRole);
    if (a.isValid()) {
        // The mask drops the vertical bits. When both right and centre are set, right wins, so for
        // example AlignRight|AlignVCenter gives Right.
        const auto h = Qt::Alignment(a.toInt()) & Qt::AlignHorizontal_Mask;
        if (h & Qt::AlignRight) return CellAlign::Right;
        if (h & Qt::AlignHCenter) return CellAlign::Center;
        return CellAlign::Left;
    }
    const kv::FieldStorage s = kv::StorageOf(type);
    return s == kv::FieldStorage::Integer || s == kv::FieldStorage::Float || s == kv::FieldStorage::Money
               ? CellAlign::Right
               : CellAlign::Left;
}

// The report font, 8 point, sized in pixels of the device it is drawn on:
// a point size would be scaled again by some printers' resolution.
QFont ReportFontFor(double dpi) {
    // The families are tried in order, so a system without Arial falls back to the next one
    // listed.
    QFont f;
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    // For example, at 600 dpi the size is qRound(8*600/72) = qRound(66.67) = 67 pixels, and at 72
    // dpi it is exactly 8. The max keeps a valid size of at least 1 at tiny resolutions.
    f.setPixelSize(std::max(1, qRound(kFontPoints * dpi / 72.0)));
    return f;
}

// The report's texts as grid data, for the export writers.
class ReportTexts : public kv::GridData {
public:
    // Holds a reference, so the GridReport must outlive this adapter. Cells are stored
    // record-major, so with 3 columns, row 2 column 1 is cells[2*3+1] = cells[7]. Every value is
    // handed over as text, whatever the source column's type.
    explicit ReportTexts(const GridReport& r) : r_(r) {}
    const std::vector<kv::ExportColumn>& columns() const override { return r_.columns; }
    std::size_t rowCount() const override { return r_.rows; }
    kv::Value value(std::size_t row, std::size_t column) const override {
        return kv::Value(r_.cells[row * r_.columns.size() + column].toStdString());
    }

private:
    const GridReport& r_;
};

// Height a text needs in a column: one line unless it breaks or wraps.
double TextHeight(const QFontMetricsF& fm, const QString& text, double width, double line) {
    // Fast path: an empty text, or one with no line break that fits the width, takes exactly one
    // line and needs no bounding-box measure.
    if (text.isEmpty() || (!text.contains(QLatin1Char('\n')) && fm.horizontalAdvance(text) <= width)) return line;
    // The near-unbounded height lets the word-wrapped measure grow freely. The max on the next
    // line keeps at least one line's height.
    const QRectF r = fm.boundingRect(QRectF(0, 0, width, 1e7), Qt::TextWordWrap, text);
    return std::max(line, r.height());
}

// Returns the grid tools' prompter when one is set. Otherwise it creates a QtPrompter in the
// caller's `fallback`, which must outlive the returned reference.
Prompter& PrompterFor(QWidget* owner, std::unique_ptr<QtPrompter>& fallback) {
    if (Prompter* p = GridToolsPrompter()) return *p;
    fallback = std::make_unique<QtPrompter>(owner, QString::fromUtf8(texts::kPrintCaption));
    return *fallback;
}

// The preview's button that saves the report as a file.
void AddSaveButton(QPrintPreviewDialog& preview, const GridReport& report, Prompter& prompter) {
    // The preview's own tool bar is located with findChild; if the dialog has none, no save button
    // is added.
    auto* bar = preview.findChild<QToolBar*>();
    if (!bar) return;
    // The action is parented to the preview, so it is destroyed with the dialog.
    auto* save = new QAction(preview.style()->standardIcon(QStyle::SP_DialogSaveButton),
                             QString::fromUtf8(texts::kSaveReport), &preview);
    save->setObjectName(QStringLiteral("SaveReport"));
    bar->addSeparator();
    bar->addAction(save);
    // The lambda captures the preview, report and prompter by reference. In PrintGrid all three
    // are locals that outlive preview.exec().
    QObject::connect(save, &QAction::triggered, &preview, [&preview, &report, &prompter] {
        // The table's order sets both the dialog's filter order and the lookup from the chosen
        // filter back to its ReportSave kind.
        static const struct {
            const char* filter;
            ReportSave kind;
        } kinds[] = {
            {"PDF (*.pdf)", ReportSave::Pdf},       {"Text (*.txt)", ReportSave::Text},
            {"CSV (*.csv)", ReportSave::Csv},       {"Html (*.htm)", ReportSave::Html},
            {"Excel 97-2003 (*.xls)", ReportSave::Xls}, {"Excel 2007 (*.xlsx)", ReportSave::Xlsx},
        };
        QStringList filters;
        for (const auto& k : kinds) filters << QString::fromLatin1(k.filter);
        QFileDialog dialog(&preview, QString::fromUtf8(texts::kSaveReport));
        dialog.setObjectName(QStringLiteral("ReportSaveDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters(filters);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        // The chosen filter's position in `filters` indexes `kinds`. A filter not in the list
        // gives -1, and nothing is saved.
        const int index = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
        if (index < 0) return;
        try {
            // Exceptions are reported here rather than left to escape the slot. SaveGridReport
            // itself appends the kind's extension.
            SaveGridReport(report, kinds[index].kind, dialog.selectedFiles().constFirst());
        } catch (const std::exception& e) {
            prompter.message(e.what(), MsgKind::Error);
        }
    });
}

}  // namespace

// Both the grid and its model must be non-null; PrintGrid checks this before calling. First each
// visible column is laid out, then every record's texts are read, and a cancelled read returns
// nullopt.
std::optional<GridReport> BuildGridReport(QTableView* grid) {
    QWidget* owner = grid->window();
    std::unique_ptr<QtPrompter> fallback;
    Prompter& prompter = PrompterFor(owner, fallback);
    // GridViewData supplies the visible columns in their shown order and maps each one to its
    // model column.
    const GridViewData data(grid);
    const QAbstractItemModel& model = *grid->model();

    GridReport r;
    std::vector<kv::GridReportColumn> columns;
    for (std::size_t c = 0; c < data.columns().size(); ++c) {
        const kv::ExportColumn& col = data.columns()[c];
        // The logical model column gives the alignment and the header section's current width in
        // screen pixels.
        const int logical = data.modelColumn(c);
        columns.push_back({col.label, AlignOf(model, logical, col.field.type), grid->horizontalHeader()->sectionSize(logical)});
        // The saved report's columns are its header band's titles, holding texts.
        kv::ExportColumn shown;
        // Only the name, label and grid index are copied, so each saved column is the title alone,
        // with a default field type.
        shown.field.name = col.label;
        shown.label = col.label;
        shown.gridIndex = col.gridIndex;
        r.columns.push_back(std::move(shown));
    }
    // The band width available on each orientation, from the printable millimetres (190 portrait,
    // 277 landscape).
    const int portrait = kv::print::BandWidthForPaper(kPaperWidthMm - 2 * kMarginMm, 0);
    const int landscape = kv::print::BandWidthForPaper(kPaperHeightMm - 2 * kMarginMm, 0);
    // The layout builder picks the orientation and band. Each title it reports as cut is shown as
    // a warning before the reading starts.
    r.layout = kv::BuildGridReport(columns, {portrait, landscape}, kFontPoints);
    for (const auto& title : r.layout.cutTitles) prompter.message(title, MsgKind::Warning);

    // The texts as the grid shows them, read once for the preview and the files.
    r.rows = data.rowCount();
    // `width` is the number of visible columns, so the cells hold rows*width texts, record by
    // record.
    const std::size_t width = r.columns.size();
    r.cells.reserve(r.rows * width);
    // `clock` times the whole read. `stepped` times the gap since the last progress step; it stays
    // invalid until the first step, so the first step comes right after the dialog appears.
    QElapsedTimer clock, stepped;
    clock.start();
    bool shown = false;
    for (std::size_t row = 0; row < r.rows; ++row) {
        for (std::size_t c = 0; c < width; ++c) r.cells.push_back(data.displayText(row, c));
        // The dialog appears only after 250 ms of reading, so small grids never show it. Its
        // maximum is clamped to INT_MAX because the progress takes an int.
        if (!shown && clock.elapsed() >= kQuietReadMs) {
            ShowProgress(owner, QString::fromUtf8(texts::kPrintCaption), QString::fromUtf8(texts::kPrintReading),
                         QString(), true, true, 0, static_cast<int>(std::min<std::size_t>(r.rows, INT_MAX)));
            shown = true;
        }
        if (shown && (!stepped.isValid() || stepped.elapsed() >= kStepMs)) {
            StepProgress(owner, std::nullopt, QString::number(row + 1), static_cast<int>(std::min<std::size_t>(row + 1, INT_MAX)));
            stepped.start();
            // A cancel closes the dialog and drops the texts read so far.
            if (ProgressCancelled) {
                EndProgress(owner, false);
                return std::nullopt;
            }
        }
    }
    // The dialog is closed only if it was opened.
    if (shown) EndProgress(owner, false);
    return r;
}

void SetUpGridReportPage(QPrinter& printer, const GridReport& report) {
    // The orientation comes from the layout builder's choice, with 10 mm margins expressed in
    // millimetres.
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4),
                                      report.layout.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                      QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter));
    printer.setDocName(QString::fromUtf8(texts::kPrintCaption));
}

int DrawGridReport(QPainter& painter, QPrinter& printer, const GridReport& report) {
    // Layout sizes are in report pixels at kReportDpi, and `s` scales them to device pixels. For
    // example, if the printer's resolution is four times kReportDpi, a 100-pixel column is drawn
    // 400 device pixels wide.
    const kv::GridReportLayout& L = report.layout;
    const double dpi = printer.resolution();
    const double s = dpi / kv::print::kReportDpi;  // device pixels per report pixel
    // The height of the paintable area inside the margins, in device pixels. `y` counts from 0 at
    // its top on each page.
    const double pageHeight = printer.pageLayout().paintRectPixels(printer.resolution()).height();
    const double bandWidth = L.bandWidth * s;
    const double line = L.rowHeight * s;
    const double headerHeight = L.header.height * s;
    const QFont font = ReportFontFor(dpi);
    const QFontMetricsF fm(font, &printer);
    painter.setFont(font);
    // Pen widths scale with the device but never drop below one device pixel.
    const QPen frame(kSilver, std::max(1.0, s));
    QPen dotted(kSilver, std::max(1.0, s), Qt::DotLine);

    // The detail band's texts in column order, with the line each stands on.
    struct Slot {
        // One slot per detail-band cell. The k-th slot is paired with the k-th text of a record,
        // so the detail cells must follow report.columns' order.
        std::size_t line;
        double left, width;
        Qt::Alignment align;
    };
    std::vector<Slot> cellSlots;
    for (std::size_t i = 0; i < L.detail.rows.size(); ++i)
        for (const auto& c : L.detail.rows[i].cells) cellSlots.push_back({i, c.left * s, c.width * s, QtAlign(c.align)});
    const std::size_t width = report.columns.size();

    double y = 0;
    // Counts pages begun, starting at 1 because drawing begins on the printer's current page.
    int pages = 1;
    // Draws the header band at the current `y` and then advances `y` past it. It runs at the top
    // of every page.
    auto drawHeader = [&] {
        const QRectF band(0, y, bandWidth, headerHeight);
        painter.fillRect(band, kCream);
        painter.setPen(frame);
        painter.drawRect(band);
        painter.setPen(Qt::black);
        for (const auto& row : L.header.rows)
            for (const auto& c : row.cells)
                painter.drawText(QRectF(c.left * s, y + row.top * s, c.width * s, line),
                                 QtAlign(c.align) | Qt::AlignVCenter | Qt::TextWordWrap, QString::fromStdString(c.text));
        y += headerHeight;
    };
    drawHeader();

    // `extra` holds, for each detail line, how much taller than one line its tallest wrapped text
    // is. `lineTop` holds where each line starts for the current record.
    std::vector<double> extra(L.detail.rows.size());
    std::vector<double> lineTop(L.detail.rows.size());
    for (std::size_t rec = 0; rec < report.rows; ++rec) {
        const QString* texts = report.cells.data() + rec * width;
        // A text that wraps stretches its line, and the lines under it move down.
        std::fill(extra.begin(), extra.end(), 0.0);
        for (std::size_t k = 0; k < cellSlots.size(); ++k)
            extra[cellSlots[k].line] =
                std::max(extra[cellSlots[k].line], TextHeight(fm, texts[k], cellSlots[k].width, line) - line);
        double height = L.detail.height * s;
        for (double e : extra) height += e;
        // Capping the height makes a header plus one record always fit a page; any overflow is
        // clipped at the band's bottom.
        height = std::min(height, pageHeight - headerHeight);  // never taller than a page
        // A record that does not fit starts a new page with a fresh header. The first record never
        // does, since it already follows the first header.
        if (y + height > pageHeight && rec > 0) {
            printer.newPage();
            ++pages;
            y = 0;
            drawHeader();
        }
        double moved = 0;
        for (std::size_t i = 0; i < lineTop.size(); ++i) {
            lineTop[i] = y + L.detail.rows[i].top * s + moved;
            moved += extra[i];
        }
        const double bottom = y + height;
        for (std::size_t k = 0; k < cellSlots.size(); ++k) {
            const Slot& sl = cellSlots[k];
            const double top = lineTop[sl.line];
            // Each text's box is clipped to the band's capped bottom. Texts that would start below
            // it, and empty texts, are not drawn.
            const double h = std::min(line + extra[sl.line], bottom - top);
            if (h <= 0 || texts[k].isEmpty()) continue;
            // Clipped to its column: a long text never runs into the next one.
            painter.drawText(QRectF(sl.left, top, sl.width, h),
                             sl.align | (extra[sl.line] > 0 ? Qt::AlignTop : Qt::AlignVCenter) | Qt::TextWordWrap,
                             texts[k]);
        }
        painter.setPen(dotted);
        // The dotted line is drawn half its width above the bottom, so it stays inside this
        // record's band.
        painter.drawLine(QPointF(0, bottom - dotted.widthF() / 2), QPointF(bandWidth, bottom - dotted.widthF() / 2));
        painter.setPen(Qt::black);
        y = bottom;
    }
    return pages;
}

QString SaveGridReport(const GridReport& report, ReportSave kind, const QString& path) {
    // Indexed by the ReportSave value, so this table, like kFiles below, must follow the enum
    // order Pdf, Text, Csv, Html, Xls, Xlsx.
    static const char* const kExtensions[] = {".pdf", ".txt", ".csv", ".htm", ".xls", ".xlsx"};
    const std::string file = kv::WithExtension(path.toStdString(), kExtensions[static_cast<int>(kind)]);
    const QString target = QString::fromStdString(file);
    if (kind == ReportSave::Pdf) {
        // PDF uses a high-resolution printer and the same DrawGridReport as the preview, so the
        // file matches what is printed.
        QPrinter pdf(QPrinter::HighResolution);
        pdf.setOutputFormat(QPrinter::PdfFormat);
        pdf.setOutputFileName(target);
        SetUpGridReportPage(pdf, report);
        QPainter painter;
        // A painter that cannot begin on the file gives an exception naming the file.
        if (!painter.begin(&pdf)) throw std::runtime_error("Cannot write " + file);
        DrawGridReport(painter, pdf, report);
        painter.end();
        return target;
    }
    // The Pdf entry at index 0 is never used, because Pdf returns above; it only keeps the indices
    // aligned with the enum.
    static const exporting::ReportFile kFiles[] = {exporting::ReportFile::Text, exporting::ReportFile::Text,
                                                   exporting::ReportFile::Csv,  exporting::ReportFile::Html,
                                                   exporting::ReportFile::Xls,  exporting::ReportFile::Xlsx};
    // The writers see one text column per visible column, read from the report's stored cells.
    const ReportTexts texts(report);
    exporting::WriteReportFile(texts, kFiles[static_cast<int>(kind)], file);
    return target;
}

void PrintGrid(QTableView* grid) {
    // A missing grid or model does nothing. Otherwise the order is: build the report, set up the
    // page, then open the preview.
    if (!grid || !grid->model()) return;
    QWidget* owner = grid->window();
    std::unique_ptr<QtPrompter> fallback;
    Prompter& prompter = PrompterFor(owner, fallback);
    try {
        const std::optional<GridReport> report = BuildGridReport(grid);
        // A cancelled read opens no preview.
        if (!report) return;
        QPrinter printer(QPrinter::HighResolution);
        SetUpGridReportPage(printer, *report);
        QPrintPreviewDialog preview(&printer, owner);
        preview.setObjectName(QStringLiteral("GridPrintPreview"));
        preview.setWindowTitle(QString::fromUtf8(texts::kPrintCaption));
        std::string error;
        // paintRequested fires each time the preview re-renders. The report and `error` are
        // captured by reference and outlive exec(); only the last error is kept and shown once the
        // dialog closes.
        QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [&report, &error](QPrinter* p) {
            // An exception must not cross Qt's signal delivery.
            try {
                QPainter painter;
                if (!painter.begin(p)) throw std::runtime_error("Cannot start the print job");
                DrawGridReport(painter, *p, *report);
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        // The save button writes the texts already read, without reading the grid again.
        AddSaveButton(preview, *report, prompter);
        preview.resize(900, 760);
        preview.exec();
        if (!error.empty()) prompter.message(error, MsgKind::Error);
    } catch (const std::exception& e) {
        // The progress is ended here in case the exception came while the read was showing it.
        EndProgress(owner, false);
        prompter.message(e.what(), MsgKind::Error);
    }
}

}  // namespace kv::gui
