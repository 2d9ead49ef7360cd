// After a successful fiscalisation the receipt is printed as the settings
// say: the ESC/POS stream to a "file:" printer, the device's image, or the
// report layout; and the "Printer" page with its tests.
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <fstream>
#include <sstream>
#include <memory>

#include "FiscalSimulator.h"
#include "core/app/AppContext.h"
#include "gui/app/uGlavnaFisk.h"
#include "core/print/EscPosReceipt.h"
#include "gui/print/uReceiptPrint.h"
#include "gui_support.h"
#include "core/util/ScriptedPrompter.h"

using kv::gui::TGlavnaFisk;

namespace {
using kv::test::SaveShot;

// Read returns an empty array when the file cannot be opened, so a missing output file fails the
// isEmpty or startsWith checks instead of stopping the test.
QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

// The fixture provides ctx, dir, win, prompter, child<> and startWithDevice/stopAll; initTestCase
// starts the simulated device once, and the tests then sign invoices on it one after another, so
// they share its state and its settings.
class PrintRoadTest : public QObject, kv::test::DeviceWindowFixture {
    Q_OBJECT


    // A new invoice on "Zadnji račun", signed with the given receipt form.
    void signWith(int renderPrint, const QString& requestId) {
        // RenderPrint is posted to the settings buffer before the invoice is built, so the print
        // that follows fiscalisation uses the form chosen by this call.
        auto& b = ctx->settings.Bafer;
        b.setInt("RenderPrint", renderPrint);
        b.post();
        // Clear drops the previous test's invoice; each table then gets one posted row: a header,
        // one item of 2 x 2.5 = 5, and one payment of 5 that matches the total.
        auto& m = ctx->invoice;
        m.Clear();
        m.Invoice.append();
        m.Invoice.field("invoiceType").setValue(kv::Value(int64_t{0}));
        m.Invoice.field("transactionType").setValue(kv::Value(int64_t{0}));
        // The invoice number comes from the form, e.g. 0 gives "R-0", which is the reference the
        // text-receipt test passes when it rebuilds the expected stream.
        m.Invoice.field("invoiceNumber").setValue(kv::Value(std::string("R-") + std::to_string(renderPrint)));
        m.Invoice.field("RequestId").setValue(kv::Value(requestId.toStdString()));
        m.Invoice.post();
        m.Items.append();
        m.Items.field("name").setValue(kv::Value(std::string("Kafa")));
        m.Items.field("quantity").setValue(kv::Value(std::string("2")));
        m.Items.field("labels").setValue(kv::Value(std::string("E")));
        m.Items.field("unitPrice").setValue(kv::Value(std::string("2.5")));
        m.Items.field("totalAmount").setValue(kv::Value(std::string("5")));
        m.Items.post();
        m.Payment.append();
        m.Payment.field("amount").setValue(kv::Value(std::string("5")));
        m.Payment.field("paymentType").setValue(kv::Value(int64_t{1}));
        m.Payment.post();
        QTest::mouseClick(child<QToolButton>("TbPoslano"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("BtFiskalizuj"), Qt::LeftButton);
        // An empty FiskGreska after the two clicks means the simulated device accepted the
        // invoice; every print check below depends on that.
        QCOMPARE(QString::fromStdString(ctx->fisk().FiskGreska), QString());
    }

private slots:
    void initTestCase() {
        kv::sim::Config cfg;
        cfg.pinRequired = false;
        // PrintUredjaj=2 together with a "file:" PosPrinter sends the raw stream into pos.bin in
        // the test's temporary folder instead of to a device.
        QVERIFY(startWithDevice(cfg, "PrintUredjaj=2\nPosPrinter=file:" + dir.filePath("pos.bin").toStdString() +
                                         "\nEscInit=#27#64\nEscCir=2\nEscLat=1\nPOS5880=1\nPaperWidth=80\n"
                                         "[Kasa]\nAutoStart=1\n"));
        // Drawn receipts go to a PDF file instead of a physical printer.
        QPrinter& printer = kv::gui::ReceiptPrinter(*ctx);
        // ReceiptPrinter returns one printer that all tests share; each drawn-receipt test sets
        // its own output file name before signing, so the PDFs do not overwrite one another.
        printer.setOutputFormat(QPrinter::PdfFormat);
    }
    void cleanupTestCase() { stopAll(); }

    void textReceiptGoesToTheFilePrinterByteForByte() {
        // Form 0 is the text receipt; it is signed first, so pos.bin holds only this receipt's
        // bytes when it is read back.
        signWith(0, "{00000000-0000-4000-8000-000000000001}");
        auto input = kv::print::EscPosInputFromSettings(ctx->settings.Bafer, ctx->fisk().answer().journal,
                                                        ctx->fisk().answer().verificationUrl, "R-0");
        // The expected stream is built from the same settings, journal and verification URL the
        // device returned, so the file must match it byte for byte without the bytes being written
        // out here.
        std::string expected = kv::print::PrintESCPOS(input).raw;
        QByteArray bytes = Read(dir.filePath("pos.bin"));
        QVERIFY(!bytes.isEmpty());
        QCOMPARE(bytes, QByteArray::fromStdString(expected));
        QVERIFY(bytes.startsWith("\x1b@"));
        QVERIFY(bytes.contains("\x1d(k"));  // the QR code as printer commands
        // No text reached the prompter, so the operator saw no error while printing.
        QVERIFY(prompter->texts().empty());
    }

    void imageReceiptPrintsTheDevicesPicture() {
        QString pdf = dir.filePath("image.pdf");
        kv::gui::ReceiptPrinter(*ctx).setOutputFileName(pdf);
        signWith(1, "{00000000-0000-4000-8000-000000000002}");
        // The image form has something to print only when the device's answer carries a base64
        // PNG.
        QVERIFY(!ctx->fisk().answer().receiptPngBase64.empty());
        // Only the PDF header is checked; the drawn content itself is not inspected here.
        QVERIFY(Read(pdf).startsWith("%PDF"));
    }

    void reportReceiptPrintsTheLayout() {
        QString pdf = dir.filePath("report.pdf");
        kv::gui::ReceiptPrinter(*ctx).setOutputFileName(pdf);
        signWith(2, "{00000000-0000-4000-8000-000000000003}");
        QByteArray bytes = Read(pdf);
        QVERIFY(bytes.startsWith("%PDF"));
        QVERIFY(prompter->texts().empty());
    }

    void printerPageShowsItsSetup() {
        QTest::mouseClick(child<QToolButton>("TbSetup"), Qt::LeftButton);
        child<QTabWidget>("PgCtrSetup")->setCurrentWidget(child<QWidget>("TabSheet9"));
        QTest::mouseClick(child<QPushButton>("Button13"), Qt::LeftButton);
        QStringList lines = child<QPlainTextEdit>("MemoPrintSetup")->toPlainText().split('\n');
        QVERIFY(lines.size() >= 4);
        // The second line of the printer setup text must split into exactly two space-separated
        // words.
        QCOMPARE(lines[1].split(' ').size(), 2);
        SaveShot(win.get(), "setup_TabSheet9_printer");

        // "Odustani" takes back a choice that hid the POS setup, and the page follows it.
        auto* pos = child<QGroupBox>("GBSetupPOS");
        QVERIFY(pos->isVisible());
        // Choosing the first option of RGPrintUredjaj hides GBSetupPOS; BtOdustani then restores
        // PrintUredjaj to the value 2 loaded at start, and the group box becomes visible again.
        child<QGroupBox>("RGPrintUredjaj")->findChildren<QAbstractButton*>().first()->click();
        QVERIFY(!pos->isVisible());
        QTest::mouseClick(child<QPushButton>("BtOdustani"), Qt::LeftButton);
        QCOMPARE(ctx->settings.Bafer.integer("PrintUredjaj"), int64_t{2});
        QVERIFY(pos->isVisible());
    }
};

QTEST_MAIN(PrintRoadTest)
#include "test_print_road.moc"
