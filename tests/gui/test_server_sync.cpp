// The "Server" tab and the "ServerSinc" window against a real central server:
// "Preuzmi" and "Pošalji" with their questions, and the download at the main
// window's first activation in server mode.
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "core/register/uDMGlavni.h"
#include "gui/sync/uServerSinc.h"
#include "gui_support.h"
#include "pg_support.h"

using namespace kv::test;

// Each test gets a fresh temporary folder and a fresh server database, made in init and dropped in
// cleanup. The window helper w is a single member that cleanup stops before it resets the server.
class ServerSyncTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ServerDb> server;
    Window w;

    // Registers cash register "001" on the test server and puts the port, user, password and
    // database it returns into the INI text that starts the context in server mode against
    // 127.0.0.1. Each call registers once more, so each test calls it once.
    std::string Settings() {
        auto s = server->Register("001");
        return "[Global]\nPrintUredjaj=0\n[Kasa]\nServer=1\nServerAdress=127.0.0.1:" + std::to_string(s.port) +
               "\nKasaSifra=001\nSkladiste=MP1\nLoginUser=0\nServerUser=" + s.user + "\nServerPassword=" + s.password +
               "\nServerDatabase=" + s.database + "\n";
    }
    // Counts the rows of a table in the running context's local database. The name is pasted into
    // the SQL, so only fixed table names are passed.
    long Count(const char* table) {
        auto st = w.ctx->db()->Baza().prepare(std::string("SELECT count(*) FROM ") + table);
        st.executeStep();
        return st.getColumn(0).getInt64();
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<ServerDb>("gui");
    }
    void cleanup() {
        w.stop();
        server.reset();
    }

    void firstActivationDownloadsThenTheButtonsAsk() {
        // Only the context is started here and the main window is built by hand, so the server tab
        // and its reopen hook are in place before StartUp and the first activation.
        QVERIFY(w.Context::start(*dir, Settings()));
        w.win = std::make_unique<kv::gui::TGlavnaFisk>(*w.ctx);
        auto* tab = kv::gui::InstallServerSync(w.win.get(), *w.ctx);
        int reopened = 0;
        tab->reopen = [&] { ++reopened; };
        w.win->StartUp();
        w.win->showNormal();
        w.win->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w.win.get()));
        // Polled, since the download belongs to the window's first activation; ten rows in the
        // local Artikl table show that it ran.
        QTRY_COMPARE(Count("Artikl"), 10L);
        // The tab's reopen hook ran exactly once, for that first download.
        QCOMPARE(reopened, 1);
        auto* sinc = w.win->findChild<kv::gui::TServerSinc*>("ServerSinc");
        QVERIFY(sinc);
        QVERIFY(!sinc->isVisible());  // hidden again after the download
        QCOMPARE(sinc->size(), QSize(406, 328));
        QVERIFY(sinc->Memo1->toPlainText().endsWith("Gotovo"));
        QCOMPARE(sinc->ProgressBar1->height(), 17);

        // "Pošalji": asked first; a No sends nothing.
        w.prompter->answerConfirm(false);
        // The confirmation was answered No beforehand, so the click ends without showing the sync
        // window.
        tab->BtPosalji->click();
        QVERIFY(!sinc->isVisible());
        // A sold invoice, then Yes: the window stays open with the log.
        auto d = kv::reg::TDMGlavni::NewRecord("Doku");
        d.set("Godina", std::int64_t(w.ctx->settings.KasaBaf.integer("Godina"))).set("UI", std::int64_t(1));
        d.set("Status", std::int64_t(1)).set("Datum", "2024-05-02").set("Cashier", "ana").set("NacinPL", "1");
        w.ctx->db()->NewDocument(d);
        w.prompter->answerConfirm(true);
        tab->BtPosalji->click();
        QVERIFY(sinc->isVisible());
        QVERIFY2(sinc->Memo1->toPlainText().endsWith("Markiranje poslatih računa...\nGotovo"),
                 qPrintable(sinc->Memo1->toPlainText()));
        // One row arriving in the server's kovira.parg shows that the send reached the server.
        QCOMPARE(QString::fromStdString(server->Value("SELECT count(*) FROM kovira.parg")), QString("1"));
        SaveShot(sinc, "server_sinc");
        SaveShot(tab, "server_tab");
        auto texts = w.prompter->texts();
        // The question was asked twice: once for the No and once for the Yes.
        QVERIFY(std::count(texts.begin(), texts.end(), std::string("Slanje podataka?")) == 2);
        sinc->hide();

        // "Preuzmi" with Yes: downloaded again, the window hidden afterwards.
        server->Sql("DELETE FROM kovira.rabat");
        // The server's kovira.rabat was emptied just before, so an empty local Rabat checked right
        // after the click shows that the download replaced the local rows before the click
        // returned.
        w.prompter->answerConfirm(true);
        tab->BtPreuzmi->click();
        QCOMPARE(Count("Rabat"), 0L);
        QVERIFY(!sinc->isVisible());
    }
};

QTEST_MAIN(ServerSyncTest)
#include "test_server_sync.moc"
