// The device road through the windows, against the simulated device on loopback.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QComboBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QElapsedTimer>
#include <QTimer>
#include <QDialog>
#include <QtTest>
#include <fstream>
#include <sstream>
#include <memory>

#include "FiscalSimulator.h"
#include "core/app/AppContext.h"
#include "gui/app/uGlavnaFisk.h"
#include "gui_support.h"
#include "core/util/ScriptedPrompter.h"
#include "gui/util/uProgress.h"

using kv::gui::TGlavnaFisk;

namespace {
using kv::test::SaveShot;
}  // namespace

// One object runs every slot in declaration order, so window, context, simulator and prompter
// (win, ctx, sim, prompter, reached here without declaration) carry over from one test to the
// next; init only resets the invoice and the prompter log.
class DeviceWindowTest : public QObject, kv::test::DeviceWindowFixture {
    Q_OBJECT


    void type(const char* edit, const QString& text) {
        auto* e = child<QLineEdit>(edit);
        // Focus first, so the keys land the way a user's typing would and the edit reacts to focus
        // as it does in use.
        e->setFocus();
        QTest::keyClicks(e, text);
    }

    // A sale of two coffees (E) and a juice (K) in the model, under a request
    // id of its own, as a test that needs one to send starts from.
    void saleInModel(const char* number) {
        // Cleared first, so rows left by an earlier test never add to this sale.
        auto& m = ctx->invoice;
        m.Clear();
        m.Invoice.append();
        m.Invoice.field("invoiceType").setValue(kv::Value(int64_t{0}));
        m.Invoice.field("transactionType").setValue(kv::Value(int64_t{0}));
        m.Invoice.field("invoiceNumber").setValue(number);
        // The id is made while the header row is still being edited, so the post below stores it
        // with the header.
        m.NewId();
        m.Invoice.post();
        auto item = [&m](const char* name, const char* quantity, const char* label, const char* price, const char* total) {
            m.Items.append();
            // Every field is set from text; the model does the conversion, as it would for typed
            // cells.
            for (auto [field, value] : {std::pair{"name", name}, std::pair{"quantity", quantity},
                                        std::pair{"labels", label}, std::pair{"unitPrice", price},
                                        std::pair{"totalAmount", total}})
                m.Items.field(field).setValue(value);
            m.Items.post();
        };
        // 2 x 2.50 = 5.00 and 1 x 3 = 3, so the sale totals 8.00.
        item("Kafa", "2", "E", "2.50", "5.00");
        item("Sok", "1", "K", "3", "3");
        // The payment of 8.00 matches the total exactly, so there is no change to give back.
        m.Payment.append();
        m.Payment.field("amount").setValue("8.00");
        m.Payment.field("paymentType").setValue(kv::Value(int64_t{1}));
        m.Payment.post();
    }

    // Fills one row of a grid the way the keyboard does: insert, then cells.
    void gridRow(const char* grid, const QStringList& cells) {
        auto* view = child<QTableView>(grid);
        view->setFocus();
        child<QAction>("AcInsert")->trigger();
        // AcInsert is taken to append, so the new row is the last one: with two rows already, row
        // becomes 2.
        int row = view->model()->rowCount() - 1;
        // A null entry leaves its column untouched, so the row keeps that column's default.
        for (int c = 0; c < cells.size(); ++c)
            if (!cells[c].isNull()) QVERIFY(view->model()->setData(view->model()->index(row, c), cells[c]));
    }

private slots:
    // The Token and PIN in the ini text match the simulator's config, so the device accepts the
    // window's requests.
    void initTestCase() {
        kv::sim::Config cfg;
        cfg.token = "tok";
        cfg.pin = "1234";
        cfg.pinRequired = true;
        QVERIFY(startWithDevice(cfg, "Token=tok\nPIN=1234\nRenderPrint=1\n[Kasa]\nAutoStart=1\n"));
    }
    // Runs once, after the last test.
    void cleanupTestCase() { stopAll(); }
    // Each test starts from an empty invoice, whatever ran before.
    void init() {
        // Tests that read the prompter's messages see only their own.
        ctx->invoice.Clear();
        prompter->clearLog();
    }
    // A click on the box itself: a check box takes clicks on its box and its text only.
    void clickCheckBox(const char* name) {
        // Has a parameter, so QtTest does not run it as a test even though it sits among the
        // slots.
        auto* box = child<QCheckBox>(name);
        // The box is a square at the left edge as tall as the widget: on a 20-pixel-high box the
        // click lands at (10,10), inside the box and clear of the text.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
    }

    void handTypedInvoiceIsSigned() {
        QTest::mouseClick(child<QToolButton>("TbPoslano"), Qt::LeftButton);
        type("DBinvoiceNumber", "R-77");
        // Takes the first button of each group as the invoice and transaction type.
        for (const char* group : {"RGInvoiceType", "RGTransactionType"})
            win->findChild<QWidget*>(group)->findChildren<QAbstractButton*>().first()->click();
        QTest::mouseClick(child<QPushButton>("BtNewId"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("Button3"), Qt::LeftButton);
        // After BtNewId and Button3, the request id is in braces and the issue time ends in "Z".
        QVERIFY(child<QLineEdit>("DBRequestId")->text().startsWith("{"));
        QVERIFY(child<QLineEdit>("DBdateAndTimeOfIssue")->text().endsWith("Z"));
        // The header is posted before any items go in; the check below confirms the post really
        // left edit mode.
        child<QAction>("AcPost")->trigger();
        QVERIFY(!ctx->invoice.Invoice.isEditing());

        gridRow("DBGItems", {"3870000000001", "Kafa", "2", "E", "2.50", "5.00"});
        // No barcode on this line: the null first cell skips that column.
        gridRow("DBGItems", {QString(), "Sok", "1", "K", "3", "3"});
        gridRow("DBGPayment", {"10", "1"});
        // Paid 10 against a total of 8 gives change of 2; both kinds of separator are stripped, so
        // "2.00" and "2,00" each compare as "200".
        QCOMPARE(child<QLabel>("LblPovrat")->text().remove('.').remove(','), QString("200"));

        // The click returns only after the answer; on failure the message carries the text and
        // request memos.
        QTest::mouseClick(child<QPushButton>("BtFiskalizuj"), Qt::LeftButton);
        QVERIFY2(child<QLabel>("LblFiskGreska")->text().isEmpty(),
                 qPrintable(child<QPlainTextEdit>("MemoText")->toPlainText() + "\n" +
                            child<QPlainTextEdit>("MemoRequest")->toPlainText()));
        QVERIFY(!child<QLineEdit>("DBPFRnumber")->text().isEmpty());
        QVERIFY(!child<QLineEdit>("DBPFRvrijeme")->text().isEmpty());
        // One tax row for each label used, E and K.
        QCOMPARE(child<QTableView>("DBGTaxItems")->model()->rowCount(), 2);
        // The simulator counts signings per request id, so exactly one means the invoice was not
        // sent twice.
        QCOMPARE(sim.timesSigned(kv::device::DeviceClient::ReqID(ctx->invoice.Invoice.field("RequestId").asString())), 1);
        QVERIFY(child<QPlainTextEdit>("MemoJournal")->toPlainText().contains(QString::fromUtf8("ФИСКАЛНИ РАЧУН")));
        QVERIFY(!child<QPlainTextEdit>("MemoPng")->toPlainText().isEmpty());
        QVERIFY(child<QPlainTextEdit>("MemoRequest")->toPlainText().contains("\"invoiceRequest\""));
        SaveShot(win.get(), "device_TabRacun_signed");

        QTest::mouseClick(child<QToolButton>("TbSetup"), Qt::LeftButton);
        child<QTabWidget>("PgCtrSetup")->setCurrentWidget(child<QWidget>("TabSheet6"));
        child<QTabWidget>("PgCtrLog")->setCurrentIndex(2);
        SaveShot(win.get(), "device_TabSheet6_logjson");
        // Ticking CBTest shows setup tab 3, the one with the print tools.
        clickCheckBox("CBTest");
        QVERIFY(child<QTabWidget>("PgCtrSetup")->isTabVisible(3));
        child<QTabWidget>("PgCtrSetup")->setCurrentWidget(child<QWidget>("TabSheet2"));
        QVERIFY2(!child<QLabel>("ImgReceipt")->pixmap().isNull(), "the decoded receipt picture is shown");
        SaveShot(win.get(), "device_TabSheet2_printtools");
        // Unticked again, so the shared window goes on to the next test with tab 3 hidden.
        clickCheckBox("CBTest");
        QVERIFY(!child<QTabWidget>("PgCtrSetup")->isTabVisible(3));
    }

    void consoleAndBrowser() {
        QTest::mouseClick(child<QToolButton>("TbSetup"), Qt::LeftButton);
        child<QTabWidget>("PgCtrSetup")->setCurrentWidget(child<QWidget>("TabSheet6"));
        auto* cmd = child<QComboBox>("CBCommand");
        cmd->setCurrentText("status");
        // Button2 sends the chosen command; the line shows the URL it used, and the status memo
        // ends with the answer's HTTP code.
        QTest::mouseClick(child<QPushButton>("Button2"), Qt::LeftButton);
        QVERIFY(child<QLineEdit>("EdComm")->text().endsWith("/api/status"));
        QVERIFY(child<QPlainTextEdit>("MemoStatus")->toPlainText().endsWith("200"));
        auto* root = child<QComboBox>("CBRootElement");
        // The root-element list is filled from the status answer's keys.
        QVERIFY(root->findText("isPinRequired") > 0);

        // An invoice answer walked down to its tax items, and back: a sale
        // signed first, then asked for by its request id.
        saleInModel("R-BROWSE-1");
        QTest::mouseClick(child<QPushButton>("BtFiskalizuj"), Qt::LeftButton);
        QCOMPARE(child<QLabel>("LblFiskGreska")->text(), QString());
        // NewId is not called again, so the changed invoice goes out under the same request id as
        // the signed one.
        ctx->invoice.Invoice.edit();
        ctx->invoice.Invoice.field("invoiceType").setValue(kv::Value(int64_t{9}));
        ctx->invoice.Invoice.post();
        QTest::mouseClick(child<QPushButton>("BtFiskalizuj"), Qt::LeftButton);
        QCOMPARE(child<QLabel>("LblFiskGreska")->text(), QString());
        child<QTabWidget>("PgCtrLog")->setCurrentIndex(3);
        root->setEditText("taxItems");
        QTest::mouseClick(child<QPushButton>("SetRootElement"), Qt::LeftButton);
        // The taxItems element has one row for each label, E and K.
        QCOMPARE(child<QTableView>("DBGResponse")->model()->rowCount(), 2);
        SaveShot(win.get(), "device_TabSheet6_logtabela");
        QTest::mouseClick(child<QPushButton>("BackRootElement"), Qt::LeftButton);
        // Going back returns to the one-row invoice answer.
        QCOMPARE(child<QTableView>("DBGResponse")->model()->rowCount(), 1);
    }

    void f2InTheJsonLogLoadsAPastedAnswer() {
        saleInModel("R-PASTED-1");
        ctx->invoice.Invoice.edit();
        ctx->invoice.Invoice.field("invoiceType").setValue(kv::Value(int64_t{8}));
        ctx->invoice.Invoice.post();
        QTest::mouseClick(child<QToolButton>("TbSetup"), Qt::LeftButton);
        child<QTabWidget>("PgCtrSetup")->setCurrentWidget(child<QWidget>("TabSheet6"));
        child<QTabWidget>("PgCtrLog")->setCurrentIndex(2);
        auto* json = child<QPlainTextEdit>("MemoJSON");
        // The journal's "\r\n" should come out as a plain "\n" in MemoJournal.
        json->setPlainText(R"({"invoiceResponse":{"journal":"PASTED\r\nJOURNAL","verificationUrl":"https://v/1"},)"
                           R"("receiptImageBase64":"QUJD"})");
        json->setFocus();
        // F2 in the JSON memo parses its text as an answer and fills the journal, URL and picture
        // memos.
        QTest::keyClick(json, Qt::Key_F2);
        QCOMPARE(child<QPlainTextEdit>("MemoJournal")->toPlainText(), QString("PASTED\nJOURNAL"));
        QCOMPARE(child<QPlainTextEdit>("MemoURL")->toPlainText(), QString("https://v/1"));
        QCOMPARE(child<QPlainTextEdit>("MemoPng")->toPlainText(), QString("QUJD"));
    }

    // A slow device does not freeze the window: while the invoice waits three
    // seconds for its answer, timers fire, the window repaints and shows what
    // it waits for; then the answer is shown as usual.
    void theWindowLivesWhileTheDeviceIsSlow() {
        QTest::mouseClick(child<QToolButton>("TbPoslano"), Qt::LeftButton);
        saleInModel("R-SLOW-1");
        // The answer is held for 3000 ms; the checks below leave 500 ms of slack.
        sim.injectFault("POST", "/api/invoices", kv::sim::Fault::delayed(std::chrono::milliseconds(3000)));

        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint) ++paints;
                // Returns false, so the paint still goes through; the filter only counts it.
                return false;
            }
        } counter;
        auto* label = child<QLabel>("LblFiskGreska");
        label->installEventFilter(&counter);
        int ticks = 0;
        bool waitingShown = false;
        QTimer tick;
        // Every 50 ms tick repaints the label and looks for the progress dialog; the shot is taken
        // until the dialog is seen visible, then no more.
        connect(&tick, &QTimer::timeout, [&] {
            ++ticks;
            label->update();
            if (auto* dialog = kv::gui::FindProgress(win.get()); dialog && !waitingShown) {
                waitingShown = dialog->isVisible();
                SaveShot(dialog, "device_waiting_for_answer");
            }
        });
        // Over a 3000 ms wait this fires about 60 times, so 20 ticks and 10 paints are reached
        // only if the event loop keeps turning during the click.
        tick.start(50);
        QElapsedTimer took;
        took.start();
        QTest::mouseClick(child<QPushButton>("BtFiskalizuj"), Qt::LeftButton);
        tick.stop();
        label->removeEventFilter(&counter);

        QVERIFY(took.elapsed() >= 2500);
        QVERIFY2(ticks >= 20, qPrintable(QString("only %1 timer ticks during the wait").arg(ticks)));
        QVERIFY(counter.paints >= 10);
        QVERIFY(waitingShown);
        QCOMPARE(label->text(), QString());
        QVERIFY(!child<QLineEdit>("DBPFRnumber")->text().isEmpty());
        // The progress dialog is gone once the answer has come.
        QVERIFY(!kv::gui::FindProgress(win.get()));
    }

    // An invoice whose request gets no answer is still there to read in
    // "Zahtjev JSON": the request is shown before it goes out.
    void theRequestIsShownBeforeItIsSent() {
        QTest::mouseClick(child<QToolButton>("TbPoslano"), Qt::LeftButton);
        saleInModel("R-LOST-1");
        // The connection is closed with no answer sent.
        sim.injectFault("POST", "/api/invoices", kv::sim::Fault::drop());
        QTest::mouseClick(child<QPushButton>("BtFiskalizuj"), Qt::LeftButton);
        // Cut off without an answer: the device may still sign it, so no failure is told yet.
        QCOMPARE(child<QLabel>("LblFiskGreska")->text(), QString::fromUtf8(kv::device::msg::kStateUnknown));
        QVERIFY(child<QPlainTextEdit>("MemoRequest")->toPlainText().contains("R-LOST-1"));
        // Clears the prompts this lost request raised.
        prompter->clearLog();
    }

    void failureShowsItsText() {
        saleInModel("R-DOWN-1");
        // The port is saved before stopping, so the simulator can come back on the same address
        // later tests use.
        int port = sim.port();
        sim.stop();  // nobody listens: the connection is refused
        QTest::mouseClick(child<QToolButton>("TbPoslano"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("BtFiskalizuj"), Qt::LeftButton);
        QCOMPARE(child<QLabel>("LblFiskGreska")->text(), QString::fromUtf8("Uredjaj se ne odaziva!"));
        // start returns the port it listens on; it must be the old one, or later tests would reach
        // nothing.
        QCOMPARE(sim.start(port), port);
    }
};

QTEST_MAIN(DeviceWindowTest)
#include "test_device_window.moc"
