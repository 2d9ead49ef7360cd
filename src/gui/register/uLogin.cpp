/*
 * Shows a modal sign-in dialog and passes the typed user name and password to the register's login
 * check, together with the database and the register's settings. The dialog closes as accepted
 * only when that check answers LoggedIn; its other answers move the focus back to a field or leave
 * the dialog as it is. Enter in the user name field moves to the password, and Enter there moves
 * to OK. ShowLogin runs the dialog and reports acceptance. KasirPrijavljen gives ShowLogin to the
 * core check as the way to ask for a login.
 */
#include "gui/register/uLogin.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "core/app/AppContext.h"
#include "core/register/Login.h"
#include "core/register/uDMGlavni.h"

namespace kv::gui {

namespace t = kv::reg::texts;

TLogin::TLogin(kv::AppContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    setObjectName("Login");
    setWindowTitle(t::kLoginCaption);
    // A fixed dialog border: no resizing, no system menu extras.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(t::kLoginUsername, this));
    EdUsername_ = new QLineEdit(this);
    EdUsername_->setObjectName("EdUsername");
    EdUsername_->setMaxLength(50);
    v->addWidget(EdUsername_);
    v->addWidget(new QLabel(t::kLoginPassword, this));
    EdPassword_ = new QLineEdit(this);
    EdPassword_->setObjectName("EdPassword");
    EdPassword_->setMaxLength(50);
    EdPassword_->setEchoMode(QLineEdit::Password);
    v->addWidget(EdPassword_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    BtOK_ = new QPushButton(t::kLoginOk, this);
    BtOK_->setObjectName("BtOK");
    BtOK_->setDefault(true);
    auto* cancel = new QPushButton(t::kLoginCancel, this);
    cancel->setObjectName("BtCancel");
    buttons->addWidget(BtOK_);
    buttons->addWidget(cancel);
    v->addLayout(buttons);
    connect(BtOK_, &QPushButton::clicked, this, &TLogin::BtOKClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    EdUsername_->installEventFilter(this);
    EdPassword_->installEventFilter(this);
    // The width is at least 260 px and the height comes from the layout. The size is then fixed,
    // so the dialog cannot be resized.
    setFixedSize(sizeHint().expandedTo(QSize(260, 0)));
    // Centred on the primary screen; the move is skipped when there is no primary screen.
    if (auto* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
    EdUsername_->setFocus();
}

// Consuming the key (returning true) keeps Enter from reaching the field and from pressing the
// default OK button early. From the password field, Enter only focuses OK, so a second Enter is
// needed to press it.
bool TLogin::eventFilter(QObject* obj, QEvent* e) {
    // Enter walks from the user name to the password and on to OK.
    if (e->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (obj == EdUsername_) {
                EdPassword_->setFocus();
                return true;
            }
            if (obj == EdPassword_) {
                BtOK_->setFocus();
                return true;
            }
        }
    }
    return QDialog::eventFilter(obj, e);
}

// Without a database the click does nothing and the dialog stays open. The texts go to the check
// as UTF-8 std::strings. On Refused the dialog stays open and nothing changes.
void TLogin::BtOKClick() {
    auto* db = ctx_.db();
    if (!db) return;
    switch (kv::reg::LoginOk(*db, ctx_.settings.KasaBaf, ctx_.prompter, EdUsername_->text().toStdString(),
                             EdPassword_->text().toStdString())) {
        case kv::reg::LoginStep::FocusUsername: EdUsername_->setFocus(); break;
        case kv::reg::LoginStep::FocusPassword: EdPassword_->setFocus(); break;
        case kv::reg::LoginStep::Refused: break;
        case kv::reg::LoginStep::LoggedIn: accept(); break;
    }
}

// Cancel, the close button and Escape all end in reject, so they return false.
bool ShowLogin(kv::AppContext& ctx, QWidget* parent) {
    TLogin dlg(ctx, parent);
    return dlg.exec() == QDialog::Accepted;
}

// The lambda captures ctx and parent by reference. The dialog appears only if the core check calls
// it.
bool KasirPrijavljen(kv::AppContext& ctx, QWidget* parent) {
    return kv::reg::KasirPrijavljen(ctx.settings.KasaBaf, [&] { return ShowLogin(ctx, parent); });
}

}  // namespace kv::gui
