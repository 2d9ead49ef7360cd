// The register as a cashier meets it, by keyboard: nothing scanned is
// dropped, what "Šifarnici" saves sells at once, the discount window, the
// characters "+" and "-", the page's captions and size, the scanner mode.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "core/platform/Platform.h"
#include "core/register/CodeLists.h"
#include "core/register/DemoData.h"
#include "core/register/InvoiceEntry.h"
#include "core/register/RegisterTexts.h"
#include "core/register/uDMGlavni.h"
#include "gui/register/uPregledi.h"
#include "gui/register/uRacuni.h"
#include "gui/register/uSifarnici.h"
#include "gui/util/QtPrompter.h"
#include "gui_support.h"

using namespace kv::test;
namespace tx = kv::reg::texts;

class RegisterCashierTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    Window w;

    void start(const std::string& kasa = "") {
        kv::platform::SetDecimalSeparator(',');
        dir = std::make_unique<QTemporaryDir>();
        {
            kv::reg::TDMGlavni db(dir->filePath("Kovira.sdb").toStdString());
            QVERIFY(kv::reg::LoadDemoData(db));
        }
        QVERIFY(w.start(*dir, "[Global]\nPrintUredjaj=0\nToken=tok-secret\nPIN=1234\n[Kasa]\nAutoStart=1\nBarkod=1\nSifra=1\nNaziv=1\n"
                              "FilterNaziv=1\nZalihe=0\nNacPl=0\n" + kasa));
        activate(w.win.get());
    }
    // The window manager's part: the window just shown is the active one.
    void activate(QWidget* window) {
        if (QApplication::activeWindow() != window) window->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), window);
    }
    // Keys to whatever has the focus, as the keyboard sends them.
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QWidget* to = QApplication::focusWidget();
        QTest::keyClick(to ? to : QApplication::activeWindow(), k, m);
    }
    void type(const QString& text) {
        for (QChar c : text) QTest::keyClicks(QApplication::focusWidget(), QString(c));
    }
    void scan(const char* barcode) {
        type(barcode);
        key(Qt::Key_Return);
    }
    QString focused() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }
    kv::gui::TRacuni* racuni() { return w.win->findChild<kv::gui::TRacuni*>(); }
    kv::reg::InvoiceEntry& entry() { return *racuni()->entry(); }
    QString text(const char* name) { return w.child<QLineEdit>(name)->text(); }
    QString total() { return w.child<QLabel>("DBUkupnoRac")->text(); }
    std::vector<kv::reg::Record> stored(std::int64_t broj = 1) {
        return w.ctx->db()->StavkeRac(entry().year(), kv::reg::kRacun, broj);
    }
    void showKasaPage(const char* name) { w.child<QTabWidget>("PgCtrKasa")->setCurrentWidget(w.child<QWidget>(name)); }

private slots:
    void cleanup() {
        w.stop();
        dir.reset();
    }

    // F2, Shift+F2 and the discount window's F3 keep a line scanned but not saved.
    void scannedLineIsKeptByDiscountAndByTheNextInvoice() {
        start();
        key(Qt::Key_F2);
        scan("3870000000011");
        for (int i = 0; i < 3; ++i) key(Qt::Key_Return);  // quantity, price, amount: saved
        scan("3870000000042");  // coffee: scanned, the cursor waits in the quantity
        QCOMPARE(focused(), QString("DBKol"));
        QCOMPARE(stored().size(), size_t(1));

        key(Qt::Key_F10);
        auto* popust = w.win->findChild<QWidget*>("Popust");
        QVERIFY(popust && popust->isVisible());
        activate(popust);
        w.prompter->answerConfirm(true);  // "Obračunati popust?"
        key(Qt::Key_F3);                  // K001, the first card: coffee 10 %, group 01 5 %
        auto lines = stored();
        QCOMPARE(lines.size(), size_t(2));
        QCOMPARE(QString::fromStdString(lines[1].text("Artikl")), QString("1003"));
        QCOMPARE(lines[1].decimal("Cijena"), kv::Currency::fromRaw(44100));
        QCOMPARE(total(), QString("5,55"));
        SaveShot(popust, "kasa_popust_applied");
        key(Qt::Key_F11);
        QVERIFY(!popust->isVisible());

        // A line scanned and Shift+F2 at once: saved (invoice 1 is still
        // open, so it stays the current one).
        activate(w.win.get());
        key(Qt::Key_Plus, Qt::KeypadModifier);  // "+ Dodaj": a new line, the cursor in the barcode field
        QCOMPARE(focused(), QString("LEBarkod"));
        scan("3870000000059");
        QCOMPARE(focused(), QString("DBKol"));
        key(Qt::Key_F2, Qt::ShiftModifier);
        QCOMPARE(QString::fromStdString(w.prompter->texts().back()),
                 QString::fromUtf8(tx::kOpenInvoiceExists) + "1");
        QCOMPARE(stored().size(), size_t(3));

        // A buyer typed and F2 before the field is left: saved too.
        w.child<QLineEdit>("RacunKupac")->setFocus();
        type("4400000000001");
        key(Qt::Key_F2);
        QCOMPARE(focused(), QString("LEBarkod"));
        QCOMPARE(QString::fromStdString(w.ctx->db()->Racuni(entry().year())[0].text("Kupac")),
                 QString("4400000000001"));
    }

    // A new article with its barcode, saved on "Šifarnici", sells at once.
    void articleSavedOnCodeListsSellsAtOnce() {
        start();
        showKasaPage("TabSifarnici");
        auto* sif = w.win->findChild<kv::gui::TSifarnici*>();
        QTableView* artikli = sif->grid("GridArtikli");
        artikli->setFocus();
        sif->Command("Insert");
        const int row = sif->list("GridArtikli")->current();
        // Cell by cell, typed: code, name, group, tariff, price.
        for (auto [col, value] : {std::pair{0, "3000"}, std::pair{1, "Sok od jabuke 1 l"}, std::pair{2, "01"},
                                  std::pair{4, "E"}, std::pair{7, "3,15"}}) {
            artikli->setCurrentIndex(artikli->model()->index(row, col));
            type(QString::fromUtf8(value));
            key(Qt::Key_Return);
            artikli->setFocus();
        }
        sif->Command("Post");
        QCOMPARE(int(sif->list("GridArtikli")->state()), int(kv::reg::CodeList::State::Browse));
        QTableView* barkod = sif->grid("GridBarKod");
        barkod->setFocus();
        sif->Command("Insert");
        barkod->setCurrentIndex(barkod->model()->index(sif->list("GridBarKod")->current(), 0));
        type("3870000007777");
        key(Qt::Key_Return);
        barkod->setFocus();
        sif->Command("Post");
        QCOMPARE(int(sif->list("GridBarKod")->state()), int(kv::reg::CodeList::State::Browse));
        // And a payment type, for the invoice's box.
        auto* nacPl = sif->list("GridNacPL");
        QVERIFY(nacPl->Insert());
        for (auto [f, v] : {std::pair{"Sifra", "9"}, std::pair{"Opis", "Vaučer"}, std::pair{"FiskPayType", "0"}})
            QVERIFY(nacPl->SetField(f, v));
        QVERIFY(nacPl->Post());

        showKasaPage("TabRacuni");
        key(Qt::Key_F2);
        QCOMPARE(focused(), QString("LEBarkod"));
        w.prompter->clearLog();
        scan("3870000007777");
        QVERIFY2(w.prompter->texts().empty(), w.prompter->texts().empty() ? "" : w.prompter->texts().back().c_str());
        QCOMPARE(focused(), QString("DBKol"));
        QCOMPARE(text("DBOpis"), QString("Sok od jabuke 1 l"));
        QCOMPARE(text("DBCijena"), QString("3,15"));
        // The article list on the page shows it too.
        auto* list = w.child<QTableView>("DBGridArtikli");
        bool shown = false;
        for (int r = 0; r < list->model()->rowCount(); ++r)
            shown |= list->model()->index(r, 1).data().toString() == "3870000007777";
        QVERIFY(shown);
        QVERIFY(w.child<QComboBox>("RacunNcPLopis")->findData("9") >= 0);
        SaveShot(w.win.get(), "kasa_TabRacuni_new_article");
    }

    // The discount window: editable in place, F3 and F11, the chosen card kept.
    void discountWindowByKeyboard() {
        start();
        key(Qt::Key_F2);
        scan("3870000000028");  // juice, group 01
        for (int i = 0; i < 3; ++i) key(Qt::Key_Return);
        key(Qt::Key_F10);
        auto* popust = w.win->findChild<QWidget*>("Popust");
        activate(popust);
        auto* cards = w.child<QTableView>("DBGridKart");
        QCOMPARE(focused(), QString("DBGridKart"));
        key(Qt::Key_Down);  // K002
        QCOMPARE(cards->currentIndex().row(), 1);
        key(Qt::Key_F11);
        QVERIFY(!popust->isVisible());
        activate(w.win.get());
        key(Qt::Key_F10);
        activate(popust);
        QCOMPARE(cards->currentIndex().row(), 1);  // still K002
        key(Qt::Key_Up);
        QCOMPARE(cards->currentIndex().row(), 0);  // K001

        // K001's group discount of 5 % typed over with 20, in place.
        auto* discounts = w.child<QTableView>("DBGridRabat");
        discounts->setFocus();
        int groupRow = -1;
        for (int r = 0; r < discounts->model()->rowCount(); ++r)
            if (discounts->model()->index(r, 0).data().toString() == "G") groupRow = r;
        QVERIFY(groupRow >= 0);
        discounts->setCurrentIndex(discounts->model()->index(groupRow, 2));
        type("20");
        key(Qt::Key_Return);  // the grid saves the cell once the editor has closed
        auto saved = [&] {
            for (const auto& r : w.ctx->db()->Rabat("K001"))
                if (r.text("RABATTIP") == "G" && r.decimal("RABATPROC") == kv::Currency(20)) return true;
            return false;
        };
        QTRY_VERIFY(saved());
        SaveShot(popust, "kasa_popust_edited");

        w.prompter->answerConfirm(true);
        key(Qt::Key_F3);
        QCOMPARE(stored()[0].decimal("Cijena"), kv::Currency::fromRaw(19600));  // 2.45 - 20 %
        QCOMPARE(QString::fromStdString(w.ctx->db()->Racuni(entry().year())[0].text("KarticaKupca")), QString("K001"));
    }

    // "+" and "-" go into text; the search, quantity and price fields and the
    // work date keep them out (the numeric pad's keys are commands there).
    void plusAndMinusWhereTheyAreText_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("description") << "DBOpis" << "Coca-Cola+" << "Coca-Cola+";
        QTest::newRow("paid amount") << "DBPlaceno" << "-5" << "-5";
        QTest::newRow("barcode") << "LEBarkod" << "38+7-0*0/1" << "387001";
        QTest::newRow("code") << "LESifra" << "10+0-1" << "1001";
        QTest::newRow("name") << "LENaziv" << "Mli-j+" << "Mlij";
        QTest::newRow("quantity") << "DBKol" << "-2+" << "2";
        QTest::newRow("price") << "DBCijena" << "+1-5" << "15";
    }
    void plusAndMinusWhereTheyAreText() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        start();
        key(Qt::Key_F2);
        auto* edit = w.child<QLineEdit>(field.toUtf8().constData());
        edit->setFocus();
        edit->clear();
        type(typed);
        QCOMPARE(edit->text(), shown);
        if (field == "DBOpis") {
            QCOMPARE(QString::fromStdString(entry().line()->text("Opis")), shown);
        }
    }

    // The page as a 1366 x 768 screen shows it: every field, captions above
    // the search fields, the cashiers by name.
    void defaultWindowShowsEveryFieldOfTheInvoicePage() {
        start();
        key(Qt::Key_F2);
        type("3870000000011");
        // A task bar and the window's title take about 70 pixels of the screen's height.
        QVERIFY2(w.win->width() <= 1366 && w.win->height() + 70 <= 768,
                 qPrintable(QString("%1 x %2").arg(w.win->width()).arg(w.win->height())));
        auto* scroll = w.child<QScrollArea>("ScrollRacuni");
        QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
        const QRect view = scroll->viewport()->rect();
        for (QWidget* c : racuni()->findChildren<QWidget*>()) {
            if (!c->isVisible() || !(qobject_cast<QLineEdit*>(c) || qobject_cast<QComboBox*>(c) ||
                                     qobject_cast<QAbstractButton*>(c) || qobject_cast<QLabel*>(c)))
                continue;
            const QRect r(c->mapTo(scroll->viewport(), QPoint(0, 0)), c->size());
            QVERIFY2(view.contains(r), qPrintable(c->objectName() + " " + c->metaObject()->className()));
        }
        // Captions stay while the fields hold text.
        for (auto [label, edit, caption] : {std::tuple{"LblBarkod", "LEBarkod", "Barkod"},
                                             std::tuple{"LblSifra", "LESifra", "Šifra"},
                                             std::tuple{"LblNaziv", "LENaziv", "Naziv"},
                                             std::tuple{"LblFilter", "LEOpis", "Filter šifra + naziv"}}) {
            auto* l = w.child<QLabel>(label);
            auto* e = w.child<QLineEdit>(edit);
            QVERIFY(l->isVisible());
            QCOMPARE(l->text(), QString::fromUtf8(caption));
            QCOMPARE(l->x(), e->x());
            QVERIFY(l->geometry().bottom() < e->y());
        }
        QCOMPARE(text("LEBarkod"), QString("3870000000011"));
        // The cashier box lists full names and keeps the user name.
        auto* kasir = w.child<QComboBox>("DBKasir");
        const auto cashiers = w.ctx->db()->Radnik();
        QCOMPARE(kasir->count(), int(cashiers.size()));
        for (int i = 0; i < kasir->count(); ++i) {
            QCOMPARE(kasir->itemText(i), QString::fromStdString(cashiers[i].text("PrezimeIme")));
            QCOMPARE(kasir->itemData(i).toString(), QString::fromStdString(cashiers[i].text("Username")));
        }
        kasir->setCurrentIndex(1);
        QCOMPARE(QString::fromStdString(w.ctx->settings.KasaBaf.text("Cashier")),
                 QString::fromStdString(cashiers[1].text("Username")));
        SaveShot(w.win.get(), "kasa_TabRacuni_1366x768");
    }

    // The token and the PIN show as dots until "Prikaži" is down.
    void tokenAndPinMaskedUntilShown() {
        start();
        w.child<QToolButton>("TbSetup")->click();
        for (const char* name : {"Token", "PIN"}) {
            auto* edit = w.child<QLineEdit>((std::string("DB") + name).c_str());
            auto* show = w.child<QToolButton>((std::string("BtPrikazi") + name).c_str());
            QCOMPARE(edit->echoMode(), QLineEdit::Password);
            QVERIFY(!edit->text().isEmpty());
            QVERIFY(!edit->displayText().contains(edit->text()));
            show->click();
            QCOMPARE(edit->displayText(), edit->text());
            show->click();
            QCOMPARE(edit->echoMode(), QLineEdit::Password);
        }
        SaveShot(w.win.get(), "setup_TabSheet6_masked");
    }

    // "Pregledi" and "Izvještaj" work over one period.
    void overviewsShareTheReportPeriod() {
        start();
        auto* pregledi = w.win->findChild<kv::gui::TPregledi*>();
        auto* izvjestajOd = w.child<QDateEdit>("DBOdDatumaIzvjestaj");
        izvjestajOd->setDate(QDate(2024, 3, 1));
        QCOMPARE(pregledi->odDatuma()->date(), QDate(2024, 3, 1));
        pregledi->doDatuma()->setDate(QDate(2024, 3, 31));
        QCOMPARE(w.child<QDateEdit>("DBDoDatumaIzvjestaj")->date(), QDate(2024, 3, 31));
        QCOMPARE(w.child<QDateEdit>("DBDoDatuma")->date(), QDate(2024, 3, 31));  // "Blagajna", the same record
        QCOMPARE(pregledi->range().OdDatuma, std::optional(kv::DateTime::fromParts(2024, 3, 1)));
    }

    // The scanner mode: each scan a saved line, the cursor stays for the next.
    void scannerModeSellsScanAfterScan() {
        start("Skener=1\n");
        key(Qt::Key_F2);
        QCOMPARE(focused(), QString("LEBarkod"));
        scan("3870000000011");
        QCOMPARE(focused(), QString("LEBarkod"));
        QCOMPARE(total(), QString("1,20"));
        scan("3870000000011");  // the same again: a line of its own
        scan("2100001012503");  // 1.25 kg of apples
        QCOMPARE(focused(), QString("LEBarkod"));
        QCOMPARE(total(), QString("5,28"));
        QCOMPARE(stored().size(), size_t(3));
        QCOMPARE(entry().lineState(), kv::reg::RowState::Browse);
        QCOMPARE(text("LEBarkod"), QString("2100001012503"));
        QVERIFY(w.child<QLineEdit>("LEBarkod")->hasSelectedText());  // the next scan types over it
        SaveShot(w.win.get(), "kasa_TabRacuni_scanner");
    }

    // The device search's texts break their second line where the carriage return stands.
    void messagesBreakTheirLinesAtACarriageReturn() {
        kv::gui::QtPrompter prompter(nullptr, "Kovira");
        QString shown;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            shown = box->text();
            box->accept();
        });
        prompter.message("Adresa uredjaja nepoznata!\rProvjerite da li je uredjaj uključen i da li je broj porta ispravan!",
                         kv::MsgKind::Warning);
        QCOMPARE(shown, QString::fromUtf8("Adresa uredjaja nepoznata!\nProvjerite da li je uredjaj uključen i da li je "
                                          "broj porta ispravan!"));
    }
};

QTEST_MAIN(RegisterCashierTest)
#include "test_register_cashier.moc"
