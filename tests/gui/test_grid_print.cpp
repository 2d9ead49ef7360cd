// The grid print: the report's layout from a grid on screen, its pages in the
// preview and in PDF (read back with poppler's tools), and the report saved
// through the export writers.
#include <QApplication>
#include <QHeaderView>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtTest>

#include <filesystem>

#include "core/platform/Platform.h"
#include "core/util/ScriptedPrompter.h"
#include "export_readers.h"
#include "gui/util/GridViewData.h"
#include "gui/util/uGridPrint.h"
#include "gui_support.h"
#include "typed_grid.h"

namespace {

using kv::FieldType;
using kv::Value;
using kv::test::ExportSample;
using kv::test::Field;
using kv::test::RunTool;

// One word from pdftotext's -bbox output, with its box in PDF points.
struct Word {
    QString text;
    double xMin, yMin, xMax, yMax;
};

// The words of a PDF with their boxes, in points, page by page.
QList<QList<Word>> PdfWords(const QString& pdf) {
    // "-" sends the XHTML to standard output, which RunTool returns as text.
    const QString html = RunTool("pdftotext", {"-bbox", pdf, "-"});
    QList<QList<Word>> pages;
    static const QRegularExpression page("<page "), word(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    // Splitting on "<page " and dropping the first part, which is everything before the first
    // page, leaves one part per page in page order.
    for (const QString& part : html.split(page).mid(1)) {
        QList<Word> words;
        for (auto it = word.globalMatch(part); it.hasNext();) {
            const auto m = it.next();
            // Captures 1 to 4 are the box coordinates and capture 5 is the word. The text is kept
            // exactly as it appears in the markup, without decoding entities.
            words.push_back({m.captured(5), m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                             m.captured(4).toDouble()});
        }
        pages.push_back(words);
    }
    return pages;
}

// Returns the first word whose text matches exactly, or nullptr. The pointer is valid only while
// the list it points into exists.
const Word* Find(const QList<Word>& words, const QString& text) {
    for (const auto& w : words)
        if (w.text == text) return &w;
    return nullptr;
}

}  // namespace

// Each test builds its own window and model. init empties the prompter's log, so column-cut
// notices can be compared per test.
class GridPrintTest : public QObject {
    Q_OBJECT

    kv::ScriptedPrompter prompter;
    std::unique_ptr<QWidget> window;
    QTableView* grid = nullptr;
    std::unique_ptr<kv::test::TypedGridModel> model;

    // Šifra, Naziv, Cijena with `rows` records; column widths as given.
    void showGrid(int rows, std::vector<int> widths = {80, 200, 90}, std::vector<std::string> names = {}) {
        std::vector<kv::FieldDef> fields = {Field("Sifra", FieldType::String), Field("Naziv", FieldType::String),
                                            Field("Cijena", FieldType::BCD)};
        for (std::size_t i = 3; i < widths.size(); ++i) fields.push_back(Field("Kolona" + std::to_string(i), FieldType::String));
        for (std::size_t i = 0; i < names.size(); ++i) fields[i].name = names[i];
        std::vector<std::vector<Value>> data;
        for (int i = 1; i <= rows; ++i) {
            std::vector<Value> row = {Value("S" + std::to_string(i)), Value("Artikal " + std::to_string(i)),
                                      Value(kv::Currency::fromRaw(i * 10000))};
            for (std::size_t c = 3; c < widths.size(); ++c) row.push_back(Value("x"));
            data.push_back(std::move(row));
        }
        model = std::make_unique<kv::test::TypedGridModel>(fields, std::move(data));
        window = std::make_unique<QWidget>();
        grid = new QTableView(window.get());
        grid->setObjectName("GridTest");
        new QVBoxLayout(window.get());
        window->layout()->addWidget(grid);
        grid->setModel(model.get());
        // Sections are resized after setModel, because the widths of the columns on screen drive
        // the report layout.
        for (std::size_t i = 0; i < widths.size(); ++i) grid->horizontalHeader()->resizeSection(int(i), widths[i]);
        window->resize(600, 300);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

private slots:
    void initTestCase() {
        kv::gui::SetGridToolsPrompter(&prompter);
        kv::platform::SetFileCodePage("windows-1250");
    }
    void cleanupTestCase() { kv::gui::SetGridToolsPrompter(nullptr); }
    void init() { prompter.clearLog(); }
    void cleanup() {
        window.reset();
        model.reset();
    }

    // The rows are judged by the total width on screen. 80+200+90 fits a portrait page on one
    // header line. Three columns of 300 need landscape. Four columns of 400 need two header lines.
    // A single 1500-wide Naziv needs three lines and is reported as cut through the prompter.
    void layoutFollowsTheColumnsOnScreen_data() {
        QTest::addColumn<std::vector<int>>("widths");
        QTest::addColumn<bool>("landscape");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QStringList>("cut");
        QTest::newRow("portrait, one line") << std::vector<int>{80, 200, 90} << false << 1 << QStringList();
        QTest::newRow("landscape") << std::vector<int>{300, 300, 300} << true << 1 << QStringList();
        QTest::newRow("further lines") << std::vector<int>{400, 400, 400, 400} << true << 2 << QStringList();
        QTest::newRow("wider than the page") << std::vector<int>{80, 1500, 90} << true << 3 << QStringList{"Naziv"};
    }
    void layoutFollowsTheColumnsOnScreen() {
        QFETCH(std::vector<int>, widths);
        QFETCH(bool, landscape);
        QFETCH(int, lines);
        QFETCH(QStringList, cut);
        showGrid(3, widths);
        const auto report = kv::gui::BuildGridReport(grid);
        QVERIFY(report);
        QCOMPARE(report->layout.landscape, landscape);
        QCOMPARE(int(report->layout.header.rows.size()), lines);
        QStringList told;
        for (const auto& t : prompter.texts()) told << QString::fromStdString(t);
        QCOMPARE(told, cut);
        QCOMPARE(report->rows, std::size_t{3});
        // Cells are stored row-major, so record r, column c sits at r * columns + c. Here 2 * 3 +
        // 2 = 8 is record 3's Cijena, raw 30000, shown as "3".
        QCOMPARE(report->cells.at(2 * report->columns.size() + 2), QString("3"));  // Cijena of the third record
    }

    void hiddenAndMovedColumnsPrintAsShown() {
        showGrid(2);
        grid->setColumnHidden(0, true);
        // Hiding Sifra and moving Cijena first should leave the report with only Cijena and Naziv,
        // in that order, for both titles and cells.
        grid->horizontalHeader()->moveSection(2, 0);
        const auto report = kv::gui::BuildGridReport(grid);
        QVERIFY(report);
        QStringList titles;
        for (const auto& row : report->layout.header.rows)
            for (const auto& c : row.cells) titles << QString::fromStdString(c.text);
        QCOMPARE(titles, (QStringList{"Cijena", "Naziv"}));
        QCOMPARE(report->cells.at(0), QString("1"));
        QCOMPARE(report->cells.at(1), QString("Artikal 1"));
    }

    void previewShowsThePages() {
        showGrid(150);
        int pages = 0;
        bool canSave = false;
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
            if (!dlg) return;
            // Waits inside the modal loop so the preview has laid out its pages before they are
            // counted.
            QTest::qWait(100);
            if (auto* view = dlg->findChild<QPrintPreviewWidget*>()) pages = view->pageCount();
            // The preview must carry a "SaveReport" action alongside its standard tools.
            canSave = dlg->findChild<QAction*>("SaveReport") != nullptr;
            kv::test::SaveShot(dlg, "grid_print_preview");
            dlg->reject();
        });
        kv::gui::PrintGrid(grid);
        // 150 records should not fit on one page.
        QVERIFY2(pages >= 2, qPrintable(QString::number(pages)));
        QVERIFY(canSave);
    }

    void pdfPagesHoldHeaderAndRecords() {
        // A long name wraps in its column, stretching its record.
        showGrid(120);
        const QString longName = "Čokolada mliječna sa lješnjacima i grožđicama u poklon kutiji od tristo grama";
        // The model is replaced so record 2 can hold a long name; 120 records are kept so the
        // report still spans several pages.
        model = std::make_unique<kv::test::TypedGridModel>(
            std::vector<kv::FieldDef>{Field("Sifra", FieldType::String), Field("Naziv", FieldType::String),
                                      Field("Cijena", FieldType::BCD)},
            [&] {
                std::vector<std::vector<Value>> rows;
                for (int i = 1; i <= 120; ++i)
                    rows.push_back({Value("S" + std::to_string(i)), Value(i == 2 ? longName.toStdString() : "Artikal"),
                                    Value(kv::Currency::fromRaw(i * 10000))});
                return rows;
            }());
        grid->setModel(model.get());
        // setModel resets the header sections, so the widths are set again before the report is
        // built.
        grid->horizontalHeader()->resizeSection(0, 80);
        grid->horizontalHeader()->resizeSection(1, 200);
        grid->horizontalHeader()->resizeSection(2, 90);
        const auto report = kv::gui::BuildGridReport(grid);
        QVERIFY(report);
        // Given the ".dat" name, SaveGridReport writes and returns the same name with ".pdf", as
        // the next check confirms.
        const QString pdf = kv::gui::SaveGridReport(*report, kv::gui::ReportSave::Pdf,
                                                    QString::fromStdString(ExportSample("grid_report.dat")));
        QCOMPARE(pdf, QString::fromStdString(ExportSample("grid_report.pdf")));
        const QString info = RunTool("pdfinfo", {pdf});
        // Three narrow columns give an A4 portrait page of 595 by about 842 points.
        QVERIFY2(info.contains(QRegularExpression(R"(Page size:\s+595(\.\d+)? x 84[12](\.\d+)? pts)")), qPrintable(info));

        const auto pages = PdfWords(pdf);
        QVERIFY(pages.size() >= 2);
        // The column titles are repeated on every page.
        for (const auto& words : pages) QVERIFY(Find(words, "Naziv"));  // the header on every page
        const Word* s1 = Find(pages[0], "S1");
        const Word* s3 = Find(pages[0], "S3");
        QVERIFY(s1 && s3);
        // 8 point text, at the printer's resolution.
        QVERIFY2(s1->yMax - s1->yMin > 5 && s1->yMax - s1->yMin < 12, qPrintable(QString::number(s1->yMax - s1->yMin)));
        // The long name wraps inside its column (80 to 280 report pixels past the margin)...
        const double margin = 10 / 25.4 * 72, left = margin + 80 * 0.75, right = margin + 280 * 0.75;
        int wrapped = 0;
        for (const auto& w : pages[0])
            if (longName.contains(w.text) && w.text.size() > 3 && w.yMin > s1->yMax) {
                ++wrapped;
                QVERIFY2(w.xMin >= left - 1 && w.xMax <= right + 1, qPrintable(w.text));
            }
        QVERIFY(wrapped >= 5);
        // ...and the next record starts below all of its lines.
        for (const auto& w : pages[0])
            if (longName.contains(w.text) && w.text.size() > 3) QVERIFY2(w.yMax <= s3->yMin + 0.5, qPrintable(w.text));
        // The last record reaches the last page.
        QVERIFY(Find(pages.last(), "S120"));
    }

    void emptyGridPrintsTheHeaderAlone() {
        // Three columns of 300 force landscape, which pdfinfo reports as about 842 by 595 points.
        showGrid(0, {300, 300, 300});
        const auto report = kv::gui::BuildGridReport(grid);
        QVERIFY(report);
        const QString pdf =
            kv::gui::SaveGridReport(*report, kv::gui::ReportSave::Pdf, QString::fromStdString(ExportSample("grid_report_empty.pdf")));
        const QString info = RunTool("pdfinfo", {pdf});
        QVERIFY2(info.contains(QRegularExpression(R"(Pages:\s+1\b)")), qPrintable(info));
        QVERIFY2(info.contains(QRegularExpression(R"(Page size:\s+84[12](\.\d+)? x 595(\.\d+)? pts)")), qPrintable(info));
        const auto pages = PdfWords(pdf);
        QCOMPARE(pages.size(), 1);
        QStringList words;
        for (const auto& w : pages[0]) words << w.text;
        // With no records, the only words on the single page are the titles.
        QCOMPARE(words, (QStringList{"Sifra", "Naziv", "Cijena"}));
    }

    void savedReportHoldsTheShownTexts() {
        showGrid(2);
        const auto report = kv::gui::BuildGridReport(grid);
        QVERIFY(report);
        const QString csv = kv::gui::SaveGridReport(*report, kv::gui::ReportSave::Csv,
                                                    QString::fromStdString(ExportSample("grid_report_saved")));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The CSV holds the report's shown texts, comma separated with CRLF line ends, so Cijena
        // appears as "1" rather than as a stored number.
        QCOMPARE(f.readAll(), QByteArray("Sifra,Naziv,Cijena\r\nS1,Artikal 1,1\r\nS2,Artikal 2,2\r\n"));
        // Passing the CSV path writes an Excel file from the same report; its returned path is
        // what gets read back.
        const QString xlsx = kv::gui::SaveGridReport(*report, kv::gui::ReportSave::Xlsx, csv);
        const kv::test::Workbook wb = kv::test::ReadWithOpenpyxl(xlsx.toStdString());
        QVERIFY2(wb.error.empty(), wb.error.c_str());
        QCOMPARE(QString::fromStdString(wb.sheets.at(0).name), QString("Untitled Sheet"));
        // Row 0 is the title row, so row 2, column 1 is the second record's Naziv. The cell
        // compares as "s:Artikal 2", the reader's form for this text cell.
        QCOMPARE(QString::fromStdString(wb.sheets.at(0).rows.at(2).at(1)), QString("s:Artikal 2"));
        const QString xls = kv::gui::SaveGridReport(*report, kv::gui::ReportSave::Xls, csv);
        const kv::test::Workbook old = kv::test::ReadWithXlrd(xls.toStdString());
        QVERIFY2(old.error.empty(), old.error.c_str());
        QCOMPARE(QString::fromStdString(old.sheets.at(0).name), QString("Untitled Sheet"));
        // In the older format, Cijena of the first record also comes back as the text "1".
        QCOMPARE(QString::fromStdString(old.sheets.at(0).rows.at(1).at(2)), QString("s:1"));
    }
};

QTEST_MAIN(GridPrintTest)
#include "test_grid_print.moc"
