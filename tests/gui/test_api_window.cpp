// The window serves the HTTP interface as the service does: a call's sale
// runs on the window's thread while the window keeps working.
#include <QtTest>
#include <atomic>
#include <thread>

#include "FiscalSimulator.h"
#include "api_support.h"
#include "core/app/AppContext.h"
#include "core/device/DeviceClient.h"
#include "core/platform/Platform.h"
#include "gui/api/uApi.h"
#include "gui/app/uGlavnaFisk.h"
#include "gui_support.h"

// The main window runs against the simulated device, with the HTTP interface on a port the system
// picks (Port=0) and token t0k; the device's own token is tok.
class ApiWindowTest : public QObject, kv::test::DeviceWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() {
        kv::platform::SetDecimalSeparator(',');
        QVERIFY(startWithDevice(kv::test::QuietDevice(), "Token=tok\nRenderPrint=0\n[Api]\nPort=0\nToken=t0k\n"));
    }
    void cleanupTestCase() { stopAll(); }

    void aCallIsSignedOnTheWindowsThread() {
        auto* api = win->findChild<kv::gui::TApi*>("Api");
        QVERIFY(api);
        QVERIFY(api->port() > 0);
        const std::string id = "{C0000000-0000-4000-8000-000000000001}";
        std::atomic<bool> done{false};
        kv::test::ApiCall first, again;
        // The client posts from its own thread because the call is answered on the window's
        // thread; a blocking post from the test thread would stall the event loop that has to
        // serve it.
        std::thread client([&] {
            kv::test::ApiClient c(api->port(), "t0k");
            first = c.post(id, kv::test::SaleJson());
            // The same request id is posted twice.
            again = c.post(id, kv::test::SaleJson());
            done = true;
        });
        // The macro keeps processing the window's events while it polls done, for up to 10
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
        client.join();
        QCOMPARE(first.status, 200);
        QCOMPARE(again.status, 200);
        // Both calls answer 200, but the device signed the id only once, so the repeated call made
        // no second sale.
        QCOMPARE(sim.timesSigned(kv::device::DeviceClient::ReqID(id)), 1);
        // The window's model holds the sale it signed last.
        QCOMPARE(QString::fromStdString(ctx->invoice.Invoice.field("RequestId").asString()), QString::fromStdString(id));
        QVERIFY(!ctx->invoice.Invoice.field("PFRnumber").asString().empty());
    }
};

QTEST_MAIN(ApiWindowTest)
#include "test_api_window.moc"
