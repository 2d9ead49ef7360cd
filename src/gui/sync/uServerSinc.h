#pragma once
// The synchronisation window "ServerSinc" (a log memo filling it, a progress
// bar docked at the bottom) and the "Server" tab of the cash register with
// "Preuzmi" and "Pošalji". The download and the upload run on a worker thread
// while the window keeps drawing; user input waits until they end.
#include <QDialog>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/sync/ServerSync.h"

class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kv {
class AppContext;
class Prompter;
}

namespace kv::gui {

class TServerSinc : public QDialog {
    Q_OBJECT
public:
    TServerSinc(QWidget* parent, Prompter& prompter);

    sync::SyncResult Preuzimanje(reg::TDMGlavni& dm, const sync::SyncParams& p, const std::function<void()>& reopen);
    sync::SyncResult Slanje(reg::TDMGlavni& dm, const sync::SyncParams& p);

    QPlainTextEdit* Memo1;
    QProgressBar* ProgressBar1;

private:
    sync::SyncResult Run(const std::function<sync::SyncResult(sync::SyncReport&)>& op);
    Prompter& prompter_;
};

class TServerTab : public QWidget {
    Q_OBJECT
public:
    TServerTab(QWidget* parent, AppContext& ctx, TServerSinc& sinc);

    // The operations behind the buttons and the first activation; not ok
    // when the register's settings or database cannot serve (the user was told).
    sync::SyncResult Download();
    sync::SyncResult Upload();
    // Runs after every download: the register's screens reread their lists.
    std::function<void()> reopen;

    QPushButton* BtPreuzmi;
    QPushButton* BtPosalji;

private slots:
    void BtPreuzmiClick();
    void BtPosaljiClick();

private:
    std::optional<sync::SyncParams> params();
    AppContext& ctx_;
    TServerSinc& sinc_;
};

// Puts the "Server" tab into the page "TabServer" of `mainWindow`, creates the
// "ServerSinc" window and joins the download to the first activation of the
// main window in server mode.
TServerTab* InstallServerSync(QWidget* mainWindow, AppContext& ctx);

}  // namespace kv::gui
