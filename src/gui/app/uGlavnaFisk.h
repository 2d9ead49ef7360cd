#pragma once
// The main window: a frame of a vertical tool bar over the hidden-tab page
// control, the notification-area icon, the keyboard routing of the cash
// register and the order of the start-up. Each page keeps its own logic in
// its own class; the frame builds the pages and wires them together. A
// view over AppContext.
#include <QMainWindow>

class QButtonGroup;
class QTabWidget;
class QToolBar;
class QToolButton;
class QSystemTrayIcon;
class QMenu;
class QWidget;
class QKeyEvent;

namespace kv {
class AppContext;
}  // namespace kv

namespace kv::gui {

class RecordBinder;
class TUredjaj;
class TPodaci;
class TPrinter;
class TPrintTools;
class TZadnjiRacun;
class TKasa;

class TGlavnaFisk : public QMainWindow {
    Q_OBJECT
public:
    explicit TGlavnaFisk(kv::AppContext& ctx, QWidget* parent = nullptr);
    ~TGlavnaFisk() override;

    // The rest of the start-up once the single-instance rule has let us in:
    // records filled and posted, zoom and font, the cash register's pages,
    // the hooks of the later subsystems, then the start page.
    void StartUp();

    kv::AppContext& context() { return ctx_; }
    RecordBinder* baferBinder() { return bafer_; }
    RecordBinder* kasaBafBinder() { return kasaBaf_; }
    TKasa* kasa() { return kasa_; }

    // Scale in percent set by the zoom (100 when not scaled).
    int scalePercent() const { return scalePercent_; }
    // Whether minimising hides to the notification area; without one the
    // window stays minimised on the task bar, so it can always be reached.
    static void setTrayAvailableOverride(int available);  // -1: ask the system
    bool hiddenToTray() const { return hiddenToTray_; }

    // Navigation and the notification area.
    void TbSetupClick();
    void TbPoslanoClick();
    void ToolButton4Click();
    void TbKasaClick();
    void ToolButton6Click();
    void ApplicationEvents1Minimize();
    void TrayIcon1DblClick();
    void Open1Click();
    void Exit1Click();

    // The window font at `KasaBaf.FontSize` points ("Test" beside it on "Parametri").
    void ApplyFontSize();
    // The window scaled by (`KasaBaf.Zoom` + 100) % ("Test" beside it on "Parametri").
    void ApplyZoom();

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    void buildToolBar();
    void buildSetupPage(QWidget* page);
    void buildTray();
    QWidget* addPage(QTabWidget* tabs, const char* name, const QString& caption);
    void showMainPage(QWidget* page, QToolButton* button);
    void ScaleBy(int percent);
    bool trayAvailable() const;
    bool FormKeyDown(QKeyEvent* e);
    void ApplicationEvents1Message(QKeyEvent* e);
    void RestoreFromTray();

    kv::AppContext& ctx_;
    RecordBinder* bafer_ = nullptr;
    RecordBinder* kasaBaf_ = nullptr;

    QToolBar* TbGlavni_ = nullptr;
    QButtonGroup* toolGroup_ = nullptr;
    QTabWidget* PgCtrGlavni_ = nullptr;
    QTabWidget* PgCtrSetup_ = nullptr;
    QWidget *TabSetup_ = nullptr, *TabRacun_ = nullptr, *TabReport_ = nullptr, *TabKasa_ = nullptr,
            *TabBlagajna_ = nullptr, *TabPrintTools_ = nullptr;
    QToolButton *TbSetup_ = nullptr, *TbPoslano_ = nullptr, *ToolButton4_ = nullptr, *TbKasa_ = nullptr,
                *ToolButton6_ = nullptr;
    QButtonGroup* RGTimer_ = nullptr;

    // The pages.
    TUredjaj* uredjaj_ = nullptr;          // "Fiskalni uređaj"
    TPodaci* podaci_ = nullptr;            // "Podaci"
    TPrinter* printer_ = nullptr;          // "Printer"
    TPrintTools* printTools_ = nullptr;    // "Print tools"
    TZadnjiRacun* zadnjiRacun_ = nullptr;  // "Zadnji račun"
    TKasa* kasa_ = nullptr;                // "Kasa"

    QSystemTrayIcon* TrayIcon1_ = nullptr;
    QMenu* PopupMenu1_ = nullptr;

    bool firstActivity_ = true;
    bool exiting_ = false;
    bool hiddenToTray_ = false;
    int scalePercent_ = 100;
    QSize baseSize_;
    double baseFontPt_ = 8;
};

}  // namespace kv::gui
