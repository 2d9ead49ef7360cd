/*
 * Builds the fiscal device page and its request logs. A form ties the address, port, token, PIN
 * and two stored switches to the Bafer record. It also holds two unstored test switches and the IP
 * search. Both device clients get hooks: before sending, the URL and request body are shown; after
 * a request, the JSON, text, status and response table are refreshed. The response grid and the
 * root element chooser work on `client1` only: "Set" descends into a column of the answer, "Back"
 * returns, and each refills the chooser. F2 in the JSON log emits `answerDataRequested`. The test
 * switches write flags into the context and emit `testServiceChanged`.
 */
#include "gui/device/uUredjaj.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app/AppContext.h"
#include "core/device/DeviceWords.h"
#include "core/util/Prompter.h"
#include "gui/app/RecordBinder.h"
#include "gui/app/uScanIP.h"
#include "gui/util/FormBuilders.h"
#include "gui/util/MemTableModel.h"
#include "gui/util/uKvGrid.h"
#include "gui/util/uKvUtils.h"

namespace kv::gui {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// Parented to `page`, so it is deleted with the page; it puts its own layout on `page`.
TUredjaj::TUredjaj(kv::AppContext& ctx, RecordBinder& bafer, QWidget* page) : QObject(page), ctx_(ctx) {
    setObjectName("Uredjaj");
    auto* outer = new QHBoxLayout(page);
    auto* box = new QGroupBox("Fiskalni uređaj", page);
    box->setObjectName("GBUredjaj");
    auto* form = new QFormLayout(box);
    struct F {
        const char* name;
        const char* caption;
        const char* field;
    } fields[] = {{"DBBaseURL", "IP Adresa / URL", "BaseURL"},
                  {"DBPort", "Port", "Port"},
                  {"DBToken", "Token / API KEY", "Token"},
                  {"DBPIN", "PIN", "PIN"}};
    for (const auto& fd : fields) {
        auto* e = NamedEdit(box, fd.name);
        bafer.bindLineEdit(e, fd.field);
        // Only "Token" and "PIN" get the masked field with a show button; the address and port are
        // plain rows.
        const bool secret = std::string_view(fd.field) == "Token" || std::string_view(fd.field) == "PIN";
        if (!secret) {
            form->addRow(fd.caption, e);
            continue;
        }
        // The token and the PIN are not for every eye at the counter: masked,
        // and shown only while "Prikaži" is down.
        e->setEchoMode(QLineEdit::Password);
        auto* row = new QWidget(box);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(e, 1);
        auto* show = new QToolButton(row);
        // Gives names such as "BtPrikaziToken", one per secret field.
        show->setObjectName(QString("BtPrikazi") + fd.field);
        show->setText(QString::fromUtf8("Prikaži"));
        show->setCheckable(true);
        // Click focus only keeps the button out of the Tab order, so Tab goes from the field to
        // the next row.
        show->setFocusPolicy(Qt::ClickFocus);
        connect(show, &QToolButton::toggled, e,
                [e](bool on) { e->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
        h->addWidget(show);
        form->addRow(fd.caption, row);
    }
    auto* old = new QCheckBox("Konverzija starih načina plaćanja", box);
    old->setObjectName("DBOldNacPl");
    bafer.bindCheckBox(old, "OldNacPl");
    auto* gtin = new QCheckBox("Print gtin", box);
    gtin->setObjectName("DBPrintGtin");
    bafer.bindCheckBox(gtin, "PrintGtin");
    form->addRow(old);
    form->addRow(gtin);
    // Test switches: not stored, off at every start.
    CBTest_ = new QCheckBox("Test sa PURS LPFR", box);
    CBTest_->setObjectName("CBTest");
    CBVLPFR_ = new QCheckBox("Test sa VLPFR", box);
    CBVLPFR_->setObjectName("CBVLPFR");
    form->addRow(CBTest_);
    form->addRow(CBVLPFR_);
    form->addRow(new TScanIP(ctx_, box));
    box->setMaximumWidth(420);
    outer->addWidget(box, 0, Qt::AlignTop);
    auto* logs = new QWidget(page);
    logs->setObjectName("PanelLog");
    buildLogs(logs);
    outer->addWidget(logs, 1);

    // Both switches share one slot, which reads both boxes whatever was clicked.
    connect(CBTest_, &QCheckBox::clicked, this, &TUredjaj::CBTestClick);
    connect(CBVLPFR_, &QCheckBox::clicked, this, &TUredjaj::CBTestClick);
    // The hooks go on both clients, so requests from either show up in the same log tabs.
    for (kv::device::DeviceClient* c : {&ctx_.client1(), &ctx_.client2()}) {
        // The request is shown before it goes out: one that gets no answer is still there to read.
        c->onBeforeSend = [this, c](const std::string& url) {
            EdComm_->setText(Q(url));
            MemoRequest_->setPlainText(Q(c->log().lastRequestBody));
        };
        c->onAfterExecute = [this](const kv::device::DeviceClient& client) { showDeviceLog(client); };
    }
}

void TUredjaj::buildLogs(QWidget* box) {
    auto* v = new QVBoxLayout(box);
    auto* logs = new QTabWidget(box);
    logs->setObjectName("PgCtrLog");
    v->addWidget(logs);

    auto* zahtjev = new QWidget(logs);
    zahtjev->setObjectName("TabZahtjev");
    logs->addTab(zahtjev, "Zahtjev");
    auto* zf = new QGridLayout(zahtjev);
    zf->addWidget(new QLabel("Komande", zahtjev), 0, 0);
    CBCommand_ = new QComboBox(zahtjev);
    CBCommand_->setObjectName("CBCommand");
    // The empty first entry means no command; `Button2Click` does nothing on it.
    CBCommand_->addItem("");
    for (const auto& c : kv::device::DeviceClient::ConsoleCommands()) CBCommand_->addItem(Q(c));
    zf->addWidget(CBCommand_, 0, 1);
    auto* send = new QPushButton("Pošalji komandu", zahtjev);
    send->setObjectName("Button2");
    connect(send, &QPushButton::clicked, this, &TUredjaj::Button2Click);
    zf->addWidget(send, 0, 2);
    zf->addWidget(new QLabel("URL zadnjeg zahtjeva", zahtjev), 1, 0);
    EdComm_ = new QLineEdit(zahtjev);
    EdComm_->setObjectName("EdComm");
    EdComm_->setReadOnly(true);
    zf->addWidget(EdComm_, 1, 1, 1, 2);
    zf->addWidget(new QLabel("Status zadnjeg zahtjeva", zahtjev), 2, 0, Qt::AlignTop);
    MemoStatus_ = LogMemo(zahtjev, "MemoStatus");
    MemoStatus_->setMaximumHeight(60);
    zf->addWidget(MemoStatus_, 2, 1, 1, 2);
    zf->setRowStretch(3, 1);
    zf->setColumnStretch(1, 1);

    MemoRequest_ = LogMemo(logs, "MemoRequest");
    logs->addTab(MemoRequest_, "Zahtjev JSON");
    MemoJSON_ = LogMemo(logs, "MemoJSON", false);
    MemoJSON_->setToolTip("F2 - test data");
    MemoJSON_->installEventFilter(this);
    logs->addTab(MemoJSON_, "Log JSON");

    auto* table = new QWidget(logs);
    table->setObjectName("TabLogTabela");
    logs->addTab(table, "Log tabela");
    auto* tv = new QVBoxLayout(table);
    auto* tr = new QHBoxLayout();
    tr->addWidget(new QLabel("Root element", table));
    CBRootElement_ = new QComboBox(table);
    CBRootElement_->setObjectName("CBRootElement");
    CBRootElement_->setEditable(true);
    CBRootElement_->setMinimumWidth(200);
    tr->addWidget(CBRootElement_);
    auto* set = new QPushButton("Set Root element", table);
    set->setObjectName("SetRootElement");
    connect(set, &QPushButton::clicked, this, &TUredjaj::SetRootElementClick);
    auto* back = new QPushButton("Back", table);
    back->setObjectName("BackRootElement");
    connect(back, &QPushButton::clicked, this, &TUredjaj::BackRootElementClick);
    tr->addWidget(set);
    tr->addWidget(back);
    tr->addStretch();
    tv->addLayout(tr);
    DBGResponse_ = DataGrid(table, "DBGResponse");
    DBGResponse_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The grid shows `client1`'s response table only; answers to `client2` reach the memos but not
    // this grid.
    auto* response = new MemTableModel(ctx_.client1().response().table(), {}, &ctx_.prompter, this);
    response->attach(DBGResponse_);
    InstallTitleSort(DBGResponse_);
    AttachKvGrid(DBGResponse_);
    tv->addWidget(DBGResponse_, 1);

    MemoText_ = LogMemo(logs, "MemoText");
    logs->addTab(MemoText_, "Log text");
}

QString TUredjaj::jsonLogText() const { return MemoJSON_->toPlainText(); }

// F2 is consumed (returns true) so it never reaches the memo; every other key and object passes
// on.
bool TUredjaj::eventFilter(QObject* obj, QEvent* e) {
    // MemoJSONKeyDown: F2 reads a pasted answer into the print carriers.
    if (obj == MemoJSON_ && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F2) {
        emit answerDataRequested();
        return true;
    }
    return QObject::eventFilter(obj, e);
}

void TUredjaj::showDeviceLog(const kv::device::DeviceClient& client) {
    const auto& log = client.log();
    MemoJSON_->setPlainText(Q(log.jsonIndented));
    MemoText_->setPlainText(Q(log.rawText));
    // The status text, then the numeric code on its own line, then any refusal words.
    QString status = Q(log.statusText) + "\n" + QString::number(log.statusCode);
    // A refusal in the device's own words, for whoever reads the log.
    if (std::string words = kv::device::DeviceRefusal(log.statusCode, log.rawText); !words.empty())
        status += "\n" + Q(words);
    MemoStatus_->setPlainText(status);
    MemoRequest_->setPlainText(Q(log.lastRequestBody));
    refreshRootList();
}

// Refills the chooser from the current level of `client1`'s response: an empty first item, then
// its column names. After a descend or back the grid columns are refitted to the new table.
void TUredjaj::refreshRootList() {
    CBRootElement_->clear();
    CBRootElement_->addItem("");
    for (const auto& c : ctx_.client1().response().columnNames()) CBRootElement_->addItem(Q(c));
    CBRootElement_->setEditText("");
    FitGridColumns(DBGResponse_);
}

// `CBTest_` sets the test service and `CBVLPFR_` sets the Latin labels; only the test service
// state is emitted.
void TUredjaj::CBTestClick() {
    ctx_.testService = CBTest_->isChecked();
    ctx_.latinLabels = CBVLPFR_->isChecked();
    emit testServiceChanged(ctx_.testService);
}

// A wait cursor covers the blocking call; a non-empty return is the error text, an empty one means
// it went through.
void TUredjaj::Button2Click() {
    const std::string command = CBCommand_->currentText().toStdString();
    if (command.empty()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::string error = ctx_.fisk().SendConsoleCommand(command);
    QApplication::restoreOverrideCursor();
    if (!error.empty()) ctx_.prompter.message(error, kv::MsgKind::Error);
}

// The chooser is editable, so a typed column name is descended into as well as a listed one.
void TUredjaj::SetRootElementClick() {
    ctx_.client1().response().descend(CBRootElement_->currentText().toStdString());
    refreshRootList();
}

void TUredjaj::BackRootElementClick() {
    ctx_.client1().response().back();
    refreshRootList();
}

}  // namespace kv::gui
