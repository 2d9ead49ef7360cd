#include "gui/app/uGlavnaFisk.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app/AppContext.h"
#include "core/app/AppTexts.h"
#include "core/register/RegisterScreens.h"
#include "core/util/Prompter.h"
#include "gui/api/uApi.h"
#include "gui/app/RecordBinder.h"
#include "gui/app/ShellRules.h"
#include "gui/app/uBlagajna.h"
#include "gui/device/uUredjaj.h"
#include "gui/device/uZadnjiRacun.h"
#include "gui/inbox/uPodaci.h"
#include "gui/print/uPrintTools.h"
#include "gui/print/uPrinter.h"
#include "gui/register/uKasa.h"
#include "gui/register/uPregledi.h"
#include "gui/register/uParametri.h"
#include "gui/util/DeviceWait.h"
#include "gui/util/FormBuilders.h"

namespace kv::gui {

namespace {
int g_trayOverride = -1;

QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void TGlavnaFisk::setTrayAvailableOverride(int available) { g_trayOverride = available; }

TGlavnaFisk::TGlavnaFisk(kv::AppContext& ctx, QWidget* parent) : QMainWindow(parent), ctx_(ctx) {
    setObjectName("GlavnaFisk");
    setWindowTitle("Kovira");
    QFont f("Tahoma");
    f.setPointSizeF(8);
    setFont(f);

    bafer_ = new RecordBinder(ctx_.settings.Bafer, ctx_.prompter, this);
    kasaBaf_ = new RecordBinder(ctx_.settings.KasaBaf, ctx_.prompter, this);

    PgCtrGlavni_ = new QTabWidget(this);
    PgCtrGlavni_->setObjectName("PgCtrGlavni");
    PgCtrGlavni_->tabBar()->hide();
    PgCtrGlavni_->setDocumentMode(true);
    setCentralWidget(PgCtrGlavni_);

    TabSetup_ = addPage(PgCtrGlavni_, "TabSetup", "Podešavanja");
    TabRacun_ = addPage(PgCtrGlavni_, "TabRacun", "Zadnji račun");
    TabReport_ = addPage(PgCtrGlavni_, "TabReport", "Izvještaj");
    TabKasa_ = addPage(PgCtrGlavni_, "TabKasa", "Kasa");
    TabBlagajna_ = addPage(PgCtrGlavni_, "TabBlagajna", "Blagajna");
    buildToolBar();
    buildSetupPage(TabSetup_);
    kasa_ = new TKasa(ctx_, *kasaBaf_, TabKasa_);
    zadnjiRacun_ = new TZadnjiRacun(ctx_, TabRacun_);
    auto* blagajna = new TBlagajna(ctx_, TabBlagajna_, TabReport_, this);

    // Pages that act on one another.
    connect(uredjaj_, &TUredjaj::testServiceChanged, this,
            [this](bool on) { PgCtrSetup_->setTabVisible(PgCtrSetup_->indexOf(TabPrintTools_), on); });
    connect(uredjaj_, &TUredjaj::answerDataRequested, printTools_, &TPrintTools::BtDataClick);
    connect(printer_, &TPrinter::answerDataRequested, printTools_, &TPrintTools::BtDataClick);
    printTools_->answerText = [this] { return uredjaj_->jsonLogText(); };
    connect(podaci_, &TPodaci::ticked, zadnjiRacun_, &TZadnjiRacun::showFailure);
    connect(kasa_->parametri(), &TParametri::fontSizeTested, this, &TGlavnaFisk::ApplyFontSize);
    connect(kasa_->parametri(), &TParametri::zoomTested, this, &TGlavnaFisk::ApplyZoom);
    // "Pregledi" works over the report period of "Izvještaj".
    if (TPregledi* pregledi = kasa_->pregledi()) blagajna->ShareReportDates(pregledi->odDatuma(), pregledi->doDatuma());

    // The hour-glass while a run is under way.
    ctx_.fisk().onBusy = [](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    // The device is waited for with the window alive: it repaints, its
    // timers run, and it shows what it waits for.
    ctx_.setDeviceWaiter([this](const kv::device::WaitingTransport::Request& r) { return WaitForDevice(this, r); });

    buildTray();
    // Key preview and the application-wide Esc handling.
    qApp->installEventFilter(this);

    // As large as a 1366 x 768 screen holds beside its task bar and the
    // window's title: the invoice page shows every field without scrolling.
    baseSize_ = QSize(1280, 690);
    resize(baseSize_);
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
    setWindowTitle(Q(ctx_.Caption()));
}

TGlavnaFisk::~TGlavnaFisk() {
    ctx_.setDeviceWaiter(nullptr);
    if (qApp) qApp->removeEventFilter(this);
}

QWidget* TGlavnaFisk::addPage(QTabWidget* tabs, const char* name, const QString& caption) {
    auto* w = new QWidget(tabs);
    w->setObjectName(name);
    tabs->addTab(w, caption);
    return w;
}

void TGlavnaFisk::buildToolBar() {
    TbGlavni_ = new QToolBar(this);
    TbGlavni_->setObjectName("TbGlavni");
    TbGlavni_->setOrientation(Qt::Vertical);
    TbGlavni_->setMovable(false);
    TbGlavni_->setFloatable(false);
    TbGlavni_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    TbGlavni_->toggleViewAction()->setVisible(false);
    addToolBar(Qt::LeftToolBarArea, TbGlavni_);
    toolGroup_ = new QButtonGroup(this);
    toolGroup_->setExclusive(true);
    struct B {
        const char* name;
        const char* caption;
        QStyle::StandardPixmap icon;
        QToolButton** slot;
        void (TGlavnaFisk::*click)();
    } buttons[] = {
        {"TbSetup", "Setup", QStyle::SP_FileDialogDetailedView, &TbSetup_, &TGlavnaFisk::TbSetupClick},
        {"TbPoslano", "Zadnji račun", QStyle::SP_FileIcon, &TbPoslano_, &TGlavnaFisk::TbPoslanoClick},
        {"ToolButton4", "Računi spisak", QStyle::SP_FileDialogListView, &ToolButton4_, &TGlavnaFisk::ToolButton4Click},
        {"TbKasa", "Kasa", QStyle::SP_DriveHDIcon, &TbKasa_, &TGlavnaFisk::TbKasaClick},
        {"ToolButton6", "Blagajna", QStyle::SP_DialogSaveButton, &ToolButton6_, &TGlavnaFisk::ToolButton6Click},
    };
    for (const auto& b : buttons) {
        auto* tb = new QToolButton(TbGlavni_);
        tb->setObjectName(b.name);
        tb->setText(b.caption);
        tb->setIcon(style()->standardIcon(b.icon));
        tb->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        tb->setCheckable(true);
        tb->setAutoRaise(true);
        tb->setFixedSize(71, 44);
        // The captions must fit the fixed button width whatever the window font.
        QFont small = tb->font();
        small.setPointSizeF(7);
        tb->setFont(small);
        tb->setFocusPolicy(Qt::NoFocus);
        toolGroup_->addButton(tb);
        TbGlavni_->addWidget(tb);
        *b.slot = tb;
        connect(tb, &QToolButton::clicked, this, b.click);
    }
}

// "Podešavanja": the settings record's save and cancel, "Start/Stop" of the
// input folder's poll, and the setup pages below them.
void TGlavnaFisk::buildSetupPage(QWidget* page) {
    auto* v = new QVBoxLayout(page);
    auto* top = new QHBoxLayout();
    auto* save = new QPushButton("Sačuvaj", page);
    save->setObjectName("BtSacuvaj");
    auto* cancel = new QPushButton("Odustani", page);
    cancel->setObjectName("BtOdustani");
    // The buttons act on the dataset of the control that has the focus, so they
    // must not take it themselves.
    save->setFocusPolicy(Qt::NoFocus);
    cancel->setFocusPolicy(Qt::NoFocus);
    auto focusedDataset = [this]() -> kv::EditableDataset* {
        kv::EditableDataset* ds = RecordBinder::DatasetOf(QApplication::focusWidget());
        return ds ? ds : &ctx_.settings.Bafer;
    };
    connect(save, &QPushButton::clicked, this, [focusedDataset] {
        if (auto* ds = focusedDataset(); ds->isEditing()) ds->post();
    });
    connect(cancel, &QPushButton::clicked, this, [focusedDataset] { focusedDataset()->cancel(); });
    auto* timer = new QGroupBox("Start/Stop", page);
    timer->setObjectName("RGTimer");
    RGTimer_ = RadioGroup(timer, InOrder({"Start", "Stop"}), {.columns = 2});
    RGTimer_->setObjectName("RGTimerGroup");
    top->addWidget(save);
    top->addWidget(cancel);
    top->addWidget(timer);
    top->addStretch();
    v->addLayout(top);

    PgCtrSetup_ = new QTabWidget(page);
    PgCtrSetup_->setObjectName("PgCtrSetup");
    v->addWidget(PgCtrSetup_);
    QWidget* device = addPage(PgCtrSetup_, "TabSheet6", "Fiskalni uređaj");
    QWidget* data = addPage(PgCtrSetup_, "TabSheet8", "Podaci");
    QWidget* printing = addPage(PgCtrSetup_, "TabSheet9", "Printer");
    TabPrintTools_ = addPage(PgCtrSetup_, "TabSheet2", "Print tools");
    // The printer page, taller than the rest, scrolls: the window keeps the
    // size a small screen holds.
    auto scrolled = [](QWidget* page) {
        auto* l = new QVBoxLayout(page);
        l->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new QScrollArea(page);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // it is narrow: only its height scrolls
        auto* inner = new QWidget(scroll);
        scroll->setWidget(inner);
        l->addWidget(scroll);
        return inner;
    };
    uredjaj_ = new TUredjaj(ctx_, *bafer_, device);
    podaci_ = new TPodaci(ctx_, *bafer_, data, RGTimer_);
    // The print tools show the receipt picture that printing makes from each
    // answer, so they are told of an answer after printing has made it.
    printTools_ = new TPrintTools(ctx_, TabPrintTools_);
    printer_ = new TPrinter(ctx_, *bafer_, scrolled(printing));
    // Shown only while "Test sa PURS LPFR" is ticked.
    PgCtrSetup_->setTabVisible(PgCtrSetup_->indexOf(TabPrintTools_), false);
}

void TGlavnaFisk::buildTray() {
    TrayIcon1_ = new QSystemTrayIcon(this);
    TrayIcon1_->setObjectName("TrayIcon1");
    TrayIcon1_->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    TrayIcon1_->setToolTip("Kovira");
    PopupMenu1_ = new QMenu(this);
    PopupMenu1_->setObjectName("PopupMenu1");
    QAction* open = PopupMenu1_->addAction("Open");
    open->setObjectName("Open1");
    QAction* exit = PopupMenu1_->addAction("Exit");
    exit->setObjectName("Exit1");
    connect(open, &QAction::triggered, this, &TGlavnaFisk::Open1Click);
    connect(exit, &QAction::triggered, this, &TGlavnaFisk::Exit1Click);
    TrayIcon1_->setContextMenu(PopupMenu1_);
    connect(TrayIcon1_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick) TrayIcon1DblClick();
    });
}

void TGlavnaFisk::StartUp() {
    auto& s = ctx_.settings;
    kv::AppContext::Run(ctx_.hooks.fillImportDrivers);

    // The records, filled and posted: this writes both sections back, and
    // the work date (today) opens the work year's documents.
    s.FillRecords({});
    bafer_->refresh();
    kasaBaf_->refresh();
    printer_->ShowPrintGroups();

    // The window's size and font from the register's settings.
    if (int64_t zoom = s.KasaBaf.integer("Zoom"); zoom != 0) ScaleBy(static_cast<int>(zoom) + 100);
    ApplyFontSize();

    // The cash register: cashier, code lists, what server mode locks, stock
    // display, search edits, the year's invoices.
    kasa_->StartUp();

    // The input folder's poll, the invoice last worked on, the printer lists.
    kv::AppContext::Run(ctx_.hooks.inputWatcherStartup);
    kv::AppContext::Run(ctx_.hooks.restoreSavedInvoice);
    kv::AppContext::Run(ctx_.hooks.fillPrinterLists);
    // The HTTP interface for other programs, when the settings ask for it.
    (new TApi(ctx_, this))->StartUp();

    // The start page: the cash register starts in view; the service starts
    // minimised to the notification area.
    if (s.KasaBaf.integer("AutoStart") == 1) {
        TbKasaClick();
        show();
    } else {
        TbSetupClick();
        showMinimized();
        ApplicationEvents1Minimize();
    }
}

void TGlavnaFisk::ApplyFontSize() {
    int64_t size = ctx_.settings.KasaBaf.integer("FontSize");
    if (size <= 0) return;
    baseFontPt_ = static_cast<double>(size);
    QFont f = font();
    f.setPointSizeF(baseFontPt_ * scalePercent_ / 100.0);
    setFont(f);
}

void TGlavnaFisk::ApplyZoom() { ScaleBy(static_cast<int>(ctx_.settings.KasaBaf.integer("Zoom")) + 100); }

void TGlavnaFisk::ScaleBy(int percent) {
    if (percent <= 0) return;
    scalePercent_ = percent;
    resize(baseSize_ * percent / 100);
    QFont f = font();
    f.setPointSizeF(baseFontPt_ * percent / 100.0);
    setFont(f);
}

// ---------------------------------------------------------------- navigation

void TGlavnaFisk::showMainPage(QWidget* page, QToolButton* button) {
    button->setChecked(true);
    PgCtrGlavni_->setCurrentWidget(page);
}

void TGlavnaFisk::TbSetupClick() { showMainPage(TabSetup_, TbSetup_); }
void TGlavnaFisk::TbPoslanoClick() { showMainPage(TabRacun_, TbPoslano_); }
void TGlavnaFisk::ToolButton4Click() { showMainPage(TabReport_, ToolButton4_); }
void TGlavnaFisk::ToolButton6Click() { showMainPage(TabBlagajna_, ToolButton6_); }
void TGlavnaFisk::TbKasaClick() {
    showMainPage(TabKasa_, TbKasa_);
    kasa_->TabKasaShow();
}

// ---------------------------------------------------------------- notification area

bool TGlavnaFisk::trayAvailable() const {
    if (g_trayOverride >= 0) return g_trayOverride == 1;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TGlavnaFisk::ApplicationEvents1Minimize() {
    if (!trayAvailable()) return;  // stays minimised on the task bar
    hiddenToTray_ = true;
    hide();
    setWindowState((windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
    TrayIcon1_->show();
    if (QSystemTrayIcon::supportsMessages()) TrayIcon1_->showMessage("Open", "Double click to open.");
}

void TGlavnaFisk::RestoreFromTray() {
    TrayIcon1_->hide();
    hiddenToTray_ = false;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    showNormal();
    raise();
    activateWindow();
}

void TGlavnaFisk::TrayIcon1DblClick() { RestoreFromTray(); }
void TGlavnaFisk::Open1Click() { RestoreFromTray(); }

void TGlavnaFisk::Exit1Click() {
    TrayIcon1_->hide();
    exiting_ = true;
    QCoreApplication::exit(0);
}

// ---------------------------------------------------------------- events

void TGlavnaFisk::closeEvent(QCloseEvent* e) {
    if (exiting_) {
        e->accept();
        return;
    }
    if (!ctx_.prompter.confirm(kv::texts::kEndOfWork, kv::MsgKind::Information)) {
        e->ignore();
        return;
    }
    // Unsaved edits of the device settings are written as they stand.
    ctx_.settings.WriteGlobal();
    TrayIcon1_->hide();
    e->accept();
    QCoreApplication::quit();
}

void TGlavnaFisk::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && isMinimized() && !hiddenToTray_ && isVisible()) {
        // Hide after the state change has been processed.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized() && !hiddenToTray_) ApplicationEvents1Minimize();
        });
    }
}

bool TGlavnaFisk::event(QEvent* e) {
    // The first activation in server mode downloads the code lists.
    if (e->type() == QEvent::WindowActivate && firstActivity_ && kv::reg::ServerLinkOn(ctx_.settings.KasaBaf)) {
        firstActivity_ = false;
        kv::AppContext::Run(ctx_.hooks.serverDownload);
    }
    return QMainWindow::event(e);
}

bool TGlavnaFisk::eventFilter(QObject* obj, QEvent* e) {
    if (e->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(e);
    // A key event travels up the parent chain; act on it once, where it starts.
    QWidget* target = QApplication::focusWidget();
    if (target ? obj != target : obj != QApplication::activeWindow()) return false;
    if (key->key() == Qt::Key_Escape) ApplicationEvents1Message(key);
    auto* w = qobject_cast<QWidget*>(obj);
    if (w && w->window() == this) return FormKeyDown(key);
    return false;
}

void TGlavnaFisk::ApplicationEvents1Message(QKeyEvent*) {
    // Esc in a message box belongs to the box alone.
    QWidget* active = QApplication::activeModalWidget();
    if (!active) active = QApplication::activeWindow();
    if (qobject_cast<QMessageBox*>(active)) return;
    if (kv::EditableDataset* ds = RecordBinder::DatasetOf(QApplication::focusWidget()); ds && ds->isEditing())
        ds->cancel();
}

bool TGlavnaFisk::FormKeyDown(QKeyEvent* e) {
    const bool onRacuni = PgCtrGlavni_->currentWidget() == TabKasa_ && kasa_->racuniShown();
    const bool pad = e->modifiers() & Qt::KeypadModifier;
    ShellKey k = ShellKey::Other;
    switch (e->key()) {
        case Qt::Key_Escape: k = ShellKey::Escape; break;
        case Qt::Key_F2: k = ShellKey::F2; break;
        case Qt::Key_F3: k = ShellKey::F3; break;
        case Qt::Key_F4: k = ShellKey::F4; break;
        case Qt::Key_F5: k = ShellKey::F5; break;
        case Qt::Key_F6: k = ShellKey::F6; break;
        case Qt::Key_F7: k = ShellKey::F7; break;
        case Qt::Key_F8: k = ShellKey::F8; break;
        case Qt::Key_F9: k = ShellKey::F9; break;
        case Qt::Key_F10: k = ShellKey::F10; break;
        case Qt::Key_F11: k = ShellKey::F11; break;
        case Qt::Key_Plus: k = pad ? ShellKey::PadPlus : k; break;
        case Qt::Key_Minus: k = pad ? ShellKey::PadMinus : k; break;
        case Qt::Key_Asterisk: k = pad ? ShellKey::PadMultiply : k; break;
        case Qt::Key_Slash: k = pad ? ShellKey::PadDivide : k; break;
        default: break;
    }
    KeyAction a = FormKeyDownAction(onRacuni, k, e->modifiers() & Qt::ShiftModifier);
    if (a.cancelLinesEdit) kv::AppContext::Run(ctx_.hooks.cancelLinesEdit);
    if (!a.button.empty()) {
        if (auto* b = findChild<QAbstractButton*>(Q(a.button))) b->click();
        return true;  // one key, one action
    }
    return false;
}

}  // namespace kv::gui
