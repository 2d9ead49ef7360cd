// The cash desk ("Blagajna"), the device report ("Izvještaj") and the device
// search on the settings tab, driven through the window against the
// simulated device on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <fstream>
#include <sstream>

#include "FiscalSimulator.h"
#include "gui/app/uScanIP.h"
#include "gui_support.h"
#include "core/platform/Platform.h"

using kv::test::SaveShot;

namespace {

// The sale: 2 × 29.25 = 58.5 under label Е and 3 × 1.2 = 3.6 under К, for a total of 62.10, paid
// with 100.
const char* const kSale = R"({"invoiceRequest":{
  "dateAndTimeOfIssue":"2024-03-12T06:47:30Z","cashier":"ana","invoiceType":"0","transactionType":"0",
  "invoiceNumber":"R-1","payment":[{"amount":"100","paymentType":"1"}],
  "items":[{"name":"Kafa","quantity":"2","labels":["Е"],"unitPrice":"29.25","totalAmount":"58.5"},
           {"name":"Hljeb","quantity":"3","labels":["К"],"unitPrice":"1.2","totalAmount":"3.6"}]}})";
// The refund has transactionType 1 and returns the bread: 3.6 under К.
const char* const kRefund = R"({"invoiceRequest":{
  "dateAndTimeOfIssue":"2024-03-12T07:00:00Z","cashier":"ana","invoiceType":"0","transactionType":"1",
  "invoiceNumber":"R-2","payment":[{"amount":"3.6","paymentType":"1"}],
  "items":[{"name":"Hljeb","quantity":"3","labels":["К"],"unitPrice":"1.2","totalAmount":"3.6"}]}})";

}  // namespace

// The slots run in declaration order against one window and one simulator, so each slot sees the
// device state the earlier ones left, such as the deposit and the zeroing.
class CashDeskWindowTest : public QObject, kv::test::DeviceWindowFixture {
    Q_OBJECT

    std::string lastMessage() const {
        // The window's dialogs go through the scripted prompter, so its last logged text is the
        // last message shown; it is empty when nothing was shown yet.
        const auto& log = w.prompter->log();
        return log.empty() ? std::string() : log.back().text;
    }
    // Reads the simulator's most recent request; at least one request must have been recorded.
    kv::sim::RecordedRequest lastRequest() const { return sim.requests().back(); }
    void click(const char* button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }
    // The port is changed in the settings through edit, setText and post.
    void setPort(int port) {
        auto& b = w.ctx->settings.Bafer;
        b.edit();
        b.setText("Port", std::to_string(port));
        b.post();
    }

private slots:
    void initTestCase() {
        kv::platform::SetDecimalSeparator(',');
        QVERIFY(startWithDevice(kv::test::QuietDevice(), "Token=tok\nPIN=1234\n"));
        // Two invoices of today on the device: a sale and a refund.
        auto& c = w.ctx->client1();
        QVERIFY(c.CmdInvoice("{11111111-1111-1111-1111-111111111111}", kSale));
        QVERIFY(c.CmdInvoice("{22222222-2222-2222-2222-222222222222}", kRefund));
        // Both invoices are signed before any slot runs, so today's reports have data in them.
        QCOMPARE(sim.signedInvoices().size(), std::size_t{2});
    }
    void cleanupTestCase() { stopAll(); }

    void depositAndWithdrawal() {
        QTest::mouseClick(child<QToolButton>("ToolButton6"), Qt::LeftButton);
        const std::int64_t before = sim.balance();
        auto* amount = child<QLineEdit>("DBDepozit");
        amount->setFocus();
        QTest::keyClicks(amount, "150");
        click("BtUlazDepozita");
        QCOMPARE(lastMessage(), std::string("Ok"));
        QCOMPARE(lastRequest().path, std::string("/api/financial/deposit"));
        QCOMPARE(lastRequest().body, std::string(R"({"amount":"150.00"})"));
        // The simulator keeps the balance in ten-thousandths, so a deposit of 150 adds 150'0000.
        QCOMPARE(sim.balance() - before, std::int64_t{150'0000});
        // The amount goes to the device as "150.00" but is shown back with the comma set in
        // initTestCase.
        QCOMPARE(amount->text(), QString("150,00"));  // shown in the shop's format

        // The field holds the amount typed, whatever text it shows.
        amount->setFocus();
        amount->selectAll();
        // 100000 is more than the 150 in the drawer.
        QTest::keyClicks(amount, "100000");
        click("BtIzlazDepozita");
        // The device's refusal text is shown below "Error" as the device sent it.
        QCOMPARE(lastMessage(), std::string("Error\nНема довољно готовине у благајни"));
        QCOMPARE(child<QLabel>("LblBlagajna")->text(), QString::fromUtf8("Error\nНема довољно готовине у благајни"));
        // The refused withdrawal leaves the balance where the deposit put it.
        QCOMPARE(sim.balance() - before, std::int64_t{150'0000});
        // The log box carries the device's words too.
        QVERIFY(child<QPlainTextEdit>("MemoStatus")->toPlainText().endsWith(QString::fromUtf8("у благајни")));
    }

    void cashStateFillsTheGridsAndShowsTheSecondSetsLog() {
        QTest::mouseClick(child<QToolButton>("ToolButton6"), Qt::LeftButton);
        click("BtStanjeBlagajne");
        QCOMPARE(lastMessage(), std::string("Ok"));
        const auto req = lastRequest();
        QCOMPARE(req.method, std::string("GET"));
        const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
        // The summary asks for today only, from today to today.
        QCOMPARE(req.target, "/api/financial/summary?fromDate=" + today + "&toDate=" + today);

        auto* summary = child<QTableView>("DBGridBlagajna");
        QCOMPARE(summary->model()->rowCount(), 1);
        QVERIFY(summary->model()->columnCount() >= 5);
        // One row for each tax label used by the two invoices.
        QCOMPARE(child<QTableView>("DBGridTax")->model()->rowCount(), 2);      // Е and К
        QCOMPARE(child<QTableView>("DBGridCashier")->model()->rowCount(), 1);  // ana
        // One row for each article, Kafa and Hljeb.
        QCOMPARE(child<QTableView>("DBGridArticle")->model()->rowCount(), 2);
        // The logs show this request of the second set, not the first set's last one.
        QVERIFY(child<QPlainTextEdit>("MemoText")->toPlainText().contains("totalByTax"));
        QVERIFY(child<QLineEdit>("EdComm")->text().contains("/api/financial/summary?fromDate="));
        // The request shown for the summary carries print false.
        QVERIFY(child<QPlainTextEdit>("MemoRequest")->toPlainText().contains("\"print\": \"false\""));
        child<QTabWidget>("PgPresjekDetalji")->setCurrentIndex(0);
        SaveShot(w.win.get(), "cashdesk_TabBlagajna");
    }

    void printsByTabAndSinceTheLastCut() {
        auto* tabs = child<QTabWidget>("PgPresjekDetalji");
        // Tab 4 is the advance receipt report.
        QCOMPARE(tabs->tabText(4), QString("Advance"));
        tabs->setCurrentIndex(4);
        child<QCheckBox>("CBOdZadnjegPresjeka")->setChecked(true);
        click("BtPrintDetalja");
        QCOMPARE(lastMessage(), std::string("Ok"));
        QCOMPARE(lastRequest().path, std::string("/api/financial/report/advance-receipts"));
        // The request prints on the device, and its body also carries status Open.
        QCOMPARE(lastRequest().body, std::string(R"({"print":"true","status":"Open"})"));

        click("BtPrintPresjeka");
        QCOMPARE(lastRequest().path, std::string("/api/financial/report/summary"));
        // The summary print sends only print true.
        QCOMPARE(lastRequest().body, std::string(R"({"print":"true"})"));
        child<QCheckBox>("CBOdZadnjegPresjeka")->setChecked(false);

        // A device that fails the print says "Error".
        sim.injectFault("POST", "/api/financial/report/summaryByTax", kv::sim::Fault::httpStatus(500));
        tabs->setCurrentIndex(0);
        click("BtPrintDetalja");
        // The message is "Error" followed by the device's words.
        QCOMPARE(lastMessage(), std::string("Error\nГрешка уређаја"));
    }

    void zeroingAsksFirst() {
        const auto sent = sim.requests().size();
        // The confirmation is declined, so nothing is sent and the request count stays the same.
        w.prompter->answerConfirm(false);
        click("BtNuliranje");
        QCOMPARE(lastMessage(), std::string("Nulirati promet?"));
        QCOMPARE(sim.requests().size(), sent);

        w.prompter->answerConfirm(true);
        click("BtNuliranje");
        QCOMPARE(lastMessage(), std::string("Ok"));
        // A confirmed zeroing goes out as a DELETE, and afterwards the tax grid of the cash state
        // is empty.
        QCOMPARE(lastRequest().method, std::string("DELETE"));
        click("BtStanjeBlagajne");
        QCOMPARE(child<QTableView>("DBGridTax")->model()->rowCount(), 0);
    }

    void invoiceListAndRecapitulation() {
        QTest::mouseClick(child<QToolButton>("ToolButton4"), Qt::LeftButton);
        // The dates of both tabs are one record.
        const QDate today = QDate::currentDate();
        child<QDateEdit>("DBOdDatuma")->setDate(today.addDays(-1));
        // Setting the start date on one tab changes it on the other, since both edit one record.
        QCOMPARE(child<QDateEdit>("DBOdDatumaIzvjestaj")->date(), today.addDays(-1));
        // The search runs twice, once with the simulator's plain list and once with type words
        // inside a JSON string, and the grids must read the same both times.
        for (bool wordsInJson : {false, true}) {
            auto cfg = sim.config();
            cfg.listTypeWords = wordsInJson;
            cfg.listAsJsonString = wordsInJson;
            sim.setConfig(cfg);
            click("BtObradiIzvjestaj");
            QCOMPARE(lastRequest().path, std::string("/api/invoices/search"));
            auto text = [](QTableView* g, int row, int column) { return g->model()->index(row, column).data().toString(); };
            auto* podaci = child<QTableView>("DBGPodaci");
            QCOMPARE(podaci->model()->rowCount(), 2);
            // Column 2 of row 1 holds the refund's transaction type, 1.
            QCOMPARE(text(podaci, 1, 2), QString("1"));  // the refund
            QCOMPARE(text(podaci, 0, 4), today.toString("dd.MM.yyyy"));
            auto* recap = child<QTableView>("DBGRekapitulacija");
            QCOMPARE(recap->model()->rowCount(), 2);  // the day, then the total
            QCOMPARE(text(recap, 0, 1), QString("Promet"));
            // 62.10 sold minus 3.60 refunded gives 58.50, shown with the comma.
            QCOMPARE(text(recap, 0, 2), QString("58,50"));  // 62.10 sold, 3.60 refunded
            QCOMPARE(text(recap, 1, 0), QString("Ukupno"));
        }
        QVERIFY(child<QLabel>("LblObradi")->text().startsWith("Ok"));
        SaveShot(w.win.get(), "cashdesk_TabReport");
    }

    void deviceSearchFindsTheDeviceAndCancelStops() {
        QTest::mouseClick(child<QToolButton>("TbSetup"), Qt::LeftButton);
        child<QTabWidget>("PgCtrSetup")->setCurrentWidget(child<QWidget>("TabSheet6"));
        auto* scan = w.win->findChild<kv::gui::TScanIP*>("ScanIP");
        QVERIFY(scan);
        // The search is limited to addresses 127.0.0.x.
        scan->setNetworks({"127.0.0."});
        kv::sim::FiscalSimulator other(sim.config());
        const int port = other.start(0, "127.0.0.37");
        const int oldPort = std::stoi(w.ctx->settings.Bafer.text("Port"));
        setPort(port);

        // A host at .5 holds the connection: the search waits there until cancelled.
        const int hang = kv::test::SilentListener(5, port);
        QVERIFY(hang >= 0);
        const auto before = w.prompter->log().size();
        // A 30-second timeout keeps the search waiting at .5 until it is cancelled.
        scan->setRequestTimeout(std::chrono::seconds(30));
        click("BtScanIP");
        auto* cancel = child<QPushButton>("BtCancelScan");
        QVERIFY(cancel->isVisible() && cancel->isEnabled());
        QVERIFY(child<QProgressBar>("ProgressBar1")->isVisible());
        // LbAdresa shows the address being probed.
        QTRY_COMPARE(child<QLabel>("LbAdresa")->text(), QString("127.0.0.5"));
        SaveShot(w.win.get(), "cashdesk_scan_running");
        click("BtCancelScan");
        QTRY_VERIFY_WITH_TIMEOUT(!scan->scanning(), 1000);
        QTRY_VERIFY(!cancel->isVisible());
        QVERIFY(!child<QProgressBar>("ProgressBar1")->isVisible());
        // A cancelled search shows no message and leaves BaseURL as it was.
        QCOMPARE(w.prompter->log().size(), before);  // no message
        QCOMPARE(w.ctx->settings.Bafer.text("BaseURL"), std::string("http://127.0.0.1"));
        ::close(hang);

        // A 1.5-second timeout lets the search pass silent addresses quickly.
        scan->setRequestTimeout(std::chrono::milliseconds(1500));
        click("BtScanIP");
        QTRY_VERIFY_WITH_TIMEOUT(!scan->scanning() && !cancel->isVisible(), 5000);
        // The device is found, BaseURL points at it, the port stays, and the settings file on disk
        // holds the new BaseURL.
        QCOMPARE(lastMessage(), std::string("Adresa uredjaja je:127.0.0.37"));
        QCOMPARE(w.ctx->settings.Bafer.text("BaseURL"), std::string("http://127.0.0.37"));
        QCOMPARE(w.ctx->settings.Bafer.text("Port"), std::to_string(port));  // left as it was
        std::ifstream in(dir.filePath("kovira.ini").toStdString());
        std::stringstream file;
        file << in.rdbuf();
        QVERIFY(file.str().find("BaseURL=http://127.0.0.37") != std::string::npos);

        // With the second simulator stopped nothing answers, and the message says the address is
        // unknown.
        other.stop();
        click("BtScanIP");
        QTRY_VERIFY_WITH_TIMEOUT(!scan->scanning() && !cancel->isVisible(), 5000);
        QCOMPARE(lastMessage(),
                 std::string("Adresa uredjaja nepoznata!\rProvjerite da li je uredjaj uključen i da li je broj porta "
                             "ispravan!"));

        // Puts BaseURL and the port back to the values the slot started with.
        auto& b = w.ctx->settings.Bafer;
        b.edit();
        b.setText("BaseURL", "http://127.0.0.1");
        b.post();
        setPort(oldPort);
    }
};

QTEST_MAIN(CashDeskWindowTest)
#include "test_cashdesk_window.moc"
