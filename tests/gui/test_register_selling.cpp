// Selling on the "Računi" page with the keyboard alone, signed by the
// simulated device on loopback.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "FiscalSimulator.h"
#include "core/device/DeviceClient.h"
#include "gui_support.h"
#include "core/platform/Platform.h"
#include "core/register/DemoData.h"
#include "core/register/InvoiceEntry.h"
#include "core/register/uDMGlavni.h"
#include "gui/register/uRacuni.h"
#include "gui/util/uProgress.h"

using namespace kv::test;

// Each test calls start itself, so every test gets its own simulator, database and window. cleanup
// tears them down in reverse order.
class RegisterSellingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<kv::sim::FiscalSimulator> sim;
    Window w;

    void start() {
        kv::platform::SetDecimalSeparator(',');
        dir = std::make_unique<QTemporaryDir>();
        // Port 0 lets the system choose a free loopback port. The port actually used is passed
        // into the device settings.
        sim = std::make_unique<kv::sim::FiscalSimulator>(QuietDevice());
        const int port = sim->start(0);
        {
            kv::reg::TDMGlavni db(dir->filePath("Kovira.sdb").toStdString());
            QVERIFY(kv::reg::LoadDemoData(db));
        }
        // The settings hold the device address, its token and PIN, printing turned off, and the
        // register switches, with stock keeping on (Zalihe=1).
        std::string ini = DeviceSettings(port) + "Token=tok\nPIN=1234\nPrintUredjaj=0\nRenderPrint=0\n"
                          "[Kasa]\nAutoStart=1\nBarkod=1\nSifra=1\nNaziv=1\nFilterNaziv=1\nZalihe=1\nNacPl=0\n";
        QVERIFY(w.start(*dir, ini));
        w.win->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.win.get()));
    }

    // A key to whatever has the focus, as the keyboard would send it.
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        // After a dialog the main window may not be active, and keys would then go to the wrong
        // window.
        if (QApplication::activeWindow() != w.win.get()) {  // back from a dialog
            w.win->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w.win.get()));
        }
        QWidget* to = QApplication::focusWidget();
        QTest::keyClick(to ? to : w.win.get(), k, m);
    }
    // Types UTF-8 text into whatever has the focus, so the caller must first place the focus where
    // the text belongs.
    void type(const char* text) { QTest::keyClicks(QApplication::focusWidget(), QString::fromUtf8(text)); }
    // Returns the object name of the focused widget, or an empty string when nothing has the
    // focus.
    QString focused() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }
    kv::reg::InvoiceEntry& entry() { return *w.win->findChild<kv::gui::TRacuni*>()->entry(); }
    QString text(const char* name) { return w.child<QLineEdit>(name)->text(); }
    // Searches from the newest request back and returns the body of the last POST to
    // /api/invoices, or an empty string if there was none.
    std::string lastBody() {
        auto reqs = sim->requests();
        for (auto r = reqs.rbegin(); r != reqs.rend(); ++r)
            if (r->method == "POST" && r->path == "/api/invoices") return r->body;
        return {};
    }

    // One sale typed from F2 to the fiscal number: water x 2 by barcode,
    // apples weighed by the scale's code, confirmed with F3 and signed.
    void sellByKeyboard() {
        key(Qt::Key_F2);
        QCOMPARE(focused(), QString("LEBarkod"));
        QCOMPARE(text("RacunStatus"), QString::fromUtf8("Otvoren"));
        type("3870000000011+");  // the "+" of a scanner suffix is not typed
        key(Qt::Key_Return);
        QCOMPARE(focused(), QString("DBKol"));
        type("2");
        key(Qt::Key_Return);
        QCOMPARE(focused(), QString("DBCijena"));
        key(Qt::Key_Return);
        QCOMPARE(focused(), QString("DBIznos"));
        // Two at 1,20 gives 2,40. The decimal comma comes from SetDecimalSeparator in start.
        QCOMPARE(text("DBIznos"), QString("2,40"));
        key(Qt::Key_Return);
        QCOMPARE(focused(), QString("LEBarkod"));
        // The scale's code carries its own weight: the quantity becomes 1,25 without being typed.
        type("2100001012503");
        key(Qt::Key_Return);
        QCOMPARE(text("DBKol"), QString("1,25"));
        // Three Returns walk the quantity, price and amount fields and save the weighed line.
        for (int i = 0; i < 3; ++i) key(Qt::Key_Return);
        // The apples line adds 2,88, so 2,40 + 2,88 = 5,28.
        QCOMPARE(w.child<QLabel>("DBUkupnoRac")->text(), QString("5,28"));
        QCOMPARE(entry().lines().size(), size_t(3));  // the third is the next line, being typed
        key(Qt::Key_F8);
        QCOMPARE(focused(), QString("DBPlaceno"));
        type("10");
        key(Qt::Key_Return);
        // The change is 10 − 5,28 = 4,72.
        QCOMPARE(text("EdKusur"), QString("4,72"));
        w.prompter->answerConfirm(true).answerConfirm(true);  // "Potvrdi račun?", "Štampati račun?"
        key(Qt::Key_F3);
        // Signing runs asynchronously, so QTRY polls until the fiscal number appears.
        QTRY_VERIFY(!text("DBPFRBROJ").isEmpty());
        QCOMPARE(text("RacunStatus"), QString::fromUtf8("Potvrđen"));
        // After confirmation the empty line that was being typed is gone, which leaves the two
        // sold lines.
        QCOMPARE(entry().lines().size(), size_t(2));
        // The simulator counts the signings by the request ID derived from the header's ID, which
        // proves there was exactly one.
        QCOMPARE(sim->timesSigned(kv::device::DeviceClient::ReqID(entry().header()->text("ID"))), 1);
    }

private slots:
    void cleanup() {
        // The window stops before the simulator it talks to, and the directory goes last because
        // the database lives in it.
        w.stop();
        sim.reset();
        dir.reset();
    }

    void wholeSaleWithTheKeyboardAlone() {
        start();
        sellByKeyboard();
        // The device body uses a decimal point, unlike the comma shown on screen.
        QVERIFY(lastBody().find("\"amount\":\"5.28\"") != std::string::npos);
        SaveShot(w.win.get(), "kasa_TabRacuni_sale");
        // Signed once: F9 again refuses.
        key(Qt::Key_F9);
        QCOMPARE(QString::fromStdString(w.prompter->texts().back()), QString::fromUtf8("Račun je već fiskalizovan!"));
    }

    void refundLinkedToItsInvoice() {
        start();
        sellByKeyboard();
        const QString number = text("DBPFRBROJ"), time = text("DBPFRTIME");
        // Shift+F2 starts a refund, shown as "Storno" in the header.
        key(Qt::Key_F2, Qt::ShiftModifier);
        QCOMPARE(text("RacunStorno"), QString("Storno"));
        type("3870000000011");
        key(Qt::Key_Return);
        for (int i = 0; i < 3; ++i) key(Qt::Key_Return);
        // The log is cleared so that back() is the refusal caused by F3.
        w.prompter->clearLog();
        key(Qt::Key_F3);
        // A refund without a referent number and time is refused before anything is sent.
        QCOMPARE(QString::fromStdString(w.prompter->texts().back()),
                 QString::fromUtf8("Storno račun mora imati referentni broj i vrijeme!"));
        // The referent of the sale, typed into the header.
        w.child<QLineEdit>("DBRefDN")->setFocus();
        type(number.toUtf8().constData());
        // Tab moves the focus out of the field after the text is typed.
        key(Qt::Key_Tab);
        w.child<QLineEdit>("DBRefDT")->setFocus();
        type(time.toUtf8().constData());
        key(Qt::Key_Tab);
        w.prompter->answerConfirm(true).answerConfirm(true);
        key(Qt::Key_F3);
        QTRY_VERIFY(!text("DBPFRBROJ").isEmpty());
        const std::string body = lastBody();
        // The signed refund carries transactionType 1 and the sale's fiscal number as its
        // referent.
        QVERIFY(body.find("\"transactionType\":\"1\"") != std::string::npos);
        QVERIFY(body.find("\"referentDocumentNumber\":\"" + number.toStdString() + "\"") != std::string::npos);
        SaveShot(w.win.get(), "kasa_TabRacuni_refund");
    }

    void failureShownInTheProgressDialog() {
        start();
        key(Qt::Key_F2);
        type("3870000000042");
        key(Qt::Key_Return);
        for (int i = 0; i < 3; ++i) key(Qt::Key_Return);
        // Only the next POST to /api/invoices fails, with HTTP 400.
        sim->injectFault("POST", "/api/invoices", kv::sim::Fault::httpStatus(400, "{}"), 1);
        w.prompter->answerConfirm(true).answerConfirm(true);
        key(Qt::Key_F3);
        // The progress dialog stays open and shows the error in one of its labels.
        QDialog* dlg = kv::gui::FindProgress(w.win.get());
        QVERIFY(dlg);
        bool shown = false;
        for (auto* l : dlg->findChildren<QLabel*>())
            shown = shown || l->text() == QString::fromUtf8("Desila se greška u fiskalizaciji!");
        QVERIFY(shown);
        SaveShot(dlg, "kasa_TabRacuni_failure");
        QVERIFY(text("DBPFRBROJ").isEmpty());
        // The progress dialog is closed here, since the failure left it open.
        kv::gui::EndProgress(w.win.get(), false);
    }

    // Unsigned sales stay in sight: the page counts them in red, F9's
    // waiting notice tells how long it has waited, and Shift+F9 signs the
    // unsigned ones oldest first, each once.
    void unsignedSalesStayInSightAndShiftF9SignsThem() {
        start();
        auto* count = w.child<QLabel>("LblNefiskalizovani");
        QCOMPARE(count->text(), QString::fromUtf8("Nefiskalizovani računi: 0"));
        // Each sale is one line that is saved, confirmed and sent. Any progress dialog is closed,
        // and the header ID is returned for counting signatures.
        auto sale = [&] {
            key(Qt::Key_F2);
            type("3870000000042");
            key(Qt::Key_Return);
            for (int i = 0; i < 3; ++i) key(Qt::Key_Return);
            w.prompter->answerConfirm(true).answerConfirm(true);
            key(Qt::Key_F3);
            kv::gui::EndProgress(w.win.get(), false);
            return entry().header()->text("ID");
        };
        // Refused by the device: confirmed, without a number, counted.
        sim->injectFault("POST", "/api/invoices", kv::sim::Fault::httpStatus(400, "{}"), 1);
        const std::string refused = sale();
        QCOMPARE(count->text(), QString::fromUtf8("Nefiskalizovani računi: 1"));
        // With at least one unsigned sale, the counter's background turns red.
        QCOMPARE(count->palette().color(QPalette::Window), QColor(Qt::red));
        SaveShot(w.win.get(), "kasa_TabRacuni_unsigned");

        // A slow device: the notice's second line counts the seconds.
        sim->injectFault("POST", "/api/invoices", kv::sim::Fault::delayed(std::chrono::milliseconds(2500)), 1);
        QString waited;
        // sale() blocks until the device answers, so a timer polling every 100 ms captures the
        // first non-empty text of Opis2 while the dialog is up.
        QTimer look;
        connect(&look, &QTimer::timeout, [&] {
            if (QDialog* d = kv::gui::FindProgress(w.win.get()))
                if (auto* line = d->findChild<QLabel*>("Opis2"); line && !line->text().isEmpty() && waited.isEmpty()) {
                    waited = line->text();
                    SaveShot(d, "kasa_waiting_for_the_device");
                }
        });
        look.start(100);
        const std::string slow = sale();
        look.stop();
        QVERIFY2(waited.startsWith(QString::fromUtf8("Čekam već ")) && waited.endsWith(" s"), qPrintable(waited));
        QVERIFY(!text("DBPFRBROJ").isEmpty());
        // The slow sale was signed in the end, so only the refused one is still counted.
        QCOMPARE(count->text(), QString::fromUtf8("Nefiskalizovani računi: 1"));

        // Shift+F9: asked once, then the refused sale is signed; none twice.
        w.prompter->clearLog();
        // A single yes is queued because Shift+F9 asks only once.
        w.prompter->answerConfirm(true);
        key(Qt::Key_F9, Qt::ShiftModifier);
        QCOMPARE(w.prompter->texts().size(), size_t(1));
        // The question names the number of unsigned sales, here (1).
        QVERIFY(w.prompter->texts()[0].find("(1)") != std::string::npos);
        QCOMPARE(count->text(), QString::fromUtf8("Nefiskalizovani računi: 0"));
        // Once nothing is unsigned, the counter takes the window's own background again.
        QCOMPARE(count->palette().color(QPalette::Window), w.win->palette().color(QPalette::Window));
        QCOMPARE(sim->timesSigned(kv::device::DeviceClient::ReqID(refused)), 1);
        // The slow sale was already signed, so Shift+F9 must not sign it a second time.
        QCOMPARE(sim->timesSigned(kv::device::DeviceClient::ReqID(slow)), 1);
        QVERIFY(!kv::gui::FindProgress(w.win.get()));
    }

    void filterAndKeysStayOnThePage() {
        start();
        key(Qt::Key_F2);
        auto* filter = w.child<QLineEdit>("LEOpis");
        filter->setFocus();
        type("MLIJ");
        auto* grid = w.child<QTableView>("DBGridArtikli");
        QCOMPARE(grid->model()->rowCount(), 3);  // milk has three barcodes
        // Down in the filter moves the grid's selection and leaves the filter text as it is.
        key(Qt::Key_Down);
        QCOMPARE(filter->text(), QString("MLIJ"));
        QCOMPARE(grid->model()->rowCount(), 3);
        // Return takes the selected article into the line and moves the focus to its description.
        key(Qt::Key_Return);
        QCOMPARE(focused(), QString("DBOpis"));
        QCOMPARE(text("DBOpis"), QString::fromUtf8("Mlijeko 2,8 % 1 l"));
        QVERIFY(filter->text().isEmpty());  // leaving the filter clears it
        QVERIFY(grid->model()->rowCount() > 3);
        QCOMPARE(text("EdStatus"), QString());

        // Enter walks the work date, the cashier box and the invoice header.
        w.child<QWidget>("DatumRada")->setFocus();
        key(Qt::Key_Return);
        QCOMPARE(focused(), QString("DBKasir"));
        key(Qt::Key_Return);
        QCOMPARE(focused(), QString("RacunBroj"));
    }
};

// QTEST_MAIN creates the QApplication and runs the private slots in order.
QTEST_MAIN(RegisterSellingTest)
#include "test_register_selling.moc"
