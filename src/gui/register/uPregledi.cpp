/*
 * Builds the "Pregledi" page and fills its five result grids on demand. The constructor lays out
 * the period fields, the "Prikaži račune" choice and one tab per report. Each tab holds a
 * read-only grid over its own RowsModel, and three of them also have a bold total label below.
 * "Obradi" looks at the tab in view and runs that tab's core query with range() and, for three of
 * the queries, selection(). It then hands the rows to that tab's model, while the other tabs keep
 * their earlier rows. A failing query is reported through the prompter.
 */
#include "gui/register/uPregledi.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "core/util/DisplayFormat.h"
#include "gui/register/RowsModel.h"
#include "gui/util/FormBuilders.h"
#include "core/util/Prompter.h"
#include "gui/util/uKvGrid.h"
#include "gui/util/uKvUtils.h"

namespace kv::gui {

namespace reg = kv::reg;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
template <class T>
RowsCell Maybe(const std::optional<T>& v) {
    // An empty optional gives a default-constructed cell instead of a value.
    return v ? RowsCell(*v) : RowsCell();
}

std::optional<kv::DateTime> FromQDate(const QDate& d) {
    // A date the field cannot give (invalid) becomes no value, so that end of the range is passed
    // on unset.
    if (!d.isValid()) return std::nullopt;
    return kv::DateTime::fromParts(d.year(), d.month(), d.day());
}

// The hourglass while a query runs, restored however it ends.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    // Restoring in the destructor pairs each override with one restore, also on the early return
    // after an error in BtObradiClick.
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};
}  // namespace

TPregledi::TPregledi(kv::reg::TDMGlavni& dm, kv::Prompter& prompter, QWidget* parent)
    : QWidget(parent), dm_(dm), prompter_(prompter) {
    setObjectName("Pregledi");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(2, 2, 2, 2);
    auto* head = new QHBoxLayout();
    v->addLayout(head);
    // Each call adds a caption and a calendar date field to the top row, starting on today's date,
    // so both period fields open as a one-day range of today.
    auto date = [&](const char* name, const char* caption) {
        head->addWidget(new QLabel(QString::fromUtf8(caption), this));
        auto* d = new QDateEdit(QDate::currentDate(), this);
        d->setObjectName(name);
        d->setDisplayFormat(kDateEditPattern);
        d->setCalendarPopup(true);
        head->addWidget(d);
        return d;
    };
    OdDatuma_ = date("OdDatuma", "Od datuma");
    DoDatuma_ = date("DoDatuma", "Do datuma");

    auto* rg = new QGroupBox(QString::fromUtf8("Prikaži račune"), this);
    rg->setObjectName("RGPrikaziRacune");
    // Two choices in two columns; button 0 ("Sve") starts checked, and selection() maps only id 1
    // to Neprenesene.
    RGPrikaziRacune_ = RadioGroup(rg, InOrder({"Sve", "Neprenesene"}), {.columns = 2, .nameButtons = true});
    RGPrikaziRacune_->button(0)->setChecked(true);
    head->addWidget(rg);
    BtObradi_ = new QPushButton("Obradi", this);
    BtObradi_->setObjectName("BtObradi");
    connect(BtObradi_, &QPushButton::clicked, this, [this] { BtObradiClick(); });
    head->addWidget(BtObradi_);
    head->addStretch(1);

    PgCtrPregledi_ = new QTabWidget(this);
    PgCtrPregledi_->setObjectName("PgCtrPregledi");
    v->addWidget(PgCtrPregledi_, 1);
    // Each tab page is an empty widget here; addGrid later gives it its layout and grid.
    auto page = [&](const char* name, const char* caption) {
        auto* w = new QWidget(PgCtrPregledi_);
        w->setObjectName(name);
        PgCtrPregledi_->addTab(w, QString::fromUtf8(caption));
        return w;
    };
    TabNacinPlacanja_ = page("TabNacinPlacanja", "Način plaćanja");
    TabPrometRadnika_ = page("TabPrometRadnika", "Promet radnika");
    TabStanjeZaliha_ = page("TabStanjeZaliha", "Stanje zaliha");
    TabTK_ = page("TabTK", "Trgovačka knjiga");
    TabPrometDetaljni_ = page("TabPrometDetaljni", "Promet detaljni");

    using S = RowsShow;
    // Each column is given as field name, caption and, where set, a display kind; the cells pushed
    // in the show functions must follow this same order.
    nacPl_ = new RowsModel({{"NP", "NP"}, {"Opis", "Opis"}, {"Iznos", "Iznos", S::Money}}, this);
    addGrid(TabNacinPlacanja_, "DBGridRekNacPl", nacPl_, &LblUkupnoNacPl_, "Ukupno");
    radnik_ = new RowsModel({{"Radnik", "Radnik"}, {"Iznos", "Iznos", S::Money}}, this);
    addGrid(TabPrometRadnika_, "DBGridRekRadnik", radnik_, &LblUkupnoRadnik_, "Ukupno");
    zalihe_ = new RowsModel({{"Sifra", "Sifra"},
                             {"Naziv", "Naziv"},
                             {"Ulaz", "Ulaz", S::Quantity},
                             {"Izlaz", "Izlaz", S::Quantity},
                             {"Stanje", "Stanje", S::Quantity},
                             {"Cijena", "Cijena", S::Money},
                             {"Vrijednost", "Vrijednost", S::Money}},
                            this);
    // Only the stock list gets sorting by its column titles.
    InstallTitleSort(addGrid(TabStanjeZaliha_, "DBGridStanjeZaliha", zalihe_, &LblUkupnaVrijednost_,
                             "Ukupna vrijednost"));
    tk_ = new RowsModel({{"RowNum", "R.Br.", S::Whole},
                         {"Datum", "Datum", S::Date},
                         {"Broj", "Broj", S::Whole},
                         {"Opis", "Opis"},
                         {"Zaduzenje", "Zaduzenje", S::Money},
                         {"Razduzenje", "Razduzenje", S::Money}},
                        this);
    // The merchandise book has no total line: it passes no footer label and no caption.
    addGrid(TabTK_, "DBGridTK", tk_, nullptr, nullptr);
    detaljni_ = new RowsModel({{"Datum", "Datum", S::Date},
                               {"Broj", "Broj", S::Whole},
                               {"Stavka", "Stavka", S::Whole},
                               {"Artikl", "Artikl"},
                               {"Opis", "Opis"},
                               {"KolIzlaz", "KolIzlaz", S::Quantity},
                               {"Cijena", "Cijena", S::Money},
                               {"Iznos", "Iznos", S::Money},
                               {"PargBroj", "Server Rn", S::Whole},
                               {"Radnik", "Radnik"},
                               {"Kupac", "Kupac"},
                               {"KupacOrgj", "KupacOrgj"},
                               {"NP", "NP"},
                               {"PFRBROJ", "PFRBROJ"},
                               {"Barkod", "Barkod"}},
                              this);
    QTableView* det = addGrid(TabPrometDetaljni_, "DBGridPrometDetaljni", detaljni_, nullptr, nullptr);
    // Columns 9 to 14 (Radnik, Kupac, KupacOrgj, NP, PFRBROJ, Barkod) are filled but hidden, so
    // the grid shows the first nine, Datum through Server Rn.
    for (int c = 9; c < 15; ++c) det->setColumnHidden(c, true);
}

// Gives a tab page a full-size grid over the model and, when footer is set, a right-aligned
// caption and bold total label under it. The label is written back through footer so the show
// functions can set its text. Its object name is built from the grid name: "DBGridRekNacPl" gives
// "LblDBGridRekNacPlUkupno".
QTableView* TPregledi::addGrid(QWidget* page, const char* name, RowsModel* model, QLabel** footer,
                               const char* caption) {
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    auto* g = new QTableView(page);
    g->setObjectName(name);
    g->setModel(model);
    // The grids only display: no editing, whole rows selected, no row numbers.
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->verticalHeader()->hide();
    AttachKvGrid(g);
    v->addWidget(g, 1);
    if (footer) {
        auto* f = new QHBoxLayout();
        f->addStretch(1);
        f->addWidget(new QLabel(QString::fromUtf8(caption), page));
        *footer = new QLabel(page);
        (*footer)->setObjectName(QString("Lbl") + name + "Ukupno");
        (*footer)->setMinimumWidth(110);
        (*footer)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont b = (*footer)->font();
        b.setBold(true);
        (*footer)->setFont(b);
        f->addWidget(*footer);
        v->addLayout(f);
    }
    return g;
}

// Both ends come from the date fields as they stand at the moment of the call.
kv::reg::DateRange TPregledi::range() const { return {FromQDate(OdDatuma_->date()), FromQDate(DoDatuma_->date())}; }

kv::reg::PrikaziRacune TPregledi::selection() const {
    // Any id other than 1, including -1 when none is checked, means all invoices.
    return RGPrikaziRacune_->checkedId() == 1 ? reg::PrikaziRacune::Neprenesene : reg::PrikaziRacune::Sve;
}

void TPregledi::BtObradiClick() {
    // Held for the whole call, so the cursor is restored on both the normal and the error return.
    WaitCursor wait;
    // The query is chosen by which tab page is current; a page not in the list runs nothing.
    QWidget* page = PgCtrPregledi_->currentWidget();
    try {
        if (page == TabNacinPlacanja_) showRekNacPl();
        else if (page == TabPrometRadnika_) showRekRadnik();
        else if (page == TabStanjeZaliha_) showStanjeZaliha();
        else if (page == TabTK_) showTK();
        else if (page == TabPrometDetaljni_) showPrometDetaljni();
    } catch (const std::exception& e) {
        // The message text is the exception's; on this path the columns are not resized.
        prompter_.message(e.what(), kv::MsgKind::Error);
        return;
    }
    // Column widths follow the new contents of the grid on the page just filled.
    if (auto* g = page->findChild<QTableView*>()) g->resizeColumnsToContents();
}

void TPregledi::showRekNacPl() {
    // The query returns its rows together with their total; the total goes to the footer label
    // formatted as money.
    auto r = reg::RekNacPl(dm_, range(), selection());
    std::vector<std::vector<RowsCell>> rows;
    for (const auto& x : r.rows) rows.push_back({x.NP, x.Opis, x.Iznos});
    nacPl_->setRows(std::move(rows));
    LblUkupnoNacPl_->setText(Q(FormatMoney(r.Ukupno)));
}

void TPregledi::showRekRadnik() {
    auto r = reg::RekRadnik(dm_, range(), selection());
    std::vector<std::vector<RowsCell>> rows;
    for (const auto& x : r.rows) rows.push_back({x.Radnik, x.Iznos});
    radnik_->setRows(std::move(rows));
    LblUkupnoRadnik_->setText(Q(FormatMoney(r.Ukupno)));
}

void TPregledi::showStanjeZaliha() {
    auto r = reg::StanjeZaliha(dm_, range());
    std::vector<std::vector<RowsCell>> rows;
    rows.reserve(r.rows.size());
    for (const auto& x : r.rows)
        rows.push_back({x.Sifra, x.Naziv, x.Ulaz, x.Izlaz, x.Stanje, x.Cijena, x.Vrijednost});
    zalihe_->setRows(std::move(rows));
    // The stock query's Ukupno is the total value shown under the stock grid.
    LblUkupnaVrijednost_->setText(Q(FormatMoney(r.Ukupno)));
}

void TPregledi::showTK() {
    auto r = reg::TK(dm_, range());
    std::vector<std::vector<RowsCell>> rows;
    for (const auto& x : r)
        rows.push_back({x.RowNum, x.Datum, Maybe(x.Broj), Maybe(x.Opis), x.Zaduzenje, x.Razduzenje});
    tk_->setRows(std::move(rows));
}

void TPregledi::showPrometDetaljni() {
    auto r = reg::PrometDetaljni(dm_, range(), selection());
    std::vector<std::vector<RowsCell>> rows;
    rows.reserve(r.size());
    for (const auto& x : r)
        rows.push_back({x.Datum, x.Broj, x.Stavka, x.Artikl, x.Opis, x.KolIzlaz, x.Cijena, x.Iznos, Maybe(x.PargBroj),
                        x.Radnik, x.Kupac, x.KupacOrgj, x.NP, x.PFRBROJ, x.Barkod});
    detaljni_->setRows(std::move(rows));
}

}  // namespace kv::gui
