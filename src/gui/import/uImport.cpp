/*
 * Builds the "Import" tab and drives an ImportSession with it. FillDrivers and Button12Click list
 * and choose the sheet reader. "Otvori fajl" opens a sheet in the session and shows it through a
 * SheetModel. "Import" writes the open sheet into `db_`, sending its log lines to the lower memo
 * through MemoLog. A wait cursor, and a progress dialog for large sheets, show while the import
 * runs.
 */
#include "gui/import/uImport.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStringList>
#include <QTableView>
#include <QVBoxLayout>
#include <optional>

#include "core/import/ImportTexts.h"
#include "core/util/Prompter.h"
#include "core/util/SafeText.h"
#include "gui/import/SheetModel.h"
#include "gui/util/uKvUtils.h"
#include "gui/util/uProgress.h"

namespace kv::gui {

namespace texts = kv::import::texts;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The import log in its memo. Lines are added a group at a time, so a sheet
// of many row errors does not lay the memo out once per row.
class MemoLog : public kv::import::ImportLog {
public:
    // The memo is not owned and must outlive the log.
    explicit MemoLog(QPlainTextEdit* memo) : memo_(memo) {}
    ~MemoLog() override { Flush(); }
    // Dropping pending lines as well keeps an older group from reappearing after the clear.
    void Clear() override {
        pending_.clear();
        memo_->clear();
    }
    // One row, one line, whatever its cells held.
    void Add(const std::string& line) override { pending_ << Q(kv::LineSafe(line)); }
    // Joins the whole pending group into one append, so 500 row errors become one layout pass
    // instead of 500.
    void Flush() {
        if (pending_.isEmpty()) return;
        memo_->appendPlainText(pending_.join('\n'));
        pending_.clear();
    }

private:
    QPlainTextEdit* memo_;
    QStringList pending_;
};

// Holds the wait cursor for its lifetime. The destructor restores it even when the guarded call
// throws.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

TImport::TImport(kv::reg::TDMGlavni* db, kv::Prompter& prompter, QWidget* parent)
    : QWidget(parent), db_(db), prompter_(prompter) {
    setObjectName("Import");
    auto* top = new QHBoxLayout;

    auto* drivers = new QVBoxLayout;
    drivers->addWidget(new QLabel("Aktivni office driver", this));
    EditOfficeDriver_ = new QLineEdit(this);
    EditOfficeDriver_->setObjectName("EditOfficeDriver");
    EditOfficeDriver_->setReadOnly(true);
    drivers->addWidget(EditOfficeDriver_);
    drivers->addWidget(new QLabel("Instalirani office driveri", this));
    CBOfficeDriver_ = new QComboBox(this);
    CBOfficeDriver_->setObjectName("CBOfficeDriver");
    CBOfficeDriver_->setMinimumWidth(220);
    drivers->addWidget(CBOfficeDriver_);
    Button12_ = new QPushButton("Set office driver", this);
    Button12_->setObjectName("Button12");
    drivers->addWidget(Button12_);
    drivers->addStretch();
    top->addLayout(drivers);

    auto* buttons = new QVBoxLayout;
    BtOpenXlsFile_ = new QPushButton("Otvori fajl", this);
    BtOpenXlsFile_->setObjectName("BtOpenXlsFile");
    BtImportXlsFile_ = new QPushButton("Import", this);
    BtImportXlsFile_->setObjectName("BtImportXlsFile");
    // With no register there is nothing to import into, so the button is disabled from the start.
    BtImportXlsFile_->setEnabled(db_ != nullptr);
    buttons->addWidget(BtOpenXlsFile_);
    buttons->addWidget(BtImportXlsFile_);
    buttons->addStretch();
    top->addLayout(buttons);

    MemoUputstvo_ = new QPlainTextEdit(this);
    MemoUputstvo_->setObjectName("MemoUputstvo");
    MemoUputstvo_->setReadOnly(true);
    QStringList lines;
    for (const char* line : texts::kInstructions) lines << QString::fromUtf8(line);
    MemoUputstvo_->setPlainText(lines.join('\n'));
    // The instruction memo is fixed at thirteen text lines high.
    MemoUputstvo_->setFixedHeight(MemoUputstvo_->fontMetrics().lineSpacing() * 13);
    top->addWidget(MemoUputstvo_, 1);

    model_ = new SheetModel(this);
    DBGridXls_ = new QTableView(this);
    DBGridXls_->setObjectName("DBGridXls");
    DBGridXls_->setModel(model_);
    DBGridXls_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridXls_->verticalHeader()->setDefaultSectionSize(DBGridXls_->fontMetrics().height() + 6);
    MemoLogImport_ = new QPlainTextEdit(this);
    MemoLogImport_->setObjectName("MemoLogImport");
    MemoLogImport_->setReadOnly(true);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName("SplitterImport");
    splitter->addWidget(DBGridXls_);
    splitter->addWidget(MemoLogImport_);
    splitter->setStretchFactor(0, 1);
    // When the window grows, only the sheet grid gets the extra height. The log keeps its size.
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({400, 89});

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(splitter, 1);

    connect(Button12_, &QPushButton::clicked, this, &TImport::Button12Click);
    connect(BtOpenXlsFile_, &QPushButton::clicked, this, &TImport::BtOpenXlsFileClick);
    connect(BtImportXlsFile_, &QPushButton::clicked, this, &TImport::BtImportXlsFileClick);
}

void TImport::FillDrivers() {
    CBOfficeDriver_->clear();
    for (const auto& r : session_.readers()) CBOfficeDriver_->addItem(Q(r));
    // If the reader in use is not in the list, findText gives -1 and no entry is selected.
    CBOfficeDriver_->setCurrentIndex(CBOfficeDriver_->findText(Q(session_.reader())));
    EditOfficeDriver_->setText(Q(session_.reader()));
}

void TImport::Button12Click() {
    session_.SetReader(CBOfficeDriver_->currentText().toStdString());
    EditOfficeDriver_->setText(Q(session_.reader()));
}

void TImport::BtOpenXlsFileClick() {
    const QString path = chooseFile ? chooseFile()
                                    : QFileDialog::getOpenFileName(this, QString(), QString(),
                                                                   "xls (*.xls);;All files (*.*)");
    // A cancelled dialog (empty path) or a file that fails the XLS check leaves the current sheet
    // shown.
    if (path.isEmpty() || !kv::import::IsXlsFile(path.toStdString())) return;
    // The model points into the session's sheet without owning it, and Open replaces that sheet,
    // so the model is emptied first.
    model_->setSheet(nullptr);  // the sheet shown goes before the next is read
    try {
        WaitCursor wait;
        session_.Open(path.toStdString());
    } catch (const std::exception& e) {
        // After a failed open, the grid stays empty.
        prompter_.message(e.what(), kv::MsgKind::Error);
        return;
    }
    model_->setSheet(session_.sheet());
    // Columns are sized only after the model holds the new sheet.
    FitGridColumns(DBGridXls_);
}

void TImport::BtImportXlsFileClick() {
    // A click is ignored when there is no register or no sheet is open.
    if (!db_ || !session_.isOpen()) return;
    MemoLog log(MemoLogImport_);
    QWidget* owner = window();
    bool shown = false;
    std::optional<WaitCursor> wait;  // from the answer to the question on
    // The callbacks go into a copy, so `options` never holds lambdas that refer to this call's
    // locals.
    kv::import::ImportOptions o = options;
    o.started = [&](std::size_t total) {
        wait.emplace();
        // Up to 2000 rows run with only the wait cursor; 2001 and more also get the progress
        // dialog.
        if (total <= kProgressRows) return;
        ShowProgress(owner, QString::fromUtf8(texts::kProgressCaption), Q(texts::ProgressLine(0, total)), QString(),
                     true, true, 0, static_cast<int>(total));
        shown = true;
    };
    o.progress = [&](std::size_t done, std::size_t total) {
        // Log lines are written out at each progress step, so the memo follows the import.
        log.Flush();
        if (!shown) return true;
        StepProgress(owner, Q(texts::ProgressLine(done, total)), std::nullopt, static_cast<int>(done));
        // Returning false asks the import to stop after the user cancels the dialog.
        return !ProgressCancelled;
    };
    session_.Import(*db_, prompter_, log, o);
    // The cursor is restored before the last lines are written and the dialog is closed.
    wait.reset();
    log.Flush();
    if (shown) EndProgress(owner, false);
}

}  // namespace kv::gui
