/*
 * Defines the invoice page's two lookup windows and the read-only grid model both use.
 * RecordGridModel builds each column from a register column definition and a function that returns
 * a record's stored value. Shown turns that value into display text, and the base class's filter
 * maps view rows to record indexes. TSpisakRacuna lists the work year's invoices, with the
 * selected invoice's lines in a second grid. It can move the invoice entry to the selected invoice
 * or link that invoice as the referent. TPartneri lists partners under a name filter whose arrow
 * keys move the selection, and links the chosen partner to the invoice entry. Each window hides
 * itself after any of its actions, and Open fills it again.
 */
#include "gui/register/uLookups.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>
#include <functional>
#include <optional>

#include "core/app/AppContext.h"
#include "core/util/DisplayFormat.h"
#include "core/register/InvoiceEntry.h"
#include "core/register/uDMGlavni.h"
#include "gui/util/KvGridToolsModel.h"
#include "gui/util/uKvGrid.h"

namespace kv::gui {

namespace {
// Converts with QString::fromStdString, so the std::string is read as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// An empty optional becomes a default-constructed Value, so an unset date or number reaches Shown
// as that default.
template <class T>
kv::Value Maybe(const std::optional<T>& v) {
    return v ? kv::Value(*v) : kv::Value();
}

// A stored value of `column` as the shop reads it: amounts and prices as
// money, quantities and rates exact, dates and moments in the shop's form.
QString Shown(const kv::reg::Column& column, const kv::Value& v) {
    using kv::reg::ColType;
    // Integers in a Money, Quantity or Real column are turned into Currency and formatted like
    // stored amounts. In other columns they print plainly, so 42 gives "42". Money columns use the
    // money form and the other decimal columns the general form. A Date column shows only the
    // date; any other column shows date and time. A value of any other kind gives empty text.
    const bool decimal = column.type == ColType::Money || column.type == ColType::Quantity || column.type == ColType::Real;
    std::optional<Currency> number;
    if (const auto* m = std::get_if<Currency>(&v)) number = *m;
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        if (!decimal) return QString::number(*i);
        number = Currency(*i);
    }
    if (number)
        return Q(kv::FormatNumber(*number, column.type == ColType::Money ? kv::NumberForm::Money : kv::NumberForm::General));
    if (const auto* d = std::get_if<DateTime>(&v))
        return Q(column.type == ColType::Date ? kv::FormatDate(*d) : kv::FormatDateTime(*d));
    if (const auto* s = std::get_if<std::string>(&v)) return Q(*s);
    return {};
}

// Centres the widget on the screen it is on, using the screen's available area. Nothing moves when
// the widget has no screen.
void Centre(QWidget* w) {
    if (QScreen* s = w->screen()) w->move(s->availableGeometry().center() - w->rect().center());
}
}  // namespace

// A read-only grid over records: each column a register column and its
// stored value, shown as the column shows it. The grid tool window's filter
// may show some of them; rows map to records through recordOfRow().
class RecordGridModel : public KvGridToolsModel {
public:
    // column supplies the name, the type for formatting and the filter's field definition. value
    // reads the stored value of a record index. number right-aligns the column's cells.
    struct Col {
        kv::reg::Column column;
        std::function<kv::Value(int record)> value;
        bool number = false;
    };
    explicit RecordGridModel(QObject* parent) : KvGridToolsModel(parent) {}
    // The whole model is reset so views drop their old rows. refilter runs before endResetModel so
    // the row-to-record mapping already fits the new record count when views read it again.
    void set(std::vector<Col> cols, int records) {
        beginResetModel();
        cols_ = std::move(cols);
        records_ = records;
        refilter();
        endResetModel();
    }
    int recordCount() const override { return records_; }
    // A record outside 0..records_-1 gives an empty Value. The column index is used as given.
    kv::Value recordValue(int record, int column) const override {
        return record >= 0 && record < records_ ? cols_[static_cast<std::size_t>(column)].value(record) : kv::Value();
    }
    int columnCount(const QModelIndex& = {}) const override { return static_cast<int>(cols_.size()); }
    QString fieldName(int column) const override { return QString::fromUtf8(cols_[column].column.name); }
    FieldDef columnField(int column) const override {
        return kv::reg::FieldOfColumn(cols_[static_cast<std::size_t>(column)].column);
    }
    // View rows go through recordOfRow, so rows the filter does not map, or an invalid index, give
    // no data. Only display text and, for number columns, right alignment are supplied.
    QVariant data(const QModelIndex& i, int role) const override {
        const int record = i.isValid() ? recordOfRow(i.row()) : -1;
        if (record < 0) return {};
        if (role == Qt::DisplayRole) return Shown(cols_[i.column()].column, cols_[i.column()].value(record));
        if (role == Qt::TextAlignmentRole && cols_[i.column()].number)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }

private:
    std::vector<Col> cols_;
    int records_ = 0;
};

namespace {
// Looks the column up by its table and field name in the register's table definitions. The index
// is used directly as a vector position.
const kv::reg::Column& ColumnOf(const char* table, const char* field) {
    const auto& t = kv::reg::TableDef(table);
    return t.columns[static_cast<std::size_t>(t.index(field))];
}
// A column showing `field` of the records `at` gives, typed as the table has it.
RecordGridModel::Col RecordCol(const char* table, const char* field, std::function<const kv::reg::Record&(int)> at,
                               bool number = false) {
    // The lambda keeps a copy of at and the field pointer. The field text must therefore outlive
    // the column; every caller here passes a string literal.
    return {ColumnOf(table, field), [at, field](int i) { return at(i)[field]; }, number};
}
}  // namespace

namespace {
// A read-only view with one whole row selectable at a time, 20 px rows and no row header.
// AttachKvGrid runs after the model is set.
QTableView* Grid(QWidget* parent, const char* name, QAbstractItemModel* model) {
    auto* g = new QTableView(parent);
    g->setObjectName(name);
    g->setModel(model);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->verticalHeader()->setDefaultSectionSize(20);
    g->verticalHeader()->hide();
    AttachKvGrid(g);
    return g;
}
// NoFocus keeps a mouse click from taking the focus away from the grid or the filter field, so
// keyboard work continues where it was.
QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}
// Rows outside the model are ignored. For example, Up on row 0 asks for row -1 and leaves the
// selection as it is, and an empty grid selects nothing. The current index is set to column 0 of
// the row so that currentRow and current read it.
void Select(QTableView* g, int row) {
    if (row < 0 || row >= g->model()->rowCount()) return;
    g->setCurrentIndex(g->model()->index(row, 0));
    g->selectRow(row);
}
}  // namespace

// ---------------------------------------------------------------- invoice list

TSpisakRacuna::TSpisakRacuna(kv::AppContext& ctx, kv::reg::InvoiceEntry& entry, QWidget* parent)
    : QWidget(parent, Qt::Dialog), ctx_(ctx), entry_(entry) {
    // The Qt::Dialog flag makes this widget a separate window above its parent instead of a child
    // area.
    setObjectName("SpisakRacuna");
    setWindowTitle("SpisakRacuna");
    resize(980, 560);
    auto* v = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout();
    // Each entry gives a button and a window-wide shortcut that both call the same slot.
    struct B {
        const char* name;
        const char* caption;
        Qt::Key key;
        void (TSpisakRacuna::*click)();
    } buttons[] = {{"SBLociraj", "F2 lociraj", Qt::Key_F2, &TSpisakRacuna::SBLocirajClick},
                   {"SBPovezi", "F3 poveži", Qt::Key_F3, &TSpisakRacuna::SBPoveziClick},
                   {"SBSpisakRacuna", "F11 Zatvori", Qt::Key_F11, &TSpisakRacuna::SBSpisakRacunaClick}};
    for (const auto& b : buttons) {
        auto* btn = Button(this, b.name, b.caption);
        connect(btn, &QPushButton::clicked, this, b.click);
        auto* sc = new QShortcut(QKeySequence(b.key), this);
        connect(sc, &QShortcut::activated, this, b.click);
        bar->addWidget(btn);
    }
    bar->addStretch(1);
    v->addLayout(bar);
    model_ = new RecordGridModel(this);
    linesModel_ = new RecordGridModel(this);
    grid_ = Grid(this, "DBGridRacuni", model_);
    lines_ = Grid(this, "DBGridStavke", linesModel_);
    v->addWidget(grid_, 3);
    v->addWidget(lines_, 2);
    // Moving to another invoice reloads the lines grid below it.
    connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { showLines(); });
}

// Maps the view row to a record index through the filter. It gives -1 when nothing is current or
// when the index falls outside rows_.
int TSpisakRacuna::currentRow() const {
    const int r = model_->recordOfRow(grid_->currentIndex().row());
    return r >= 0 && r < static_cast<int>(rows_.size()) ? r : -1;
}

void TSpisakRacuna::Open() {
    // Read again at every showing, for the work year of now.
    rows_ = ctx_.db() ? kv::reg::SpisakRacuna(*ctx_.db(), entry_.year()) : std::vector<kv::reg::SpisakRow>{};
    using Row = kv::reg::SpisakRow;
    // Binds a Doku column to one field of a SpisakRow. The lambdas index rows_ when the grid asks,
    // so they always read the list loaded last.
    auto col = [this](const char* f, kv::Value (*value)(const Row&), bool number = false) {
        return RecordGridModel::Col{ColumnOf("Doku", f),
                                    [this, value](int r) { return value(rows_[static_cast<std::size_t>(r)]); }, number};
    };
    std::vector<RecordGridModel::Col> cols{
        col("Godina", [](const Row& r) { return kv::Value(r.Godina); }),
        col("Broj", [](const Row& r) { return kv::Value(r.Broj); }, true),
        col("Storno", [](const Row& r) { return kv::Value(r.Storno); }),
        col("Status", [](const Row& r) { return kv::Value(r.Status); }),
        col("Datum", [](const Row& r) { return Maybe(r.Datum); }),
        col("SysTime", [](const Row& r) { return Maybe(r.SysTime); }),
        col("Cashier", [](const Row& r) { return kv::Value(r.Cashier); }),
        {{"Iznos", "", kv::reg::ColType::Money},
         [this](int r) { return kv::Value(rows_[static_cast<std::size_t>(r)].iznos); },
         true},
        col("PartnerSifra", [](const Row& r) { return kv::Value(r.PartnerSifra); }),
        col("PFRBROJ", [](const Row& r) { return kv::Value(r.PFRBROJ); }),
        col("NacinPL", [](const Row& r) { return kv::Value(r.NacinPL); }),
        col("PargBroj", [](const Row& r) { return Maybe(r.PargBroj); }),
    };
    // Selects the first invoice and loads its lines. An empty list selects nothing and leaves the
    // lines grid empty.
    model_->set(std::move(cols), static_cast<int>(rows_.size()));
    grid_->resizeColumnsToContents();
    Select(grid_, 0);
    showLines();
    // Centred, raised and activated, with the grid focused so the F-key shortcuts and the arrow
    // keys work at once.
    Centre(this);
    show();
    raise();
    activateWindow();
    grid_->setFocus();
}

// Reads the lines of the selected invoice, using its year and number and the kRacun document kind.
// With no selection or no database, the lines grid is emptied.
void TSpisakRacuna::showLines() {
    const int r = currentRow();
    auto& lines = lineRows_;
    lines.clear();
    if (r >= 0 && ctx_.db()) {
        lines = ctx_.db()->StavkeRac(static_cast<int>(rows_[r].Godina), kv::reg::kRacun, rows_[r].Broj);
    }
    std::vector<RecordGridModel::Col> cols;
    auto line = [this](int i) -> const kv::reg::Record& { return lineRows_[static_cast<std::size_t>(i)]; };
    for (const char* f : {"Stavka", "Artikl", "BarKod", "Opis", "Rabat", "KolIzlaz", "Cijena", "Iznos"}) {
        // Whether a column is numeric comes from a substring search. "KolIzlaz" is found, so it is
        // right-aligned; "Opis" is not.
        const bool num = std::string("Stavka Rabat KolIzlaz Cijena Iznos").find(f) != std::string::npos;
        cols.push_back(RecordCol("Prom", f, line, num));
    }
    linesModel_->set(std::move(cols), static_cast<int>(lines.size()));
    lines_->resizeColumnsToContents();
}

// The window hides whether or not an invoice was selected. Without a selection the invoice entry
// is not touched.
void TSpisakRacuna::SBLocirajClick() {
    const int r = currentRow();
    if (r >= 0) {
        entry_.OpenYear();  // invoices made meanwhile (another till, an input file) are found too
        entry_.GoToNumber(rows_[r].Broj);
    }
    hide();
}

// The selected list row goes to LinkReferent. The window hides even when nothing is selected.
void TSpisakRacuna::SBPoveziClick() {
    const int r = currentRow();
    if (r >= 0) kv::reg::LinkReferent(entry_, rows_[r]);
    hide();
}

// Only hides; the rows stay in place until the next Open reads them again.
void TSpisakRacuna::SBSpisakRacunaClick() { hide(); }

// ---------------------------------------------------------------- partners

TPartneri::TPartneri(kv::AppContext& ctx, kv::reg::InvoiceEntry& entry, QWidget* parent)
    : QWidget(parent, Qt::Dialog), ctx_(ctx), entry_(entry) {
    setObjectName("Partneri");
    setWindowTitle("Partneri");
    resize(820, 460);
    auto* v = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    auto* label = new QLabel("Filter naziva", this);
    filter_ = new QLineEdit(this);
    filter_->setObjectName("EdFilter");
    label->setBuddy(filter_);
    top->addWidget(label);
    top->addWidget(filter_, 1);
    auto* link = Button(this, "SBPovezi", "F3 poveži");
    auto* close = Button(this, "SBSpisakRacuna", "F11 Zatvori");
    top->addWidget(link);
    top->addWidget(close);
    v->addLayout(top);
    model_ = new RecordGridModel(this);
    grid_ = Grid(this, "DBGridPartneri", model_);
    v->addWidget(grid_, 1);
    connect(link, &QPushButton::clicked, this, &TPartneri::SBPoveziClick);
    connect(close, &QPushButton::clicked, this, &TPartneri::SBSpisakRacunaClick);
    // Shortcuts let F3 and F11 work from the filter field as well as from the grid.
    connect(new QShortcut(QKeySequence(Qt::Key_F3), this), &QShortcut::activated, this, &TPartneri::SBPoveziClick);
    connect(new QShortcut(QKeySequence(Qt::Key_F11), this), &QShortcut::activated, this,
            &TPartneri::SBSpisakRacunaClick);
    // Every change to the filter text refilters the list, except the one change that
    // preskociFilter_ marks to skip.
    connect(filter_, &QLineEdit::textChanged, this, &TPartneri::applyFilter);
    // The filter field's Up, Down and Enter keys and its losing focus are handled in eventFilter.
    filter_->installEventFilter(this);
}

// Points into shownRows_. The pointer is valid only until the next show() replaces that vector.
const kv::reg::Record* TPartneri::current() const {
    const int r = model_->recordOfRow(grid_->currentIndex().row());
    return r >= 0 && r < static_cast<int>(shownRows_.size()) ? &shownRows_[r] : nullptr;
}

// Copies the rows and rebuilds the columns. The selection moves to the last row whose PARTNERSIFRA
// equals keepCode; when none matches, it goes to record 0. A negative row from rowOfRecord becomes
// row 0, and Select ignores an empty grid.
void TPartneri::show(const std::vector<kv::reg::Record>& rows, const std::string& keepCode) {
    shownRows_ = rows;
    std::vector<RecordGridModel::Col> cols;
    auto partner = [this](int i) -> const kv::reg::Record& { return shownRows_[static_cast<std::size_t>(i)]; };
    for (const char* f : {"PARTNERSIFRA", "PARTNERNAZIV", "PARTNERADRESA", "PARTNERMJESTO", "PARTNERIJIB", "PARTNERPIB"})
        cols.push_back(RecordCol("Partner", f, partner));
    model_->set(std::move(cols), static_cast<int>(shownRows_.size()));
    int at = 0;
    for (std::size_t i = 0; i < shownRows_.size(); ++i)
        if (shownRows_[i].text("PARTNERSIFRA") == keepCode) at = static_cast<int>(i);
    Select(grid_, std::max(model_->rowOfRecord(at), 0));
}

void TPartneri::Open() {
    // The partners are read again from the database at each opening. Without a database the list
    // is empty.
    all_ = ctx_.db() ? ctx_.db()->Partner() : std::vector<kv::reg::Record>{};
    preskociFilter_ = false;
    // Signals are blocked so that clearing the field does not run applyFilter on the list just
    // loaded.
    filter_->blockSignals(true);
    filter_->clear();
    filter_->blockSignals(false);
    show(all_, {});
    grid_->resizeColumnsToContents();
    Centre(this);
    QWidget::show();
    raise();
    activateWindow();
    filter_->setFocus();
}

// When preskociFilter_ is set, this one text change is dropped and the flag is cleared.
void TPartneri::applyFilter(const QString& text) {
    if (preskociFilter_) {
        preskociFilter_ = false;
        return;
    }
    const std::string t = text.toStdString();
    std::vector<kv::reg::Record> rows;
    for (const auto& p : all_)
        if (kv::reg::PartnerMatches(p, t)) rows.push_back(p);
    // current() is read before show() replaces shownRows_, so the partner selected before the
    // filter changed stays selected when it still matches.
    show(rows, current() ? current()->text("PARTNERSIFRA") : std::string());
}

// Up and Down move the grid selection by one row from the filter field, for example from row 3 to
// row 4. The event is consumed, so the cursor in the field does not move.
bool TPartneri::eventFilter(QObject* obj, QEvent* e) {
    if (obj == filter_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) {
            preskociFilter_ = true;
            Select(grid_, grid_->currentIndex().row() + (k->key() == Qt::Key_Up ? -1 : 1));
            return true;
        }
        // Enter in the filter links the selected partner, the same as F3.
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            SBPoveziClick();
            return true;
        }
    }
    if (obj == filter_ && e->type() == QEvent::FocusOut) {
        // Leaving the field: every partner again, the chosen one kept.
        const std::string keep = current() ? current()->text("PARTNERSIFRA") : std::string();
        filter_->blockSignals(true);
        filter_->clear();
        filter_->blockSignals(false);
        show(all_, keep);
    }
    // Focus-out is not consumed, so the line edit still handles it.
    return QWidget::eventFilter(obj, e);
}

// p points into shownRows_. The copy keeps the partner passed to LinkPartner apart from that
// vector. Afterwards the filter is emptied and the full list is shown, so the next view starts
// unfiltered.
void TPartneri::SBPoveziClick() {
    if (const kv::reg::Record* p = current()) {
        const kv::reg::Record partner = *p;
        kv::reg::LinkPartner(entry_, partner);
    }
    filter_->blockSignals(true);
    filter_->clear();
    filter_->blockSignals(false);
    show(all_, {});
    hide();
}

// Hides without linking and without resetting the filter.
void TPartneri::SBSpisakRacunaClick() { hide(); }

}  // namespace kv::gui
