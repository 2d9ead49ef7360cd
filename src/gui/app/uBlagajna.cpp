// The cash desk ("Blagajna") and the device report ("Izvještaj") tabs.
#include "gui/app/uBlagajna.h"

#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "core/app/AppContext.h"
#include "core/app/AppTexts.h"
#include "core/register/uDMGlavni.h"
#include "gui/register/RowsModel.h"
#include "gui/util/MemTableModel.h"
#include "gui/util/NumberEdit.h"
#include "core/util/Prompter.h"
#include "gui/util/uKvGrid.h"
#include "gui/util/uKvUtils.h"

namespace kv::gui {

namespace {

using kv::device::DetailTab;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Index i of PgPresjekDetalji_ and of detailGrids_ is kTabs[i], which BtPrintDetaljaClick relies
// on.
constexpr DetailTab kTabs[] = {DetailTab::Tax, DetailTab::Cashier, DetailTab::Payment, DetailTab::Article,
                               DetailTab::Advance};

// Only the year, month and day are passed on.
kv::DateTime FromQDate(const QDate& d) { return kv::DateTime::fromParts(d.year(), d.month(), d.day()); }

// Builds a read-only grid over a summary table. The model is parented to owner rather than to the
// grid, which is what lets the destructor delete it before the tables go.
QTableView* SummaryGrid(QWidget* parent, const char* name, kv::MemTable& table, kv::Prompter* prompter,
                        QObject* owner) {
    auto* g = new QTableView(parent);
    g->setObjectName(name);
    g->verticalHeader()->setDefaultSectionSize(20);
    g->verticalHeader()->hide();
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* model = new MemTableModel(table, {}, prompter, owner);
    model->attach(g);
    InstallTitleSort(g);
    return g;
}

// Unlike SummaryGrid, the model is supplied already made and stays owned by the caller.
QTableView* ListGrid(QWidget* parent, const char* name, RowsModel* model) {
    auto* g = new QTableView(parent);
    g->setObjectName(name);
    g->setModel(model);
    g->verticalHeader()->setDefaultSectionSize(20);
    g->verticalHeader()->hide();
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->horizontalHeader()->setStretchLastSection(true);
    return g;
}

}  // namespace

TBlagajna::TBlagajna(kv::AppContext& ctx, QWidget* blagajnaPage, QWidget* reportPage, QObject* parent)
    : QObject(parent), ctx_(ctx), desk_(ctx.client1(), ctx.client2()) {
    setObjectName("Blagajna");
    buildBlagajna(blagajnaPage);
    // buildReport must run before the date pairing below, because the pairing reads DBOdDatuma2_
    // and DBDoDatuma2_.
    buildReport(reportPage);
    // One record behind both tabs: the dates stay together.
    ShareReportDates(DBOdDatuma_, DBDoDatuma_);
}

// Each pair mirrors in both directions. The inequality check ends the echo: setting b fires b's
// dateChanged, which then finds a already equal.
void TBlagajna::ShareReportDates(QDateEdit* od, QDateEdit* doDatuma) {
    auto pair = [](QDateEdit* a, QDateEdit* b) {
        // At pairing, b takes a's date, so the first argument's date wins.
        b->setDate(a->date());
        QObject::connect(a, &QDateEdit::dateChanged, b, [b](const QDate& d) {
            if (b->date() != d) b->setDate(d);
        });
        QObject::connect(b, &QDateEdit::dateChanged, a, [a](const QDate& d) {
            if (a->date() != d) a->setDate(d);
        });
    };
    // The report tab's edits come first in each pair, so the Blagajna page starts from the report
    // tab's dates.
    pair(DBOdDatuma2_, od);
    pair(DBDoDatuma2_, doDatuma);
}

TBlagajna::~TBlagajna() {
    // The grids' models, children of this object, let go of the summary
    // tables before those (members) go.
    for (auto* m : findChildren<MemTableModel*>(Qt::FindDirectChildrenOnly)) delete m;
}

QDateEdit* TBlagajna::dateEdit(QWidget* parent, const char* name) {
    // Each date edit starts at today's date.
    auto* e = new QDateEdit(QDate::currentDate(), parent);
    e->setObjectName(name);
    e->setDisplayFormat(kv::kDateEditPattern);
    e->setCalendarPopup(true);
    return e;
}

void TBlagajna::buildBlagajna(QWidget* page) {
    auto* v = new QVBoxLayout(page);

    auto* top = new QHBoxLayout();
    auto* depozit = new QGroupBox("Depozit", page);
    depozit->setObjectName("GBDepozit");
    auto* dg = new QGridLayout(depozit);
    dg->addWidget(new QLabel("Iznos za depozit", depozit), 0, 0);
    // A fixed-point amount with two decimals, shown as "########0.00" once
    // typed; either separator may be typed.
    DBDepozit_ = new TNumberEdit(kv::NumberForm::Amount, depozit);
    DBDepozit_->setObjectName("DBDepozit");
    DBDepozit_->setAlignment(Qt::AlignRight);
    DBDepozit_->setMaximumWidth(140);
    // Up to 12 digits, then optionally one separator and up to 2 decimals. Every prefix of a valid
    // amount passes, so "12," is accepted while it is being typed, and "1.234" is refused.
    DBDepozit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(R"(^\d{0,12}([.,]\d{0,2})?$)"), DBDepozit_));
    dg->addWidget(DBDepozit_, 0, 1);
    auto* in = new QPushButton("Ulaz depozita", depozit);
    in->setObjectName("BtUlazDepozita");
    connect(in, &QPushButton::clicked, this, &TBlagajna::BtUlazDepozitaClick);
    auto* out = new QPushButton("Izlaz depozita", depozit);
    out->setObjectName("BtIzlazDepozita");
    connect(out, &QPushButton::clicked, this, &TBlagajna::BtIzlazDepozitaClick);
    dg->addWidget(in, 0, 2);
    dg->addWidget(out, 0, 3);
    top->addWidget(depozit);

    auto* period = new QGroupBox("Presjek", page);
    period->setObjectName("GBPresjek");
    auto* pg = new QGridLayout(period);
    pg->addWidget(new QLabel("Od datuma", period), 0, 0);
    DBOdDatuma_ = dateEdit(period, "DBOdDatuma");
    pg->addWidget(DBOdDatuma_, 0, 1);
    pg->addWidget(new QLabel("Do datuma", period), 0, 2);
    DBDoDatuma_ = dateEdit(period, "DBDoDatuma");
    pg->addWidget(DBDoDatuma_, 0, 3);
    CBOdZadnjegPresjeka_ = new QCheckBox("Od zadnjeg presjeka", period);
    CBOdZadnjegPresjeka_->setObjectName("CBOdZadnjegPresjeka");
    pg->addWidget(CBOdZadnjegPresjeka_, 0, 4);
    // Each entry gives the object name, the caption and the handler; the buttons fill row 1 from
    // column 0 in this order.
    struct B {
        const char* name;
        const char* caption;
        void (TBlagajna::*click)();
    } buttons[] = {{"BtStanjeBlagajne", "Stanje blagajne", &TBlagajna::BtStanjeBlagajneClick},
                   {"BtNuliranje", "Nuliranje", &TBlagajna::BtNuliranjeClick},
                   {"BtPrintPresjeka", "Print presjeka", &TBlagajna::BtPrintPresjekaClick},
                   {"BtPrintDetalja", "Print detalja", &TBlagajna::BtPrintDetaljaClick}};
    int col = 0;
    for (const auto& b : buttons) {
        auto* bt = new QPushButton(b.caption, period);
        bt->setObjectName(b.name);
        connect(bt, &QPushButton::clicked, this, b.click);
        pg->addWidget(bt, 1, col++);
    }
    top->addWidget(period);
    top->addStretch();
    v->addLayout(top);

    LblBlagajna_ = new QLabel(page);
    LblBlagajna_->setObjectName("LblBlagajna");
    LblBlagajna_->setWordWrap(true);
    v->addWidget(LblBlagajna_);

    auto* split = new QSplitter(Qt::Vertical, page);
    DBGridBlagajna_ = SummaryGrid(split, "DBGridBlagajna", grids_.summary, &ctx_.prompter, this);
    PgPresjekDetalji_ = new QTabWidget(split);
    PgPresjekDetalji_->setObjectName("PgPresjekDetalji");
    // 5 is the length of both kTabs and detailGrids_.
    for (int i = 0; i < 5; ++i) {
        const DetailTab tab = kTabs[i];
        // Each grid is named "DBGrid" followed by its tab caption.
        const std::string name = std::string("DBGrid") + kv::device::DetailTabCaption(tab);
        detailGrids_[i] = SummaryGrid(PgPresjekDetalji_, name.c_str(), grids_.detail(tab), &ctx_.prompter, this);
        PgPresjekDetalji_->addTab(detailGrids_[i], kv::device::DetailTabCaption(tab));
    }
    split->addWidget(DBGridBlagajna_);
    split->addWidget(PgPresjekDetalji_);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    v->addWidget(split, 1);
}

void TBlagajna::buildReport(QWidget* page) {
    auto* v = new QVBoxLayout(page);
    auto* top = new QHBoxLayout();
    top->addWidget(new QLabel("Od datuma", page));
    DBOdDatuma2_ = dateEdit(page, "DBOdDatumaIzvjestaj");
    top->addWidget(DBOdDatuma2_);
    top->addWidget(new QLabel("Do datuma", page));
    DBDoDatuma2_ = dateEdit(page, "DBDoDatumaIzvjestaj");
    top->addWidget(DBDoDatuma2_);
    auto* obradi = new QPushButton("Obradi", page);
    obradi->setObjectName("BtObradiIzvjestaj");
    connect(obradi, &QPushButton::clicked, this, &TBlagajna::BtObradiClick);
    top->addWidget(obradi);
    LblObradi_ = new QLabel(page);
    LblObradi_->setObjectName("LblObradi");
    top->addWidget(LblObradi_, 1);
    v->addLayout(top);

    auto* split = new QSplitter(Qt::Horizontal, page);
    using S = RowsShow;
    // The column order here must match the cell order that showSearch builds for each row.
    podaci_ = new RowsModel({{"Broj", "Broj"},
                             {"TipTrans", "TipTrans"},
                             {"TipRacuna", "TipRacuna"},
                             {"Vrijeme", "Vrijeme"},
                             {"Datum", "Datum", S::Date},
                             {"IZNOS", "Iznos", S::Money}},
                            this);
    rekapitulacija_ =
        new RowsModel({{"Datum", "Datum", S::Date}, {"Vrsta", "Vrsta"}, {"Ukupno", "Ukupno", S::Money}}, this);
    DBGPodaci_ = ListGrid(split, "DBGPodaci", podaci_);
    DBGRekapitulacija_ = ListGrid(split, "DBGRekapitulacija", rekapitulacija_);
    AttachKvGrid(DBGPodaci_);
    AttachKvGrid(DBGRekapitulacija_);
    split->addWidget(DBGPodaci_);
    split->addWidget(DBGRekapitulacija_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    v->addWidget(split, 1);
}

kv::device::CashDeskForm TBlagajna::form() const {
    kv::device::CashDeskForm f;
    // The dates are read from the Blagajna page; the report page's edits mirror them through the
    // pairing.
    f.odDatuma = FromQDate(DBOdDatuma_->date());
    f.doDatuma = FromQDate(DBDoDatuma_->date());
    f.depozit = DBDepozit_->value();
    f.odZadnjegPresjeka = CBOdZadnjegPresjeka_->isChecked();
    return f;
}

void TBlagajna::tell(const kv::device::CashOutcome& o) {
    // An outcome that was never sent shows nothing. Failures are also written to the log, and the
    // message box kind follows ok.
    if (!o.sent) return;
    const std::string text = o.message();
    LblBlagajna_->setText(Q(text));
    if (!o.ok) ctx_.log(text);
    ctx_.prompter.message(text, o.ok ? kv::MsgKind::Information : kv::MsgKind::Error);
}

namespace {
// The hour-glass for the time of one request.
struct Wait {
    Wait() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~Wait() { QApplication::restoreOverrideCursor(); }
};
}  // namespace

void TBlagajna::BtUlazDepozitaClick() {
    kv::device::CashOutcome o;
    {
        // The Wait's scope ends before tell, so the normal cursor is back before any message box
        // opens.
        Wait w;
        o = desk_.Deposit(form());
    }
    tell(o);
}

void TBlagajna::BtIzlazDepozitaClick() {
    kv::device::CashOutcome o;
    {
        Wait w;
        o = desk_.Withdraw(form());
    }
    tell(o);
}

void TBlagajna::BtStanjeBlagajneClick() {
    kv::device::CashOutcome o;
    {
        Wait w;
        o = desk_.Summary(form(), grids_);
    }
    // The columns are only refitted after a successful summary.
    if (o.ok) fitSummaryGrids();
    tell(o);
}

void TBlagajna::fitSummaryGrids() {
    for (QTableView* g : detailGrids_) FitGridColumns(g);
    FitGridColumns(DBGridBlagajna_);
}

// Unlike the other device buttons, no wait cursor is set here, and Zero is given the prompter.
void TBlagajna::BtNuliranjeClick() { tell(desk_.Zero(ctx_.prompter)); }

void TBlagajna::BtPrintPresjekaClick() {
    kv::device::CashOutcome o;
    {
        Wait w;
        o = desk_.PrintSummary(form());
    }
    tell(o);
}

void TBlagajna::BtPrintDetaljaClick() {
    // The clamp keeps the index inside kTabs, even when no tab is current (-1).
    const int i = std::clamp(PgPresjekDetalji_->currentIndex(), 0, 4);
    kv::device::CashOutcome o;
    {
        Wait w;
        o = desk_.PrintDetail(form(), kTabs[i]);
    }
    tell(o);
}

void TBlagajna::BtObradiClick() {
    kv::reg::TDMGlavni* db = ctx_.db();
    // Without a database, no request is sent.
    if (!db) {
        ctx_.prompter.message(kv::texts::kNoDatabase, kv::MsgKind::Error);
        return;
    }
    kv::device::SearchOutcome o;
    try {
        // The Wait lives inside the try, so the cursor is restored during unwinding, before the
        // error message.
        Wait w;
        o = desk_.Search(form(), *db, kv::platform::DecimalSeparator());
    } catch (const std::exception& e) {
        ctx_.prompter.message(e.what(), kv::MsgKind::Error);
        return;
    }
    showSearch(o);
}

void TBlagajna::showSearch(const kv::device::SearchOutcome& o) {
    const std::string note = o.summary();
    // Unreadable lines are only counted toward the log when the device answered.
    if (o.answered && o.skipped > 0)
        ctx_.log("invoice list: " + std::to_string(o.skipped) + " unreadable line(s) skipped");
    LblObradi_->setText(Q(note));
    // With no answer, the grids keep their previous rows.
    if (!o.answered) {
        ctx_.prompter.message(note, kv::MsgKind::Error);
        return;
    }
    std::vector<std::vector<RowsCell>> rows;
    // The invoice rows come from the database's Podaci, not from the outcome, in the column order
    // given to podaci_.
    for (const auto& row : ctx_.db()->Podaci())
        rows.push_back({row["Broj"], row["TipTrans"], row["TipRacuna"], row["Vrijeme"], row["Datum"], row["IZNOS"]});
    podaci_->setRows(std::move(rows));
    // The moved-from vector is cleared so it can be reused for the recap rows.
    rows.clear();
    // Each day's date as stored, or "Ukupno" for the total.
    for (const auto& row : o.recap) rows.push_back({row.Datum, row.Vrsta, row.Ukupno});
    rekapitulacija_->setRows(std::move(rows));
    DBGPodaci_->resizeColumnsToContents();
    DBGRekapitulacija_->resizeColumnsToContents();
    // An answer that is not ok still fills both grids before the error is shown.
    if (!o.ok) ctx_.prompter.message(o.message(), kv::MsgKind::Error);
}

}  // namespace kv::gui
