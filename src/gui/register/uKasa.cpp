#include "gui/register/uKasa.h"

#include <QDateEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/app/AppContext.h"
#include "core/register/RegisterScreens.h"
#include "gui/import/uImport.h"
#include "gui/register/uParametri.h"
#include "gui/register/uPregledi.h"
#include "gui/register/uRacuni.h"
#include "gui/register/uSifarnici.h"
#include "gui/register/uUlazi.h"

namespace kv::gui {

TKasa::TKasa(kv::AppContext& ctx, RecordBinder& kasaBaf, QWidget* page) : QObject(page), ctx_(ctx) {
    setObjectName("Kasa");
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    PgCtrKasa_ = new QTabWidget(page);
    PgCtrKasa_->setObjectName("PgCtrKasa");
    v->addWidget(PgCtrKasa_);
    TabRacuni_ = addPage(PgCtrKasa_, "TabRacuni", "Računi");
    TabUlazi_ = addPage(PgCtrKasa_, "TabUlazi", "Ulazi");
    TabSifarnici_ = addPage(PgCtrKasa_, "TabSifarnici", "Šifarnici");
    TabParametriKase_ = addPage(PgCtrKasa_, "TabParametriKase", "Parametri");
    KasaPregled_ = addPage(PgCtrKasa_, "KasaPregled", "Pregledi");
    TabImport_ = addPage(PgCtrKasa_, "TabImport", "Import");
    addPage(PgCtrKasa_, "TabServer", "Server");

    auto* sv = new QVBoxLayout(TabSifarnici_);
    PgCtrSifarnici_ = new QTabWidget(TabSifarnici_);
    PgCtrSifarnici_->setObjectName("PgCtrSifarnici");
    sv->addWidget(PgCtrSifarnici_);
    TabArtikli_ = addPage(PgCtrSifarnici_, "TabArtikli", "Artikli");
    addPage(PgCtrSifarnici_, "TabGrupe", "Grupe");
    addPage(PgCtrSifarnici_, "TabRadnici", "Radnici");
    addPage(PgCtrSifarnici_, "TabTarife", "Tarife");
    addPage(PgCtrSifarnici_, "TabPaymentType", "Način plaćanja");
    addPage(PgCtrSifarnici_, "TabPartner", "Partneri");
    addPage(PgCtrSifarnici_, "TabKartice", "Rabati");
    connect(PgCtrKasa_, &QTabWidget::currentChanged, this, [this](int) {
        if (PgCtrKasa_->currentWidget() == TabSifarnici_) TabSifarniciShow();
    });

    // "Računi": scrolled rather than widening the window when a large font
    // or zoom makes the page wider than the screen.
    auto* rv = new QVBoxLayout(TabRacuni_);
    rv->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(TabRacuni_);
    scroll->setObjectName("ScrollRacuni");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    racuni_ = new TRacuni(ctx_, kasaBaf, scroll);
    scroll->setWidget(racuni_);
    rv->addWidget(scroll);

    parametri_ = new TParametri(ctx_, kasaBaf, TabParametriKase_);
    buildGoodsPages();
    // "Import": articles from a spreadsheet; its reader list is filled at start-up.
    auto* li = new QVBoxLayout(TabImport_);
    li->setContentsMargins(0, 0, 0, 0);
    auto* import = new TImport(ctx_.db(), ctx_.prompter, TabImport_);
    li->addWidget(import);
    ctx_.hooks.fillImportDrivers.push_back([page = QPointer<TImport>(import)] {
        if (page) page->FillDrivers();
    });
    sifarnici_ = new TSifarnici(ctx_, PgCtrSifarnici_, this);
}

QWidget* TKasa::addPage(QTabWidget* tabs, const char* name, const QString& caption) {
    auto* w = new QWidget(tabs);
    w->setObjectName(name);
    tabs->addTab(w, caption);
    return w;
}

// "Ulazi" and "Pregledi", both over the register's database: without one
// they stay empty.
void TKasa::buildGoodsPages() {
    kv::reg::TDMGlavni* db = ctx_.db();
    if (!db) return;
    auto* ulazi = new TUlazi(*db, ctx_.prompter, [this] { return ctx_.settings.WorkDate(); }, TabUlazi_);
    auto* lu = new QVBoxLayout(TabUlazi_);
    lu->setContentsMargins(0, 0, 0, 0);
    lu->addWidget(ulazi);
    pregledi_ = new TPregledi(*db, ctx_.prompter, KasaPregled_);
    auto* lp = new QVBoxLayout(KasaPregled_);
    lp->setContentsMargins(0, 0, 0, 0);
    lp->addWidget(pregledi_);

    // The page rereads the receipts of the work year (and the articles of
    // its pickers) whenever it comes into view, and when the work year
    // changes (also by a cancelled work date) while it is in view; out of
    // view it reads nothing, so a start on a large shop does not wait for a
    // page nobody looks at.
    // The settings outlive the window: the hook checks the page is still there.
    auto previous = ctx_.settings.onWorkYearChanged;
    ctx_.settings.onWorkYearChanged = [page = QPointer<TUlazi>(ulazi), tabs = QPointer<QTabWidget>(PgCtrKasa_),
                                       tab = QPointer<QWidget>(TabUlazi_), previous](int y) {
        if (previous) previous(y);
        if (page && tabs && tab && tabs->currentWidget() == tab) page->Reload();
    };
    connect(PgCtrKasa_, &QTabWidget::currentChanged, ulazi, [this, ulazi](int) {
        if (PgCtrKasa_->currentWidget() == TabUlazi_) ulazi->Reload();
    });
}

void TKasa::StartUp() {
    const kv::reg::RegisterScreens screens = kv::reg::RegisterScreensFor(ctx_.settings.KasaBaf);
    racuni_->StartCashier(screens);
    sifarnici_->StartUp(screens);
    for (auto [page, shown] : {std::pair{TabImport_, screens.importShown}, std::pair{TabUlazi_, screens.ulaziShown},
                               std::pair{TabParametriKase_, screens.parametriShown}})
        if (!shown) PgCtrKasa_->setTabVisible(PgCtrKasa_->indexOf(page), false);
    parametri_->StartUp(screens);
    racuni_->StartUp(screens);
}

void TKasa::TabKasaShow() {
    PgCtrKasa_->setCurrentWidget(TabRacuni_);
    // Focusing may fail while the window is hidden; that is fine.
    if (racuni_->DatumRada->isVisible()) racuni_->DatumRada->setFocus();
}

void TKasa::TabSifarniciShow() {
    sifarnici_->Show();
    PgCtrSifarnici_->setCurrentWidget(TabArtikli_);
}

bool TKasa::racuniShown() const { return PgCtrKasa_->currentWidget() == TabRacuni_; }

}  // namespace kv::gui
