// The work date on "Računi" by keyboard: a date of another year shows that
// year's invoices; Esc takes the date back and the page follows it, so F4
// never reaches an invoice of another year that shares the shown number.
#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QtTest>

#include "core/platform/Platform.h"
#include "core/register/DemoData.h"
#include "core/register/InvoiceEntry.h"
#include "core/register/uDMGlavni.h"
#include "gui/register/uRacuni.h"
#include "gui_support.h"

using namespace kv::test;

class RegisterWorkYearTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    Window w;
    const int thisYear = QDate::currentDate().year();
    const int lastYear = thisYear - 1;

    void start() {
        kv::platform::SetDecimalSeparator(',');
        dir = std::make_unique<QTemporaryDir>();
        {
            kv::reg::TDMGlavni db(dir->filePath("Kovira.sdb").toStdString());
            QVERIFY(kv::reg::LoadDemoData(db));
            // Invoice 1 of this year is confirmed and signed; invoice 1 of last
            // year is still open.
            const std::string y = std::to_string(thisYear), l = std::to_string(lastYear);
            db.Baza().db().exec(
                "INSERT INTO Doku (Godina, UI, Broj, Storno, Status, Datum, Cashier, NacinPL, PFRBROJ, PFRTIME, ID) "
                "VALUES (" + y + ", 1, 1, 0, 1, '" + y + "-01-02', 'ana', '0', 'AB12-CD34-1', '" + y +
                "-01-02T09:00:00', '{A}'), (" + l + ", 1, 1, 0, 0, '" + l + "-12-30', 'ana', '0', NULL, NULL, '{B}')");
            db.Baza().db().exec(
                "INSERT INTO Prom (DokuGodina, DokuUI, DokuBroj, Stavka, Artikl, Opis, KolUlaz, KolIzlaz, Cijena, Iznos) "
                "VALUES (" + y + ", 1, 1, 1, '1001', 'Voda', 0, 1, 1.2, 1.2), (" + l +
                ", 1, 1, 1, '1003', 'Kafa', 0, 2, 4.9, 9.8)");
        }
        QVERIFY(w.start(*dir, "[Kasa]\nAutoStart=1\nBarkod=1\nZalihe=0\nNacPl=0\n"));
        w.win->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.win.get()));
    }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, m);
        QCoreApplication::processEvents();
    }
    // 30 December of last year in the work date field: day and month typed,
    // then the year one down with the arrow key.
    void typeLastYearsDate() {
        auto* d = w.child<QDateEdit>("DatumRada");
        d->setFocus();
        QCoreApplication::processEvents();
        d->setSelectedSection(QDateTimeEdit::DaySection);
        QTest::keyClicks(d, "30.12.");
        QTest::keyClick(d, Qt::Key_Down);
        QCoreApplication::processEvents();
        QCOMPARE(d->date(), QDate(lastYear, 12, 30));
    }
    kv::reg::InvoiceEntry& entry() { return *w.win->findChild<kv::gui::TRacuni*>()->entry(); }
    QString text(const char* name) { return w.child<QLineEdit>(name)->text(); }
    kv::reg::TDMGlavni& db() { return *w.ctx->db(); }

private slots:
    void cleanup() {
        w.stop();
        dir.reset();
    }

    void escTakesTheYearBackAndF4StaysOnTheShownYear() {
        start();
        QCOMPARE(entry().header()->integer("Godina"), std::optional<std::int64_t>(thisYear));

        typeLastYearsDate();
        QCOMPARE(w.ctx->settings.KasaBaf.integer("Godina"), lastYear);
        QCOMPARE(entry().header()->integer("Godina"), std::optional<std::int64_t>(lastYear));
        QCOMPARE(text("RacunStatus"), QString::fromUtf8("Otvoren"));
        SaveShot(w.win.get(), "kasa_radni_datum_prosla_godina");

        // Esc in the date field: the old date and year, and their invoices.
        key(Qt::Key_Escape);
        QCOMPARE(w.ctx->settings.KasaBaf.integer("Godina"), thisYear);
        QCOMPARE(entry().header()->integer("Godina"), std::optional<std::int64_t>(thisYear));
        QCOMPARE(text("RacunStatus"), QString::fromUtf8("Potvrđen"));
        w.prompter->clearLog();
        w.prompter->answerConfirm(true);
        key(Qt::Key_F4);
        QCOMPARE(QString::fromStdString(w.prompter->texts().back()),
                 QString::fromUtf8("Račun je potvrđen, brisanje nije dozvoljeno!"));
        QVERIFY(db().Dokument(thisYear, kv::reg::kRacun, 1));
        QVERIFY(db().Dokument(lastYear, kv::reg::kRacun, 1));
        SaveShot(w.win.get(), "kasa_radni_datum_vracen");
    }

    void aDateLeftWithTabIsKeptAndF4DeletesTheShownInvoice() {
        start();
        typeLastYearsDate();
        key(Qt::Key_Tab);  // leaving the field saves the work date
        QVERIFY(!w.ctx->settings.KasaBaf.isEditing());
        key(Qt::Key_Escape);  // nothing left to take back
        QCOMPARE(w.ctx->settings.KasaBaf.integer("Godina"), lastYear);
        QCOMPARE(entry().header()->integer("Godina"), std::optional<std::int64_t>(lastYear));
        QCOMPARE(entry().total(), std::optional(kv::Currency::fromRaw(98000)));
        w.prompter->answerConfirm(true);  // "Briši račun?"
        key(Qt::Key_F4);
        QVERIFY(!db().Dokument(lastYear, kv::reg::kRacun, 1));
        QVERIFY(db().StavkeRac(lastYear, kv::reg::kRacun, 1).empty());
        auto signedOne = db().Dokument(thisYear, kv::reg::kRacun, 1);
        QVERIFY(signedOne);
        QCOMPARE(QString::fromStdString(signedOne->text("PFRBROJ")), QString("AB12-CD34-1"));
        QCOMPARE(db().StavkeRac(thisYear, kv::reg::kRacun, 1).size(), size_t(1));
        SaveShot(w.win.get(), "kasa_radni_datum_brisanje");
    }
};

QTEST_MAIN(RegisterWorkYearTest)
#include "test_register_workyear.moc"
