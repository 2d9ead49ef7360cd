/*
 * Searches the network for the fiscal device without blocking the window. A click copies the port,
 * token, test flag, networks and timeout into a `ScanSettings` and runs `FindDevice` on `worker_`.
 * Progress and the result come back as `progressed` and `done` signals over queued connections, so
 * the bar, label and buttons are only touched on the GUI thread. `cancel_` is the one flag shared
 * with the search: the "Prekini" button and the destructor set it. `finish` joins the thread,
 * restores the buttons and passes the result to `FinishDeviceSearch` for saving and the message.
 */
#include "gui/app/uScanIP.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/app/AppContext.h"
#include "core/app/DeviceSearch.h"
#include "core/device/Discovery.h"
#include "core/util/Prompter.h"

namespace kv::gui {

using kv::device::ScanResult;

TScanIP::TScanIP(kv::AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
    setObjectName("ScanIP");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    BtScanIP_ = new QPushButton("Nadji IP adresu", this);
    BtScanIP_->setObjectName("BtScanIP");
    BtCancelScan_ = new QPushButton("Prekini", this);
    BtCancelScan_->setObjectName("BtCancelScan");
    BtCancelScan_->setEnabled(false);
    BtCancelScan_->setVisible(false);
    row->addWidget(BtScanIP_);
    row->addWidget(BtCancelScan_);
    row->addStretch();
    v->addLayout(row);
    ProgressBar1_ = new QProgressBar(this);
    ProgressBar1_->setObjectName("ProgressBar1");
    ProgressBar1_->setRange(0, 255);
    ProgressBar1_->setValue(0);
    ProgressBar1_->setVisible(false);
    v->addWidget(ProgressBar1_);
    LbAdresa_ = new QLabel(this);
    LbAdresa_->setObjectName("LbAdresa");
    LbAdresa_->setVisible(false);
    v->addWidget(LbAdresa_);

    connect(BtScanIP_, &QPushButton::clicked, this, &TScanIP::BtScanIPClick);
    connect(BtCancelScan_, &QPushButton::clicked, this, &TScanIP::BtCancelScanClick);
    // Queued because the worker thread emits this: the slot then runs on the widget's own thread.
    connect(this, &TScanIP::progressed, this, [this](int position, const QString& address) {
        ProgressBar1_->setValue(position);
        LbAdresa_->setText(address);
    }, Qt::QueuedConnection);
    connect(this, &TScanIP::done, this, &TScanIP::finish, Qt::QueuedConnection);
}

// Stops a running search and waits for it, so the thread never calls back into a destroyed widget.
TScanIP::~TScanIP() {
    cancel_ = true;
    join();
}

void TScanIP::join() {
    if (worker_.joinable()) worker_.join();
}

// `s` is captured by value, so the worker never reads the settings record while the user edits it.
void TScanIP::BtScanIPClick() {
    if (scanning()) return;
    const auto& b = ctx_.settings.Bafer;
    kv::device::ScanSettings s;
    s.port = b.text("Port");
    s.token = b.text("Token");
    s.test = ctx_.testService;
    s.networks = networks_;
    s.requestTimeout = requestTimeout_;

    BtScanIP_->setEnabled(false);
    BtCancelScan_->setEnabled(true);
    BtCancelScan_->setVisible(true);
    ProgressBar1_->setValue(0);
    ProgressBar1_->setVisible(true);
    LbAdresa_->clear();
    LbAdresa_->setVisible(true);
    // Reset before the thread starts; a cancel left over from the last search would otherwise end
    // the new one at once.
    cancel_ = false;
    worker_ = std::thread([this, s] {
        ScanResult r;
        try {
            r = kv::device::FindDevice(s, cancel_, [this](const kv::device::ScanProgress& p) {
                emit progressed(p.position, QString::fromStdString(p.address));
            });
        } catch (const std::exception&) {
            // A throwing search is reported as not found, so `done` is still emitted and the
            // buttons come back.
            r.kind = ScanResult::Kind::NotFound;
        }
        // The kind travels as an int through the signal and is cast back in `finish`.
        emit done(static_cast<int>(r.kind), QString::fromStdString(r.address));
    });
}

void TScanIP::BtCancelScanClick() { cancel_ = true; }

// Emitting `done` is the worker's last step, so this join waits at most for the thread to return.
void TScanIP::finish(int kind, const QString& address) {
    join();
    ProgressBar1_->setValue(0);
    BtCancelScan_->setEnabled(false);
    BtCancelScan_->setVisible(false);
    ProgressBar1_->setVisible(false);
    LbAdresa_->setVisible(false);
    BtScanIP_->setEnabled(true);

    ScanResult r;
    r.kind = static_cast<ScanResult::Kind>(kind);
    r.address = address.toStdString();
    std::string text;
    try {
        // `FinishDeviceSearch` turns the result into the message to show; an empty text shows
        // nothing. A found device gets an information box, any other outcome a warning.
        text = kv::FinishDeviceSearch(ctx_.settings, r);
    } catch (const std::exception& e) {
        ctx_.prompter.message(e.what(), kv::MsgKind::Error);
        return;
    }
    if (!text.empty())
        ctx_.prompter.message(text, r.kind == ScanResult::Kind::Found ? kv::MsgKind::Information : kv::MsgKind::Warning);
}

}  // namespace kv::gui
