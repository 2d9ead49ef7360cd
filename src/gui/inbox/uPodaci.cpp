/*
 * Builds the "Podaci" page on `page`, tying the folder watcher in `ctx_` to its widgets. The
 * folder, file and scan time fields are bound to the settings buffer. A queue memo and a read-only
 * grid show the last keyed file. Timer1_, a folder event notifier and the "Start"/"Stop" radios
 * all lead to watcher ticks. The watcher and the settings call back into this object through their
 * hooks, so the timer, the radios and the queue text follow the watcher's state.
 */
#include "gui/inbox/uPodaci.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/app/AppContext.h"
#include "core/inbox/FolderEvents.h"
#include "core/util/Prompter.h"
#include "gui/app/RecordBinder.h"
#include "gui/util/FormBuilders.h"
#include "gui/util/MemTableModel.h"

namespace kv::gui {

TPodaci::TPodaci(kv::AppContext& ctx, RecordBinder& bafer, QWidget* page, QButtonGroup* rgTimer)
    : QObject(page), ctx_(ctx), window_(page->window()), RGTimer_(rgTimer) {
    setObjectName("Podaci");
    auto* outer = new QVBoxLayout(page);
    auto* box = new QGroupBox("Podaci", page);
    auto* grid = new QGridLayout(box);
    struct F {
        const char* name;
        const char* caption;
        const char* field;
        const char* chooser;
        // A pointer to a member slot, connected to the folder chooser button for the rows that
        // have one.
        void (TPodaci::*choose)();
    } fields[] = {{"DBInputFolder", "InputFolder", "InputFolder", "Button6", &TPodaci::Button6Click},
                  {"DBOutputFolder", "OutputFolder", "OutputFolder", "Button7", &TPodaci::Button7Click},
                  {"DBOutputFile", "OutputFile", "OutputFile", nullptr, nullptr},
                  {"DBScanTime", "ScanTime", "ScanTime", nullptr, nullptr}};
    int row = 0;
    for (const auto& fd : fields) {
        grid->addWidget(new QLabel(fd.caption, box), row, 0);
        // Rows without a chooser get a plain named edit and no button.
        const PathEdit p = fd.chooser ? PathEditWithChooser(box, fd.name, fd.chooser) : PathEdit{NamedEdit(box, fd.name)};
        bafer.bindLineEdit(p.edit, fd.field);
        grid->addWidget(p.edit, row, 1);
        if (p.button) {
            grid->addWidget(p.button, row, 2);
            connect(p.button, &QToolButton::clicked, this, fd.choose);
        }
        ++row;
    }
    box->setMaximumWidth(720);
    outer->addWidget(box);

    // The queue, the load button and the grid of the last keyed file.
    auto* queue = new QHBoxLayout();
    auto* left = new QVBoxLayout();
    left->addWidget(new QLabel("Red čekanja", page));
    Memo1_ = new QPlainTextEdit(page);
    Memo1_->setObjectName("Memo1");
    Memo1_->setLineWrapMode(QPlainTextEdit::NoWrap);
    left->addWidget(Memo1_);
    queue->addLayout(left, 1);
    auto* load = new QPushButton("Preuzmi podatke", page);
    load->setObjectName("BtPreuzmiPodatke");
    connect(load, &QPushButton::clicked, this, &TPodaci::BtPreuzmiPodatkeClick);
    queue->addWidget(load, 0, Qt::AlignTop);
    outer->addLayout(queue, 1);
    DBGrid4_ = new QTableView(page);
    DBGrid4_->setObjectName("DBGrid4");
    DBGrid4_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid4_->verticalHeader()->setDefaultSectionSize(20);
    DBGrid4_->horizontalHeader()->setStretchLastSection(true);
    outer->addWidget(DBGrid4_, 2);

    auto& w = ctx_.watcher();
    // An empty column list is passed for the watcher's input file.
    auto* model = new MemTableModel(w.InputFile(), {}, &ctx_.prompter, this);
    model->attach(DBGrid4_);

    Timer1_ = new QTimer(this);
    Timer1_->setObjectName("Timer1");
    // This 500 ms interval holds only until applyScanTime sets the real one.
    Timer1_->setInterval(500);
    connect(Timer1_, &QTimer::timeout, this, &TPodaci::Timer1Timer);
    // The timer and "Start"/"Stop" mirror the watcher.
    w.onEnabledChanged = [this](bool on) {
        // The timer runs only while the watcher is on and a positive scan time is set.
        if (on && scanTimeMs_ > 0)
            Timer1_->start();
        else
            Timer1_->stop();
        // Radio 0 is "Start" and radio 1 is "Stop". Checking them in code keeps the group in step
        // with the watcher.
        if (auto* b = RGTimer_->button(on ? 0 : 1)) b->setChecked(true);
    };
    connect(RGTimer_, &QButtonGroup::idClicked, this, &TPodaci::RGTimerClick);
    w.onQueueChanged = [this] { showQueue(); };
    // showingQueue_ keeps the text this object sets itself from being written back to the watcher
    // as an edit.
    connect(Memo1_, &QPlainTextEdit::textChanged, this, [this] {
        if (!showingQueue_) ctx_.watcher().setQueueText(Memo1_->toPlainText().toStdString());
    });
    ctx_.settings.onScanTimeChanged = [this](int64_t ms) {
        applyScanTime(ms);
        watchInputFolder();  // the folder may have changed with the same save
    };
    ctx_.hooks.inputWatcherStartup.push_back([this] {
        // Applies the saved ScanTime before StartUp, so the watcher's first enable finds the right
        // interval.
        applyScanTime(ctx_.settings.Bafer.integer("ScanTime"));
        ctx_.watcher().StartUp();
        watchInputFolder();
    });
}

TPodaci::~TPodaci() = default;

void TPodaci::applyScanTime(int64_t ms) {
    // 0 (or less) means no timed polling: a timer of 0 would fire without pause.
    scanTimeMs_ = ms;
    if (ms <= 0) {
        Timer1_->stop();
        return;
    }
    // The interval is capped at one day so it fits an int. For example, 100,000,000 ms becomes
    // 86,400,000 ms.
    Timer1_->setInterval(static_cast<int>(std::min<int64_t>(ms, 24LL * 3600 * 1000)));
    if (ctx_.watcher().enabled()) Timer1_->start();
}

void TPodaci::watchInputFolder() {
    const std::string folder = ctx_.settings.Bafer.text("InputFolder");
    // Returns early when the folder is unchanged and an event source exists. This includes one
    // that failed its ok() check, so such a folder is not tried again until the setting changes.
    if (folder == watchedFolder_ && folderEvents_) return;
    // The notifier watches the descriptor that folderEvents_ holds, so it is removed before that
    // object is destroyed.
    delete folderNotifier_;
    folderNotifier_ = nullptr;
    folderEvents_.reset();
    watchedFolder_ = folder;
    // An empty folder setting leaves no event source, so the next call with a set folder builds
    // one.
    if (folder.empty()) return;
    folderEvents_ = std::make_unique<kv::inbox::FolderEvents>(folder);
    if (!folderEvents_->ok()) return;  // a network folder without events: the poll finds its files
    folderNotifier_ = new QSocketNotifier(folderEvents_->fd(), QSocketNotifier::Read, this);
    connect(folderNotifier_, &QSocketNotifier::activated, this, [this] {
        // A run under way picks the new files up with its queue; otherwise tick now.
        if (folderEvents_->drain() && ctx_.watcher().enabled()) Timer1Timer();
    });
}

void TPodaci::showQueue() {
    QString text = QString::fromStdString(ctx_.watcher().queueText());
    // Unchanged text is not set again, which avoids a textChanged signal and the user losing the
    // cursor position.
    if (Memo1_->toPlainText() == text) return;
    showingQueue_ = true;
    Memo1_->setPlainText(text);
    showingQueue_ = false;
}

void TPodaci::Timer1Timer() {
    try {
        // A failing tick is reported, and ticked is still emitted afterwards.
        ctx_.watcher().Tick();
    } catch (const std::exception& e) {
        ctx_.prompter.message(e.what(), kv::MsgKind::Error);
    }
    emit ticked();
}

// Only radio 0 ("Start") enables the watcher; any other id disables it.
void TPodaci::RGTimerClick(int index) { ctx_.watcher().setEnabled(index == 0); }

void TPodaci::BtPreuzmiPodatkeClick() { ctx_.watcher().LoadNext(); }

// The choice is saved with "Sačuvaj".
void TPodaci::Button6Click() { ChoosePathInto(window_, PathKind::Folder, ctx_.settings.Bafer, "InputFolder"); }

// Only the buffer is changed here; nothing is written to the saved settings.
void TPodaci::Button7Click() { ChoosePathInto(window_, PathKind::Folder, ctx_.settings.Bafer, "OutputFolder"); }

}  // namespace kv::gui
