// The cashier login dialog and "F7 Kasir" offscreen.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "gui_support.h"
#include "core/register/uDMGlavni.h"
#include "gui/register/uLogin.h"

using kv::gui::TLogin;

// Each test stores two cashiers with their passwords in a new register, then starts the window
// with login either mandatory or optional.
class RegisterLoginTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    kv::test::Window w;

    // Any window still running is stopped first, so the new directory and database are the only
    // ones in use.
    void startWith(const char* kasaKeys) {
        w.stop();
        dir = std::make_unique<QTemporaryDir>();
        // The cashiers are in the register before Kovira starts.
        {
            kv::reg::TDMGlavni db(dir->filePath("Kovira.sdb").toStdString());
            // The cashiers are inserted directly with SQL, so the register holds exactly these
            // two.
            db.Baza().db().exec("INSERT INTO Radnik (Username, PrezimeIme) VALUES ('ana', 'Ana'), ('marko', 'Marko')");
            QVERIFY(db.SetPassword("ana", "1111"));
            QVERIFY(db.SetPassword("marko", "2222"));
        }
        // A fresh prompter makes the message log start empty, and the check for no message below
        // depends on that.
        w.prompter = std::make_unique<kv::ScriptedPrompter>();
        QVERIFY(w.start(*dir, std::string("[Kasa]\nAutoStart=1\n") + kasaKeys));
        QVERIFY(w.ctx->db());
    }

private slots:
    void cleanup() { w.stop(); }

    void dialogLooksAsGivenAndChecksTheCashier() {
        startWith("LoginUser=1\n");
        // With login mandatory, nobody is logged in at start and the cashier box stays disabled.
        QCOMPARE(w.ctx->settings.KasaBaf.text("Cashier"), std::string());  // nobody at start
        QVERIFY(!w.child<QComboBox>("DBKasir")->isEnabled());
        // The dialog is built directly on the running context, so a successful login writes the
        // cashier into the same settings that the window reads.
        TLogin dlg(*w.ctx, w.win.get());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(dlg.windowTitle(), QString("Login"));
        QStringList labels;
        for (auto* l : dlg.findChildren<QLabel*>()) labels << l->text();
        QCOMPARE(labels, (QStringList{"Username", "Password"}));
        QCOMPARE(dlg.password()->echoMode(), QLineEdit::Password);
        auto* ok = dlg.findChild<QPushButton*>("BtOK");
        QVERIFY(ok->isDefault());
        QCOMPARE(dlg.findChild<QPushButton*>("BtCancel")->text(), QString("Cancel"));
        QCOMPARE(QApplication::focusWidget(), dlg.username());

        // Enter walks to the password, then to OK.
        QTest::keyClicks(dlg.username(), "ana");
        // Return in the user name does not accept the dialog. It moves the focus to the password.
        QTest::keyClick(dlg.username(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), dlg.password());
        // OK with an empty password: focus there, no message, still open.
        dlg.BtOKClick();
        QCOMPARE(QApplication::focusWidget(), dlg.password());
        QVERIFY(w.prompter->texts().empty());
        QVERIFY(dlg.isVisible());
        // A password in another case is refused.
        QTest::keyClicks(dlg.password(), "1111X");
        QTest::keyClick(dlg.password(), Qt::Key_Return);
        // Return in the password moves the focus to OK but does not press it.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ok));
        kv::test::SaveShot(&dlg, "register_login");
        dlg.BtOKClick();
        // The refusal is a single message with this exact text, and the cashier stays empty.
        QCOMPARE(w.prompter->texts(), std::vector<std::string>{"Username/password not corect!"});
        QVERIFY(dlg.isVisible());
        QCOMPARE(w.ctx->settings.KasaBaf.text("Cashier"), std::string());
        dlg.password()->setText("1111");
        dlg.BtOKClick();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(w.ctx->settings.KasaBaf.text("Cashier"), std::string("ana"));
    }

    void f7LogsInAnotherCashierWhenLoginIsMandatory() {
        startWith("LoginUser=1\n");
        // A zero timer runs inside the modal loop that F7 opens and fills in the second cashier
        // there.
        QTimer::singleShot(0, [] {
            auto* dlg = qobject_cast<TLogin*>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            dlg->username()->setText("marko");
            dlg->password()->setText("2222");
            dlg->BtOKClick();
        });
        QTest::keyClick(w.win.get(), Qt::Key_F7);
        QCOMPARE(w.ctx->settings.KasaBaf.text("Cashier"), std::string("marko"));
        // The check before an invoice action no longer asks.
        QVERIFY(kv::gui::KasirPrijavljen(*w.ctx, w.win.get()));
        // Cancel leaves the cashier as it was.
        QTimer::singleShot(0, [] { QApplication::activeModalWidget()->findChild<QPushButton*>("BtCancel")->click(); });
        // This button opens the same login dialog, and cancelling it keeps the cashier who is
        // logged in.
        w.child<QToolButton>("SBKasir")->click();
        QCOMPARE(w.ctx->settings.KasaBaf.text("Cashier"), std::string("marko"));
    }

    void withoutMandatoryLoginTheFirstCashierIsTakenAndF7FocusesTheBox() {
        startWith("LoginUser=0\n");
        // With login optional, the first cashier is taken at start without a dialog.
        QCOMPARE(w.ctx->settings.KasaBaf.text("Cashier"), std::string("ana"));
        // The box lists the cashiers' names and keeps the user name.
        auto* box = w.child<QComboBox>("DBKasir");
        QCOMPARE(box->currentData().toString(), QString("ana"));
        QCOMPARE(box->currentText(), QString::fromStdString(w.ctx->db()->Radnik()[0].text("PrezimeIme")));
        // The box shows the full name while its data holds the user name, so the two must differ.
        QVERIFY(box->currentText() != box->currentData().toString());
        QCOMPARE(box->count(), 2);
        QTest::keyClick(w.win.get(), Qt::Key_F7);
        // The focus may move only after the key event has been handled, so the check retries until
        // it does.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(box));
        box->setCurrentIndex(1);
        // setCurrentIndex alone does not emit activated, so the signal is sent by hand, as a
        // user's choice would send it.
        emit box->activated(1);
        QCOMPARE(w.ctx->settings.KasaBaf.text("Cashier"), std::string("marko"));
        // The choice is written through to the settings at once, and no edit is left open.
        QVERIFY(!w.ctx->settings.KasaBaf.isEditing());
    }
};

QTEST_MAIN(RegisterLoginTest)
#include "test_register_login.moc"
