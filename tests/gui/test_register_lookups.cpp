// The invoice page's lookup windows with the keyboard: F11 lists the year's
// invoices and links one as the referent of a refund; F5 finds a partner by
// a literal, case-sensitive part of its name and puts it on the invoice.
#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QtTest>

#include "gui_support.h"
#include "core/platform/Platform.h"
#include "core/register/DemoData.h"
#include "core/register/InvoiceEntry.h"
#include "core/register/uDMGlavni.h"
#include "gui/register/uLookups.h"
#include "gui/register/uRacuni.h"

using namespace kv::test;

// Each test starts from init with a fresh demo database that holds one extra partner and a running
// main window, and cleanup stops that window, so no invoice carries over from one test to the
// next.
class RegisterLookupsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    Window w;

    // The invoice page is looked up among the main window's children on every call, so every
    // helper acts on the page that is live at that moment.
    kv::gui::TRacuni* page() { return w.win->findChild<kv::gui::TRacuni*>(); }
    kv::reg::InvoiceEntry& entry() { return *page()->entry(); }
    // Makes the main window active, then sends the key to its focused widget, or to the window
    // itself when nothing has the focus.
    void mainKey(Qt::Key k) {
        activate(w.win.get());
        QWidget* to = QApplication::focusWidget();
        QTest::keyClick(to ? to : w.win.get(), k);
    }
    // Like mainKey, but for a lookup window: the key goes to the focused widget only when that
    // widget belongs to win, otherwise to win itself, so a key meant for the list never lands in
    // the main window.
    void keyTo(QWidget* win, Qt::Key k) {
        activate(win);
        QWidget* to = QApplication::focusWidget();
        QTest::keyClick(to && to->window() == win ? to : win, k);
    }
    // The window manager's part: the window just shown is the active one.
    void activate(QWidget* win) {
        // activateWindow only asks for the activation, and QTRY_COMPARE then polls until the
        // application reports win as active, failing the test if that never happens.
        if (QApplication::activeWindow() != win) win->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), win);
    }
    // Creates and confirms a one-line sale, then writes a fiscal number and a fixed fiscal time
    // straight into the stored header as if the sale had been signed, and returns the invoice
    // number.
    std::int64_t sale(const char* pfr) {
        entry().NewInvoice(false);
        entry().DodajSt();
        entry().BarcodeEnter("3870000000011");
        entry().SaveLine();
        // The yes is queued before ConfirmInvoice, so the confirmation it asks for finds its
        // answer waiting.
        w.prompter->answerConfirm(true);
        entry().ConfirmInvoice();
        kv::reg::Record h = *entry().header();
        h.set("PFRBROJ", pfr).set("PFRTIME", "2024-03-05T10:00:00.000+01:00");
        w.ctx->db()->Save(h);
        // The header was saved past the entry, so Reload is needed for the entry to see the fiscal
        // number.
        entry().Reload();
        return *h.integer("Broj");
    }

private slots:
    void init() {
        kv::platform::SetDecimalSeparator(',');
        dir = std::make_unique<QTemporaryDir>();
        {
            // The database stays in its own scope so that it is closed before the window opens the
            // same file.
            kv::reg::TDMGlavni db(dir->filePath("Kovira.sdb").toStdString());
            QVERIFY(kv::reg::LoadDemoData(db));
            kv::reg::Record p = kv::reg::TDMGlavni::NewRecord("Partner");
            // The percent sign and the quotes in the name test that the filter matches them
            // literally. The tests expect P002 from the demo data to match "Most" as well.
            p.set("PARTNERSIFRA", "P003").set("PARTNERNAZIV", "Most 50% \"Marina\"").set("PARTNERIJIB", "4400000000003");
            QVERIFY(db.Save(p));
        }
        QVERIFY(w.start(*dir, "[Global]\nPrintUredjaj=0\nRenderPrint=0\n[Kasa]\nAutoStart=1\nBarkod=1\nSifra=1\nNaziv=1\n"
                              "FilterNaziv=1\nZalihe=0\nNacPl=0\n"));
    }
    void cleanup() { w.stop(); }

    // Two signed sales come first, then a refund with one line of quantity -1 is left open, and
    // F11 links the refund to one of the sales.
    void invoiceListLinksTheReferentOfARefund() {
        const auto signedNo = sale("AAAA-12");
        sale("BBBB-13");
        entry().NewInvoice(true);
        entry().DodajSt();
        entry().BarcodeEnter("3870000000011");
        entry().SetQuantity(kv::Currency(-1));
        QVERIFY(entry().SaveLine());
        const auto refundNo = *entry().header()->integer("Broj");

        mainKey(Qt::Key_F11);
        auto* list = page()->spisakRacuna();
        QVERIFY(list && list->isVisible());
        activate(list);
        QCOMPARE(list->windowTitle(), QString("SpisakRacuna"));
        // There are three rows, the two sales and the refund, newest first, so two Down presses go
        // from the refund to the first sale.
        QCOMPARE(list->rows().size(), size_t(3));
        QCOMPARE(list->rows()[0].Broj, refundNo);  // newest first
        keyTo(list, Qt::Key_Down);
        keyTo(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), 2);
        QCOMPARE(list->rows()[2].Broj, signedNo);
        SaveShot(list, "register_invoice_list");
        // F3 closes the list and links the chosen invoice: RefDN gets its fiscal number, and the
        // stored refund gets its fiscal time in RefDT.
        keyTo(list, Qt::Key_F3);
        QVERIFY(!list->isVisible());
        QCOMPARE(QString::fromStdString(entry().header()->text("RefDN")), QString("AAAA-12"));
        // This is read back from the database, which shows that the link was saved and not only
        // displayed.
        QCOMPARE(QString::fromStdString(w.ctx->db()->Dokument(entry().year(), 1, refundNo)->text("RefDT")),
                 QString("2024-03-05T10:00:00.000+01:00"));

        // F2 goes to the chosen invoice; F11 only closes.
        mainKey(Qt::Key_F11);
        // PageDown goes to the last row, the oldest sale, and F2 then opens that sale on the page.
        keyTo(list, Qt::Key_PageDown);
        keyTo(list, Qt::Key_F2);
        QVERIFY(!list->isVisible());
        QCOMPARE(entry().header()->integer("Broj"), signedNo);
        mainKey(Qt::Key_F11);
        // F11 inside the list only closes it, so the page still shows the same invoice.
        keyTo(list, Qt::Key_F11);
        QVERIFY(!list->isVisible());
        QCOMPARE(entry().header()->integer("Broj"), signedNo);
    }

    void partnerWindowFiltersLiterallyAndLinksWithEnter() {
        // The window lists three partners: the demo ones and P003.
        const auto no = sale("CCCC-1");  // confirmed: the buyer may still be set
        mainKey(Qt::Key_F5);
        auto* win = page()->partneri();
        QVERIFY(win && win->isVisible());
        activate(win);
        QCOMPARE(win->shown().size(), size_t(3));
        auto* filter = win->findChild<QLineEdit*>("EdFilter");
        QCOMPARE(QApplication::focusWidget(), filter);
        auto names = [&] {
            QStringList out;
            for (const auto& p : win->shown()) out << QString::fromStdString(p.text("PARTNERSIFRA"));
            return out;
        };
        // Lower-case "most" matches nothing, because the filter compares case-sensitively.
        QTest::keyClicks(filter, "most");
        QCOMPARE(names(), QStringList());  // upper and lower case differ
        filter->clear();
        // "50%" finds only P003, so the percent sign is matched as a plain character and not as a
        // wildcard.
        QTest::keyClicks(filter, "50%");
        QCOMPARE(names(), QStringList({"P003"}));
        filter->clear();
        QTest::keyClicks(filter, "Most");
        QCOMPARE(names(), QStringList({"P002", "P003"}));
        SaveShot(win, "register_partners");
        // Arrow keys move the list; the next change of the text leaves it as it is.
        QTest::keyClick(filter, Qt::Key_Up);
        // The current row goes from P003 to P002. Down then brings it back to P003, which Return
        // will link.
        QCOMPARE(QString::fromStdString(win->current()->text("PARTNERSIFRA")), QString("P002"));
        QTest::keyClick(filter, Qt::Key_Down);
        // "x" and the Backspace after it would filter, but the list keeps P002 and P003 both
        // times, as the comment above says.
        QTest::keyClicks(filter, "x");
        QCOMPARE(names(), QStringList({"P002", "P003"}));
        QTest::keyClick(filter, Qt::Key_Backspace);
        QCOMPARE(names(), QStringList({"P002", "P003"}));
        QCOMPARE(QString::fromStdString(win->current()->text("PARTNERSIFRA")), QString("P003"));
        QTest::keyClick(filter, Qt::Key_Return);
        QVERIFY(!win->isVisible());
        // The stored invoice gets the partner's code and its "PARTNERIJIB" value as Kupac,
        // although it is already confirmed. The last prompt is not the "already confirmed"
        // refusal.
        auto stored = w.ctx->db()->Dokument(entry().year(), 1, no);
        QCOMPARE(QString::fromStdString(stored->text("PartnerSifra")), QString("P003"));
        QCOMPARE(QString::fromStdString(stored->text("Kupac")), QString("4400000000003"));
        QVERIFY(w.prompter->texts().empty() || w.prompter->texts().back() != "Račun je potvrđen!");

        // Shown again: the filter is empty and every partner listed.
        mainKey(Qt::Key_F5);
        // Shown again, the window has lost its old filter text.
        QCOMPARE(filter->text(), QString());
        QCOMPARE(win->shown().size(), size_t(3));
        // F11 closes the partner window without linking anything.
        keyTo(win, Qt::Key_F11);
        QVERIFY(!win->isVisible());
    }
};

// QTEST_MAIN creates the QApplication and runs every private slot, with init and cleanup around
// each test.
QTEST_MAIN(RegisterLookupsTest)
#include "test_register_lookups.moc"
