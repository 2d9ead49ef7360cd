// The input folder on the main window: the poll timer, "Start"/"Stop", the
// queue box, the load button, the folder choosers and the grid of the last
// keyed file.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app/AppContext.h"
#include "gui/app/RecordBinder.h"
#include "gui/app/uGlavnaFisk.h"
#include "core/device/DeviceWords.h"
#include "core/inbox/FolderEvents.h"
#include "gui/util/FormBuilders.h"
#include "gui/util/MemTableModel.h"
#include "core/util/Prompter.h"

namespace kv::gui {

// Puts the queue memo and the "Preuzmi podatke" button side by side, with the file grid below it.
// The row gets stretch 1 and the grid stretch 2, so the grid takes two thirds of the free height.
// Must run before `wireInbox`, which uses `Memo1_` and `DBGrid4_`.
void TGlavnaFisk::buildQueue(QWidget* page, QVBoxLayout* outer) {
    auto* row = new QHBoxLayout();
    auto* left = new QVBoxLayout();
    left->addWidget(new QLabel("Red čekanja", page));
    Memo1_ = new QPlainTextEdit(page);
    Memo1_->setObjectName("Memo1");
    Memo1_->setLineWrapMode(QPlainTextEdit::NoWrap);
    left->addWidget(Memo1_);
    row->addLayout(left, 1);
    auto* load = new QPushButton("Preuzmi podatke", page);
    load->setObjectName("BtPreuzmiPodatke");
    connect(load, &QPushButton::clicked, this, &TGlavnaFisk::BtPreuzmiPodatkeClick);
    row->addWidget(load, 0, Qt::AlignTop);
    outer->addLayout(row, 1);
    DBGrid4_ = new QTableView(page);
    DBGrid4_->setObjectName("DBGrid4");
    DBGrid4_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid4_->verticalHeader()->setDefaultSectionSize(20);
    DBGrid4_->horizontalHeader()->setStretchLastSection(true);
    outer->addWidget(DBGrid4_, 2);
}

// Ties the watcher to the window: its input file table feeds `DBGrid4_`, its state drives the
// timer and the Start/Stop group, and its queue text and the memo follow each other. `RGTimer_`,
// `LblFiskGreska_` and both widgets of `buildQueue` must exist first.
void TGlavnaFisk::wireInbox() {
    auto& w = ctx_.watcher();
    auto* model = new MemTableModel(w.InputFile(), {}, &ctx_.prompter, this);
    model->attach(DBGrid4_);

    Timer1_ = new QTimer(this);
    Timer1_->setObjectName("Timer1");
    // 500 ms holds only until `applyScanTime` sets the configured interval.
    Timer1_->setInterval(500);
    connect(Timer1_, &QTimer::timeout, this, &TGlavnaFisk::Timer1Timer);
    // The timer and "Start"/"Stop" mirror the watcher.
    w.onEnabledChanged = [this](bool on) {
        // Polling runs only while the watcher is on and a positive scan time is set. Button 0 is
        // checked when on and button 1 when off, matching `RGTimerClick`.
        if (on && scanTimeMs_ > 0)
            Timer1_->start();
        else
            Timer1_->stop();
        if (auto* b = RGTimer_->button(on ? 0 : 1)) b->setChecked(true);
    };
    connect(RGTimer_, &QButtonGroup::idClicked, this, &TGlavnaFisk::RGTimerClick);
    w.onQueueChanged = [this] { showQueue(); };
    // `setPlainText` in `showQueue` also fires `textChanged`; `showingQueue_` keeps that echo from
    // being written back to the watcher. Only the user's own edits reach `setQueueText`.
    connect(Memo1_, &QPlainTextEdit::textChanged, this, [this] {
        if (!showingQueue_) ctx_.watcher().setQueueText(Memo1_->toPlainText().toStdString());
    });
    ctx_.settings.onScanTimeChanged = [this](int64_t ms) {
        applyScanTime(ms);
        watchInputFolder();  // the folder may have changed with the same save
    };
    // The scan time is applied before `StartUp`, so if `StartUp` turns the watcher on,
    // `onEnabledChanged` already sees `scanTimeMs_`.
    ctx_.hooks.inputWatcherStartup.push_back([this] {
        applyScanTime(ctx_.settings.Bafer.integer("ScanTime"));
        ctx_.watcher().StartUp();
        watchInputFolder();
    });
    if (auto* b = findChild<QToolButton*>("Button6")) connect(b, &QToolButton::clicked, this, &TGlavnaFisk::Button6Click);
    if (auto* b = findChild<QToolButton*>("Button7")) connect(b, &QToolButton::clicked, this, &TGlavnaFisk::Button7Click);
}

void TGlavnaFisk::applyScanTime(int64_t ms) {
    // 0 (or less) means no timed polling: a timer of 0 would fire without pause.
    scanTimeMs_ = ms;
    if (ms <= 0) {
        Timer1_->stop();
        return;
    }
    // Capped at one day so the cast to int cannot overflow: a setting of 100000000000 ms becomes
    // 86400000 ms.
    Timer1_->setInterval(static_cast<int>(std::min<int64_t>(ms, 24LL * 3600 * 1000)));
    // With the watcher off, the timer waits for `onEnabledChanged` to start it.
    if (ctx_.watcher().enabled()) Timer1_->start();
}

void TGlavnaFisk::watchInputFolder() {
    const std::string folder = ctx_.settings.Bafer.text("InputFolder");
    // Nothing to do when the same folder is already watched. A folder whose events failed keeps
    // its `folderEvents_`, so it is not retried until the folder name changes.
    if (folder == watchedFolder_ && folderEvents_) return;
    // The notifier goes before the events object it reads from.
    delete folderNotifier_;
    folderNotifier_ = nullptr;
    folderEvents_.reset();
    watchedFolder_ = folder;
    if (folder.empty()) return;
    folderEvents_ = std::make_unique<kv::inbox::FolderEvents>(folder);
    if (!folderEvents_->ok()) return;  // a network folder without events: the poll finds its files
    folderNotifier_ = new QSocketNotifier(folderEvents_->fd(), QSocketNotifier::Read, this);
    connect(folderNotifier_, &QSocketNotifier::activated, this, [this] {
        // A run under way picks the new files up with its queue; otherwise tick now.
        if (folderEvents_->drain() && ctx_.watcher().enabled()) Timer1Timer();
    });
}

void TGlavnaFisk::showQueue() {
    QString text = QString::fromStdString(ctx_.watcher().queueText());
    if (Memo1_->toPlainText() == text) return;
    showingQueue_ = true;
    Memo1_->setPlainText(text);
    showingQueue_ = false;
}

// A failing tick is shown as an error and does not stop the timer. The device failure label is
// refreshed after every tick, failed or not.
void TGlavnaFisk::Timer1Timer() {
    try {
        ctx_.watcher().Tick();
    } catch (const std::exception& e) {
        ctx_.prompter.message(e.what(), kv::MsgKind::Error);
    }
    LblFiskGreska_->setText(QString::fromStdString(kv::device::FailureWithDeviceWords(ctx_.fisk(), ctx_.client1())));
}

void TGlavnaFisk::RGTimerClick(int index) { ctx_.watcher().setEnabled(index == 0); }

// Loads one more file by hand, whether or not the poll is running.
void TGlavnaFisk::BtPreuzmiPodatkeClick() { ctx_.watcher().LoadNext(); }

// The choice is saved with "Sačuvaj".
void TGlavnaFisk::Button6Click() { ChoosePathInto(this, PathKind::Folder, ctx_.settings.Bafer, "InputFolder"); }

// Same as `Button6Click`, for the folder the output goes to.
void TGlavnaFisk::Button7Click() { ChoosePathInto(this, PathKind::Folder, ctx_.settings.Bafer, "OutputFolder"); }

}  // namespace kv::gui
