/*
 * Runs the invoice entry page of the register and its discount window over a kv::reg::InvoiceEntry
 * that holds the invoice being edited. Edits, Enter keys and button clicks go to the entry, which
 * answers with where focus goes next or whether it accepted a value. The entry's onChanged calls
 * refresh(), which redraws every field and both grids from it. Without an open database no entry
 * is made and the handlers return at once. Printing and signing unsigned invoices run through
 * waitingForDevice, which shows a progress window while the core works with the device.
 */
#include "gui/register/uRacuni.h"
#include "gui/register/uLookups.h"
#include "gui/register/CodeListModel.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QElapsedTimer>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app/AppContext.h"
#include "core/app/RegisterHandOff.h"
#include "gui/app/ShellRules.h"
#include "gui/app/RecordBinder.h"
#include "core/platform/Platform.h"
#include "core/register/Login.h"
#include "core/register/CodeLists.h"
#include "core/register/RegisterScreens.h"
#include "core/register/InvoiceEntry.h"
#include "core/register/RegisterTexts.h"
#include "core/register/Unsigned.h"
#include "core/register/uDMGlavni.h"
#include "gui/register/uLogin.h"
#include "gui/util/FormBuilders.h"
#include "gui/util/NumberEdit.h"
#include "core/util/Prompter.h"
#include "gui/util/uProgress.h"

namespace kv::gui {

using kv::reg::Focus;
using kv::reg::HeaderField;

namespace {
// The search fields stand below their captions.
constexpr int kSearchEditTop = 16;

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// An absent value shows as an empty field rather than as zero; the form chooses money, plain
// number, stock or percent display.
QString Shown(std::optional<Currency> v, NumberForm form) { return v ? Q(FormatNumber(*v, form)) : QString(); }
QString Money(std::optional<Currency> v) { return Shown(v, NumberForm::Money); }
QString Plain(std::optional<Currency> v) { return Shown(v, NumberForm::General); }

// No colour restores the style's standard base colour, so a field painted red returns to normal on
// a later redraw; a given colour is read as an RGB value.
void Paint(QLineEdit* e, std::optional<unsigned> colour) {
    QPalette p = e->palette();
    p.setColor(QPalette::Base, colour ? QColor::fromRgb(*colour) : e->style()->standardPalette().color(QPalette::Base));
    e->setPalette(p);
}

// Read-only fields get focus only from a click, which keeps them out of the Tab order; a width of
// zero leaves the width to the layout.
QLineEdit* Edit(QWidget* parent, const char* name, bool readOnly = false, int width = 0) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(readOnly);
    if (readOnly) e->setFocusPolicy(Qt::ClickFocus);
    if (width) e->setFixedWidth(width);
    return e;
}

// A number the cashier types: the field holds the value.
TNumberEdit* NumberField(QWidget* parent, const char* name, int width) {
    auto* e = new TNumberEdit(NumberForm::General, parent);
    e->setObjectName(name);
    e->setFixedWidth(width);
    return e;
}

// Unlike Edit with readOnly, this leaves the focus policy alone, so the field stays in the Tab
// order; the base takes the button colour to look inactive.
void Grey(QLineEdit* e) {
    e->setReadOnly(true);
    e->setBackgroundRole(QPalette::Button);
    QPalette p = e->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    e->setPalette(p);
}
}  // namespace

// ---------------------------------------------------------------- models

class ArticleModel : public QAbstractTableModel {
public:
    // Reads the article list through a reference on every call and emits no change signals of its
    // own; reset() is what makes a view read it again.
    ArticleModel(kv::reg::ArticleList& list, QObject* parent) : QAbstractTableModel(parent), list_(list) {}
    int rowCount(const QModelIndex& = {}) const override { return static_cast<int>(list_.size()); }
    int columnCount(const QModelIndex& = {}) const override { return 4; }
    QVariant data(const QModelIndex& i, int role) const override {
        if (role != Qt::DisplayRole || !i.isValid()) return {};
        const auto& r = list_.at(i.row());
        switch (i.column()) {
            case 0: return Q(r.Sifra);
            case 1: return Q(r.Barkod);
            case 2: return Q(r.Naziv);
            // Column 3, the price, as money.
            default: return Money(r.Cijena);
        }
    }
    QVariant headerData(int s, Qt::Orientation o, int role) const override {
        if (role != Qt::DisplayRole || o != Qt::Horizontal) return {};
        static const char* titles[] = {"Sifra", "Barkod", "Naziv", "Cijena"};
        // s is a column index below columnCount(), so it stays within the four titles.
        return titles[s];
    }
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    kv::reg::ArticleList& list_;
};

class LinesModel : public QAbstractTableModel {
public:
    // Shows the current invoice's lines straight from the entry; like ArticleModel, it tells views
    // of changes only through reset().
    LinesModel(kv::reg::InvoiceEntry& e, QObject* parent) : QAbstractTableModel(parent), e_(e) {}
    int rowCount(const QModelIndex& = {}) const override { return static_cast<int>(e_.lines().size()); }
    int columnCount(const QModelIndex& = {}) const override { return 8; }
    QVariant data(const QModelIndex& i, int role) const override {
        if (!i.isValid()) return {};
        // Opis and Iznos are bold in every row.
        if (role == Qt::FontRole && (i.column() == 3 || i.column() == 6)) {
            QFont f;
            f.setBold(true);
            return f;
        }
        // Quantity, price and amount are right-aligned.
        if (role == Qt::TextAlignmentRole && i.column() >= 4 && i.column() <= 6)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole) return {};
        const auto& l = e_.lines()[i.row()];
        switch (i.column()) {
            // A line without Stavka shows an empty cell.
            case 0: return l.integer("Stavka") ? QVariant(qlonglong(*l.integer("Stavka"))) : QVariant();
            case 1: return Q(l.text("Artikl"));
            case 2: return Q(l.text("BarKod"));
            case 3: return Q(l.text("Opis"));
            case 4: return Plain(l.decimal("KolIzlaz"));
            case 5: return Money(l.decimal("Cijena"));
            case 6: return Money(l.decimal("Iznos"));
            // Column 7, Tarifa, which the page hides in the grid.
            default: return Q(l.text("Tarifa"));
        }
    }
    QVariant headerData(int s, Qt::Orientation o, int role) const override {
        if (role != Qt::DisplayRole || o != Qt::Horizontal) return {};
        static const char* titles[] = {"Stavka", "Artikl", "BarKod", "Opis", "KolIzlaz", "Cijena", "Iznos", "Tarifa"};
        return titles[s];
    }
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    kv::reg::InvoiceEntry& e_;
};

// ---------------------------------------------------------------- page

TRacuni::TRacuni(kv::AppContext& ctx, RecordBinder& kasaBaf, QWidget* parent)
    : QWidget(parent), ctx_(ctx), kasaBaf_(kasaBaf) {
    setObjectName("PanelRacuni");
    // Without a database there is no entry; the widgets are still built but their handlers do
    // nothing.
    if (ctx_.db()) {
        entry_ = std::make_unique<kv::reg::InvoiceEntry>(*ctx_.db(), ctx_.settings.KasaBaf, ctx_.prompter);
        entry_->onBeep = [] { QApplication::beep(); };
        entry_->showLogin = [this] { return ShowLogin(ctx_, window()); };
        // Every change the entry reports redraws the page.
        entry_->onChanged = [this] { refresh(); };
    }
    build();
    // The hooks live in the context and can outlast this page; the guarded pointer turns a call
    // made after the page is gone into nothing.
    QPointer<TRacuni> self(this);
    ctx_.hooks.cancelLinesEdit.push_back([self] {
        if (self && self->entry_) self->entry_->CancelLine();
    });
    // A new work year reopens its invoices.
    auto previous = ctx_.settings.onWorkYearChanged;
    ctx_.settings.onWorkYearChanged = [self, previous](int y) {
        if (previous) previous(y);
        if (self && self->entry_) self->entry_->OpenYear();
    };
}

TRacuni::~TRacuni() = default;

// Fills the cashier box from the database, binds it to KasaBaf's Cashier field and decides whether
// the cashier may be changed here.
void TRacuni::StartCashier(const kv::reg::RegisterScreens& screens) {
    // The box lists the cashiers by name; the setting keeps the user name.
    if (auto* db = ctx_.db())
        for (const auto& r : db->Radnik()) {
            const std::string name = r.text("PrezimeIme");
            // The shown text is the full name or, when that is empty, the user name; the item data
            // is always the user name.
            DBKasir->addItem(Q(name.empty() ? r.text("Username") : name), Q(r.text("Username")));
        }
    // addItem on an empty box picks the first entry; this clears that pick, so no cashier looks
    // chosen just because it came first.
    DBKasir->setCurrentIndex(-1);
    kasaBaf_.bindComboData(DBKasir, "Cashier");
    // Picking a cashier makes it the current one at once.
    connect(DBKasir, &QComboBox::activated, this, [this](int) {
        // Only an open edit is saved; activated fires for picks made by the user, not for changes
        // made in code.
        if (ctx_.settings.KasaBaf.isEditing()) ctx_.settings.KasaBaf.post();
    });
    // A box that may not be edited is disabled; otherwise the loadCashier hooks are run.
    if (!screens.cashierBoxEditable)
        DBKasir->setEnabled(false);
    else
        kv::AppContext::Run(ctx_.hooks.loadCashier);
}

// Order matters. The layout reads the DBOpis visibility just set, and the article list is loaded
// before its model is reset. The header lists are filled before OpenYear, so any redraw it causes
// finds the header's codes in the boxes.
void TRacuni::StartUp(const kv::reg::RegisterScreens& screens) {
    LblNaStanju->setVisible(screens.stockShown);
    DBZalihe->setVisible(screens.stockShown);
    // Grey leaves the description and price readable but not editable.
    if (!screens.lineTextAndPriceEditable) Grey(DBOpis), Grey(DBCijena);
    layOutSearchEdits();
    // Without an entry only the look is set.
    if (!entry_) return;
    entry_->articles().Load(*ctx_.db());
    articleModel_->reset();
    fillHeaderLists();
    entry_->OpenYear();
    // The unsigned count then belongs to the year just opened.
    refreshUnsigned();
}

// Refills the payment type and partner boxes and notes the tables' change counters, which
// showEvent compares to see whether they must be read again.
void TRacuni::fillHeaderLists() {
    auto& baza = ctx_.db()->Baza();
    // Only the sum of both counters is kept; 5 payment type changes and 3 partner changes give 8.
    headerListsReadAt_ = baza.changes("PaymentType") + baza.changes("Partner");
    RacunNcPLopis_->clear();
    for (const auto& p : ctx_.db()->NacPl())
        RacunNcPLopis_->addItem(Q(p.text("Opis") + "  " + p.text("Sifra")), Q(p.text("Sifra")));
    DBLPartnerSifra_->clear();
    // An empty first item stands for no partner; refresh falls back to it when the header's
    // partner is not in the list.
    DBLPartnerSifra_->addItem(QString(), QString());
    for (const auto& p : ctx_.db()->Partner())
        DBLPartnerSifra_->addItem(Q(p.text("PARTNERSIFRA") + "  " + p.text("PARTNERNAZIV")), Q(p.text("PARTNERSIFRA")));
}

// Shows the count of unsigned invoices of the entry's year: red with white text while it is above
// zero, the page's own colours otherwise.
void TRacuni::refreshUnsigned() {
    std::int64_t n = 0;
    try {
        if (entry_ && ctx_.db()) n = kv::reg::CountUnsigned(*ctx_.db(), entry_->year());
    } catch (const std::exception& e) {
        ctx_.log(e.what());  // shown again at the next count
    }
    // On a failed count n stays 0, so the label shows zero in normal colours.
    LblNefiskalizovani->setText(Q(kv::reg::texts::kUnsignedCount + std::to_string(n)));
    QPalette p = LblNefiskalizovani->palette();
    p.setColor(QPalette::Window, n > 0 ? QColor::fromRgb(kv::reg::kRed) : palette().color(QPalette::Window));
    p.setColor(QPalette::WindowText, n > 0 ? QColor(Qt::white) : palette().color(QPalette::WindowText));
    LblNefiskalizovani->setPalette(p);
}

void TRacuni::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Back from "Šifarnici" (or an import): the lists show what was saved.
    if (!entry_ || headerListsReadAt_ == kNotRead) return;
    // The entry follows the code lists on each showing. The header lists are refilled only when a
    // counter moved, for example 8 at reading and 9 after a partner was added. That refill is
    // followed by a redraw that selects the header's values in the new lists.
    entry_->FollowCodeLists();
    auto& baza = ctx_.db()->Baza();
    if (baza.changes("PaymentType") + baza.changes("Partner") != headerListsReadAt_) {
        fillHeaderLists();
        refresh();
    }
}

// Shows each search field whose KasaBaf flag is 1 and places the shown ones side by side.
// LayOutSearchEdits gives the x of each, and a negative x leaves a field where it is. The barcode
// field, when shown, always goes to x 4, and every field keeps its y.
void TRacuni::layOutSearchEdits() {
    auto& k = ctx_.settings.KasaBaf;
    const bool b = k.integer("Barkod") == 1, s = k.integer("Sifra") == 1, n = k.integer("Naziv") == 1,
               o = k.integer("FilterNaziv") == 1;
    LEBarkod->setVisible(b);
    LESifra->setVisible(s);
    LENaziv->setVisible(n);
    LEOpis->setVisible(o);
    auto l = LayOutSearchEdits(b, LEBarkod->width(), s, LESifra->width(), n, LENaziv->width(), o, LEOpis->width(),
                               !DBOpis->isHidden());
    if (b) LEBarkod->move(4, LEBarkod->y());
    if (l.sifra >= 0) LESifra->move(l.sifra, LESifra->y());
    if (l.naziv >= 0) LENaziv->move(l.naziv, LENaziv->y());
    if (l.opis >= 0) LEOpis->move(l.opis, LEOpis->y());
    if (l.dbOpis >= 0) DBOpis->move(l.dbOpis, DBOpis->y());
    // Each caption stands above its field and goes with it.
    for (auto [edit, label] : searchCaptions_) {
        // Each caption takes its field's x and width and the strip above it, and is hidden with
        // it.
        label->setGeometry(edit->x(), 0, edit->width(), kSearchEditTop);
        label->setVisible(!edit->isHidden());
    }
}

// Creates every widget of the page once, wires the signals and, with an entry, the grid models;
// the field values come from the refresh() at the end.
void TRacuni::build() {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(3);

    auto* head = new QHBoxLayout();
    head->addWidget(new QLabel("Datum rada", this));
    DatumRada = new QDateEdit(this);
    DatumRada->setObjectName("DatumRada");
    DatumRada->setDisplayFormat(kDateEditPattern);
    // The work date is bound to KasaBaf's Datum; eventFilter saves it when it loses focus.
    kasaBaf_.bindDateEdit(DatumRada, "Datum");
    head->addWidget(DatumRada);
    head->addWidget(new QLabel("Kasir", this));
    DBKasir = new QComboBox(this);
    DBKasir->setObjectName("DBKasir");
    DBKasir->setMinimumWidth(160);
    head->addWidget(DBKasir);
    // EdStatus_ shows the entry's state text and colour (StateLook).
    EdStatus_ = Edit(this, "EdStatus", true, 60);
    head->addWidget(EdStatus_);
    head->addStretch();
    v->addLayout(head);

    auto* headerBox = new QGroupBox(this);
    headerBox->setObjectName("PanelZaglavlje");
    buildHeader(headerBox);
    v->addWidget(headerBox);

    // Search edits are placed by hand: their positions follow which are
    // shown. Each keeps its caption above it, whatever it holds.
    searchPanel = new QWidget(this);
    searchPanel->setObjectName("PanelPretraga");
    // Room for the 16-pixel caption strip and a 22-pixel field below it.
    searchPanel->setMinimumHeight(kSearchEditTop + 24);
    LEBarkod = Edit(searchPanel, "LEBarkod");
    LESifra = Edit(searchPanel, "LESifra");
    LENaziv = Edit(searchPanel, "LENaziv");
    LEOpis = Edit(searchPanel, "LEOpis");
    DBOpis = Edit(searchPanel, "DBOpis");
    // Starting x positions, each field one pixel after the last: 4, 125, 206, 407 and 568;
    // layOutSearchEdits moves them by what is shown.
    int x = 4;
    for (auto [e, w, caption, name] :
         {std::tuple{LEBarkod, 120, "Barkod", "LblBarkod"}, std::tuple{LESifra, 80, "Šifra", "LblSifra"},
          std::tuple{LENaziv, 200, "Naziv", "LblNaziv"}, std::tuple{LEOpis, 160, "Filter šifra + naziv", "LblFilter"},
          std::tuple{DBOpis, 260, "Opis", "LblOpis"}}) {
        e->setGeometry(x, kSearchEditTop, w, 22);
        auto* label = new QLabel(QString::fromUtf8(caption), searchPanel);
        label->setObjectName(name);
        label->setBuddy(e);
        // This map from field to caption is what layOutSearchEdits walks.
        searchCaptions_[e] = label;
        x += w + 1;
    }
    // LblOpis is the caption of DBOpis.
    LblOpis = searchCaptions_[DBOpis];
    v->addWidget(searchPanel);

    auto* line = new QHBoxLayout();
    line->addWidget(new QLabel(QString::fromUtf8("Količina"), this));
    DBKol = NumberField(this, "DBKol", 90);
    line->addWidget(DBKol);
    line->addWidget(new QLabel("Cijena", this));
    DBCijena = NumberField(this, "DBCijena", 90);
    line->addWidget(DBCijena);
    line->addWidget(new QLabel("Iznos", this));
    DBIznos = Edit(this, "DBIznos", true, 100);
    // Read-only but reachable by Tab, unlike the other read-only fields made by Edit, so Enter on
    // it reaches the entry through eventFilter.
    DBIznos->setFocusPolicy(Qt::StrongFocus);
    line->addWidget(DBIznos);
    LblNaStanju = new QLabel("Na stanju", this);
    LblNaStanju->setObjectName("LblNaStanju");
    line->addWidget(LblNaStanju);
    DBZalihe = Edit(this, "DBZalihe", true, 100);
    line->addWidget(DBZalihe);
    line->addStretch();
    // Unsigned sales stay in sight, in the middle of the page: red while there is any.
    LblNefiskalizovani = new QLabel(this);
    LblNefiskalizovani->setObjectName("LblNefiskalizovani");
    LblNefiskalizovani->setMargin(3);
    QFont strong = font();
    strong.setBold(true);
    LblNefiskalizovani->setFont(strong);
    // The background is filled, so refreshUnsigned's red shows.
    LblNefiskalizovani->setAutoFillBackground(true);
    line->addWidget(LblNefiskalizovani);
    line->addStretch();
    line->addWidget(new QLabel("Ukupno", this));
    DBUkupnoRac_ = new QLabel(this);
    DBUkupnoRac_->setObjectName("DBUkupnoRac");
    QFont bold = font();
    bold.setBold(true);
    // The total uses 1.6 times the page font; the same font serves DBUkupnoRac1_ in the button
    // panel.
    bold.setPointSizeF(bold.pointSizeF() * 1.6);
    DBUkupnoRac_->setFont(bold);
    DBUkupnoRac_->setMinimumWidth(120);
    DBUkupnoRac_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(DBUkupnoRac_);
    v->addLayout(line);

    auto* grids = new QHBoxLayout();
    DBGridStavkeRac_ = new QTableView(this);
    DBGridStavkeRac_->setObjectName("DBGridStavkeRac");
    DBGridArtikli_ = new QTableView(this);
    DBGridArtikli_->setObjectName("DBGridArtikli");
    for (auto* g : {DBGridStavkeRac_, DBGridArtikli_}) {
        g->setSelectionBehavior(QAbstractItemView::SelectRows);
        g->setSelectionMode(QAbstractItemView::SingleSelection);
        g->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // The grids never take focus: keys stay in the entry fields, and the grids follow the
        // entry's current rows through refresh.
        g->setFocusPolicy(Qt::NoFocus);
        g->verticalHeader()->hide();
        g->verticalHeader()->setDefaultSectionSize(20);
        g->horizontalHeader()->setStretchLastSection(true);
    }
    grids->addWidget(DBGridStavkeRac_, 3);
    grids->addWidget(DBGridArtikli_, 2);
    v->addLayout(grids, 1);

    auto* panel = new QWidget(this);
    panel->setObjectName("PanelKasaKom");
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    // Each entry names the button, its caption with the key, and the member it calls.
    struct B {
        const char* name;
        const char* caption;
        void (TRacuni::*click)();
    } buttons[] = {{"SBNoviRacun", "F2 Novi_račun", &TRacuni::SBNoviRacunClick},
                   {"SBStornoRac", "Shift+F2 Storno_račun", &TRacuni::SBStornoRacClick},
                   {"SBPotvrdiRacun", "F3 Potvrda", &TRacuni::SBPotvrdiRacunClick},
                   {"SBBrisiRacun", "F4 Briši_račun", &TRacuni::SBBrisiRacunClick},
                   {"SBKupac", "F5 Kupac", &TRacuni::SBKupacClick},
                   {"SBPlacanje", "F6 Plaćanje", &TRacuni::SBPlacanjeClick},
                   {"SBKasir", "F7 Kasir", &TRacuni::SBKasirClick},
                   {"SBPlaceno", "F8 Plaćeno", &TRacuni::SBPlacenoClick},
                   {"SBPrintRacun", "F9 Print", &TRacuni::SBPrintRacunClick},
                   {"SBRabat", "F10 Rabat", &TRacuni::SBRabatClick},
                   {"SBSpisakRacuna", "F11 Računi", &TRacuni::SBSpisakRacunaClick},
                   {"SBDodajSt", "+ Dodaj", &TRacuni::SBDodajStClick},
                   {"SBBrisiSt", "- Briši", &TRacuni::SBBrisiStClick},
                   {"SBPutaKol", "* kom", &TRacuni::SBPutaKolClick},
                   {"SBKolRucno", "/ količina", &TRacuni::SBKolRucnoClick},
                   {"SBNefiskalizovani", kv::reg::texts::kSignUnsignedButton, &TRacuni::SBNefiskalizovaniClick}};
    // Eight buttons per row: the 16 buttons fill rows 0 and 1, index 9 landing in row 1, column 1,
    // and the second total label takes row 1, column 8.
    int i = 0;
    for (const auto& b : buttons) {
        auto* sb = new QToolButton(panel);
        sb->setObjectName(b.name);
        sb->setText(Q(SpeedButtonCaption(b.caption)));
        // Buttons take no focus, so a click leaves the cursor in the field being edited.
        sb->setFocusPolicy(Qt::NoFocus);
        sb->setMinimumSize(96, 44);
        grid->addWidget(sb, i / 8, i % 8);
        connect(sb, &QToolButton::clicked, this, b.click);
        ++i;
    }
    DBUkupnoRac1_ = new QLabel(panel);
    DBUkupnoRac1_->setObjectName("DBUkupnoRac1");
    DBUkupnoRac1_->setFont(bold);
    DBUkupnoRac1_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(DBUkupnoRac1_, 1, 8);
    v->addWidget(panel);
    // Every five seconds the unsigned count is read again, only while the page is visible.
    auto* unsignedTimer = new QTimer(this);
    connect(unsignedTimer, &QTimer::timeout, this, [this] {
        if (isVisible()) refreshUnsigned();
    });
    unsignedTimer->start(5000);

    if (entry_) {
        // The models exist only with an entry; refresh and the handlers are guarded by entry_ as
        // well.
        articleModel_ = new ArticleModel(entry_->articles(), this);
        DBGridArtikli_->setModel(articleModel_);
        linesModel_ = new LinesModel(*entry_, this);
        DBGridStavkeRac_->setModel(linesModel_);
        // Tarifa is hidden, Opis takes the spare width, and Stavka and KolIzlaz are 60 pixels
        // wide.
        DBGridStavkeRac_->setColumnHidden(7, true);
        DBGridStavkeRac_->horizontalHeader()->setStretchLastSection(false);
        DBGridStavkeRac_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
        for (int c : {0, 4}) DBGridStavkeRac_->setColumnWidth(c, 60);
        DBGridArtikli_->horizontalHeader()->setStretchLastSection(false);
        // In the article grid the name column stretches.
        DBGridArtikli_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    }

    // Keys of the fields: Enter, arrows, and the command characters kept out.
    for (QWidget* w : std::initializer_list<QWidget*>{LEBarkod, LESifra, LENaziv, LEOpis, DBOpis, DBKol, DBCijena,
                                                      DBIznos, DBPlaceno_, DatumRada, DBKasir})
        w->installEventFilter(this);
    // Typing in the filter field filters the article list. While preskociFilter_ is set, one
    // change is skipped instead, and that change clears the flag, so only one is skipped.
    connect(LEOpis, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (!entry_) return;
        if (preskociFilter_) {
            preskociFilter_ = false;
            return;
        }
        entry_->FilterChanged(S(t));
    });
    connect(DBOpis, &QLineEdit::textEdited, this, [this](const QString& t) {
        // A description the entry refuses is replaced by the stored one through a redraw.
        if (entry_ && !entry_->SetDescription(S(t))) refresh();
    });
    connect(DBKol, &TNumberEdit::valueEdited, this, [this] {
        // Only a value that reads as a number is sent, and an incomplete one stays as typed. A
        // refused quantity or price brings back the stored value through a redraw.
        if (entry_ && DBKol->readable() && DBKol->value() && !entry_->SetQuantity(*DBKol->value())) refresh();
    });
    connect(DBCijena, &TNumberEdit::valueEdited, this, [this] {
        if (entry_ && DBCijena->readable() && DBCijena->value() && !entry_->SetPrice(*DBCijena->value())) refresh();
    });
    connect(DBGridArtikli_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& i) {
                // refreshing_ keeps the rows that refresh itself selects from being sent back into
                // the entry.
                if (entry_ && !refreshing_ && i.isValid()) entry_->articles().setCurrent(i.row());
            });
    connect(DBGridStavkeRac_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& i) {
                if (entry_ && !refreshing_ && i.isValid()) entry_->setCurrentLine(i.row());
            });
    // First drawing, before StartUp has opened a year.
    refresh();
}

// Lays out the invoice header on a grid and connects its fields. Free-text fields report each edit
// through headerEdited and save on leaving; the payment and partner boxes set and save at once.
void TRacuni::buildHeader(QWidget* box) {
    auto* g = new QGridLayout(box);
    g->setContentsMargins(4, 4, 4, 4);
    g->setHorizontalSpacing(4);
    g->setVerticalSpacing(2);
    auto label = [&](const char* text, int r, int c) { g->addWidget(new QLabel(QString::fromUtf8(text), box), r, c); };

    label("Broj Rn", 0, 0);
    RacunBroj_ = Edit(box, "RacunBroj", true, 70);
    g->addWidget(RacunBroj_, 0, 1);
    label("Datum računa", 0, 2);
    RacunDatum_ = Edit(box, "RacunDatum", true, 90);
    g->addWidget(RacunDatum_, 0, 3);
    RacunStatus_ = Edit(box, "RacunStatus", true, 80);
    RacunStorno_ = Edit(box, "RacunStorno", true, 80);
    g->addWidget(RacunStatus_, 0, 4);
    g->addWidget(RacunStorno_, 0, 5);

    label("Način plaćanja F6", 1, 0);
    RacunNcPLopis_ = new QComboBox(box);
    RacunNcPLopis_->setObjectName("RacunNcPLopis");
    RacunNcPLopis_->setMinimumWidth(150);
    g->addWidget(RacunNcPLopis_, 1, 1, 1, 2);
    LblNacPlOpis_ = new QLabel(box);
    LblNacPlOpis_->setObjectName("LblNacPlOpis");
    g->addWidget(LblNacPlOpis_, 1, 3);

    auto* tip = new QGroupBox("Fiskalizacija", box);
    tip->setObjectName("RGTipRacuna");
    std::vector<RadioChoice> types;
    for (const auto& t : kv::reg::kInvoiceTypes) types.push_back({t.type, t.caption});
    // Out of the tab order: Tab and Enter keep to the invoice fields.
    RGTipRacuna_ = RadioGroup(tip, types, {.columns = 2, .margins = QMargins(4, 2, 4, 2), .focusable = false});
    // The first type starts checked; refresh then checks the one matching the entry's tipRacuna.
    RGTipRacuna_->button(0)->setChecked(true);
    connect(RGTipRacuna_, &QButtonGroup::idClicked, this, [this](int id) {
        // A click only sets the type on the entry; PrintFisk passes it on when the invoice is
        // printed.
        if (entry_) entry_->tipRacuna = id;
    });
    // The type box spans rows 0 to 3 in column 8.
    g->addWidget(tip, 0, 8, 4, 1);

    label("PFR broj i vrijeme", 2, 0);
    DBPFRBROJ_ = Edit(box, "DBPFRBROJ");
    DBPFRTIME_ = Edit(box, "DBPFRTIME");
    Grey(DBPFRBROJ_);
    Grey(DBPFRTIME_);
    g->addWidget(DBPFRBROJ_, 2, 1, 1, 2);
    g->addWidget(DBPFRTIME_, 2, 3, 1, 2);

    label("Ref. broj i vrijeme F11", 3, 0);
    DBRefDN_ = Edit(box, "DBRefDN");
    DBRefDT_ = Edit(box, "DBRefDT");
    g->addWidget(DBRefDN_, 3, 1, 1, 2);
    g->addWidget(DBRefDT_, 3, 3, 1, 2);

    label("Kupac F5", 1, 5);
    DBLPartnerSifra_ = new QComboBox(box);
    DBLPartnerSifra_->setObjectName("DBLPartnerSifra");
    g->addWidget(DBLPartnerSifra_, 1, 6);
    DBPartnerNaziv_ = Edit(box, "DBPartnerNaziv");
    Grey(DBPartnerNaziv_);
    g->addWidget(DBPartnerNaziv_, 1, 7);
    RacunKupac_ = Edit(box, "RacunKupac");
    RacunKupacOrgj_ = Edit(box, "RacunKupacOrgj");
    g->addWidget(RacunKupac_, 2, 6);
    g->addWidget(RacunKupacOrgj_, 2, 7);

    label("Popust F10", 3, 5);
    Popust_ = Edit(box, "Popust");
    Grey(Popust_);
    g->addWidget(Popust_, 3, 6);
    label("Operater", 0, 6);
    Operater_ = Edit(box, "Operater", false, 120);
    Grey(Operater_);
    g->addWidget(Operater_, 0, 7);

    label("Plaćeno F8", 0, 9);
    DBPlaceno_ = NumberField(box, "DBPlaceno", 100);
    DBPlaceno_->setAlignment(Qt::AlignRight);
    g->addWidget(DBPlaceno_, 0, 10);
    label("Povrat", 1, 9);
    EdKusur_ = Edit(box, "EdKusur", true, 100);
    EdKusur_->setAlignment(Qt::AlignRight);
    g->addWidget(EdKusur_, 1, 10);
    // Column 11 takes the spare width, keeping the fields to the left.
    g->setColumnStretch(11, 1);

    // Pairs each free-text header field with the header field it edits.
    struct F {
        QLineEdit* e;
        HeaderField f;
    } fields[] = {{DBRefDN_, HeaderField::RefDN},
                  {DBRefDT_, HeaderField::RefDT},
                  {RacunKupac_, HeaderField::Kupac},
                  {RacunKupacOrgj_, HeaderField::KupacOrgj}};
    for (const auto& fd : fields) {
        // The field travels as an int in the capture and is turned back into HeaderField by
        // headerEdited.
        const int field = static_cast<int>(fd.f);
        connect(fd.e, &QLineEdit::textEdited, this, [this, field](const QString& t) { headerEdited(field, t); });
    }
    connect(DBPlaceno_, &TNumberEdit::valueEdited, this, [this] {
        if (!entry_) return;
        // A number on its way ("-", "12,") stays as typed until it reads as one.
        if (!DBPlaceno_->readable()) return;
        // A refused amount cancels the header's pending edit, and the redraw shows the stored
        // values again.
        if (!entry_->SetPaid(DBPlaceno_->value())) {
            entry_->CancelHeader();
            refresh();
        }
    });
    // Leaving a header field saves the header (PostRacun); Enter in the paid amount too.
    for (QLineEdit* e : {DBRefDN_, DBRefDT_, RacunKupac_, RacunKupacOrgj_, static_cast<QLineEdit*>(DBPlaceno_)})
        connect(e, &QLineEdit::editingFinished, this, [this] { postHeader(); });
    // activated comes only from the user, so the redraws that set the current index never save the
    // header; the code in the item data is what is stored.
    connect(RacunNcPLopis_, &QComboBox::activated, this, [this](int i) {
        headerEdited(static_cast<int>(HeaderField::NacinPL), RacunNcPLopis_->itemData(i).toString());
        postHeader();
    });
    connect(DBLPartnerSifra_, &QComboBox::activated, this, [this](int i) {
        headerEdited(static_cast<int>(HeaderField::PartnerSifra), DBLPartnerSifra_->itemData(i).toString());
        postHeader();
    });
}

// Passes one edited header field to the entry; if the entry refuses it, the pending header edit is
// dropped and the fields show the saved header again.
void TRacuni::headerEdited(int field, const QString& text) {
    if (!entry_) return;
    if (!entry_->SetHeader(static_cast<HeaderField>(field), S(text))) {
        entry_->CancelHeader();
        refresh();
    }
}

void TRacuni::postHeader() {
    // No save while refresh is setting the fields.
    if (entry_ && !refreshing_) entry_->PostHeader();
}

// ---------------------------------------------------------------- showing

void TRacuni::refresh() {
    // Redraws all fields and both grids from the entry. The guard keeps a second redraw from
    // starting while one runs, since signals from the widgets being set can lead back here.
    if (!entry_ || refreshing_) return;
    refreshing_ = true;
    auto& e = *entry_;
    const auto* h = e.header();
    // Text is set only when it differs, which keeps the cursor and selection of a field already
    // showing the right text.
    auto setText = [](QLineEdit* w, const QString& t) {
        if (w->text() != t) w->setText(t);
    };
    auto look = [&](QLineEdit* w, const kv::reg::Look& l) {
        setText(w, Q(l.text));
        Paint(w, l.colour);
    };
    look(EdStatus_, e.StateLook());
    look(RacunStatus_, e.StatusLook());
    look(RacunStorno_, e.KindLook());
    setText(RacunBroj_, h ? Q(h->text("Broj")) : QString());
    setText(RacunDatum_, h && h->date("Datum") ? Q(FormatDate(*h->date("Datum"))) : QString());
    setText(DBPFRBROJ_, h ? Q(h->text("PFRBROJ")) : QString());
    setText(DBPFRTIME_, h ? Q(h->text("PFRTIME")) : QString());
    // A free-text header field that has focus is not overwritten, so what the user is typing
    // stays.
    for (auto [w, col] : {std::pair{DBRefDN_, "RefDN"}, std::pair{DBRefDT_, "RefDT"}, std::pair{RacunKupac_, "Kupac"},
                          std::pair{RacunKupacOrgj_, "KupacOrgj"}})
        if (!w->hasFocus()) setText(w, h ? Q(h->text(col)) : QString());
    // The paid amount is always set from the header, empty when there is no invoice.
    DBPlaceno_->setValue(h ? h->decimal("Placeno") : std::nullopt);
    setText(Operater_, h ? Q(h->text("Cashier")) : QString());
    setText(Popust_, Q(e.CardName()));
    setText(DBPartnerNaziv_, Q(e.PartnerName()));
    // A payment code not in the list selects nothing (-1).
    RacunNcPLopis_->setCurrentIndex(h ? RacunNcPLopis_->findData(Q(h->text("NacinPL"))) : -1);
    LblNacPlOpis_->setText(Q(e.PaymentTypeName()));
    // A partner code not in the list, or no invoice at all, selects the empty first item.
    DBLPartnerSifra_->setCurrentIndex(h ? std::max(0, DBLPartnerSifra_->findData(Q(h->text("PartnerSifra")))) : 0);
    setText(EdKusur_, Q(e.KusurText()));
    // The type buttons follow the entry only when they differ; an id with no button changes
    // nothing.
    if (RGTipRacuna_->checkedId() != e.tipRacuna)
        if (auto* b = RGTipRacuna_->button(e.tipRacuna)) b->setChecked(true);
    // No total shows as zero money; the panel label copies the same text.
    DBUkupnoRac_->setText(Money(e.total().value_or(Currency())));
    DBUkupnoRac1_->setText(DBUkupnoRac_->text());

    // The lines grid is reset on every redraw; the article grid only when the list's version has
    // changed, so its position is not lost on each redraw.
    linesModel_->reset();
    if (e.currentLine() >= 0) DBGridStavkeRac_->setCurrentIndex(linesModel_->index(e.currentLine(), 0));
    if (shownArticles_ != e.articles().version()) {
        shownArticles_ = e.articles().version();
        articleModel_->reset();
    }
    if (e.articles().current() >= 0) {
        const QModelIndex ai = articleModel_->index(e.articles().current(), 0);
        // The article grid is moved and scrolled only when its current row is not already the
        // entry's.
        if (DBGridArtikli_->currentIndex() != ai) {
            DBGridArtikli_->setCurrentIndex(ai);
            DBGridArtikli_->scrollTo(ai);
        }
    }
    refreshLineFields();
    refreshing_ = false;
}

// Shows the entry's current line in the line fields, or empties them when there is none.
void TRacuni::refreshLineFields() {
    auto& e = *entry_;
    const auto* l = e.line();
    auto set = [](QLineEdit* w, const QString& t, bool keepTyped) {
        if (keepTyped && w->hasFocus()) return;
        if (w->text() != t) w->setText(t);
    };
    set(DBOpis, l ? Q(l->text("Opis")) : QString(), true);
    // The number fields are always set from the line; DBOpis is left alone while it has focus.
    DBKol->setValue(l ? l->decimal("KolIzlaz") : std::nullopt);
    DBCijena->setValue(l ? l->decimal("Cijena") : std::nullopt);
    set(DBIznos, l ? Money(l->decimal("Iznos")) : QString(), false);
    // On each redraw the stock field's visibility follows the entry's stockMode, whatever StartUp
    // set from the screens.
    const bool stockShown = e.stockMode() != 0;
    DBZalihe->setVisible(stockShown);
    LblNaStanju->setVisible(stockShown);
    set(DBZalihe, Shown(e.stock(), NumberForm::Stock), false);
    // Red when the entry flags the stock, the normal colour otherwise.
    Paint(DBZalihe, e.stockRed() ? std::optional<unsigned>(kv::reg::kRed) : std::nullopt);
}

// The first of barcode, code, name and filter that is not hidden, or DBOpis when all four are
// hidden.
QWidget* TRacuni::firstSearch() const {
    for (QWidget* w : {static_cast<QWidget*>(LEBarkod), static_cast<QWidget*>(LESifra),
                       static_cast<QWidget*>(LENaziv), static_cast<QWidget*>(LEOpis)})
        if (!w->isHidden()) return w;
    return DBOpis;
}

void TRacuni::focus(Focus f) {
    QLineEdit* to = nullptr;
    switch (f) {
        // Stay leaves focus where it is.
        case Focus::Stay: return;
        case Focus::Quantity: to = DBKol; break;
        case Focus::Description: to = DBOpis; break;
        case Focus::Price: to = DBCijena; break;
        case Focus::Amount: to = DBIznos; break;
        case Focus::Paid: to = DBPlaceno_; break;
        case Focus::Barcode: to = LEBarkod; break;
        case Focus::FirstSearch:
            // The first search field gets focus with its whole text selected, so typing replaces
            // it.
            firstSearch()->setFocus();
            if (auto* le = qobject_cast<QLineEdit*>(firstSearch())) le->selectAll();
            return;
    }
    // Every other target also gets focus with all its text selected.
    to->setFocus();
    to->selectAll();
}

// ---------------------------------------------------------------- keys

bool TRacuni::eventFilter(QObject* obj, QEvent* ev) {
    // Leaving the work date saves it: a later Esc elsewhere cannot take the
    // date back while the page shows the year it chose.
    if (ev->type() == QEvent::FocusOut && obj == DatumRada && ctx_.settings.KasaBaf.isEditing())
        ctx_.settings.KasaBaf.post();
    // Entering the name field tells the entry. Select-all is queued so it runs after the field's
    // own focus handling, which this filter lets through.
    if (ev->type() == QEvent::FocusIn && obj == LENaziv && entry_) {
        entry_->NameFieldEntered();
        QMetaObject::invokeMethod(LENaziv, &QLineEdit::selectAll, Qt::QueuedConnection);
    }
    // Leaving the filter field ends filtering in the entry; the blocker keeps clear() from sending
    // one more filter change.
    if (ev->type() == QEvent::FocusOut && obj == LEOpis && entry_) {
        entry_->FilterLeft();
        // Leaving the field switches the filter off and clears it.
        QSignalBlocker block(LEOpis);
        LEOpis->clear();
        articleModel_->reset();
        refresh();
    }
    // From here on only key presses are handled, and only when there is an entry.
    if (ev->type() != QEvent::KeyPress || !entry_) return false;
    auto* k = static_cast<QKeyEvent*>(ev);
    // Search and line fields take no keys on a confirmed invoice.
    const bool searchOrLine = obj == LEBarkod || obj == LESifra || obj == LENaziv || obj == LEOpis || obj == DBOpis ||
                              obj == DBKol || obj == DBCijena || obj == DBIznos;
    // On a confirmed invoice these fields take no keys (moving on with Tab stays possible).
    if (searchOrLine && entry_->Confirmed() && k->key() != Qt::Key_Tab && k->key() != Qt::Key_Backtab) return true;
    // The command characters are not typed where a search, a quantity, a
    // price or a date is entered; a description ("Coca-Cola") and the paid
    // amount take them as any other character.
    const QString t = k->text();
    // + and - are swallowed in the search fields, quantity, price and work date; DBOpis and
    // DBPlaceno_ are not in this list.
    const bool dropsPlusMinus = obj == LEBarkod || obj == LESifra || obj == LENaziv || obj == LEOpis ||
                                obj == DBKol || obj == DBCijena || obj == DatumRada;
    if (dropsPlusMinus && (t == "+" || t == "-")) return true;
    // The barcode field also drops * and /.
    if (obj == LEBarkod && (t == "*" || t == "/")) return true;
    const bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
    auto* le = qobject_cast<QLineEdit*>(obj);
    // Enter selects the field's text, so what is typed next replaces it.
    if (enter && le) le->selectAll();
    using LF = kv::reg::InvoiceEntry::LineField;
    if (enter) {
        // Enter in a search or line field is handed to the entry, which answers with where focus
        // goes next.
        if (obj == LEBarkod) focus(entry_->BarcodeEnter(S(LEBarkod->text())));
        else if (obj == LESifra) focus(entry_->CodeEnter(S(LESifra->text())));
        else if (obj == LENaziv) focus(entry_->NameEnter(S(LENaziv->text())));
        else if (obj == LEOpis) focus(entry_->FilterEnter());
        else if (obj == DBOpis) focus(entry_->LineFieldEnter(LF::Description));
        else if (obj == DBKol) focus(entry_->LineFieldEnter(LF::Quantity));
        else if (obj == DBCijena) focus(entry_->LineFieldEnter(LF::Price));
        else if (obj == DBIznos) focus(entry_->LineFieldEnter(LF::Amount));
        else if (obj == DBPlaceno_) postHeader();
        else if (obj == DatumRada) DBKasir->setFocus();
        else if (obj == DBKasir) RacunBroj_->setFocus();  // on to the invoice header
        else return false;
        // Enter is consumed for every field handled above; any other object gets it as usual.
        return true;
    }
    const bool search = obj == LEBarkod || obj == LESifra || obj == LENaziv || obj == LEOpis;
    // Up and Down in a search field move in the article list. In the filter field, preskociFilter_
    // skips the filter change this move may cause and is cleared afterwards in case none came.
    if (search && (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down)) {
        if (obj == LEOpis) preskociFilter_ = true;
        entry_->ListMove(k->key() == Qt::Key_Up ? -1 : 1);
        preskociFilter_ = false;
        return true;
    }
    // Right goes to the next field from any search field but the filter, and Left to the previous
    // one from any but the barcode; the cursor inside the text does not move.
    if (search && k->key() == Qt::Key_Right && obj != LEOpis) {
        focusNextChild();
        return true;
    }
    if (search && k->key() == Qt::Key_Left && obj != LEBarkod) {
        focusPreviousChild();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- commands

void TRacuni::SBNoviRacunClick() {
    // A new invoice; focus goes where the entry says.
    if (entry_) focus(entry_->NewInvoice(false));
}

void TRacuni::SBStornoRacClick() {
    // The same with true: a storno invoice.
    if (entry_) focus(entry_->NewInvoice(true));
}

void TRacuni::SBPotvrdiRacunClick() {
    // A confirmed invoice goes straight on to printing, which checks PrintAllowed.
    if (entry_ && entry_->ConfirmInvoice()) SBPrintRacunClick();
}

void TRacuni::SBBrisiRacunClick() {
    if (entry_) entry_->DeleteInvoice();
}

// F6 only moves focus to the payment type box.
void TRacuni::SBPlacanjeClick() { RacunNcPLopis_->setFocus(); }

void TRacuni::SBPlacenoClick() {
    if (!entry_) return;
    // The line being edited is dropped before the paid amount takes focus.
    entry_->CancelLine();
    focus(Focus::Paid);
}

void TRacuni::SBPrintRacunClick() {
    if (entry_ && entry_->PrintAllowed()) PrintFisk();
}

void TRacuni::SBDodajStClick() {
    if (entry_) focus(entry_->DodajSt());
}

void TRacuni::SBBrisiStClick() {
    if (entry_) focus(entry_->BrisiSt());
}

void TRacuni::SBPutaKolClick() {
    if (entry_) focus(entry_->PutaKol());
}

void TRacuni::SBKolRucnoClick() {
    if (entry_) focus(entry_->KolRucno());
}

void TRacuni::SBRabatClick() {
    if (!entry_) return;
    // The discount window is made on first use with the window as parent; each Open reloads it.
    if (!popust_) popust_ = new TPopust(ctx_, *entry_, window());
    popust_->Open();
}

// Null until the invoice list has been opened once.
TSpisakRacuna* TRacuni::spisakRacuna() const { return spisak_.data(); }
TPartneri* TRacuni::partneri() const { return partneri_.data(); }

void TRacuni::SBKupacClick() {
    if (!entry_) return;
    if (!partneri_) partneri_ = new TPartneri(ctx_, *entry_, window());
    partneri_->Open();
}

void TRacuni::SBKasirClick() {
    // The core decides: show the login dialog, or move to the cashier box.
    if (kv::reg::SBKasirAction(ctx_.settings.KasaBaf) == kv::reg::KasirAction::ShowLogin)
        ShowLogin(ctx_, window());
    else
        DBKasir->setFocus();
}

void TRacuni::SBSpisakRacunaClick() {
    if (!entry_) return;
    if (!spisak_) spisak_ = new TSpisakRacuna(ctx_, *entry_, window());
    spisak_->Open();
}

// Runs work, which talks to the device, with a progress window shown, and returns the error text,
// empty on success. Any exception from work becomes the error. Afterwards the unsigned count is
// read again and the progress window is closed, showing the error when there is one.
std::string TRacuni::waitingForDevice(const std::function<std::string()>& work) {
    QWidget* owner = window();
    ShowProgress(owner, QString::fromUtf8(kv::reg::texts::kPrintCaption), QString::fromUtf8(kv::reg::texts::kWaiting),
                 QString(), false, false, 0, 0);
    // Lets the progress window paint before work starts.
    QApplication::processEvents();
    // The window's event loop runs while the device works: the second line
    // counts the seconds (set directly, so no held-back key gets through).
    QElapsedTimer waited;
    waited.start();
    // The timer lives on the stack: it fires only while events are processed during work and stops
    // before this returns.
    QTimer seconds;
    connect(&seconds, &QTimer::timeout, this, [owner, &waited] {
        if (QDialog* d = FindProgress(owner))
            if (auto* line = d->findChild<QLabel*>("Opis2")) {
                // Whole seconds waited: 3500 ms gives 3.
                line->setText(Q(kv::reg::texts::WaitedFor(waited.elapsed() / 1000)));
                line->adjustSize();
            }
    });
    seconds.start(1000);
    std::string error;
    try {
        error = work();
    } catch (const std::exception& ex) {
        error = ex.what();
    }
    seconds.stop();
    // Success and failure alike can change what is still unsigned.
    refreshUnsigned();
    if (!error.empty()) {
        // Pending events are handled before the window shows the error.
        QApplication::processEvents();
        EndProgress(owner, true, Q(error));
    } else {
        EndProgress(owner, false);
    }
    return error;
}

void TRacuni::PrintFisk() {
    // The header is copied before work starts, so the device gets it as it was when printing was
    // asked.
    const kv::reg::Record header = *entry_->header();
    // The one place this page reaches the device for one invoice.
    const std::string error = waitingForDevice([&] { return kv::HandOffInvoice(ctx_, header, entry_->tipRacuna); });
    // Only after a successful hand-off is the entry reloaded.
    if (error.empty()) entry_->Reload();
}

void TRacuni::SBNefiskalizovaniClick() {
    if (!entry_ || !ctx_.db()) return;
    // The label is brought up to date; the count is then read again for the question.
    refreshUnsigned();
    const std::int64_t n = kv::reg::CountUnsigned(*ctx_.db(), entry_->year());
    // Nothing to sign means no question and no device.
    if (n == 0) return;
    if (!ctx_.prompter.confirm(std::string(kv::reg::texts::kAskSignUnsigned) + std::to_string(n) +
                               kv::reg::texts::kAskSignUnsignedEnd))
        return;
    waitingForDevice([&] {
        const auto r = kv::SignUnsignedInvoices(ctx_);
        // The error names the invoice where signing stopped.
        return r.error.empty() ? std::string()
                               : kv::reg::texts::kStoppedAtInvoice + std::to_string(r.stoppedAt) + ": " + r.error;
    });
    // Reloaded whether or not signing finished, as part of the invoices may have been signed.
    entry_->Reload();
}

// ---------------------------------------------------------------- discount window

namespace {
// Holds its own rows and a list of field name and caption pairs; the grid shows one column per
// pair.
class RecordsModel : public QAbstractTableModel {
public:
    RecordsModel(std::vector<kv::reg::Record> rows, std::vector<std::pair<const char*, const char*>> cols, QObject* p)
        : QAbstractTableModel(p), rows_(std::move(rows)), cols_(std::move(cols)) {}
    int rowCount(const QModelIndex& = {}) const override { return static_cast<int>(rows_.size()); }
    int columnCount(const QModelIndex& = {}) const override { return static_cast<int>(cols_.size()); }
    QVariant data(const QModelIndex& i, int role) const override {
        if (role != Qt::DisplayRole || !i.isValid()) return {};
        const auto& r = rows_[i.row()];
        const char* c = cols_[i.column()].first;
        // The discounts' rates.
        if (auto d = r.decimal(c); d && r.table->columns[r.table->index(c)].type == kv::reg::ColType::Quantity)
            return Shown(d, NumberForm::Percent);
        // Other fields, and Quantity fields without a value, show as text.
        return Q(r.text(c));
    }
    QVariant headerData(int s, Qt::Orientation o, int role) const override {
        if (role != Qt::DisplayRole || o != Qt::Horizontal) return {};
        return QString::fromUtf8(cols_[s].second);
    }
    // An index outside the rows, such as -1 with no current row, gives null.
    const kv::reg::Record* row(int i) const { return i >= 0 && i < rowCount() ? &rows_[i] : nullptr; }

private:
    std::vector<kv::reg::Record> rows_;
    std::vector<std::pair<const char*, const char*>> cols_;
};
}  // namespace

// A separate fixed-size dialog window: cards on the left, the chosen card's discounts on the
// right, edited in place.
TPopust::TPopust(kv::AppContext& ctx, kv::reg::InvoiceEntry& entry, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), ctx_(ctx), entry_(entry) {
    setObjectName("Popust");
    setWindowTitle("Popust");
    auto* v = new QVBoxLayout(this);
    auto* h = new QHBoxLayout();
    cards_ = new QTableView(this);
    cards_->setObjectName("DBGridKart");
    discounts_ = new QTableView(this);
    discounts_->setObjectName("DBGridRabat");
    for (auto* g : {cards_, discounts_}) {
        g->setSelectionBehavior(QAbstractItemView::SelectRows);
        g->setSelectionMode(QAbstractItemView::SingleSelection);
        g->verticalHeader()->hide();
        h->addWidget(g);
    }
    // Cards are only chosen here, never edited.
    cards_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The card's discounts, edited in place; each cell is saved as it is
    // left (the code lists' guard decides, as on "Šifarnici").
    rabat_ = std::make_unique<kv::reg::CodeList>(*ctx_.db(), "Rabat", ctx_.prompter);
    rabatModel_ = new CodeListModel(
        *rabat_, {{"RABATTIP", "G/A"}, {"RABATSIFRA", QString::fromUtf8("Šifra")}, {"RABATPROC", "Rabat %"}}, false,
        discounts_);
    // Each change to the discount list redraws its grid.
    rabat_->onChanged = [this] { rabatModel_->show(); };
    discounts_->setModel(rabatModel_);
    discounts_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed);
    // Closing a cell editor posts that cell's edit.
    connect(discounts_->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] { rabat_->Post(); });
    v->addLayout(h);
    auto* buttons = new QHBoxLayout();
    auto* apply = new QPushButton(QString::fromUtf8("F3 obračunaj"), this);
    apply->setObjectName("SBPovezi");
    auto* close = new QPushButton("F11 Zatvori", this);
    close->setObjectName("SBZatvori");
    connect(apply, &QPushButton::clicked, this, &TPopust::SBPoveziClick);
    // Closing only hides the window; the next Open reuses it.
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    // The keys the captions name, as the other windows of the page have them.
    connect(new QShortcut(QKeySequence(Qt::Key_F3), this), &QShortcut::activated, this, &TPopust::SBPoveziClick);
    connect(new QShortcut(QKeySequence(Qt::Key_F11), this), &QShortcut::activated, this, &QWidget::hide);
    buttons->addWidget(apply);
    buttons->addWidget(close);
    buttons->addStretch();
    v->addLayout(buttons);
    resize(620, 360);
}

TPopust::~TPopust() {
    // The grid goes after the discounts it shows: it lets go of them first.
    discounts_->setModel(nullptr);
}

// The card in the grid's current row, or null before the first Reload or with no current row.
const kv::reg::Record* TPopust::selectedCard() const {
    auto* m = static_cast<RecordsModel*>(cards_->model());
    return m ? m->row(cards_->currentIndex().row()) : nullptr;
}

// Reads the cards again and selects the same card code as before, or else the first card. With
// cards A, B and C and B chosen, B stays chosen; if B is gone, A is chosen. A discount still being
// edited is dropped first.
void TPopust::Reload() {
    // The card chosen before stays chosen.
    const kv::reg::Record* was = selectedCard();
    const std::string chosen = was ? was->text("KARTSIFRA") : std::string();
    if (rabat_->state() != kv::reg::CodeList::State::Browse) rabat_->Cancel();
    auto* old = cards_->model();
    // The new model is set before the old one is deleted, so the grid never holds a deleted model.
    auto* model = new RecordsModel(ctx_.db()->Kart(), {{"KARTSIFRA", "Kartica"}, {"KARTNAZIV", "Naziv"}}, cards_);
    cards_->setModel(model);
    delete old;
    // setModel gives the grid a new selection model, so the connection is made again each time.
    connect(cards_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { showDiscounts(); });
    int row = model->rowCount() > 0 ? 0 : -1;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->row(r)->text("KARTSIFRA") == chosen) row = r;
    if (row >= 0) cards_->setCurrentIndex(model->index(row, 0));
    // Also called directly, so the discounts follow the card even when the list is empty and no
    // row was set.
    showDiscounts();
    // Discounts are editable only where the screens allow the code lists to be edited.
    const bool editable = kv::reg::RegisterScreensFor(ctx_.settings.KasaBaf).codeListsEditable;
    discounts_->setEditTriggers(editable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                               QAbstractItemView::AnyKeyPressed
                                         : QAbstractItemView::NoEditTriggers);
}

void TPopust::Open() {
    // Every opening reads the cards again.
    Reload();
    // Centred on the parent.
    if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
    show();
    raise();
    // The keys are the window's now: F3 here applies the card, where on the
    // invoice page it would confirm the invoice.
    activateWindow();
    cards_->setFocus();
}

void TPopust::showDiscounts() {
    // A discount being typed is saved before another card's are shown.
    if (rabat_->state() != kv::reg::CodeList::State::Browse) rabat_->Post();
    const kv::reg::Record* card = selectedCard();
    // No card sets an empty master.
    rabat_->SetMaster(card ? card->text("KARTSIFRA") : std::string());
}

void TPopust::SBPoveziClick() {
    // A discount just typed counts: saved first (a refused save stops here).
    if (rabat_->state() != kv::reg::CodeList::State::Browse && !rabat_->Post()) return;
    // Applies the chosen card's code to the invoice; with no card nothing happens.
    if (const kv::reg::Record* card = selectedCard()) entry_.ApplyCard(card->text("KARTSIFRA"));
}

}  // namespace kv::gui
