// The grid's export from the window: the save dialog's entries, the visible
// columns in on-screen order, the progress dialog and its "Prekini".
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <shapefil.h>

#include <filesystem>
#include <fstream>

#include "core/platform/Platform.h"
#include "core/util/ExportTexts.h"
#include "core/util/ScriptedPrompter.h"
#include "export_readers.h"
#include "gui/util/GridViewData.h"
#include "gui/util/uGridExport.h"
#include "gui/util/uProgress.h"
#include "gui_support.h"
#include "typed_grid.h"

namespace {

using kv::FieldType;
using kv::Value;
using kv::test::ExportSample;
using kv::test::Field;

// Answers the save dialog with a filter entry and a file once it is open.
void AnswerSaveDialog(const QString& entry, const QString& file) {
    // The zero-delay timer runs only once the export's modal dialog is spinning its own event
    // loop, so this must be called before the call that opens the dialog, because that call blocks
    // until the dialog closes. If no QFileDialog is the active modal widget when the timer fires,
    // the lambda does nothing.
    QTimer::singleShot(0, [entry, file] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dlg) return;
        dlg->selectNameFilter(entry);
        dlg->selectFile(file);
        // Accepting through the meta-object system ends the dialog's exec() with the filter and
        // file selected above, as if the user had confirmed them.
        QMetaObject::invokeMethod(dlg, "accept");
    });
}

}  // namespace

// Each test builds a fresh window with showGrid, and cleanup destroys it again. The one prompter
// is registered for the whole run in initTestCase, and init empties its log, so prompter.texts()
// holds only the current test's messages.
class GridExportTest : public QObject {
    Q_OBJECT

    kv::ScriptedPrompter prompter{true};
    // Owns the grid too, since the QTableView is created as its child.
    std::unique_ptr<QWidget> window;
    QTableView* grid = nullptr;
    std::unique_ptr<kv::test::TypedGridModel> model;

    // Sifra, Naziv (hidden), PartnerSifra, Cijena (moved to the front): on
    // screen Cijena, Sifra, [Naziv], PartnerSifra.
    void showGrid(int rows) {
        // Row i holds "S<i>", "naziv <i>", "P;<i>" and a currency value built from raw i * 12500.
        // The expected outputs read raw 12500 as 1,25, and the semicolon in PartnerSifra shows how
        // each format treats that character: CSV turns it into "_", while the text export keeps
        // it.
        std::vector<std::vector<Value>> data;
        for (int i = 1; i <= rows; ++i)
            data.push_back({Value("S" + std::to_string(i)), Value("naziv " + std::to_string(i)), Value("P;" + std::to_string(i)),
                            Value(kv::Currency::fromRaw(i * 12500))});
        model = std::make_unique<kv::test::TypedGridModel>(
            std::vector<kv::FieldDef>{Field("Sifra", FieldType::String), Field("Naziv", FieldType::String),
                                      Field("PartnerSifra", FieldType::String), Field("Cijena", FieldType::BCD)},
            std::move(data));
        window = std::make_unique<QWidget>();
        window->setObjectName("TestWindow");
        grid = new QTableView(window.get());
        grid->setObjectName("GridTest");
        new QVBoxLayout(window.get());
        window->layout()->addWidget(grid);
        grid->setModel(model.get());
        // Naziv, logical column 1, is hidden but stays in the model. The dBase test depends on it
        // still being counted.
        grid->setColumnHidden(1, true);
        // Moves logical column 3 (Cijena) to visual position 0, so the on-screen order differs
        // from the model order.
        grid->horizontalHeader()->moveSection(3, 0);
        window->resize(500, 300);
        window->show();
        // QVERIFY returns only from this helper. A failure here is recorded, but the calling test
        // still continues past showGrid.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Closes the done notice the export leaves, and says whether there was one.
    bool closeDoneNotice() {
        QDialog* d = kv::gui::FindProgress(window.get());
        if (!d) return false;
        auto* ok = d->findChild<QPushButton*>("BtOk");
        // click() is called whenever the button exists, visible or not. Only its visibility
        // decides the return value.
        const bool done = ok && ok->isVisible();
        if (ok) ok->click();
        return done;
    }

private slots:
    // The comma separator and windows-1250 code page are what the expected file bytes below are
    // written against, for example "1,25" in the CSV.
    void initTestCase() {
        kv::gui::SetGridToolsPrompter(&prompter);
        kv::gui::SetProgressPrompter(&prompter);
        kv::platform::SetDecimalSeparator(',');
        kv::platform::SetFileCodePage("windows-1250");
    }
    // Unregisters the member prompter before the fixture object is destroyed.
    void cleanupTestCase() {
        kv::gui::SetGridToolsPrompter(nullptr);
        kv::gui::SetProgressPrompter(nullptr);
    }
    void init() { prompter.clearLog(); }
    void cleanup() {
        // The window, and the view inside it, goes first, so the view never outlives the model it
        // points at.
        window.reset();
        model.reset();
    }

    void dialogOffersTheEntriesAndWritesTheChosenFormat() {
        showGrid(3);
        QStringList offered;
        const std::string chosen = ExportSample("gui_dialog");
        std::filesystem::remove(chosen + ".csv");
        // Captures offered by reference. It is filled inside ExportGridDialog's modal loop, so it
        // is ready by the time the QCOMPARE lines run.
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dlg) return;
            offered = dlg->nameFilters();
            kv::test::SaveShot(dlg, "grid_export_dialog");
            // Entry 6 is the CSV filter. The file name is given without an extension; the export
            // adds ".csv", and the check at the end confirms that no bare file was written.
            dlg->selectNameFilter(offered.value(6));
            dlg->selectFile(QString::fromStdString(chosen));
            QMetaObject::invokeMethod(dlg, "accept");
        });
        kv::gui::ExportGridDialog(grid);
        QCOMPARE(offered.size(), 11);
        QCOMPARE(offered.first(), QString("Excel 97-2003 (.xls) (*.xls)"));
        QCOMPARE(offered.value(6), QString("Text (.csv) (*.csv)"));
        QVERIFY(closeDoneNotice());
        // Hidden Naziv stays out; Cijena comes first as on screen.
        QCOMPARE(QString::fromStdString(kv::test::ReadFileBytes(chosen + ".csv")),
                 QString("Cijena;Sifra;PartnerSifra;\r\n1,25;S1;P_1;\r\n2,5;S2;P_2;\r\n3,75;S3;P_3;\r\n\r\n"));
        // The CSV has a trailing ";" on each line and ends with an extra blank CRLF line, as the
        // expected text above shows.
        QVERIFY(!std::filesystem::exists(chosen));
    }

    void dBaseNamesCountHiddenColumns() {
        showGrid(2);
        const kv::ExportOutcome out =
            kv::gui::ExportGridTo(grid, kv::ExportFormat::DBase3, QString::fromStdString(ExportSample("gui_dbase_artikli.dbf")));
        QCOMPARE(int(out.status), int(kv::ExportOutcome::Status::Done));
        QVERIFY(closeDoneNotice());
        DBFHandle h = DBFOpen(out.file.c_str(), "rb");
        QVERIFY(h);
        QStringList names;
        for (int i = 0; i < DBFGetFieldCount(h); ++i) {
            // Zeroed one byte past the maximum name length, so the name read back is always
            // terminated.
            char name[XBASE_FLDNAME_LEN_READ + 1] = {};
            DBFGetFieldInfo(h, i, name, nullptr, nullptr);
            names << name;
        }
        DBFClose(h);
        // PartnerSifra is at grid index 3 on screen, the hidden Naziv counted.
        QCOMPARE(names, (QStringList{"Cijena", "Sifra", "FILD3"}));
        // The written file name differs from the requested one: "gui_dbase_artikli" is cut to its
        // first eight characters, "gui_dbas".
        QCOMPARE(QString::fromStdString(out.file), QString::fromStdString(ExportSample("gui_dbas.dbf")));
    }

    void prekiniStopsTheExportAndKeepsWhatWasWritten() {
        // 500 rows keep the export running long enough for the queued click on "Prekini" to reach
        // the progress dialog.
        showGrid(500);
        QString caption;
        QTimer::singleShot(0, [&] {
            QDialog* d = kv::gui::FindProgress(window.get());
            if (!d) return;
            caption = d->windowTitle();
            kv::test::SaveShot(d, "grid_export_progress");
            d->findChild<QPushButton*>("BtPrekini")->click();
        });
        const kv::ExportOutcome out =
            kv::gui::ExportGridTo(grid, kv::ExportFormat::Text, QString::fromStdString(ExportSample("gui_cancel.txt")));
        QCOMPARE(caption, QString("Export..."));
        QCOMPARE(int(out.status), int(kv::ExportOutcome::Status::Cancelled));
        // The stop request goes through the prompter as a confirmation question. Cancelled status
        // follows from the fixture's scripted answer.
        QCOMPARE(prompter.texts(), std::vector<std::string>{"Da li želite prekinuti obradu ?"});
        QVERIFY(!kv::gui::FindProgress(window.get()));
        QVERIFY(window->isEnabled());
        const std::string text = kv::test::ReadFileBytes(ExportSample("gui_cancel.txt"));
        // Only the header and the first record reach the file before the stop. In this format the
        // record lines end with a tab but the header does not, and "P;1" is written unchanged.
        QCOMPARE(QString::fromStdString(text), QString("Cijena\tSifra\tPartnerSifra\r\n1,25\tS1\tP;1\t\r\n\r\n"));
    }

    void formatWithoutAWriterWritesNothing() {
        showGrid(2);
        const std::string chosen = ExportSample("gui_access");
        // A format that is offered in the dialog but has no writer.
        AnswerSaveDialog("Access 2000 (.mdb) (*.mdb)", QString::fromStdString(chosen));
        kv::gui::ExportGridDialog(grid);
        // The notice is the fixed text followed by the filter's description, without the "(*.mdb)"
        // pattern. No progress dialog is opened and no file is created, with or without the
        // extension.
        QCOMPARE(prompter.texts(),
                 std::vector<std::string>{std::string(kv::texts::kFormatNotWritable) + "Access 2000 (.mdb)"});
        QVERIFY(!kv::gui::FindProgress(window.get()));
        QVERIFY(!std::filesystem::exists(chosen + ".mdb"));
        QVERIFY(!std::filesystem::exists(chosen));
    }
};

QTEST_MAIN(GridExportTest)
#include "test_grid_export.moc"
