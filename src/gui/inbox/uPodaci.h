#pragma once
// "Podaci" on the setup page, and the input folder's poll behind it: the
// folders bound to `Bafer`, the queue, "Preuzmi podatke", the grid of the
// last keyed file, the poll timer `Timer1` with its "Start"/"Stop", and the
// folder's file events that wake the watcher at once.
#include <QObject>
#include <cstdint>
#include <memory>
#include <string>

class QButtonGroup;
class QPlainTextEdit;
class QSocketNotifier;
class QTableView;
class QTimer;
class QWidget;

namespace kv {
class AppContext;
namespace inbox {
class FolderEvents;
}
}  // namespace kv

namespace kv::gui {

class RecordBinder;

class TPodaci : public QObject {
    Q_OBJECT
public:
    // `rgTimer`: "Start" (0) and "Stop" (1) above the setup pages.
    TPodaci(kv::AppContext& ctx, RecordBinder& bafer, QWidget* page, QButtonGroup* rgTimer);
    ~TPodaci() override;

    void Timer1Timer();
    void RGTimerClick(int index);
    void BtPreuzmiPodatkeClick();
    void Button6Click();  // InputFolder chooser
    void Button7Click();  // OutputFolder chooser

signals:
    // A tick has run: its fiscalisation's outcome may have changed.
    void ticked();

private:
    void applyScanTime(int64_t ms);
    void watchInputFolder();
    void showQueue();

    kv::AppContext& ctx_;
    QWidget* window_;
    QButtonGroup* RGTimer_;
    QTimer* Timer1_ = nullptr;
    QPlainTextEdit* Memo1_ = nullptr;
    QTableView* DBGrid4_ = nullptr;
    bool showingQueue_ = false;
    int64_t scanTimeMs_ = 500;  // ScanTime in force; 0: no timed polling
    // Files appearing in the input folder wake the watcher at once.
    std::unique_ptr<kv::inbox::FolderEvents> folderEvents_;
    QSocketNotifier* folderNotifier_ = nullptr;
    std::string watchedFolder_;
};

}  // namespace kv::gui
