// The grid tool window on the product's own grids: every data grid offers
// it, each grid's model tells its fields and values as they are stored, and
// a filter set from the window on a code list narrows the grid, its
// navigation and nothing else.
#include <QContextMenuEvent>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "core/platform/Platform.h"
#include "core/register/DemoData.h"
#include "core/register/uDMGlavni.h"
#include "gui/register/uLookups.h"
#include "gui/register/uRacuni.h"
#include "gui/util/KvGridToolsModel.h"
#include "gui/util/uKvGrid.h"
#include "gui_support.h"

using namespace kv::test;
using kv::gui::KvGridToolsModel;

namespace {
// Returns the first column whose field name equals `field`, or -1 when no column has that name.
int ColumnOf(const KvGridToolsModel* m, const char* field) {
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->fieldName(c) == field) return c;
    return -1;
}
}  // namespace

class KvGridWindowsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Started in init over a fresh temporary directory and stopped in cleanup, so each test slot
    // works on its own window and its own freshly loaded demo data.
    Window w;

    // Searches the whole main window by object name. On a miss it warns and returns null, so the
    // caller's QVERIFY2 reports the missing name.
    QTableView* grid(const char* name) {
        auto* g = w.win->findChild<QTableView*>(name);
        if (!g) qWarning("no grid %s", name);
        return g;
    }
    // Yields null both for a missing grid and for a view whose model is not a KvGridToolsModel, so
    // either case fails the caller's QVERIFY2.
    KvGridToolsModel* model(QTableView* g) { return g ? qobject_cast<KvGridToolsModel*>(g->model()) : nullptr; }

    // A right click on the grid; `inside` runs while the tool window is open.
    void rightClick(QTableView* g, const std::function<void(kv::gui::TkvGrid&)>& inside) {
        // The zero-delay timer can only fire before the QVERIFY below if the right click runs an
        // event loop of its own. So `ran` shows that the tool window really opened, and reject()
        // closes it so that sendEvent can return.
        bool ran = false;
        QTimer::singleShot(0, this, [&] {
            kv::gui::TkvGrid& t = kv::gui::TkvGrid::Instance();
            // The tool window is a single instance, and it must be bound to the grid that was just
            // clicked.
            QCOMPARE(t.currentGrid(), g);
            inside(t);
            ran = true;
            t.reject();
        });
        // The event carries both the local point and its global position, so the centre of the
        // viewport is mapped once for each.
        const QPoint at = g->viewport()->rect().center();
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, g->viewport()->mapToGlobal(at));
        QApplication::sendEvent(g->viewport(), &e);
        QVERIFY(ran);
    }

    // The articles' code list on screen (code lists are read when first shown).
    QTableView* showArticles() {
        // The pages are chosen from the inside out: first the code-list tab within Kasa, then
        // whichever main page holds Kasa, then the articles tab. Showing the articles tab is what
        // makes the grid read its rows.
        auto* kasaPages = w.child<QTabWidget>("PgCtrKasa");
        kasaPages->setCurrentWidget(w.child<QWidget>("TabSifarnici"));
        auto* glavni = w.child<QTabWidget>("PgCtrGlavni");
        // Finds the main page by whether it contains the Kasa tabs rather than by a fixed index.
        for (int i = 0; i < glavni->count(); ++i)
            if (glavni->widget(i)->isAncestorOf(kasaPages)) glavni->setCurrentIndex(i);
        w.child<QTabWidget>("PgCtrSifarnici")->setCurrentWidget(w.child<QWidget>("TabArtikli"));
        return grid("GridArtikli");
    }

private slots:
    void init() {
        // Set before any data is loaded or shown, so formatting does not depend on the machine's
        // locale.
        kv::platform::SetDecimalSeparator(',');
        dir = std::make_unique<QTemporaryDir>();
        {
            // The inner block ends the database object's life before w.start opens the same file.
            kv::reg::TDMGlavni db(dir->filePath("Kovira.sdb").toStdString());
            QVERIFY(kv::reg::LoadDemoData(db));
        }
        // AutoStart=1 makes the window open on its pages instead of starting hidden (see the main
        // window test).
        QVERIFY(w.start(*dir, "[Global]\nPrintUredjaj=0\nRenderPrint=0\n[Kasa]\nAutoStart=1\n"));
    }
    void cleanup() { w.stop(); }

    void everyDataGridOffersTheToolWindow() {
        // Opening the invoice list and the partner lookup makes the last two grids in the list
        // present for the loop.
        auto* racuni = w.win->findChild<kv::gui::TRacuni*>();
        QVERIFY(racuni);
        racuni->SBSpisakRacunaClick();
        racuni->SBKupacClick();
        const char* const grids[] = {
            "DBGResponse",                                                                     // command console
            "DBGPodaci", "DBGRekapitulacija",                                                 // "Izvještaj"
            "DBGridUlazi", "DBGridStavkeUlaz",                                                // goods receipts
            "GridGrupe", "GridRadnici", "GridTarife", "GridNacPL", "GridPartneri", "GridArtikli", "GridBarKod",
            "GridKartice", "GridRabati",                                                      // code lists
            "DBGridRekNacPl", "DBGridRekRadnik", "DBGridStanjeZaliha", "DBGridTK", "DBGridPrometDetaljni",
            "DBGridRacuni", "DBGridStavke",                                                   // invoice list
            "DBGridPartneri",                                                                 // partner lookup
        };
        for (const char* name : grids) {
            QTableView* g = grid(name);
            QVERIFY2(g, name);
            // Every listed grid must carry the attached-tool-window property, and its model must
            // be a KvGridToolsModel.
            QVERIFY2(g->property("kvGridAttached").toBool(), name);
            KvGridToolsModel* m = model(g);
            QVERIFY2(m, name);
            // The console's grid has the columns of an answer, once there is one.
            if (std::string(name) != "DBGResponse") QVERIFY2(m->columnCount() > 0, name);
            // For every column, the field description and the model's field name must agree.
            for (int c = 0; c < m->columnCount(); ++c)
                QCOMPARE(QString::fromStdString(m->columnField(c).name), m->fieldName(c));
        }

        // Fields as stored: money as currency, codes as numbers, lookups by their key.
        KvGridToolsModel* art = model(showArticles());
        const int cijena = ColumnOf(art, "Cijena"), grupa = ColumnOf(art, "LkGrupa"), naziv = ColumnOf(art, "Naziv");
        QCOMPARE(art->columnField(cijena).type, kv::FieldType::Currency);
        // Row 0 is used, so the demo data must hold at least one article.
        QVERIFY(std::holds_alternative<kv::Currency>(art->cellValue(0, cijena)));
        QCOMPARE(art->columnField(grupa).kind, kv::FieldKind::Lookup);
        QCOMPARE(art->lookupKeyField(grupa), QString("Grupa"));
        // The lookup column holds the group's key as a non-empty string, not the displayed text.
        QVERIFY(std::holds_alternative<std::string>(art->cellValue(0, grupa)));
        QVERIFY(!std::get<std::string>(art->cellValue(0, grupa)).empty());
        QCOMPARE(art->columnField(naziv).type, kv::FieldType::String);
        // A looked-up rate is of the type of the tariff's own column.
        QCOMPARE(art->columnField(ColumnOf(art, "LkStopa")).type, kv::FieldType::Currency);
        QVERIFY(std::holds_alternative<kv::Currency>(art->cellValue(0, ColumnOf(art, "LkStopa"))));
        KvGridToolsModel* racuniList = model(grid("DBGridRacuni"));
        // The invoice list's model is available here only because SBSpisakRacunaClick ran at the
        // start of this test.
        QCOMPARE(racuniList->columnField(ColumnOf(racuniList, "Datum")).type, kv::FieldType::Date);
    }

    void quickFilterOnACodeListNarrowsItsGridAndNavigation() {
        QTableView* g = showArticles();
        QVERIFY(g->isVisible());
        g->setFocus();
        KvGridToolsModel* m = model(g);
        // More than three rows are required, so the filtered count can differ from the full count
        // and the navigation loop has rows to walk.
        const int all = m->rowCount();
        QVERIFY(all > 3);
        const int grupa = ColumnOf(m, "Grupa");
        // The last article's group, which not every article has.
        const int start = all - 1;
        const std::string group = kv::FilterValueText(m->cellValue(start, grupa));
        int inGroup = 0;
        // Counts the rows whose group text matches the last article's. For example, with 10
        // articles of which 4 share that group, the filter below must leave exactly 4 rows.
        for (int r = 0; r < all; ++r) inGroup += kv::FilterValueText(m->cellValue(r, grupa)) == group ? 1 : 0;
        QVERIFY(inGroup < all);
        // The quick filter takes the current cell, so the cursor is placed on the last row's Grupa
        // cell. Its code in column 0 is kept to check that the cursor stays on the same article
        // after filtering.
        g->setCurrentIndex(m->index(start, grupa));
        const std::string sifra = kv::FilterValueText(m->cellValue(start, 0));

        // The first press of TbFiltriraj filters by the current cell; the same press at the end
        // clears the filter.
        rightClick(g, [&](kv::gui::TkvGrid& t) { t.findChild<QToolButton*>("TbFiltriraj")->click(); });
        QVERIFY(m->filtered());
        QCOMPARE(m->rowCount(), inGroup);
        // The article's row number changes under the filter, but the cursor still follows the same
        // article.
        QCOMPARE(kv::FilterValueText(m->cellValue(g->currentIndex().row(), 0)), sifra);
        // The navigator walks the rows shown.
        auto* first = w.win->findChild<QToolButton*>("DBNavigatorFirst");
        auto* next = w.win->findChild<QToolButton*>("DBNavigatorNext");
        first->click();
        // The loop clicks one more time than there are rows, to test the end of the list. With
        // inGroup = 4 it starts on row 0 and clicks Next five times, and the cursor must stop on
        // row 3 without leaving the filtered rows.
        for (int i = 0; i < inGroup + 1; ++i) {
            QCOMPARE(kv::FilterValueText(m->cellValue(g->currentIndex().row(), grupa)), group);
            next->click();
        }
        QCOMPARE(g->currentIndex().row(), inGroup - 1);

        // The cursor is moved to the first filtered row before clearing, to check that it stays on
        // that article once all rows come back.
        g->setCurrentIndex(m->index(0, grupa));
        const std::string back = kv::FilterValueText(m->cellValue(0, 0));
        rightClick(g, [&](kv::gui::TkvGrid& t) { t.findChild<QToolButton*>("TbFiltriraj")->click(); });
        QVERIFY(!m->filtered());
        QCOMPARE(m->rowCount(), all);
        QCOMPARE(kv::FilterValueText(m->cellValue(g->currentIndex().row(), 0)), back);
    }
};

QTEST_MAIN(KvGridWindowsTest)
#include "test_kvgrid_windows.moc"
