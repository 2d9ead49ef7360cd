/*
 * Runs a server download or upload on a worker thread while the dialog's thread spins a local
 * event loop that holds back user input, so the log and progress bar keep repainting. The worker
 * reports through QueuedReport, which queues each widget change onto the dialog's thread and
 * collects messages for later. Run joins the worker, flushes the queued calls and only then shows
 * the messages. TServerTab builds the parameters from the register settings, shows the dialog and
 * starts Preuzimanje or Slanje. InstallServerSync creates both and adds the download to the
 * context's hooks.
 */
#include "gui/sync/uServerSinc.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

#include "core/app/AppContext.h"
#include "core/register/uDMGlavni.h"
#include "core/sync/SyncTexts.h"
#include "core/util/Prompter.h"

namespace kv::gui {

namespace {

// The worker's report, handed to the window's thread. Progress goes over
// only when the bar would move (per mille), not once per row.
class QueuedReport : public sync::SyncReport {
public:
    explicit QueuedReport(TServerSinc* w) : w_(w) {}
    void Clear() override {
        post([w = w_] { w->Memo1->clear(); });
    }
    void Line(const std::string& text) override {
        post([w = w_, t = QString::fromStdString(text)] { w->Memo1->appendPlainText(t); });
    }
    void Range(long max) override {
        max_ = max, shown_ = -1;
        post([w = w_, max] {
            w->ProgressBar1->setRange(0, static_cast<int>(max));
            w->ProgressBar1->setValue(0);
        });
    }
    void Position(long pos) override {
        // Above 1000 rows the position is scaled to per mille. For example, with max_ = 50000,
        // positions 0 to 49 all give step 0, so only the first is posted. Up to 1000 rows the step
        // is the position itself. The last position is always posted, so the bar ends full.
        const long step = max_ > 1000 ? pos * 1000 / max_ : pos;
        if (step == shown_ && pos != max_) return;
        shown_ = step;
        post([w = w_, pos] { w->ProgressBar1->setValue(static_cast<int>(pos)); });
    }
    // Messages stay in this vector on the worker's side; Run reads them only after the worker has
    // been joined.
    void Message(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;

private:
    template <class F>
    void post(F f) {
        // The functor runs later in w_'s thread. Run delivers the calls still pending before it
        // returns, so they do not outlive the report.
        QMetaObject::invokeMethod(w_, std::move(f), Qt::QueuedConnection);
    }
    TServerSinc* w_;
    long max_ = 0, shown_ = -1;
};

}  // namespace

TServerSinc::TServerSinc(QWidget* parent, Prompter& prompter) : QDialog(parent), prompter_(prompter) {
    setObjectName("ServerSinc");
    setWindowTitle("ServerSinc");
    setFixedSize(406, 328);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setFixedHeight(17);
    ProgressBar1->setTextVisible(false);
    lay->addWidget(Memo1);
    lay->addWidget(ProgressBar1);
    // Centres the fixed-size dialog on the primary screen; with no screen it stays where Qt puts
    // it.
    if (auto* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
}

sync::SyncResult TServerSinc::Run(const std::function<sync::SyncResult(sync::SyncReport&)>& op) {
    QueuedReport report(this);
    sync::SyncResult result;
    QEventLoop loop;
    // The worker takes result, report and loop by reference, all on this stack frame, so Run must
    // not return before the join below.
    std::thread worker([&] {
        try {
            result = op(report);
        } catch (const std::exception& e) {
            // Not one of the operation's own failures: shown as an error.
            result.error = e.what();
            report.messages.push_back(e.what());
        }
        // Posted as an event, the quit also works when the worker ends before exec has started:
        // exec then handles it at once.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    // Repaints and the queued report calls run here; clicks and keys wait until the operation
    // ends.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    // Delivers the report calls still queued for this dialog, such as the last log lines, before
    // the messages are shown.
    QCoreApplication::sendPostedEvents(this);
    // Each collected message is shown as an error: those op sent through Message and a caught
    // exception's text.
    for (const auto& m : report.messages) prompter_.message(m, MsgKind::Error);
    return result;
}

sync::SyncResult TServerSinc::Preuzimanje(reg::TDMGlavni& dm, const sync::SyncParams& p, const std::function<void()>& reopen) {
    // The screens reread on the window's thread, once the worker is done.
    auto r = Run([&](sync::SyncReport& rep) { return sync::Preuzimanje(dm, p, rep); });
    // Called after Run, on the window's thread, whatever the result of the download.
    if (reopen) reopen();
    return r;
}

sync::SyncResult TServerSinc::Slanje(reg::TDMGlavni& dm, const sync::SyncParams& p) {
    return Run([&](sync::SyncReport& rep) { return sync::Slanje(dm, p, rep); });
}

TServerTab::TServerTab(QWidget* parent, AppContext& ctx, TServerSinc& sinc) : QWidget(parent), ctx_(ctx), sinc_(sinc) {
    setObjectName("ServerTab");
    auto* lay = new QHBoxLayout(this);
    BtPreuzmi = new QPushButton("Preuzmi", this);
    BtPreuzmi->setObjectName("BtPreuzmi");
    BtPosalji = new QPushButton(QString::fromUtf8("Pošalji"), this);
    BtPosalji->setObjectName("BtPosalji");
    for (auto* b : {BtPreuzmi, BtPosalji}) b->setMinimumSize(120, 40);
    lay->addWidget(BtPreuzmi);
    lay->addWidget(BtPosalji);
    lay->addStretch();
    lay->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    connect(BtPreuzmi, &QPushButton::clicked, this, &TServerTab::BtPreuzmiClick);
    connect(BtPosalji, &QPushButton::clicked, this, &TServerTab::BtPosaljiClick);
}

// Gives no parameters when there is no database or the server settings cannot be read. Only the
// second case shows a message.
std::optional<sync::SyncParams> TServerTab::params() {
    if (!ctx_.db()) return std::nullopt;
    const auto& k = ctx_.settings.KasaBaf;
    sync::SyncParams p;
    try {
        p.server = sync::ReadServerSettings(k.text("ServerAdress"), ctx_.settings.path());
    } catch (const std::exception& e) {
        ctx_.prompter.message(e.what(), MsgKind::Error);
        return std::nullopt;
    }
    p.skladiste = k.text("Skladiste");
    p.kasaSifra = k.text("KasaSifra");
    const auto d = k.date("Datum");
    p.datum = DateTime::fromParts(int(d.year()), unsigned(d.month()), unsigned(d.day()));
    p.godina = static_cast<int>(k.integer("Godina"));
    // Today is the calendar day of the system clock, taken in UTC.
    const auto today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    p.today = DateTime::fromParts(int(today.year()), unsigned(today.month()), unsigned(today.day()));
    return p;
}

sync::SyncResult TServerTab::Download() {
    auto p = params();
    if (!p) return {};
    sinc_.show();
    auto r = sinc_.Preuzimanje(*ctx_.db(), *p, reopen);
    // After a download the window is hidden again; an upload leaves it shown.
    sinc_.hide();
    return r;
}

sync::SyncResult TServerTab::Upload() {
    auto p = params();
    if (!p) return {};
    // The window stays open afterwards, so that the log can be read.
    sinc_.show();
    return sinc_.Slanje(*ctx_.db(), *p);
}

void TServerTab::BtPreuzmiClick() {
    if (ctx_.prompter.confirm(sync::texts::kPitanjePreuzimanje, MsgKind::Warning)) Download();
}

void TServerTab::BtPosaljiClick() {
    if (ctx_.prompter.confirm(sync::texts::kPitanjeSlanje, MsgKind::Warning)) Upload();
}

TServerTab* InstallServerSync(QWidget* mainWindow, AppContext& ctx) {
    auto* sinc = new TServerSinc(mainWindow, ctx.prompter);
    QWidget* page = mainWindow->findChild<QWidget*>("TabServer");
    auto* tab = new TServerTab(page ? page : mainWindow, ctx, *sinc);
    // Without a page the tab is only parented to the main window and is laid out by nothing. A
    // page without a layout gets a new vertical one.
    if (page) {
        auto* lay = page->layout() ? page->layout() : new QVBoxLayout(page);
        lay->addWidget(tab);
    }
    // The hook keeps the raw tab pointer; the tab lives as long as its parent widget.
    ctx.hooks.serverDownload.push_back([tab] { tab->Download(); });
    return tab;
}

}  // namespace kv::gui
