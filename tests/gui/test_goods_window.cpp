// The "Ulazi" and "Pregledi" pages offscreen: a receipt typed through the
// line panel's Enter flow with the two pickers, levelling from the grid's
// check column, a receipts grid narrowed by the grid tool window's filter,
// the overviews run one sub-page at a time, and "Ulazi" gone in server mode.
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <memory>

#include "core/app/AppContext.h"
#include "gui/app/uGlavnaFisk.h"
#include "gui_support.h"
#include "core/platform/Platform.h"
#include "core/register/DemoData.h"
#include "core/register/GoodsReceipts.h"
#include "gui/register/uPregledi.h"
#include "gui/register/uUlazi.h"
#include "gui/util/KvGridToolsModel.h"
#include "core/util/ScriptedPrompter.h"

using kv::gui::TGlavnaFisk;
using kv::test::SaveShot;

class GoodsWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<kv::ScriptedPrompter> prompter;
    std::unique_ptr<kv::AppContext> ctx;
    std::unique_ptr<TGlavnaFisk> win;

    void start(const std::string& kasa) {
        std::ofstream(dir->filePath("kovira.ini").toStdString()) << "[Kasa]\nAutoStart=1\n" << kasa << "\n";
        prompter = std::make_unique<kv::ScriptedPrompter>(true);
        ctx = std::make_unique<kv::AppContext>(dir->filePath("kovira.ini").toStdString(), *prompter,
                                               dir->filePath("locks").toStdString());
        QCOMPARE(ctx->Start(), kv::AppContext::StartResult::Ok);
        QVERIFY(ctx->db());
        kv::reg::LoadDemoData(*ctx->db());
        win = std::make_unique<TGlavnaFisk>(*ctx);
        win->StartUp();
        win->resize(1100, 700);
        win->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        win->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(win.get()));
    }
    template <class T = QWidget>
    T* child(const char* name) {
        T* w = win->findChild<T*>(name);
        if (!w) qWarning("missing child %s", name);
        return w;
    }
    void showKasaPage(const char* name) {
        auto* kasa = child<QTabWidget>("PgCtrKasa");
        kasa->setCurrentWidget(child(name));
        QCoreApplication::processEvents();
    }
    void enter(QWidget* w) {
        QTest::keyClick(w, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    static QString Today() { return QDate::currentDate().toString("yyyy-MM-dd"); }
    void Raw(const QString& sql) { ctx->db()->Baza().db().exec(sql.toStdString()); }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        TGlavnaFisk::setTrayAvailableOverride(1);
        kv::platform::SetDecimalSeparator(',');
    }
    void cleanup() {
        win.reset();
        ctx.reset();
    }

    void receiptTypedThroughTheLinePanel() {
        start("");
        showKasaPage("TabUlazi");
        auto* page = child<kv::gui::TUlazi>("Ulazi");
        auto* grid = child<QTableView>("DBGridUlazi");
        QVERIFY(page && grid);
        grid->setFocus();
        QCoreApplication::processEvents();
        page->Insert();  // a new receipt, first row, numbered when it is stored
        QCOMPARE(grid->model()->rowCount(), 1);
        QCOMPARE(grid->model()->index(0, 0).data().toString(), QString());
        // The supplier is typed into the grid and stored with the toolbar's post.
        QVERIFY(grid->model()->setData(grid->model()->index(0, 3), "Dobavljač d.o.o."));
        QVERIFY(ctx->db()->Ulazi(QDate::currentDate().year()).empty());
        page->Post();
        QCOMPARE(grid->model()->index(0, 0).data().toString(), QString("1"));
        QCOMPARE(QString::fromStdString(ctx->db()->Ulazi(QDate::currentDate().year()).at(0).text("Kupac")),
                 QString("Dobavljač d.o.o."));
        // Its date is edited as a date, in a date edit that writes it as the shop does.
        const QModelIndex datum = grid->model()->index(0, 1);
        grid->edit(datum);
        auto* dateEditor = grid->findChild<QDateEdit*>();
        QVERIFY(dateEditor);
        QCOMPARE(dateEditor->displayFormat(), QString("dd.MM.yyyy"));
        QTest::keyClick(dateEditor, Qt::Key_Escape);  // nothing changed
        const QDate first(QDate::currentDate().year(), 1, 2);
        QVERIFY(grid->model()->setData(datum, first));
        QCOMPARE(datum.data().toString(), first.toString("dd.MM.yyyy"));
        page->Post();
        QCOMPARE(QString::fromStdString(ctx->db()->Ulazi(first.year()).at(0).text("Datum")), first.toString("yyyy-MM-dd"));

        auto* broj = child<QLineEdit>("StavkeUlazBroj");
        auto* sifra = child<QComboBox>("StavkeUlazSifra");
        auto* naziv = child<QComboBox>("StavkeUlazNaziv");
        auto* kol = child<QLineEdit>("StavkeUlazKol");
        auto* iznos = child<QLineEdit>("StavkeUlazIznos");
        broj->setFocus();
        QCoreApplication::processEvents();
        page->Insert();  // a new line on the panel
        QVERIFY(page->lineEditing());
        QCOMPARE(broj->text(), QString("1"));
        enter(broj);
        QVERIFY(sifra->hasFocus());
        const int hljeb = sifra->findText("1004", Qt::MatchStartsWith);
        QVERIFY(hljeb >= 0);
        sifra->setCurrentIndex(hljeb);
        emit sifra->activated(hljeb);
        QCOMPARE(child<QLineEdit>("StavkeUlazOpis")->text(), QString("Hljeb bijeli 500 g"));
        QCOMPARE(child<QLineEdit>("StavkeUlazCijena")->text(), QString("1,10"));
        enter(sifra);
        // The name picker, in name order, stands on the article just picked.
        QVERIFY(naziv->hasFocus());
        QVERIFY(naziv->currentText().startsWith("Hljeb bijeli 500 g"));
        QCOMPARE(naziv->currentIndex(), 2);
        enter(naziv);
        QVERIFY(kol->hasFocus());
        QTest::keyClicks(kol, "12");
        enter(kol);
        QVERIFY(iznos->hasFocus());
        QCOMPARE(iznos->text(), QString("13,20"));
        enter(iznos);  // saved; the next line starts on "R.Br."
        QVERIFY(broj->hasFocus());
        QCOMPARE(broj->text(), QString("2"));
        QCOMPARE(child<QTableView>("DBGridStavkeUlaz")->model()->rowCount(), 1);
        QCOMPARE(child<QLabel>("LblUkupnoUlaz")->text(), QString("13,20"));

        // A line without a quantity is refused with the message.
        for (QWidget* w : std::initializer_list<QWidget*>{broj, sifra, naziv, kol}) enter(w);
        enter(iznos);
        QCOMPARE(prompter->texts().back(), std::string("Nema iznosa"));
        QVERIFY(page->lineEditing());
        QCOMPARE(child<QTableView>("DBGridStavkeUlaz")->model()->rowCount(), 1);
        page->Cancel();
        SaveShot(win.get(), "ulazi");

        // A levelling receipt: the mark is ticked in the grid, the new price
        // typed on the line, and the article takes it.
        grid->setFocus();
        QCoreApplication::processEvents();
        page->Insert();
        QCOMPARE(grid->currentIndex().row(), 0);
        QVERIFY(grid->model()->setData(grid->model()->index(0, 5), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(child<QLineEdit>("StavkeUlazStaraCijena")->isVisible());
        broj->setFocus();
        QCoreApplication::processEvents();
        page->Insert();
        sifra->setFocus();
        QCoreApplication::processEvents();
        sifra->setCurrentIndex(hljeb);
        emit sifra->activated(hljeb);
        kol->setFocus();
        QTest::keyClicks(kol, "10");
        enter(kol);
        auto* cijena = child<QLineEdit>("StavkeUlazCijena");
        QVERIFY(cijena->hasFocus());
        cijena->selectAll();
        QTest::keyClicks(cijena, "1,30");
        enter(cijena);
        QCOMPARE(iznos->text(), QString("2,00"));
        enter(iznos);
        SaveShot(win.get(), "ulazi_nivelacija");
        auto art = ctx->db()->FindArticle("1004");
        QVERIFY(art);
        QCOMPARE(art->Cijena, kv::Currency::fromRaw(13000));
        // The stock of the article while selling is not moved by the levelling.
        QCOMPARE(ctx->db()->Zalihe(QDate::currentDate().year(), "1004"), std::optional(kv::Currency(12)));

        // A title click sorts the receipts by that column, the next one the
        // other way; a new receipt comes first, current, and keeps its place
        // when it is stored.
        auto numbers = [&] {
            QStringList out;
            for (int r = 0; r < grid->model()->rowCount(); ++r) out << grid->model()->index(r, 0).data().toString();
            return out;
        };
        QCOMPARE(numbers(), (QStringList{"2", "1"}));
        grid->horizontalHeader()->sectionClicked(0);
        QCOMPARE(numbers(), (QStringList{"1", "2"}));
        grid->setFocus();
        QCoreApplication::processEvents();
        page->Insert();
        QCOMPARE(numbers(), (QStringList{"", "1", "2"}));
        QCOMPARE(grid->currentIndex().row(), 0);
        page->Post();
        QCOMPARE(numbers(), (QStringList{"3", "1", "2"}));
        grid->horizontalHeader()->sectionClicked(0);
        QCOMPARE(numbers(), (QStringList{"3", "2", "1"}));
    }

    // The receipts grid by keyboard and toolbar: a new receipt is numbered
    // and stored only when saved, typed cells wait in the row until the
    // toolbar's post or leaving the row stores them, and its cancel takes
    // them back.
    void receiptsGridStoresWithPostOrByLeavingTheRow() {
        start("");
        showKasaPage("TabUlazi");
        auto* grid = child<QTableView>("DBGridUlazi");
        auto act = [&](const char* name) {
            child<QAction>(name)->trigger();
            QCoreApplication::processEvents();
        };
        auto typeCell = [&](const QString& text) {
            for (QChar c : text) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCoreApplication::processEvents();
        };
        auto stored = [&] { return ctx->db()->Ulazi(QDate::currentDate().year()); };
        auto cell = [&](int row, int col) { return grid->model()->index(row, col).data().toString(); };
        grid->setFocus();
        QCoreApplication::processEvents();

        act("TbInsert");
        QCOMPARE(grid->currentIndex(), grid->model()->index(0, 3));  // on the supplier
        QVERIFY2(stored().empty(), "nothing stored before anything is typed");
        typeCell("Alfa");
        QCOMPARE(cell(0, 3), QString("Alfa"));
        QVERIFY(stored().empty());
        act("TbPost");
        QCOMPARE(cell(0, 0), QString("1"));
        QCOMPARE(QString::fromStdString(stored().at(0).text("Kupac")), QString("Alfa"));

        // A second receipt, typed and left with the arrow key: stored.
        act("TbInsert");
        typeCell("Beta");
        QTest::keyClick(grid, Qt::Key_Right);
        typeCell("R-77");
        SaveShot(win.get(), "ulazi_grid_edit");
        QCOMPARE(stored().size(), 1u);
        QTest::keyClick(grid, Qt::Key_Down);
        QCoreApplication::processEvents();
        QCOMPARE(stored().size(), 2u);
        QCOMPARE(QString::fromStdString(stored().at(0).text("KupacOrgj")), QString("R-77"));
        QCOMPARE(cell(0, 0), QString("2"));

        // An edit taken back with the toolbar's cancel; a new row cancelled goes away.
        QCOMPARE(grid->currentIndex().row(), 1);
        typeCell("Gama");
        QCOMPARE(cell(1, 4), QString("Gama"));
        act("TbCancel");
        QCOMPARE(cell(1, 4), QString());
        QCOMPARE(QString::fromStdString(stored().at(1).text("KupacOrgj")), QString());
        act("TbInsert");
        QCOMPARE(grid->model()->rowCount(), 3);
        act("TbCancel");
        QCOMPARE(grid->model()->rowCount(), 2);
        QCOMPARE(stored().size(), 2u);
        SaveShot(win.get(), "ulazi_grid_saved");
    }

    // A filter from the grid tool window narrows the receipts grid: a cell
    // typed on a row it shows goes to that row's receipt, and a receipt
    // being inserted shows whatever the filter says.
    void aFilteredReceiptsGridEditsTheReceiptItShows() {
        start("");
        showKasaPage("TabUlazi");
        auto* grid = child<QTableView>("DBGridUlazi");
        auto* model = qobject_cast<kv::gui::KvGridToolsModel*>(grid->model());
        QVERIFY(model);
        auto act = [&](const char* name) {
            child<QAction>(name)->trigger();
            QCoreApplication::processEvents();
        };
        // The stored receipt's KupacOrgj of supplier `kupac`.
        auto orgj = [&](const std::string& kupac) {
            for (const auto& r : ctx->db()->Ulazi(QDate::currentDate().year()))
                if (r.text("Kupac") == kupac) return r.text("KupacOrgj");
            return std::string("(none)");
        };
        grid->setFocus();
        QCoreApplication::processEvents();
        for (const char* kupac : {"Alfa", "Beta"}) {
            act("TbInsert");
            QVERIFY(model->setData(grid->currentIndex(), kupac));
            act("TbPost");
        }
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->index(0, 3).data().toString(), QString("Beta"));  // newest first

        model->setFilter("Kupac = 'Alfa'");
        QCOMPARE(model->rowCount(), 1);
        grid->setCurrentIndex(model->index(0, 4));
        QVERIFY(model->setData(model->index(0, 4), "R-1"));
        act("TbPost");
        QCOMPARE(orgj("Alfa"), std::string("R-1"));
        QCOMPARE(orgj("Beta"), std::string());

        act("TbInsert");
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(grid->currentIndex().column(), 3);
        QCOMPARE(model->index(grid->currentIndex().row(), 0).data().toString(), QString());  // not numbered yet
        act("TbCancel");
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->index(0, 3).data().toString(), QString("Alfa"));
    }

    // "Ulazi" read a saved line's quantity back from its grouped display text
    // when the article was picked again or "R.Br." typed: under a decimal
    // comma 1.234 pieces stood for 1234, and stock and value went wrong.
    void aSavedQuantityIsNotReadBackFromItsGroupedDisplayText() {
        start("");
        showKasaPage("TabUlazi");
        auto* page = child<kv::gui::TUlazi>("Ulazi");
        auto* broj = child<QLineEdit>("StavkeUlazBroj");
        auto* sifra = child<QComboBox>("StavkeUlazSifra");
        auto* naziv = child<QComboBox>("StavkeUlazNaziv");
        auto* kol = child<QLineEdit>("StavkeUlazKol");
        auto* iznos = child<QLineEdit>("StavkeUlazIznos");
        child<QTableView>("DBGridUlazi")->setFocus();
        QCoreApplication::processEvents();
        page->Insert();
        broj->setFocus();
        QCoreApplication::processEvents();
        page->Insert();
        enter(broj);
        const int hljeb = sifra->findText("1004", Qt::MatchStartsWith);
        auto pickHljeb = [&] {
            sifra->setFocus();
            QCoreApplication::processEvents();
            sifra->setCurrentIndex(hljeb);
            emit sifra->activated(hljeb);
        };
        pickHljeb();
        enter(sifra);
        enter(naziv);
        QTest::keyClicks(kol, "1234");
        enter(kol);
        QCOMPARE(iznos->text(), QString("1.357,40"));
        enter(iznos);
        page->Cancel();  // the next line is not wanted: the panel shows the saved one
        QCOMPARE(kol->text(), QString("1.234"));  // a thousand and more, in groups

        auto stored = [&] {
            const auto header = ctx->db()->Ulazi(QDate::currentDate().year()).at(0);
            return ctx->db()->StavkeUlaz(static_cast<int>(*header.integer("Godina")), kv::reg::kUlaz,
                                         *header.integer("Broj"));
        };
        auto saveThroughThePanel = [&] {
            for (QWidget* w : std::initializer_list<QWidget*>{broj, sifra, naziv, kol}) {
                w->setFocus();
                enter(w);
            }
            QVERIFY(iznos->hasFocus());
            enter(iznos);
            page->Cancel();
        };
        // The article picked again on the saved line.
        pickHljeb();
        QCOMPARE(iznos->text(), QString("1.357,40"));
        saveThroughThePanel();
        // Its number typed again.
        broj->setFocus();
        broj->selectAll();
        QTest::keyClicks(broj, "1");
        QCOMPARE(iznos->text(), QString("1.357,40"));
        saveThroughThePanel();

        const auto lines = stored();
        QCOMPARE(lines.size(), std::size_t{1});
        QCOMPARE(lines[0].decimal("KolUlaz"), std::optional(kv::Currency(1234)));
        QCOMPARE(lines[0].decimal("Iznos"), std::optional(kv::Currency::fromRaw(13'574'000)));
        QCOMPARE(ctx->db()->Zalihe(QDate::currentDate().year(), "1004"), std::optional(kv::Currency(1234)));
    }

    void receiptsPageHiddenWithTheServerLink() {
        start("Server=1");
        auto* kasa = child<QTabWidget>("PgCtrKasa");
        QVERIFY(!kasa->isTabVisible(kasa->indexOf(child("TabUlazi"))));
        QVERIFY(kasa->isTabVisible(kasa->indexOf(child("KasaPregled"))));
    }

    void overviewsRunOnlyTheVisibleSubPage() {
        start("");
        const QString d = Today(), y = QString::number(QDate::currentDate().year());
        Raw("INSERT INTO Doku (Godina, UI, Broj, Storno, Status, Datum, Cashier, NacinPL, PargBroj) VALUES "
            "(" + y + ", 1, 1, 0, 1, '" + d + "', 'ana', '0', NULL), (" + y + ", 1, 2, 1, 1, '" + d +
            "', 'ana', '0', NULL), (" + y + ", 1, 3, 0, 0, '" + d + "', 'marko', '1', 9001)");
        Raw("INSERT INTO Prom (DokuGodina, DokuUI, DokuBroj, Stavka, Artikl, Opis, KolIzlaz, Cijena, Iznos) VALUES "
            "(" + y + ", 1, 1, 1, '1006', 'Deterdžent 3 kg', 10, 10, 100), (" + y +
            ", 1, 2, 1, '1006', 'Deterdžent 3 kg', 3, 10, 30), (" + y + ", 1, 3, 1, '1001', 'Voda', 5, 1.2, 6)");
        showKasaPage("KasaPregled");
        auto* tabs = child<QTabWidget>("PgCtrPregledi");
        auto* obradi = child<QPushButton>("BtObradi");
        QCOMPARE(child<QDateEdit>("OdDatuma")->date(), QDate::currentDate());

        tabs->setCurrentWidget(child("TabNacinPlacanja"));
        QTest::mouseClick(obradi, Qt::LeftButton);
        auto* np = child<QTableView>("DBGridRekNacPl")->model();
        QCOMPARE(np->rowCount(), 2);
        QCOMPARE(np->index(0, 2).data().toString(), QString("70,00"));
        QCOMPARE(child<QLabel>("LblDBGridRekNacPlUkupno")->text(), QString("76,00"));
        SaveShot(win.get(), "pregledi_nacin_placanja");

        // "Neprenesene" leaves out the uploaded invoice, but only when run again.
        child<QRadioButton>("RGPrikaziRacuneNeprenesene")->setChecked(true);
        tabs->setCurrentWidget(child("TabTK"));
        QTest::mouseClick(obradi, Qt::LeftButton);
        auto* tk = child<QTableView>("DBGridTK")->model();
        QCOMPARE(tk->rowCount(), 2);  // the day's sales, then "Ukupno"
        QCOMPARE(tk->index(1, 3).data().toString(), QString("Ukupno"));
        QCOMPARE(tk->index(1, 5).data().toString(), QString("76,00"));
        QCOMPARE(child<QLabel>("LblDBGridRekNacPlUkupno")->text(), QString("76,00"));
        SaveShot(win.get(), "pregledi_tk");
        tabs->setCurrentWidget(child("TabNacinPlacanja"));
        QTest::mouseClick(obradi, Qt::LeftButton);
        QCOMPARE(child<QLabel>("LblDBGridRekNacPlUkupno")->text(), QString("70,00"));

        tabs->setCurrentWidget(child("TabStanjeZaliha"));
        QTest::mouseClick(obradi, Qt::LeftButton);
        auto* zal = child<QTableView>("DBGridStanjeZaliha")->model();
        QCOMPARE(zal->rowCount(), 2);
        QCOMPARE(zal->index(1, 3).data().toString(), QString("7"));  // sale 10, refund 3
        QCOMPARE(child<QLabel>("LblDBGridStanjeZalihaUkupno")->text(), QString("-96,93"));
        SaveShot(win.get(), "pregledi_stanje_zaliha");

        tabs->setCurrentWidget(child("TabPrometDetaljni"));
        QTest::mouseClick(obradi, Qt::LeftButton);
        auto* det = child<QTableView>("DBGridPrometDetaljni");
        QCOMPARE(det->model()->rowCount(), 2);
        QCOMPARE(det->model()->index(1, 5).data().toString(), QString("-3"));
        QCOMPARE(det->model()->index(1, 7).data().toString(), QString("-30,00"));
        QCOMPARE(det->model()->headerData(8, Qt::Horizontal).toString(), QString("Server Rn"));
        QVERIFY(det->isColumnHidden(9));
        SaveShot(win.get(), "pregledi_promet_detaljni");
    }
};

QTEST_MAIN(GoodsWindowTest)
#include "test_goods_window.moc"
