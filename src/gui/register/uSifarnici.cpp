/*
 * Builds and drives the code-list pages: groups, workers, tariffs, payment types, partners,
 * articles with their barcodes, and cards with their discounts. Each grid is an Entry that ties a
 * CodeList to a CodeListModel and a QTableView, made once in StartUp on the tab pages found by
 * name. The list and its grid follow each other both ways: the list's onChanged redraws the model
 * and moves the grid's row under syncing_, and the grid's row change moves the list, snapping back
 * when GoTo refuses. Show rereads only the tables that changed since they were last read. The
 * navigator toolbar sends its commands to the grid that last had the focus. Until StartUp has made
 * the entries, Show and Command do nothing.
 */
#include "gui/register/uSifarnici.h"

#include "core/util/Prompter.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSplitter>
#include <QTabWidget>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "core/app/AppContext.h"
#include "core/register/CodeLists.h"
#include "core/register/RegisterScreens.h"
#include "core/register/uDMGlavni.h"
#include "gui/register/CodeListModel.h"
#include "gui/util/uKvGrid.h"
#include "gui/util/uKvUtils.h"

namespace kv::gui {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TSifarnici::TSifarnici(kv::AppContext& ctx, QTabWidget* pages, QObject* parent)
    : QObject(parent), ctx_(ctx), pages_(pages) {
    setObjectName("Sifarnici");
    // The toolbar above the sub-pages.
    QWidget* page = pages->parentWidget();
    auto* bar = new QHBoxLayout();
    const std::pair<const char*, const char*> buttons[] = {{"First", "|<"}, {"Prior", "<"}, {"Next", ">"},
                                                           {"Last", ">|"},  {"Insert", "+"}, {"Post", "✓"},
                                                           {"Cancel", "✗"}, {"Delete", "−"}};
    // Each button is named "DBNavigator" plus its command and passes that command on when clicked,
    // e.g. the "Next" button calls Command("Next").
    for (auto [name, text] : buttons) {
        auto* b = new QToolButton(page);
        b->setObjectName(QString("DBNavigator") + name);
        b->setText(QString::fromUtf8(text));
        b->setToolTip(name);
        // Taking the focus on a click ends an edit open in a cell, so its text is in the row.
        b->setFocusPolicy(Qt::ClickFocus);
        b->setMinimumSize(32, 28);
        connect(b, &QToolButton::clicked, this, [this, n = QString(name)] { Command(n); });
        bar->addWidget(b);
    }
    bar->addStretch(1);
    if (auto* v = qobject_cast<QVBoxLayout*>(page->layout())) v->insertLayout(0, bar);
    // A grid or any widget inside it getting the focus makes its entry active_. Focus moving to a
    // widget outside every grid leaves active_ as it was.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (auto& e : entries_)
            if (now && (now == e->grid || e->grid->isAncestorOf(now))) active_ = e.get();
    });
}

TSifarnici::~TSifarnici() = default;

// A linear search by the grid's object name. It returns null when no grid has that name, and list
// and grid then pass the null on.
TSifarnici::Entry* TSifarnici::byName(const char* gridName) {
    for (auto& e : entries_)
        if (e->grid->objectName() == gridName) return e.get();
    return nullptr;
}
kv::reg::CodeList* TSifarnici::list(const char* gridName) {
    auto* e = byName(gridName);
    return e ? e->list.get() : nullptr;
}
QTableView* TSifarnici::grid(const char* gridName) {
    auto* e = byName(gridName);
    return e ? e->grid : nullptr;
}

// Puts the grid's current cell on the row that shows the list's current record, keeping the column
// (0 when no cell is current). Nothing happens when that record is not shown (r < 0) or the row is
// already current.
void TSifarnici::select(Entry& e) {
    const int r = e.model->rowOfRecord(e.list->current());
    if (r >= 0 && e.grid->currentIndex().row() != r) {
        const int col = std::max(0, e.grid->currentIndex().column());
        e.grid->setCurrentIndex(e.model->index(r, col));
    }
}

void TSifarnici::StartUp(const kv::reg::RegisterScreens& screens) {
    kv::reg::TDMGlavni* db = ctx_.db();
    // Without a database, or once the entries exist, it does nothing, so the grids are built only
    // once.
    if (!db || !entries_.empty()) return;
    auto tab = [&](const char* name) { return pages_->findChild<QWidget*>(name); };
    using Col = CodeListModel::Col;
    auto make = [&](QWidget* parent, const char* gridName, const char* table, std::vector<Col> cols,
                    bool sortable = false) {
        auto e = std::make_unique<Entry>();
        e->list = std::make_unique<kv::reg::CodeList>(*db, table, ctx_.prompter);
        e->model = new CodeListModel(*e->list, std::move(cols), sortable, parent);
        e->grid = new QTableView(parent);
        e->grid->setObjectName(gridName);
        e->grid->setModel(e->model);
        e->grid->verticalHeader()->setDefaultSectionSize(20);
        e->grid->setSelectionMode(QAbstractItemView::SingleSelection);
        e->grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
        Entry* raw = e.get();
        // syncing_ makes the grid's currentRowChanged handler ignore the row move this redraw
        // causes, so the list is not sent back to itself. raw stays valid because the vector holds
        // unique_ptrs and never moves the Entry itself.
        e->list->onChanged = [this, raw] {
            syncing_ = true;
            raw->model->show();
            select(*raw);
            syncing_ = false;
        };
        connect(e->grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this, raw](const QModelIndex& now) {
                    const int record = raw->model->recordOfRow(now.row());
                    // It skips rows without a record, the record already current, and moves made
                    // while syncing. When the list's GoTo returns false, the grid is put back on
                    // the list's current row.
                    if (syncing_ || !now.isValid() || record < 0 || record == raw->list->current()) return;
                    if (!raw->list->GoTo(record)) {
                        syncing_ = true;
                        select(*raw);
                        syncing_ = false;
                    }
                });
        if (sortable) InstallTitleSort(e->grid);
        AttachKvGrid(e->grid);
        entries_.push_back(std::move(e));
        return raw;
    };
    auto page = [&](const char* name) {
        QWidget* p = tab(name);
        auto* v = new QVBoxLayout(p);
        v->setContentsMargins(2, 2, 2, 2);
        return std::make_pair(p, v);
    };
    auto lists = [this](const char* g) { return list(g); };
    // The first row whose `key` text equals `value`, or null for a missing list or no match.
    auto find = [](kv::reg::CodeList* l, const char* key, const std::string& value) -> const kv::reg::Record* {
        if (!l) return nullptr;
        for (const auto& r : l->rows())
            if (r.text(key) == value) return &r;
        return nullptr;
    };

    {
        auto [p, v] = page("TabGrupe");
        v->addWidget(make(p, "GridGrupe", "Grupa", {{"Sifra", "Šifra"}, {"Naziv", "Naziv"}}, true)->grid);
    }
    {
        auto [p, v] = page("TabRadnici");
        Entry* radnici = make(p, "GridRadnici", "Radnik", {{"Username", "Username"}, {"PrezimeIme", "Prezime i ime"}}, true);
        v->addWidget(radnici->grid);
        // Passwords never show in the grid: they are set here and kept as hashes.
        auto* setPassword = new QPushButton(QString::fromUtf8(kv::reg::codelist_texts::kSetPassword), p);
        setPassword->setObjectName("BtLozinka");
        setPassword->setEnabled(screens.codeListsEditable);
        v->addWidget(setPassword, 0, Qt::AlignLeft);
        connect(setPassword, &QPushButton::clicked, this, [this, radnici] {
            const int row = radnici->list->current();
            // It needs a current row inside the list's rows; with none, the button does nothing.
            if (row < 0 || row >= static_cast<int>(radnici->list->rows().size())) return;
            const std::string user = radnici->list->rows()[static_cast<size_t>(row)].text("Username");
            if (user.empty()) return;
            bool ok = false;
            const QString pass = QInputDialog::getText(radnici->grid->window(),
                                                       QString::fromUtf8(kv::reg::codelist_texts::kPasswordCaption),
                                                       Q(kv::reg::codelist_texts::NewPasswordFor(user)),
                                                       QLineEdit::Password, QString(), &ok);
            // A cancelled dialog or an empty password leaves the stored password as it was.
            if (!ok || pass.isEmpty()) return;
            // The confirmation is shown only when the database reports the password as set.
            if (ctx_.db()->SetPassword(user, pass.toStdString()))
                ctx_.prompter.message(kv::reg::codelist_texts::kPasswordSet, kv::MsgKind::Information);
        });
    }
    {
        auto [p, v] = page("TabTarife");
        v->addWidget(make(p, "GridTarife", "Tarifa", {{"SIFRA", "Šifra"}, {"STOPA", "Stopa"}, {"FiskTax", "FiskTax"}})->grid);
    }
    {
        auto [p, v] = page("TabPaymentType");
        v->addWidget(
            make(p, "GridNacPL", "PaymentType", {{"Sifra", "Sifra"}, {"Opis", "Opis"}, {"FiskPayType", "FiskPayType"}})->grid);
    }
    {
        auto [p, v] = page("TabPartner");
        v->addWidget(make(p, "GridPartneri", "Partner",
                          {{"PARTNERSIFRA", "Šifra"}, {"PARTNERNAZIV", "Naziv"}, {"PARTNERADRESA", "Adresa"},
                           {"PARTNERMJESTO", "Mjesto"}, {"PARTNERIJIB", "JIB"}, {"PARTNERPIB", "PIB"}},
                          true)
                         ->grid);
    }
    {
        auto [p, v] = page("TabArtikli");
        auto* split = new QSplitter(p);
        v->addWidget(split);
        // A looked-up column: `field` of the row of grid `g` whose `key` is this row's `ownField`.
        using Col = CodeListModel::Col;
        // lists(g)->table() is read at once, so grid `g` must be made before the articles.
        // GridGrupe and GridTarife come earlier in StartUp for this reason. `looked` takes the
        // field type of `field` from the master table's definition.
        auto lk = [=](const char* name, const char* caption, const char* g, const char* key, const char* ownField,
                      const char* field) {
            const auto& master = kv::reg::TableDef(lists(g)->table());
            Col c{name, QString::fromUtf8(caption)};
            // For example, LkStopa takes this article's Tarifa text, finds the GridTarife row
            // whose SIFRA equals it, and shows that row's STOPA. When no row matches, it shows an
            // empty Value.
            c.lookup = [=](const kv::reg::Record& r) {
                const kv::reg::Record* m = find(lists(g), key, r.text(ownField));
                return m ? (*m)[field] : kv::Value();
            };
            c.key = ownField;
            c.looked = kv::reg::FieldOfColumn(master.columns[static_cast<std::size_t>(master.index(field))]);
            return c;
        };
        Entry* art = make(split, "GridArtikli", "Artikl",
                          {{"Sifra", "Šifra"},
                           {"Naziv", "Naziv"},
                           {"Grupa", "Grupa"},
                           lk("LkGrupa", "Grupa naziv", "GridGrupe", "Sifra", "Grupa", "Naziv"),
                           {"Tarifa", "Tarifa"},
                           lk("LkStopa", "Stopa%", "GridTarife", "SIFRA", "Tarifa", "STOPA"),
                           lk("LkFiskTax", "Fisk Tax", "GridTarife", "SIFRA", "Tarifa", "FiskTax"),
                           {"Cijena", "Cijena"}},
                          true);
        Entry* bar = make(split, "GridBarKod", "Barkod", {{"Sifra", "Barkod"}});
        split->addWidget(art->grid);
        split->addWidget(bar->grid);
        split->setStretchFactor(0, 4);
        split->setStretchFactor(1, 1);
        // These give the Sifra of the groups grid's current row and the SIFRA of the tariffs
        // grid's current row, or nullopt when that grid or its current row is missing.
        art->list->currentGrupa = [this]() -> std::optional<std::string> {
            auto* g = list("GridGrupe");
            return g && g->currentRow() ? std::optional<std::string>(g->currentRow()->text("Sifra")) : std::nullopt;
        };
        art->list->currentTarifa = [this]() -> std::optional<std::string> {
            auto* t = list("GridTarife");
            return t && t->currentRow() ? std::optional<std::string>(t->currentRow()->text("SIFRA")) : std::nullopt;
        };
        // The earlier handler (redraw and select) is kept and runs first. After it, the barcode
        // list is set to the current article's Sifra, or to an empty key for a new or missing
        // article.
        auto follow = art->list->onChanged;
        art->list->onChanged = [this, follow, art, bar] {
            follow();
            const auto* r = art->list->currentRow();
            const std::string key = r && !r->isNew() ? r->text("Sifra") : std::string();
            // The barcodes are set again only when the first one shown belongs to another article,
            // or when none are shown. For example, moving within article "A1" whose barcodes are
            // already shown does not read them again.
            if (bar->list->rows().empty() || bar->list->rows().front().text("Artikl") != key) bar->list->SetMaster(key);
        };
    }
    {
        auto [p, v] = page("TabKartice");
        auto* split = new QSplitter(Qt::Vertical, p);
        v->addWidget(split);
        Entry* kart = make(split, "GridKartice", "Kart", {{"KARTSIFRA", "Šifra"}, {"KARTNAZIV", "Naziv"}}, true);
        Entry* rab = make(split, "GridRabati", "Rabat",
                          {{"RABATTIP", "Tip (G/A)"}, {"RABATSIFRA", "Šifra (grupa/artikl)"}, {"RABATPROC", "Rabat %"}});
        split->addWidget(kart->grid);
        split->addWidget(rab->grid);
        auto follow = kart->list->onChanged;
        // Unlike the barcodes, the discounts are set on every change of the card list, keyed by
        // KARTSIFRA, with an empty key for a new or missing card.
        kart->list->onChanged = [follow, kart, rab] {
            follow();
            const auto* r = kart->list->currentRow();
            rab->list->SetMaster(r && !r->isNew() ? r->text("KARTSIFRA") : std::string());
        };
    }
    // Read-only settings disable every grid, and Command then ignores them as well.
    if (!screens.codeListsEditable)
        for (auto& e : entries_) e->grid->setEnabled(false);
}

void TSifarnici::Show() {
    kv::reg::TDMGlavni* db = ctx_.db();
    if (!db || entries_.empty()) return;
    // The front entry has never been read only before the first Show, and the columns are fitted
    // to their contents just that once.
    const bool first = !entries_.front()->readAt;
    // GridBarKod and GridRabati are not read here: they are filled through SetMaster as their
    // master rows change.
    for (const char* g : {"GridGrupe", "GridRadnici", "GridTarife", "GridNacPL", "GridPartneri", "GridArtikli", "GridKartice"}) {
        Entry* e = byName(g);
        if (!e || e->list->state() != kv::reg::CodeList::State::Browse) continue;  // a row being typed stays
        // The table's change count is compared with the one at the last read. A list is read again
        // only when the count differs or it has never been read.
        const std::uint64_t now = db->Baza().changes(e->list->table());
        if (e->readAt && *e->readAt == now) continue;
        e->list->Load();
        e->readAt = now;
    }
    if (first)
        for (auto& e : entries_) e->grid->resizeColumnsToContents();
}

void TSifarnici::Command(const QString& name) {
    // The grid that last had the focus, if it is on the sub-page shown; else
    // the first grid of that sub-page.
    Entry* e = active_ && active_->grid->isVisible() ? active_ : nullptr;
    for (auto it = entries_.begin(); !e && it != entries_.end(); ++it)
        if ((*it)->grid->isVisible()) e = it->get();
    if (!e || !e->grid->isEnabled()) return;
    auto& l = *e->list;
    // Moving goes through the rows the grid shows (a filter may hide some).
    const int shown = e->model->rowCount();
    const int at = e->model->currentRow();
    auto go = [&](int row) {
        // Rows outside the shown range are ignored, so Prior on the first row and Next on the last
        // do nothing. Next with no current row goes to row 0.
        if (row >= 0 && row < shown) l.GoTo(e->model->recordOfRow(row));
    };
    if (name == "First") go(0);
    else if (name == "Prior") go(at - 1);
    else if (name == "Next") go(at < 0 ? 0 : at + 1);
    else if (name == "Last") go(shown - 1);
    else if (name == "Insert") l.Insert();
    else if (name == "Post") l.Post();
    else if (name == "Cancel") l.Cancel();
    else if (name == "Delete") l.Delete();
    // The focus goes back to the grid so it stays active_ and the keys keep working on it.
    e->grid->setFocus();
}

}  // namespace kv::gui
