/*
 * Shows the year's incoming-goods receipts: a toolbar over a grid of receipt headers, a panel for
 * typing one line, and a grid of the current receipt's lines with their total. Moving in the
 * receipts grid makes that record current in the ReceiptList, storing the row that was left;
 * receiptChanged then rereads the lines from the database. The panel edits line_, a working copy
 * that postLine stores. syncing_ marks grid moves made by code so the row and data handlers don't
 * act on them, loadingPicker_ does the same for the two article combos, and area_ follows the
 * focus to choose what the toolbar acts on. A receipt being typed is always stored before a line
 * is started for it.
 */
#include "gui/register/uUlazi.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include "core/util/DisplayFormat.h"
#include "gui/register/RowsModel.h"
#include "gui/util/uKvGrid.h"
#include "gui/util/uKvUtils.h"
#include "gui/util/KvGridToolsModel.h"
#include "gui/util/NumberEdit.h"
#include "core/util/Prompter.h"

namespace kv::gui {

using kv::reg::Record;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
// A missing value gives empty text, so an unread total leaves the label blank rather than showing
// zero.
QString Money(std::optional<Currency> v) { return v ? Q(kv::FormatMoney(*v)) : QString(); }
}  // namespace

// ---------------------------------------------------------------- receipts grid

// The year's receipts (newest first unless a title click ordered them) over
// the register's ReceiptList: text columns and the levelling mark are edited
// in place into the row's edit buffer, stored with the toolbar's post or by
// leaving the row. The list's rows are the model's records; the grid tool
// window's filter may show some of them (a receipt being inserted always).
class UlaziModel : public KvGridToolsModel, public SortableDataset {
public:
    // One grid column: the field it reads in the receipt record and the title shown over it.
    struct Col {
        const char* field;
        const char* title;
    };
    // The order of this table fixes the column numbers used throughout the model, and its six
    // entries are the 6 in the range checks below.
    static constexpr Col kCols[] = {{"Broj", "Broj"},           {"Datum", "Datum"},
                                    {"Opis", "Opis"},           {"Kupac", "Dobavljač"},
                                    {"KupacOrgj", "Račun/Otpremnica"}, {"Nivelacija", "Nivelacija"}};
    // These must stay equal to the positions of Datum and Nivelacija in kCols.
    static constexpr int kDatum = 1, kNivelacija = 5;

    UlaziModel(kv::reg::ReceiptList& list, QObject* parent) : KvGridToolsModel(parent), list_(list) {}
    // One record's row shows what it holds now (edited, stored, numbered).
    void recordChanged(int record) {
        // A record hidden by the filter has row -1 and sends no signal; all six columns of a shown
        // row are repainted.
        if (const int row = rowOfRecord(record); row >= 0) emit dataChanged(index(row, 0), index(row, 5));
    }
    // The list's rows came, went or moved: the filter looks at them again.
    void reload() {
        // A reset rather than row signals: the records behind the rows may have moved, so views
        // drop every index they held.
        beginResetModel();
        refilter();
        endResetModel();
    }

    int recordCount() const override { return static_cast<int>(list_.rows().size()); }
    kv::Value recordValue(int record, int column) const override {
        // Out-of-range records or columns give an empty Value.
        if (record < 0 || record >= recordCount() || column < 0 || column >= 6) return {};
        return list_.rows()[static_cast<std::size_t>(record)][kCols[column].field];
    }
    FieldDef columnField(int c) const override {
        if (c < 0 || c >= 6) return {};
        // The column's definition is taken from the Doku table's column of the same field name.
        const auto& t = kv::reg::TableDef("Doku");
        return kv::reg::FieldOfColumn(t.columns[static_cast<std::size_t>(t.index(kCols[c].field))]);
    }

    // A title click sorts by that column (newest first when none is chosen).
    SortableDataset* sortable() override { return this; }
    SortStyle sortStyle() const override { return SortStyle::ThreeStateSql; }
    bool canSort() const override { return true; }
    // Any of the six grid fields counts as data; every other name counts as calculated.
    FieldKind fieldKind(const std::string& field) const override {
        for (const auto& c : kCols)
            if (field == c.field) return FieldKind::Data;
        return FieldKind::Calculated;
    }
    std::string indexFieldNames() const override { return list_.order(); }
    // Reordering the list renumbers its rows, so the model is reset around it and the filter
    // recomputed on the new order.
    void setIndexFieldNames(const std::string& order) override {
        beginResetModel();
        list_.SetOrder(order);
        refilter();
        endResetModel();
    }
    void first() override {
        // Makes the record shown in row 0 current; with no rows shown nothing changes.
        if (const int record = recordOfRow(0); record >= 0) list_.SetCurrent(record);
    }
    // Gives -1 when the current record is filtered out of view.
    int currentRow() const override { return rowOfRecord(list_.current()); }
    void setCurrentRow(int) override {}  // the rows are read from the list, not through a cursor
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : 6; }
    QString fieldName(int c) const override { return c >= 0 && c < 6 ? kCols[c].field : QString(); }
    QString columnTitle(int c) const override { return c >= 0 && c < 6 ? QString::fromUtf8(kCols[c].title) : QString(); }

    QVariant data(const QModelIndex& i, int role) const override {
        // Rows go through the filter to records, so a row number is never used as a record number
        // directly.
        const int record = i.isValid() ? recordOfRow(i.row()) : -1;
        if (record < 0) return {};
        const Record& r = list_.rows()[static_cast<std::size_t>(record)];
        const char* f = kCols[i.column()].field;
        if (i.column() == kNivelacija) {
            // Only the check state is shown: a value of 1 is checked, anything else, a missing
            // value included, unchecked.
            if (role == Qt::CheckStateRole) return r.integer(f) == 1 ? Qt::Checked : Qt::Unchecked;
            return {};
        }
        if (i.column() == kDatum) {
            // Shown in the shop's form; edited as a date.
            const auto d = r.date(f);
            if (role == Qt::DisplayRole) return d ? Q(kv::FormatDate(*d)) : QString();
            if (role == Qt::EditRole) {
                // A receipt with no date opens its editor on today's date.
                if (!d) return QDate::currentDate();
                const auto p = d->parts();
                return QDate(p.year, p.month, p.day);
            }
        } else if (role == Qt::DisplayRole || role == Qt::EditRole) {
            return Q(r.text(f));
        }
        // The number column is right-aligned like a figure.
        if (role == Qt::TextAlignmentRole && i.column() == 0) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& i) const override {
        Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        if (i.column() == kNivelacija) return f | Qt::ItemIsUserCheckable;
        // The number column stays read-only: it is given when the receipt is stored. The levelling
        // mark is toggled by its check box, not edited as text.
        if (i.column() > 0) f |= Qt::ItemIsEditable;
        return f;
    }
    // The cell goes into the row's edit buffer; nothing is stored here.
    bool setData(const QModelIndex& i, const QVariant& v, int role) override {
        // The edited row is made current first; if the list refuses to leave the row it holds, the
        // edit is refused too.
        const int record = i.isValid() ? recordOfRow(i.row()) : -1;
        if (record < 0) return false;
        if (record != list_.current() && !list_.SetCurrent(record)) return false;
        kv::Value value;
        if (i.column() == kNivelacija && role == Qt::CheckStateRole) {
            value = std::int64_t(v.toInt() == Qt::Checked ? 1 : 0);
        } else if (role == Qt::EditRole && i.column() == kDatum && v.canConvert<QDate>()) {
            const QDate d = v.toDate();
            // An invalid date is refused and the row's value stays as it was.
            if (!d.isValid()) return false;
            value = kv::DateTime::fromParts(d.year(), d.month(), d.day());
        } else if (role == Qt::EditRole && i.column() > 0 && i.column() != kDatum) {
            value = v.toString().toStdString();
        } else {
            // Any other role or column, the number among them, is refused.
            return false;
        }
        // A value the list refuses leaves the row unchanged and sends no repaint.
        if (!list_.Set(kCols[i.column()].field, value)) return false;
        recordChanged(record);
        return true;
    }

protected:
    bool keepShown(int record) const override {
        // An unstored record stays visible whatever the filter says, so a receipt being inserted
        // never vanishes while it is typed.
        return record >= 0 && record < recordCount() && list_.rows()[static_cast<std::size_t>(record)].isNew();
    }

private:
    kv::reg::ReceiptList& list_;
};

// The receipt's date is edited in a date edit written as the shop writes dates.
class DateCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The editor comes from the default factory; the cast leaves any editor that is not a date
        // edit untouched.
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* date = qobject_cast<QDateEdit*>(editor)) date->setDisplayFormat(kv::kDateEditPattern);
        return editor;
    }
};

// ---------------------------------------------------------------- article pickers

// One list of articles seen by the two pickers, each in its own words.
class ArtiklListModel : public QAbstractListModel {
public:
    // byName chooses the text: false puts the code first, true puts the name first and adds the
    // price.
    ArtiklListModel(const kv::reg::ArtiklPicker& p, bool byName, QObject* parent)
        : QAbstractListModel(parent), picker_(p), byName_(byName) {}
    // Resets the views after the picker has reloaded or reordered its rows.
    void reorder() {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex& p = {}) const override {
        return p.isValid() ? 0 : static_cast<int>(picker_.rows().size());
    }
    QVariant data(const QModelIndex& i, int role) const override {
        if (!i.isValid() || role != Qt::DisplayRole) return {};
        const Record& r = picker_.rows()[i.row()];
        if (!byName_) return Q(r.text("Sifra") + "   " + r.text("Naziv"));
        // An article with no price shows a zero amount.
        return Q(r.text("Naziv") + "   " + r.text("Sifra") + "   " + kv::FormatMoney(r.decimal("Cijena").value_or(Currency())));
    }

private:
    const kv::reg::ArtiklPicker& picker_;
    bool byName_;
};

// ---------------------------------------------------------------- page

TUlazi::TUlazi(kv::reg::TDMGlavni& dm, kv::Prompter& prompter, std::function<kv::DateTime()> workDate,
               QWidget* parent)
    : QWidget(parent), dm_(dm), prompter_(prompter), workDate_(std::move(workDate)), receipts_(dm, prompter) {
    setObjectName("Ulazi");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(2, 2, 2, 2);

    TbUlazi_ = new QToolBar(this);
    TbUlazi_->setObjectName("TbUlazi");
    // Each button: its object name, its caption and the member it calls.
    struct Btn {
        const char* name;
        const char* text;
        void (TUlazi::*fn)();
    } buttons[] = {{"TbFirst", "|<", &TUlazi::First},     {"TbPrior", "<", &TUlazi::Prior},
                   {"TbNext", ">", &TUlazi::Next},        {"TbLast", ">|", &TUlazi::Last},
                   {"TbInsert", "+", &TUlazi::Insert},    {"TbPost", "✓", &TUlazi::Post},
                   {"TbCancel", "✗", &TUlazi::Cancel},    {"TbDelete", "−", &TUlazi::Delete}};
    for (const auto& b : buttons) {
        QAction* a = TbUlazi_->addAction(QString::fromUtf8(b.text));
        a->setObjectName(b.name);
        auto fn = b.fn;
        // The member pointer is copied into the lambda because b goes out of scope when the loop
        // ends.
        connect(a, &QAction::triggered, this, [this, fn] { (this->*fn)(); });
    }
    // The buttons must not take the focus that tells them what to act on.
    for (QWidget* w : TbUlazi_->findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
    v->addWidget(TbUlazi_);

    auto* split = new QSplitter(Qt::Vertical, this);
    v->addWidget(split, 1);

    DBGridUlazi_ = new QTableView(split);
    DBGridUlazi_->setObjectName("DBGridUlazi");
    // receipts_ is built in the initializer list, so the model can take it here.
    ulazi_ = new UlaziModel(receipts_, this);
    DBGridUlazi_->setModel(ulazi_);
    DBGridUlazi_->setItemDelegateForColumn(UlaziModel::kDatum, new DateCellDelegate(DBGridUlazi_));
    DBGridUlazi_->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridUlazi_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Any key typed on a cell starts editing it, as well as a double click or the edit key.
    DBGridUlazi_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                  QAbstractItemView::AnyKeyPressed);
    DBGridUlazi_->verticalHeader()->hide();
    connect(DBGridUlazi_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now) { gridRowChanged(now.row()); });
    // A stored header may have changed kind (the levelling mark): the panel follows.
    connect(ulazi_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& i) {
        // Only a change to the current receipt counts, and only outside syncing_: receiptChanged
        // drops line_, so storeReceipt sets syncing_ to keep a line being typed.
        if (ulazi_->recordOfRow(i.row()) == currentReceipt() && !syncing_) receiptChanged();
    });

    auto* bottom = new QWidget(split);
    auto* bv = new QVBoxLayout(bottom);
    bv->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QGridLayout();
    bv->addLayout(panel);
    auto edit = [&](const char* name, bool readOnly) {
        auto* e = new QLineEdit(bottom);
        e->setObjectName(name);
        e->setReadOnly(readOnly);
        // Every panel field gets this page's event filter, which turns Enter into the move to the
        // next field.
        e->installEventFilter(this);
        return e;
    };
    auto combo = [&](const char* name, int popupWidth) {
        auto* c = new QComboBox(bottom);
        c->setObjectName(name);
        c->view()->setMinimumWidth(popupWidth);
        c->installEventFilter(this);
        c->setMinimumContentsLength(12);
        // Sized by that length: measuring every article's text would cost a
        // large shop a second at start-up.
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        return c;
    };
    // Numbers the user types are held as values (TNumberEdit); the amounts are only shown.
    auto number = [&](const char* name, kv::NumberForm form) {
        auto* e = new TNumberEdit(form, bottom);
        e->setObjectName(name);
        e->installEventFilter(this);
        // Each typed value goes into line_ at once, so the amount is recalculated as the user
        // types.
        connect(e, &TNumberEdit::valueEdited, this, [this] { lineFromEdits(); });
        return e;
    };
    StavkeUlazBroj_ = number("StavkeUlazBroj", kv::NumberForm::General);
    // Line numbers are whole numbers only.
    StavkeUlazBroj_->setWhole(true);
    StavkeUlazSifra_ = combo("StavkeUlazSifra", 400);
    StavkeUlazNaziv_ = combo("StavkeUlazNaziv", 300);
    StavkeUlazOpis_ = edit("StavkeUlazOpis", true);
    StavkeUlazKol_ = number("StavkeUlazKol", kv::NumberForm::Quantity);
    StavkeUlazStaraCijena_ = edit("StavkeUlazStaraCijena", true);
    StavkeUlazCijena_ = number("StavkeUlazCijena", kv::NumberForm::Money);
    // The price stays read-only until receiptChanged finds a levelling receipt.
    StavkeUlazCijena_->setReadOnly(true);
    StavkeUlazIznos_ = edit("StavkeUlazIznos", true);
    for (QLineEdit* e : std::initializer_list<QLineEdit*>{StavkeUlazKol_, StavkeUlazCijena_, StavkeUlazStaraCijena_,
                                                        StavkeUlazIznos_})
        e->setAlignment(Qt::AlignRight);
    // Both models read the same picker, so the two combos share one current row.
    byCode_ = new ArtiklListModel(picker_, false, this);
    byName_ = new ArtiklListModel(picker_, true, this);
    StavkeUlazSifra_->setModel(byCode_);
    StavkeUlazNaziv_->setModel(byName_);
    LblStaraCijena_ = new QLabel("Stara cijena", bottom);
    // The old price has its own label because receiptChanged hides the label together with its
    // field.
    struct Field {
        const char* caption;
        QWidget* w;
        QLabel* label = nullptr;
    } fields[] = {{"R.Br.", StavkeUlazBroj_},        {"Šifra", StavkeUlazSifra_},   {"Naziv", StavkeUlazNaziv_},
                  {"Opis", StavkeUlazOpis_},         {"Količina", StavkeUlazKol_},  {"", StavkeUlazStaraCijena_, LblStaraCijena_},
                  {"Cijena", StavkeUlazCijena_},     {"Iznos", StavkeUlazIznos_}};
    int col = 0;
    for (auto& f : fields) {
        panel->addWidget(f.label ? f.label : new QLabel(QString::fromUtf8(f.caption), bottom), 0, col);
        panel->addWidget(f.w, 1, col);
        // The name and description columns get three times the stretch of the others.
        panel->setColumnStretch(col, f.w == StavkeUlazNaziv_ || f.w == StavkeUlazOpis_ ? 3 : 1);
        ++col;
    }
    for (QComboBox* c : {StavkeUlazSifra_, StavkeUlazNaziv_})
        connect(c, &QComboBox::activated, this, [this, c](int row) { pick(c, row); });

    DBGridStavkeUlaz_ = new QTableView(bottom);
    DBGridStavkeUlaz_->setObjectName("DBGridStavkeUlaz");
    // The line number is column 0, which lineOfRow and postLine read back through cellValue.
    stavke_ = new RowsModel({{"Stavka", "R.Br.", RowsShow::Whole},
                             {"Artikl", "Šifra"},
                             {"Opis", "Opis"},
                             {"KolUlaz", "Količina", RowsShow::Money},
                             {"Cijena", "Cijena", RowsShow::Money},
                             {"Iznos", "Iznos", RowsShow::Money}},
                            this);
    DBGridStavkeUlaz_->setModel(stavke_);
    // Lines are only shown here; they are edited in the panel above.
    DBGridStavkeUlaz_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridStavkeUlaz_->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridStavkeUlaz_->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridStavkeUlaz_->verticalHeader()->hide();
    InstallTitleSort(DBGridStavkeUlaz_);
    InstallTitleSort(DBGridUlazi_);
    AttachKvGrid(DBGridStavkeUlaz_);
    AttachKvGrid(DBGridUlazi_);
    connect(DBGridStavkeUlaz_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        // While a line is being typed the panel keeps it; otherwise moving in the grid shows the
        // line there.
        if (!line_) showLine();
    });
    bv->addWidget(DBGridStavkeUlaz_, 1);

    auto* foot = new QHBoxLayout();
    foot->addStretch(1);
    foot->addWidget(new QLabel(kv::reg::ulaz_texts::kUkupnoUlaz, bottom));
    LblUkupnoUlaz_ = new QLabel(bottom);
    LblUkupnoUlaz_->setObjectName("LblUkupnoUlaz");
    LblUkupnoUlaz_->setMinimumWidth(100);
    LblUkupnoUlaz_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont bold = LblUkupnoUlaz_->font();
    bold.setBold(true);
    LblUkupnoUlaz_->setFont(bold);
    foot->addWidget(LblUkupnoUlaz_);
    bv->addLayout(foot);
    split->setStretchFactor(0, 1);
    // The lines part gets twice the height of the receipts grid.
    split->setStretchFactor(1, 2);

    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Focus outside this page leaves area_ as it was, so the toolbar, which never takes focus,
        // acts on the area last used.
        if (!now || !isAncestorOf(now)) return;
        // The receipts grid or its open cell editor means receipts; any other widget on the page
        // means lines.
        area_ = now == DBGridUlazi_ || DBGridUlazi_->isAncestorOf(now) ? Area::Receipts : Area::Lines;
    });
}

TUlazi::~TUlazi() = default;

void TUlazi::report(const std::exception& e) { prompter_.message(e.what(), kv::MsgKind::Error); }

int TUlazi::currentReceipt() const { return receipts_.current(); }

const Record* TUlazi::receipt() const { return receipts_.currentRecord(); }

// Leaving a row stores its edit; a refused store keeps the grid on it.
void TUlazi::gridRowChanged(int row) {
    if (syncing_) return;
    const int record = ulazi_->recordOfRow(row);
    if (record >= 0 && record != receipts_.current()) {
        const int was = receipts_.current();
        // When the list refuses to leave the row being edited, the grid is put back on it, queued
        // so the view first finishes its own move.
        if (!receipts_.SetCurrent(record)) {
            QMetaObject::invokeMethod(this, [this] { showCurrentReceipt(); }, Qt::QueuedConnection);
            return;
        }
        // The row just left is repainted so it shows its stored state and number.
        ulazi_->recordChanged(was);
    }
    receiptChanged();
}

// The grid shows the list as it is, on its current row.
void TUlazi::showCurrentReceipt() {
    syncing_ = true;
    // The model is reset only when the list's version has moved, so a mere change of current row
    // keeps the grid and its column widths.
    if (shownVersion_ != receipts_.version()) {
        shownVersion_ = receipts_.version();
        ulazi_->reload();
        DBGridUlazi_->resizeColumnsToContents();
    }
    const int row = ulazi_->rowOfRecord(receipts_.current());
    if (row >= 0) {
        // The current cell keeps its column, or takes column 0 when there was none.
        const int col = DBGridUlazi_->currentIndex().isValid() ? DBGridUlazi_->currentIndex().column() : 0;
        DBGridUlazi_->setCurrentIndex(ulazi_->index(row, col));
    }
    // receiptChanged runs in every case, so the lines always match the current receipt after this.
    syncing_ = false;
    receiptChanged();
}

// An open cell editor hands its text to the row before the toolbar acts.
void TUlazi::commitGridEdit() {
    QWidget* f = QApplication::focusWidget();
    // Taking the focus from an open cell editor makes it commit its text through setData before
    // the list is posted.
    if (f && f != DBGridUlazi_ && DBGridUlazi_->isAncestorOf(f)) DBGridUlazi_->setFocus();
}

// Lines belong to a stored receipt: one being typed is stored first.
bool TUlazi::storeReceipt() {
    commitGridEdit();
    // Read before Post, which moves the list out of the edit state.
    const bool editing = receipts_.state() != kv::reg::ReceiptList::State::Browse;
    if (!receipts_.Post()) return false;
    if (editing) {
        // Its number shows; the line panel, being typed into, stays as it is.
        syncing_ = true;
        ulazi_->recordChanged(receipts_.current());
        syncing_ = false;
    }
    // True only when there is a current receipt and it is stored; a refused post or an empty list
    // gives false.
    return receipt() && !receipt()->isNew();
}

bool TUlazi::levelling() const {
    const Record* r = receipt();
    // A missing mark counts as not levelling.
    return r && r->integer("Nivelacija") == 1;
}

void TUlazi::Reload() {
    // A receipt being typed is stored first; a refused one stays to be mended.
    commitGridEdit();
    // If the receipt being typed is refused, nothing is reloaded.
    if (!receipts_.Post()) return;
    try {
        // The list holds the receipts of the work date's year; the pickers are reloaded from the
        // article table.
        receipts_.Load(workDate_().parts().year);
        picker_.Load(dm_.Artikl());
        byCode_->reorder();
        byName_->reorder();
    } catch (const std::exception& e) {
        // A failed read is reported and the grid still shows whatever the list holds.
        report(e);
    }
    showCurrentReceipt();
}

void TUlazi::receiptChanged() {
    // A line being typed is dropped when the receipt changes.
    line_.reset();
    const bool niv = levelling();
    StavkeUlazStaraCijena_->setVisible(niv);
    LblStaraCijena_->setVisible(niv);
    // The old price shows and the price can be typed only on a levelling receipt.
    StavkeUlazCijena_->setReadOnly(!niv);
    showLines();
}

void TUlazi::showLines() {
    const Record* h = receipt();
    lines_.clear();
    std::optional<Currency> total;
    try {
        // An unstored receipt has no lines and no total; a missing year or number reads as 0.
        if (h && !h->isNew()) {
            const int godina = static_cast<int>(h->integer("Godina").value_or(0));
            const auto broj = h->integer("Broj").value_or(0);
            lines_ = dm_.StavkeUlaz(godina, kv::reg::kUlaz, broj);
            total = dm_.ZbirUlaz(godina, kv::reg::kUlaz, broj);
        }
    } catch (const std::exception& e) {
        // A failed read leaves the lines empty and the total blank.
        report(e);
    }
    std::vector<std::vector<RowsCell>> rows;
    for (const auto& l : lines_)
        rows.push_back({l["Stavka"], l["Artikl"], l["Opis"], l["KolUlaz"], l["Cijena"], l["Iznos"]});
    stavke_->setRows(std::move(rows));
    DBGridStavkeUlaz_->resizeColumnsToContents();
    // The last line becomes current, so its values show in the panel.
    if (const int n = stavke_->rowCount(); n > 0) DBGridStavkeUlaz_->setCurrentIndex(stavke_->index(n - 1, 0));
    LblUkupnoUlaz_->setText(Money(total));
    showLine();
}

const Record* TUlazi::lineOfRow(int row) const {
    // The grid may be sorted by a title: the line is found by its number.
    const kv::Value stavka = stavke_->cellValue(row, 0);
    for (const auto& x : lines_)
        if (x["Stavka"] == stavka && !std::holds_alternative<std::monostate>(stavka)) return &x;
    return nullptr;
}

void TUlazi::showLine() {
    // A line being typed wins over the grid's current row.
    const Record* l = line_ ? &*line_ : lineOfRow(DBGridStavkeUlaz_->currentIndex().row());
    auto value = [&](const char* c) { return l ? l->decimal(c) : std::nullopt; };
    const auto stavka = l ? l->integer("Stavka") : std::nullopt;
    StavkeUlazBroj_->setValue(stavka ? std::optional<Currency>(Currency(*stavka)) : std::nullopt);
    StavkeUlazOpis_->setText(l ? Q(l->text("Opis")) : QString());
    // An existing line without a quantity shows 0; with no line the field is blank.
    StavkeUlazKol_->setValue(l ? std::optional<Currency>(value("KolUlaz").value_or(Currency())) : std::nullopt);
    StavkeUlazCijena_->setValue(value("Cijena"));
    StavkeUlazStaraCijena_->setText(Money(value("Stopa")));
    StavkeUlazIznos_->setText(Money(value("Iznos")));
    // loadingPicker_ makes pick ignore the combos while they are positioned here.
    loadingPicker_ = true;
    const std::string sifra = l ? l->text("Artikl") : std::string();
    int row = -1;
    for (size_t i = 0; i < picker_.rows().size(); ++i)
        if (!sifra.empty() && picker_.rows()[i].text("Sifra") == sifra) row = static_cast<int>(i);
    StavkeUlazSifra_->setCurrentIndex(row);
    StavkeUlazNaziv_->setCurrentIndex(row);
    loadingPicker_ = false;
}

void TUlazi::lineFromEdits() {
    if (!line_) {
        // Typing into the panel edits the line it shows, or starts one.
        if (const Record* shown = lineOfRow(DBGridStavkeUlaz_->currentIndex().row())) line_ = *shown;
        if (!line_) {
            // A receipt that cannot be stored takes no line, and the typed value stays in the
            // field only.
            if (!storeReceipt()) return;
            line_ = kv::reg::NewStavkaUlaz(dm_, *receipt());
        }
    }
    // The values the fields hold, never the text they display.
    const bool niv = levelling();
    if (auto n = StavkeUlazBroj_->value(); n && *n > Currency()) line_->set("Stavka", n->raw() / Currency::kScale);
    // A typed price counts only on a levelling receipt.
    if (auto c = StavkeUlazCijena_->value(); niv && c) kv::reg::SetCijena(*line_, *c, niv);
    // An empty quantity is set as zero.
    kv::reg::SetKolicina(*line_, StavkeUlazKol_->value().value_or(Currency()), niv);
    StavkeUlazIznos_->setText(Money(line_->decimal("Iznos")));
}

void TUlazi::beginLine() {
    // A refused receipt leaves the panel as it was.
    if (!storeReceipt()) return;
    try {
        line_ = kv::reg::NewStavkaUlaz(dm_, *receipt());
    } catch (const std::exception& e) {
        report(e);
        return;
    }
    showLine();
    // The new line is typed from its number field.
    focusField(StavkeUlazBroj_);
}

bool TUlazi::postLine() {
    // With no line being typed there is nothing to store, and the caller goes on.
    if (!line_) return true;
    try {
        // A refused save keeps line_ so the user can mend it; the beep is given to the save to
        // sound.
        if (!kv::reg::SaveStavkaUlaz(dm_, *line_, levelling(), prompter_, [] { QApplication::beep(); }))
            return false;
    } catch (const std::exception& e) {
        report(e);
        return false;
    }
    const auto stavka = line_->integer("Stavka");
    line_.reset();
    // A levelling line changed the article's price, so the pickers are reloaded and kept on the
    // same code.
    if (levelling()) {
        // The article's price changed: the pickers show the new one.
        const std::optional<std::string> at =
            picker_.currentRecord() ? std::optional(picker_.currentRecord()->text("Sifra")) : std::nullopt;
        picker_.Load(dm_.Artikl());
        if (at) picker_.locate(*at);
        byCode_->reorder();
        byName_->reorder();
    }
    // showLines puts the grid on the last line; the loop below moves it to the saved line by its
    // number.
    showLines();
    // The saved line, wherever the grid's order or filter shows it.
    for (int row = 0; stavka && row < stavke_->rowCount(); ++row)
        if (stavke_->cellValue(row, 0) == kv::Value(*stavka))
            DBGridStavkeUlaz_->setCurrentIndex(stavke_->index(row, 0));
    return true;
}

void TUlazi::focusField(QWidget* w) {
    // Focusing may fail while the page is hidden; that is fine.
    if (w && w->isEnabled()) w->setFocus();
}

void TUlazi::pickerEntered(QComboBox* combo) {
    // The picker switches to its code or name order, which can reorder rows, so both models are
    // reset and both combos placed on its current row.
    if (combo == StavkeUlazSifra_)
        picker_.EnterCodePicker();
    else
        picker_.EnterNamePicker();
    byCode_->reorder();
    byName_->reorder();
    loadingPicker_ = true;
    combo->setCurrentIndex(picker_.current());
    QComboBox* other = combo == StavkeUlazSifra_ ? StavkeUlazNaziv_ : StavkeUlazSifra_;
    other->setCurrentIndex(picker_.current());
    loadingPicker_ = false;
}

void TUlazi::pickerLeft(QComboBox* combo) {
    // The combo's row becomes the picker's current before the picker is left.
    picker_.setCurrent(combo->currentIndex());
    picker_.Leave();
}

void TUlazi::pick(QComboBox* combo, int row) {
    // Ignores the positioning done by showLine and pickerEntered.
    if (loadingPicker_) return;
    picker_.setCurrent(row);
    const Record* a = picker_.currentRecord();
    if (!a) return;
    // Choosing an article with no line being typed starts one as typing would; if that fails
    // nothing is set.
    if (!line_) lineFromEdits();
    if (!line_) return;
    kv::reg::SetArtikl(*line_, *a, levelling());
    // The amount follows the new article's values at once.
    kv::reg::RecalcIznos(*line_, levelling());
    showLine();
    loadingPicker_ = true;
    (combo == StavkeUlazSifra_ ? StavkeUlazNaziv_ : StavkeUlazSifra_)->setCurrentIndex(row);
    loadingPicker_ = false;
}

void TUlazi::enterPressed(QWidget* w) {
    // Enter goes number, code, name, quantity, then price on a levelling receipt or amount
    // otherwise; Enter on the amount with a line stores it and starts the next.
    if (w == StavkeUlazBroj_)
        focusField(StavkeUlazSifra_);
    else if (w == StavkeUlazSifra_)
        focusField(StavkeUlazNaziv_);
    else if (w == StavkeUlazNaziv_)
        focusField(StavkeUlazKol_);
    else if (w == StavkeUlazKol_)
        focusField(levelling() ? StavkeUlazCijena_ : StavkeUlazIznos_);
    else if (w == StavkeUlazCijena_)
        focusField(StavkeUlazIznos_);
    else if (w == StavkeUlazIznos_ && line_) {
        if (postLine()) beginLine();
    }
}

bool TUlazi::eventFilter(QObject* obj, QEvent* e) {
    auto* w = qobject_cast<QWidget*>(obj);
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            auto* c = qobject_cast<QComboBox*>(obj);
            // While a combo's list is open, Enter is left to the list to choose its row.
            if (!(c && c->view()->isVisible())) {
                enterPressed(w);
                return true;
            }
        }
    } else if (auto* c = qobject_cast<QComboBox*>(obj)) {
        // Focus in and out of the combos drive the picker's order; losing focus to the combo's own
        // open list does not count as leaving.
        if (e->type() == QEvent::FocusIn)
            pickerEntered(c);
        else if (e->type() == QEvent::FocusOut && !c->view()->isVisible())
            pickerLeft(c);
    }
    return QWidget::eventFilter(obj, e);
}

// ---------------------------------------------------------------- tool bar

void TUlazi::First() {
    // Each navigation button acts on the grid area_ names.
    QTableView* g = area_ == Area::Receipts ? DBGridUlazi_ : DBGridStavkeUlaz_;
    if (g->model()->rowCount() > 0) g->setCurrentIndex(g->model()->index(0, 0));
}
void TUlazi::Last() {
    QTableView* g = area_ == Area::Receipts ? DBGridUlazi_ : DBGridStavkeUlaz_;
    if (int n = g->model()->rowCount(); n > 0) g->setCurrentIndex(g->model()->index(n - 1, 0));
}
void TUlazi::Prior() {
    QTableView* g = area_ == Area::Receipts ? DBGridUlazi_ : DBGridStavkeUlaz_;
    // From row 0 or with no current row nothing moves.
    if (int r = g->currentIndex().row(); r > 0) g->setCurrentIndex(g->model()->index(r - 1, 0));
}
void TUlazi::Next() {
    QTableView* g = area_ == Area::Receipts ? DBGridUlazi_ : DBGridStavkeUlaz_;
    // With no current row, r is -1 and Next goes to row 0.
    if (int r = g->currentIndex().row(); r + 1 < g->model()->rowCount())
        g->setCurrentIndex(g->model()->index(r + 1, 0));
}

void TUlazi::Insert() {
    if (area_ == Area::Receipts)
        insertReceipt();
    else
        beginLine();
}

void TUlazi::Post() {
    if (area_ == Area::Lines) {
        postLine();
        return;
    }
    commitGridEdit();
    // The repaint reaches the dataChanged handler, which refreshes the panel for the stored
    // receipt.
    if (receipts_.Post()) ulazi_->recordChanged(receipts_.current());  // the panel follows the stored row
}

void TUlazi::Cancel() {
    if (area_ == Area::Lines) {
        // The typed line is dropped and the panel shows the grid's line again.
        line_.reset();
        showLine();
        return;
    }
    commitGridEdit();
    receipts_.Cancel();
    // The repaint is done under syncing_ so only showCurrentReceipt below calls receiptChanged.
    syncing_ = true;
    ulazi_->recordChanged(receipts_.current());
    syncing_ = false;
    showCurrentReceipt();
}

void TUlazi::Delete() {
    if (area_ == Area::Receipts) {
        deleteReceipt();
        return;
    }
    // An unsaved line is just dropped, with no question.
    if (line_ && line_->isNew()) {
        line_.reset();
        showLine();
        return;
    }
    const Record* shown = lineOfRow(DBGridStavkeUlaz_->currentIndex().row());
    if (!shown) return;
    // Copied because showLines rebuilds lines_, into which shown points.
    const Record l = *shown;
    if (!prompter_.confirm(kv::reg::ulaz_texts::AskDeleteLine(l.integer("Stavka").value_or(0)))) return;
    try {
        kv::reg::DeleteStavkaUlaz(dm_, l, levelling());
    } catch (const std::exception& e) {
        // A failed delete is reported; the lines are reread in any case.
        report(e);
    }
    line_.reset();
    showLines();
}

// A new receipt first in the grid, in insert: it takes its number when it
// is stored.
void TUlazi::insertReceipt() {
    commitGridEdit();
    const kv::DateTime work = workDate_();
    // A refused insert leaves the page as it was.
    if (!receipts_.Insert(work, kv::LocalNow())) return;
    showCurrentReceipt();
    DBGridUlazi_->setFocus();
    syncing_ = true;
    // The supplier is typed next.
    DBGridUlazi_->setCurrentIndex(ulazi_->index(ulazi_->rowOfRecord(receipts_.current()), 3));
    syncing_ = false;
}

void TUlazi::deleteReceipt() {
    commitGridEdit();
    const Record* h = receipt();
    if (!h) return;
    // A receipt still in insert was never stored, so it is cancelled with no question.
    if (receipts_.state() == kv::reg::ReceiptList::State::Insert) {
        receipts_.Cancel();  // never stored: nothing to ask about
    } else {
        if (!prompter_.confirm(kv::reg::ulaz_texts::AskDeleteReceipt(h->integer("Broj").value_or(0)))) return;
        try {
            // A failed delete is reported and the grid is shown as the list now holds it.
            receipts_.Delete();
        } catch (const std::exception& e) {
            report(e);
        }
    }
    showCurrentReceipt();
}

}  // namespace kv::gui
