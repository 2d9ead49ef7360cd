// The "Import" tab: readers, opening a sheet (and ignoring other files),
// the import with its log, and a large sheet under the progress dialog,
// cancelled half way.
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <memory>

#include "core/import/ImportTexts.h"
#include "core/platform/Platform.h"
#include "core/register/uDMGlavni.h"
#include "core/util/ScriptedPrompter.h"
#include "gui/import/uImport.h"
#include "gui/util/uProgress.h"
#include "gui_support.h"
#include "xls_writer.h"

using namespace kv::gui;
using kv::test::Num;
using kv::test::Text;

namespace {

// Gives the six column titles of a sheet's first row as text cells, in the order the tab's grid
// shows them, so column 4 of the grid is CIJENA and column 5 is BARKOD.
std::vector<std::string> Header() {
    return {Text("SIFRA"), Text("NAZIV"), Text("GRUPA"), Text("TARIFA"), Text("CIJENA"), Text("BARKOD")};
}

}  // namespace

// Each test gets its own temporary folder, database, prompter and tab from init, and cleanup
// removes them again, so no state passes from one test to the next.
class TestImportWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // The database file is made inside the temporary folder, so it has to be closed before that
    // folder is removed.
    std::unique_ptr<kv::reg::TDMGlavni> db;
    std::unique_ptr<kv::ScriptedPrompter> prompter;
    // The tab is built over the raw database pointer and a reference to the prompter, so it must
    // not outlive either of them.
    std::unique_ptr<TImport> tab;

    // Paths are only valid between init and cleanup, because the folder is replaced for each test.
    QString file(const char* name) const { return dir->filePath(name); }
    template <class T>
    T* child(const char* name) {
        // A missing widget gives a warning naming it and a null result, so a renamed control shows
        // up in the test output by its name.
        T* w = tab->findChild<T*>(name);
        if (!w) qWarning("missing %s", name);
        return w;
    }
    void open(const QString& path) {
        // The tab's file chooser is replaced by one that returns the given path, so clicking the
        // open button reads that file without showing a dialog.
        tab->chooseFile = [path] { return path; };
        QTest::mouseClick(child<QPushButton>("BtOpenXlsFile"), Qt::LeftButton);
    }
    // Counts the data rows of the opened sheet as the grid's model sees them; an empty or failed
    // sheet gives 0.
    int gridRows() { return child<QTableView>("DBGridXls")->model()->rowCount(); }

private slots:
    void init() {
        // The comma separator must be set before anything is shown, because the grid formats
        // prices with it: a cell written as 2.35 reads back as "2,35".
        kv::platform::SetDecimalSeparator(',');
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        db = std::make_unique<kv::reg::TDMGlavni>(file("Kovira.sdb").toStdString());
        // Only tariffs A, E and K exist, so the sheet rows with tariff E or K can be imported
        // while the one with tariff X is rejected.
        for (const char* t : {"A", "E", "K"}) {
            auto r = kv::reg::TDMGlavni::NewRecord("Tarifa");
            r.set("SIFRA", t);
            QVERIFY(db->Save(r));
        }
        prompter = std::make_unique<kv::ScriptedPrompter>(true);
        // The progress dialog and the tab use the same scripted prompter, so questions from either
        // end up in one log.
        SetProgressPrompter(prompter.get());
        tab = std::make_unique<TImport>(db.get(), *prompter);
        // Fills the reader choices; the first test expects the chosen one to be a FreeXL reader.
        tab->FillDrivers();
        tab->resize(900, 560);
        tab->show();
        // Clicks are only sent once the window is really shown.
        QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
    }

    void cleanup() {
        // Teardown runs in reverse: the tab goes first because it points at the database and
        // prompter, the progress prompter is unset before the prompter is freed, and the folder
        // goes last because the database file is inside it.
        tab.reset();
        SetProgressPrompter(nullptr);
        prompter.reset();
        db.reset();
        dir.reset();
    }

    void opensTheSheetAndImportsIt() {
        QVERIFY(child<QLineEdit>("EditOfficeDriver")->text().startsWith("FreeXL "));
        QCOMPARE(child<QComboBox>("CBOfficeDriver")->currentText(), child<QLineEdit>("EditOfficeDriver")->text());
        QStringList instructions;
        // The instructions box must hold exactly the instruction lines joined with single
        // newlines, with no trailing newline.
        for (const char* line : kv::import::texts::kInstructions) instructions << QString::fromUtf8(line);
        QCOMPARE(child<QPlainTextEdit>("MemoUputstvo")->toPlainText(), instructions.join('\n'));

        // Five rows are written: the header, then codes 101, 102, 9 with the unknown tariff X, and
        // 103 written as a number instead of text.
        kv::test::WriteXls(file("katalog.xls").toStdString(), "ARTIKLI",
                           {Header(),
                            {Text("101"), Text("Hljeb bijeli"), Text("01"), Text("E"), Num("2.35"), Num("3870000000011")},
                            {Text("102"), Text("Mlijeko 1l"), Text("01"), Text("E"), Num("1.49"), Text("3870000000028")},
                            {Text("9"), Text("Nepoznata tarifa"), Text("02"), Text("X"), Num("10"), kv::test::Blank},
                            {Num("103"), Text("Čokolada"), Text("02"), Text("K"), Num("3.2"), Text("")}});
        open(file("katalog.xls"));
        auto* model = child<QTableView>("DBGridXls")->model();
        // The header row becomes the column titles, so the five written rows give four grid rows.
        QCOMPARE(model->rowCount(), 4);
        QCOMPARE(model->headerData(4, Qt::Horizontal).toString(), QString("CIJENA"));
        QCOMPARE(model->index(0, 4).data().toString(), QString("2,35"));
        // A barcode written as a number shows all thirteen digits rather than an exponent form.
        QCOMPARE(model->index(0, 5).data().toString(), QString("3870000000011"));
        // The numeric code 103 shows as "103", the same as the codes written as text.
        QCOMPARE(model->index(3, 0).data().toString(), QString("103"));

        // Another kind of file is ignored: the sheet stays.
        std::ofstream(file("katalog.xlsx").toStdString()) << "PK";
        // An .xlsx file is not read at all: the four rows of the sheet already open stay, and
        // nothing is written to the prompter.
        open(file("katalog.xlsx"));
        QCOMPARE(gridRows(), 4);
        QVERIFY(prompter->log().empty());

        QTest::mouseClick(child<QPushButton>("BtImportXlsFile"), Qt::LeftButton);
        // Before importing, the tab asks for confirmation through the prompter.
        QCOMPARE(QString::fromStdString(prompter->texts().back()), QString::fromUtf8("Importovati artikle?"));
        // The log names the row with code 9 and its missing tariff X, then reports that the import
        // finished.
        QCOMPARE(child<QPlainTextEdit>("MemoLogImport")->toPlainText(),
                 QString::fromUtf8("Sifra 9Tarifa X ne postoji.\nImport završen!"));
        // Rows 101, 102 and 103 are saved; the row with tariff X is skipped, so 3 of the 4 rows
        // reach the database.
        QCOMPARE(db->Artikl().size(), std::size_t(3));
        kv::test::SaveShot(tab.get(), "import");
    }

    void aFileThatCannotBeReadLeavesNoSheet() {
        // The good sheet has a header and one row holding only a code, so the grid shows one row.
        kv::test::WriteXls(file("dobar.xls").toStdString(), "ARTIKLI", {Header(), {Text("1")}});
        open(file("dobar.xls"));
        QCOMPARE(gridRows(), 1);
        // A semicolon text file named .xls cannot be read as a sheet: the grid becomes empty, and
        // an error ending with the "not xls" text is logged.
        std::ofstream(file("los.xls").toStdString()) << "SIFRA;NAZIV\n1;Hljeb\n";
        open(file("los.xls"));
        QCOMPARE(gridRows(), 0);
        QCOMPARE(prompter->log().back().kind, kv::MsgKind::Error);
        QVERIFY(QString::fromStdString(prompter->log().back().text).endsWith(QString::fromUtf8(kv::import::texts::kNotXls)));
        // With no sheet open, the import button asks nothing, so the log still holds only the read
        // error.
        QTest::mouseClick(child<QPushButton>("BtImportXlsFile"), Qt::LeftButton);  // nothing open: nothing asked
        QCOMPARE(prompter->log().size(), std::size_t(1));
    }

    // The main window carries the tab on "Kasa", its reader chosen at start-up.
    void mainWindowCarriesTheTab() {
        QTemporaryDir wdir;
        kv::test::Window w;
        // The main window runs in its own temporary folder with settings that start the "Kasa"
        // part automatically, and the tab is expected there with a FreeXL reader already chosen.
        QVERIFY(w.start(wdir, "[Kasa]\nAutoStart=1\n"));
        auto* kasa = w.child<QTabWidget>("PgCtrKasa");
        auto* page = w.child<QWidget>("TabImport");
        QVERIFY(kasa && page);
        QVERIFY(kasa->isTabVisible(kasa->indexOf(page)));
        auto* driver = page->findChild<QLineEdit*>("EditOfficeDriver");
        QVERIFY(driver && driver->text().startsWith("FreeXL "));
        kasa->setCurrentWidget(page);
        kv::test::SaveShot(w.win.get(), "kasa_TabImport");
        w.stop();
    }

    // 3,000 rows: the progress dialog, "Prekini" after the first group of 500.
    void largeSheetImportsUnderProgressAndCancels() {
        kv::test::XlsSheet sheet{"ARTIKLI", {}, {}};
        // The header plus 3000 generated rows with codes A00000 to A02999, all with tariff E,
        // which init created, so every row could be imported.
        sheet.rowsExpression =
            "[['SIFRA', 'NAZIV', 'GRUPA', 'TARIFA', 'CIJENA', 'BARKOD']] + "
            "[['A%05d' % i, 'Artikl %d' % i, '01', 'E', 1.5, 3870000000000 + i] for i in range(3000)]";
        kv::test::WriteXls(file("veliki.xls").toStdString(), {sheet});
        open(file("veliki.xls"));
        QCOMPARE(gridRows(), 3000);
        // Groups are closed every 500 rows, and the hour-long time limit never ends a group first,
        // so cancelling after the first group leaves exactly 500 saved articles.
        tab->options.groupRows = 500;
        tab->options.groupTime = std::chrono::hours(1);

        bool sawDialog = false;
        // The import click does not return until the import ends, so this zero-delay timer first
        // fires inside the progress dialog's event loop, finds the dialog and presses its cancel
        // button; if no dialog is found, sawDialog stays false and the test fails.
        QTimer::singleShot(0, this, [&] {
            QDialog* dlg = FindProgress(tab->window());
            if (!dlg) return;
            sawDialog = true;
            kv::test::SaveShot(dlg, "import_progress");
            QTest::mouseClick(dlg->findChild<QPushButton*>("BtPrekini"), Qt::LeftButton);
        });
        QTest::mouseClick(child<QPushButton>("BtImportXlsFile"), Qt::LeftButton);
        QVERIFY(sawDialog);
        // Cancelling asks for confirmation, and the outcome below shows the scripted answer let
        // the cancel go through.
        QCOMPARE(QString::fromStdString(prompter->texts().back()), QString::fromUtf8("Da li želite prekinuti obradu ?"));
        QCOMPARE(child<QPlainTextEdit>("MemoLogImport")->toPlainText(), QString("Import prekinut nakon reda 501."));
        QCOMPARE(db->Artikl().size(), std::size_t(500));
        // After the cancel, the dialog is gone, the cancel flag is cleared for the next run, and
        // the tab accepts input again.
        QVERIFY(!FindProgress(tab->window()));
        QVERIFY(!ProgressCancelled);
        QVERIFY(tab->isEnabled());
    }
};

QTEST_MAIN(TestImportWindow)
#include "test_import_window.moc"
