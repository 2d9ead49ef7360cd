// The grid tool window on a grid of its own: opening by right click, state
// per owner and grid, column layouts (reset, save, load), marking, the quick
// and composed filters, and find.
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>
#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>

#include "core/util/DisplayFormat.h"
#include "core/util/GridTexts.h"
#include "core/util/GridTools.h"
#include "core/util/ScriptedPrompter.h"
#include "gui/util/KvGridToolsModel.h"
#include "gui/util/MemTableModel.h"
#include "gui/util/uKvGrid.h"
#include "gui_support.h"

using namespace kv::gui;
using kv::Currency;
using kv::FieldDef;
using kv::FieldKind;
using kv::FieldType;
namespace T = kv::texts::grid;

namespace {

// A fixed article record; a missing price shows as an empty cell.
struct Article {
    std::int64_t sifra;
    const char* naziv;
    std::int64_t grupa;
    std::optional<std::int64_t> cijena;  // ten-thousandths
};

// Two groups share a name: marking and filtering a lookup go by the key.
const std::map<std::int64_t, const char*> kGroups = {{1, "Mliječni"}, {2, "Mliječni"}, {3, "Pekarski"}};

// The rows used by every test, in record order: the codes 101 to 106 are rows 0 to 5, two rows are
// called "Mlijeko" (groups 1 and 2), one name has an apostrophe, and 106 has no price.
const std::vector<Article> kArticles = {
    {101, "Mlijeko", 1, 25000}, {102, "O'Brien čaj", 3, 40000}, {103, "Jogurt", 2, 12000},
    {104, "Čokolada", 3, 31000}, {105, "Mlijeko", 2, 26000},    {106, "Hljeb", 3, std::nullopt},
};

// An in-memory article list with a looked-up group name.
class ArticleModel : public KvGridToolsModel, public kv::SortableDataset {
public:
    // order_ starts as 0..5, so row i shows kArticles[i] until a sort changes the order.
    ArticleModel() {
        order_.resize(kArticles.size());
        std::iota(order_.begin(), order_.end(), 0);
    }

    int recordCount() const override { return static_cast<int>(order_.size()); }
    // Column 3 looks up the group's name from the key in column 2, and any column past 3 is the
    // price as Currency, or an empty value when there is none.
    kv::Value recordValue(int record, int column) const override {
        const Article& a = kArticles[order_[static_cast<std::size_t>(record)]];
        switch (column) {
            case 0: return kv::Value(a.sifra);
            case 1: return kv::Value(std::string(a.naziv));
            case 2: return kv::Value(a.grupa);
            case 3: return kv::Value(std::string(kGroups.at(a.grupa)));
            default: return a.cijena ? kv::Value(Currency::fromRaw(*a.cijena)) : kv::Value();
        }
    }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : 5; }
    QVariant data(const QModelIndex& i, int role) const override {
        // Filtering maps a grid row to a record; only the display role gives text, with prices
        // formatted with a decimal comma and other values as their filter text.
        const int record = recordOfRow(i.row());
        if (!i.isValid() || record < 0 || role != Qt::DisplayRole) return {};
        const kv::Value v = recordValue(record, i.column());
        if (const auto* c = std::get_if<Currency>(&v)) return QString::fromStdString(kv::FormatMoney(*c, ','));
        return QString::fromStdString(kv::FilterValueText(v));
    }
    QString fieldName(int c) const override { return kFields[c]; }
    QString columnTitle(int c) const override { return QString::fromUtf8(kTitles[c]); }
    // Naziv has size 40, only column 3 is a lookup field, and the price column has the Currency
    // type, which the field list shows as CURRENCY and right-aligned.
    FieldDef columnField(int c) const override {
        static const FieldType types[] = {FieldType::Integer, FieldType::String, FieldType::Integer, FieldType::String,
                                          FieldType::Currency};
        return {kFields[c], types[c], c == 1 ? 40 : 0, c == 3 ? FieldKind::Lookup : FieldKind::Data};
    }
    // Column 3 filters and marks by the group key, not by its shared name: the quick filter on it
    // produces Grupa='2'.
    QString lookupKeyField(int c) const override { return c == 3 ? "Grupa" : QString(); }
    bool inMemory() const override { return true; }

    kv::SortableDataset* sortable() override { return this; }
    kv::SortStyle sortStyle() const override { return kv::SortStyle::TwoState; }
    bool canSort() const override { return true; }
    // Goes by field name, so only LkGrupa counts as a lookup here.
    FieldKind fieldKind(const std::string& f) const override { return f == "LkGrupa" ? FieldKind::Lookup : FieldKind::Data; }
    std::string indexFieldNames() const override { return sort_; }
    // Any order other than "Naziv" leaves the records in their original order, which is what a
    // reset gives with an empty name. The filter is rerun over the new order, and the model reset
    // tells views to reread every row.
    void setIndexFieldNames(const std::string& order) override {
        beginResetModel();
        sort_ = order;
        std::iota(order_.begin(), order_.end(), 0);
        if (order == "Naziv")
            std::stable_sort(order_.begin(), order_.end(),
                             [](std::size_t a, std::size_t b) { return std::string(kArticles[a].naziv) < kArticles[b].naziv; });
        refilter();
        endResetModel();
    }
    void first() override {}

private:
    static constexpr const char* kFields[] = {"Sifra", "Naziv", "Grupa", "LkGrupa", "Cijena"};
    static constexpr const char* kTitles[] = {"Šifra", "Naziv", "Grupa", "Grupa naziv", "Cijena"};
    std::vector<std::size_t> order_;
    std::string sort_;
};

// The grid's own drawing, remembering which cells it was asked to draw bold.
class RecordingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws nothing; it only records, for each cell it is asked to paint, whether the font was
    // bold. paint is const, so the map is mutable, and a later paint of the same cell overwrites
    // its entry.
    void paint(QPainter*, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        bold[{index.row(), index.column()}] = option.font.bold();
    }
    mutable std::map<std::pair<int, int>, bool> bold;
};

// A window named `owner` holding a grid named `name` over the articles.
struct GridWindow {
    // Members are built in declaration order, so the window exists before the grid takes it as
    // parent. The model has no parent until the constructor hands it to the grid, and after that
    // it is freed with the grid, which the window frees.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ArticleModel* model = new ArticleModel();
    QTableView* grid = new QTableView(window.get());

    // The owner and grid names form the tool's state key and the layout folder, so each test uses
    // its own owner name to keep layout files apart.
    GridWindow(const char* owner, const char* name) {
        window->setObjectName(owner);
        grid->setObjectName(name);
        model->setParent(grid);
        grid->setModel(model);
        auto* v = new QVBoxLayout(window.get());
        v->addWidget(grid);
        window->resize(600, 300);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Every window starts with the Naziv cell of the first row current.
        select(0, 1);
    }
    void select(int row, int column) { grid->setCurrentIndex(model->index(row, column)); }
    // Lists the logical column at each visual position, from left to right, so a moved section
    // shows as a changed order.
    std::vector<int> visualOrder() const {
        std::vector<int> out;
        for (int v = 0; v < grid->horizontalHeader()->count(); ++v) out.push_back(grid->horizontalHeader()->logicalIndex(v));
        return out;
    }
    std::vector<bool> hidden() const {
        std::vector<bool> out;
        for (int c = 0; c < model->columnCount(); ++c) out.push_back(grid->isColumnHidden(c));
        return out;
    }
    // row is a grid row, so after filtering it counts only the rows that passed.
    std::string naziv(int row) const { return kv::FilterValueText(model->cellValue(row, 1)); }
};

template <class W = QWidget>
W* Child(QWidget* w, const char* name) {
    W* c = w->findChild<W*>(name);
    if (!c) qWarning("missing %s", name);
    return c;
}

}  // namespace

// prompter_ and dir_ live for the whole run; init clears the prompter's log, and each test makes
// its own tool and window.
class KvGridTest : public QObject {
    Q_OBJECT

    kv::ScriptedPrompter prompter_;
    QTemporaryDir dir_;

    // Each tool reports through the shared prompter and keeps layout files under the temporary
    // folder.
    std::unique_ptr<TkvGrid> tool() {
        auto t = std::make_unique<TkvGrid>();
        t->setPrompter(&prompter_);
        t->setLayoutRoot(dir_.path());
        return t;
    }

private slots:
    void init() { prompter_.clearLog(); }

    void rightClickOpensTheWindowOnThatGrid() {
        GridWindow w("Prozor", "DBGridA");
        auto* other = new QTableView(w.window.get());
        other->setObjectName("DBGridB");
        other->setModel(new ArticleModel());
        w.window->layout()->addWidget(other);
        auto t = tool();
        AttachKvGrid(w.grid, t.get());
        AttachKvGrid(other, t.get());
        // The current cell of the second grid is Naziv of row 3, "Čokolada", which the window
        // title must name.
        other->setCurrentIndex(other->model()->index(3, 1));

        bool seen = false;
        // The right click opens the tool modally and does not return until it closes, so this
        // timer checks the open window from inside its loop and then closes it with reject.
        QTimer::singleShot(0, this, [&] {
            seen = t->isVisible() && t->isModal() && t->currentGrid() == other &&
                   t->windowTitle() == QString::fromUtf8("Tekuća kolona: Naziv (Čokolada)") &&
                   t->findChild<QTabWidget*>()->currentIndex() == 0;
            t->reject();
        });
        const QPoint at = other->viewport()->rect().center();
        const QPoint mouse = other->viewport()->mapToGlobal(at);
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, mouse);
        // Sent to the viewport, where the right click is handled.
        QApplication::sendEvent(other->viewport(), &e);
        QVERIFY(seen);
        QVERIFY(e.isAccepted());
        // Placed 100 pixels left of and above the mouse.
        QCOMPARE(t->pos(), mouse - QPoint(100, 100));
    }

    void sameGridNameOnTwoWindowsKeepsSeparateState() {
        GridWindow a("Prozor1", "DBGrid1"), b("Prozor2", "DBGrid1");
        auto t = tool();
        // Both windows have a grid called DBGrid1; state is kept per owner and grid, so marking on
        // the first leaves the second unmarked.
        QVERIFY(t->Prepare(a.grid, {}));
        Child<QToolButton>(t.get(), "TbMarkiraj")->click();
        QVERIFY(t->Prepare(b.grid, {}));
        QVERIFY(!Child<QToolButton>(t.get(), "TbMarkiraj")->isChecked());
        QCOMPARE(t->stateCount(), std::size_t{2});
        // The state name is the owner, '#', and the grid name.
        QCOMPARE(t->state(t->kvGridIndex(a.grid)).Naziv, std::string("Prozor1#DBGrid1"));
        // The mark field is the current column, Naziv, from the cell every window starts on.
        QCOMPARE(t->state(t->kvGridIndex(a.grid)).MarkField, std::string("Naziv"));
        QVERIFY(t->state(t->kvGridIndex(b.grid)).MarkField.empty());
        QVERIFY(t->Prepare(a.grid, {}));
        QVERIFY(Child<QToolButton>(t.get(), "TbMarkiraj")->isChecked());
        // The field list describes the grid's columns.
        kv::MemTable& polja = t->fieldList();
        // One entry per model column; entry 3 is the lookup column and entry 4 the price.
        QCOMPARE(polja.recordCount(), std::size_t{5});
        polja.moveTo(3);
        QCOMPARE(polja.field("FieldName").asString(), std::string("LkGrupa"));
        QCOMPARE(polja.field("FieldKind").asString(), std::string("fkLookup"));
        polja.moveTo(4);
        QCOMPARE(polja.field("DataType").asString(), std::string("CURRENCY"));
        QCOMPARE(polja.field("Alignment").asString(), std::string("taRightJustify"));
    }

    void resetReturnsToTheFirstLayout() {
        GridWindow w("ProzorReset", "DBGrid1");
        auto t = tool();
        QVERIFY(t->Prepare(w.grid, {}));
        // The reset point is the layout as the tool first saw it.
        const auto order = w.visualOrder();
        const int width = w.grid->columnWidth(1);

        auto* list = Child<QListWidget>(t.get(), "CheckListKolone");
        // Unchecking a column in the list hides it in the grid at once.
        list->item(1)->setCheckState(Qt::Unchecked);
        QVERIFY(w.grid->isColumnHidden(1));
        w.grid->horizontalHeader()->moveSection(4, 0);
        w.grid->setColumnWidth(1, width + 40);
        list->setCurrentRow(1);  // "Naziv"
        // Sorts by the column chosen in the list, Naziv, and its title is drawn bold.
        Child<QToolButton>(t.get(), "TbSortiraj")->click();
        QCOMPARE(w.model->indexFieldNames(), std::string("Naziv"));
        QVERIFY(w.model->titleLook(1).bold);

        // A second opening does not move the reset point.
        QVERIFY(t->Prepare(w.grid, {}));
        // Reset restores order, visibility, width and sort, clears the bold title, checks the list
        // entry again and leaves the grid enabled.
        Child<QToolButton>(t.get(), "TbResetujKolone")->click();
        QCOMPARE(w.visualOrder(), order);
        QVERIFY(!w.grid->isColumnHidden(1));
        QCOMPARE(w.grid->columnWidth(1), width);
        QCOMPARE(w.model->indexFieldNames(), std::string());  // in memory: unsorted again
        QVERIFY(!w.model->titleLook(1).bold);
        QCOMPARE(list->item(1)->checkState(), Qt::Checked);
        QVERIFY(w.grid->isEnabled());
    }

    void columnButtons() {
        GridWindow w("ProzorKolone", "DBGrid1");
        auto t = tool();
        QVERIFY(t->Prepare(w.grid, {}));
        auto* list = Child<QListWidget>(t.get(), "CheckListKolone");
        list->item(0)->setCheckState(Qt::Unchecked);
        // Only column 0 is unchecked, so inverting leaves it as the one visible column.
        Child<QToolButton>(t.get(), "TbObrni")->click();
        QCOMPARE(w.hidden(), (std::vector<bool>{false, true, true, true, true}));
        Child<QToolButton>(t.get(), "TbUkljuciSve")->click();
        QCOMPARE(w.hidden(), std::vector<bool>(5, false));
        Child<QToolButton>(t.get(), "TbIskljuciSve")->click();
        QCOMPARE(w.hidden(), std::vector<bool>(5, true));
        QCOMPARE(list->item(3)->checkState(), Qt::Unchecked);
    }

    void layoutSavedAndLoaded() {
        GridWindow w("ProzorIzgled", "DBGrid1");
        auto t = tool();
        QString chosen;
        int asked = 0;
        // The stub counts how often a file is asked for and answers the chosen name inside the
        // offered folder, or an empty string when none is set.
        t->chooseLayoutFile = [&](QWidget*, const QString& folder, bool) {
            ++asked;
            return chosen.isEmpty() ? QString() : QDir(folder).filePath(chosen);
        };
        QVERIFY(t->Prepare(w.grid, {}));
        w.grid->horizontalHeader()->moveSection(1, 3);
        w.grid->setColumnHidden(2, true);
        w.grid->setColumnWidth(4, 171);
        chosen = "moj";
        // Saved as "moj" and found as "moj.dbg" in the owner's folder under the layout root.
        Child<QToolButton>(t.get(), "TbSnimiKolone")->click();
        const QString file = QDir(dir_.path()).filePath("ProzorIzgled/moj.dbg");
        QVERIFY(QFileInfo::exists(file));
        const auto savedOrder = w.visualOrder();
        const auto savedHidden = w.hidden();

        Child<QToolButton>(t.get(), "TbResetujKolone")->click();
        QVERIFY(w.visualOrder() != savedOrder);
        chosen = "moj.dbg";
        Child<QToolButton>(t.get(), "TbUcitajKolone")->click();
        QCOMPARE(w.visualOrder(), savedOrder);
        QCOMPARE(w.hidden(), savedHidden);
        QCOMPARE(w.grid->columnWidth(4), 171);
        // The list follows the loaded order: its entry 3 is the title of the column now at visual
        // position 3.
        QCOMPARE(Child<QListWidget>(t.get(), "CheckListKolone")->item(3)->text(), w.model->columnTitle(savedOrder[3]));

        // A file that is no layout changes nothing and says so; a missing one changes nothing.
        QFile bad(QDir(dir_.path()).filePath("ProzorIzgled/los.dbg"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // Valid JSON, but not a layout: the load is refused and the message gives the layout error
        // and the file's path.
        bad.write("{\"columns\": 7}");
        bad.close();
        chosen = "los.dbg";
        Child<QToolButton>(t.get(), "TbUcitajKolone")->click();
        QCOMPARE(w.visualOrder(), savedOrder);
        QCOMPARE(prompter_.texts().back(), std::string(T::kLayoutInvalid) + bad.fileName().toStdString());
        chosen = "nema.dbg";
        Child<QToolButton>(t.get(), "TbUcitajKolone")->click();
        QCOMPARE(w.visualOrder(), savedOrder);

        // A layout folder that cannot be made: the error, and no dialog.
        QFile blocker(QDir(dir_.path()).filePath("blok"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        t->setLayoutRoot(blocker.fileName());
        asked = 0;
        Child<QToolButton>(t.get(), "TbSnimiKolone")->click();
        QCOMPARE(asked, 0);
        // The save fails before any file is asked for: no chooser call, and the message gives the
        // folder path that could not be made.
        QCOMPARE(prompter_.texts().back(), std::string(T::kCannotCreate) + blocker.fileName().toStdString() + "/ProzorIzgled");
    }

    void markingDrawsBoldByKeyAndTheCurrentRowGreen() {
        GridWindow w("ProzorMark", "DBGrid1");
        auto* own = new RecordingDelegate(w.grid);
        w.grid->setItemDelegate(own);
        auto t = tool();
        QVERIFY(t->Prepare(w.grid, {}));

        // "Mliječni" of group 1: the row of group 2 with the same text stays regular.
        w.select(0, 3);
        Child<QToolButton>(t.get(), "TbMarkiraj")->click();
        own->bold.clear();
        // Grabbing the viewport makes the grid paint every visible cell through the recording
        // delegate.
        w.grid->viewport()->grab();
        // Only cells in group 1 rows are bold; the group 2 rows with the same shown name stay
        // regular.
        QVERIFY(own->bold.at({0, 1}));
        QVERIFY(!own->bold.at({2, 3}));
        QVERIFY(!own->bold.at({4, 1}));
        QVERIFY(!own->bold.at({1, 1}));

        Child<QToolButton>(t.get(), "TbMarkirajRed")->click();
        w.select(3, 1);
        QImage shot = w.grid->viewport()->grab().toImage();
        auto colour = [&](int row) { return shot.pixelColor(w.grid->visualRect(w.model->index(row, 2)).center()); };
        // The current row is filled green in every column, checked here in column 2 while the
        // current cell is in column 1.
        QCOMPARE(colour(3), QColor(192, 220, 192));
        QVERIFY(colour(1) != QColor(192, 220, 192));

        Child<QToolButton>(t.get(), "TbIskljuciMarkiranje")->click();
        // Turning marking off puts the grid's own delegate back and releases both mark buttons.
        QCOMPARE(w.grid->itemDelegate(), own);
        QVERIFY(!Child<QToolButton>(t.get(), "TbMarkiraj")->isChecked());
        QVERIFY(!Child<QToolButton>(t.get(), "TbMarkirajRed")->isChecked());
    }

    void quickFilterOnAndOffReturnsToTheRecord() {
        GridWindow w("ProzorBrzi", "DBGrid1");
        auto t = tool();
        QVERIFY(t->Prepare(w.grid, {}));
        auto* quick = Child<QToolButton>(t.get(), "TbFiltriraj");

        // Row 4 is code 105, the second "Mlijeko".
        w.select(4, 1);  // the second "Mlijeko"
        quick->click();
        QVERIFY(w.model->filtered());
        QCOMPARE(w.model->filterText(), QString("Naziv='Mlijeko'"));
        // Rows 101 and 105 pass, and the current record stays on 105, now row 1.
        QCOMPARE(w.model->rowCount(), 2);
        QCOMPARE(w.grid->currentIndex().row(), 1);
        QCOMPARE(kv::FilterValueText(w.model->cellValue(1, 0)), std::string("105"));
        quick->click();
        QVERIFY(!w.model->filtered());
        QCOMPARE(w.model->rowCount(), 6);
        // Turning the filter off returns to the same record at its old row, 4.
        QCOMPARE(w.grid->currentIndex().row(), 4);

        // A lookup column filters by its key.
        w.select(2, 3);
        quick->click();
        // Row 2 is code 103 in group 2; its lookup filters by key 2, which matches codes 103 and
        // 105.
        QCOMPARE(w.model->filterText(), QString("Grupa='2'"));
        QCOMPARE(w.model->rowCount(), 2);
        quick->click();

        // The list's chosen column wins over the grid's; a value with a quote.
        w.select(1, 0);
        Child<QListWidget>(t.get(), "CheckListKolone")->setCurrentRow(1);
        quick->click();
        // The column chosen in the list, Naziv, is used instead of the grid's current column 0,
        // and the apostrophe in the value is doubled.
        QCOMPARE(w.model->filterText(), QString("Naziv='O''Brien čaj'"));
        QCOMPARE(w.model->rowCount(), 1);
        quick->click();
    }

    void composedFilter() {
        GridWindow w("ProzorFilter", "DBGrid1");
        auto t = tool();
        QVERIFY(t->Prepare(w.grid, {}));
        t->show();
        auto* pages = t->findChild<QTabWidget*>();
        pages->setCurrentIndex(1);
        auto* edit = Child<QLineEdit>(t.get(), "EditFilter");
        auto* field = Child<QComboBox>(t.get(), "CbPolje");
        auto* condition = Child<QComboBox>(t.get(), "CbUslov");
        auto* value = Child<QLineEdit>(t.get(), "EditVrijednost");
        auto* joiner = Child<QComboBox>(t.get(), "CbVeza");
        // The condition box has twelve choices.
        QCOMPARE(condition->count(), 12);
        QVERIFY(Child<QPlainTextEdit>(t.get(), "MemoHelp")->toPlainText().startsWith("Podržani operatori i funkcije"));

        field->setCurrentText("Naziv");
        // Choosing a field here also chooses it in the find box.
        QCOMPARE(Child<QComboBox>(t.get(), "CbOpisFind")->currentText(), QString("Naziv"));
        condition->setCurrentText("BEGIN");
        value->setText("O'B");
        Child<QPushButton>(t.get(), "BtAdd")->click();
        // BEGIN becomes LIKE with '%' after the value; the first clause gets no joiner, and the
        // apostrophe is doubled.
        QCOMPARE(edit->text(), QString("Naziv LIKE 'O''B%'"));
        field->setCurrentText("Naziv");
        condition->setCurrentText("LIKE");
        value->setText("lij");
        joiner->setCurrentText("OR");
        Child<QPushButton>(t.get(), "BtAdd")->click();
        field->setCurrentText("Cijena");
        condition->setCurrentText(">=");
        // A value typed with its own quotes is kept as it is; LIKE puts '%' on both sides of
        // "lij".
        value->setText("'2,55'");
        joiner->setCurrentText("AND");
        Child<QPushButton>(t.get(), "BtAdd")->click();
        QCOMPARE(edit->text(), QString("Naziv LIKE 'O''B%' OR Naziv LIKE '%lij%' AND Cijena >= '2,55'"));
        kv::test::SaveShot(t.get(), "kvgrid_filter_page");

        Child<QPushButton>(t.get(), "BtOk")->click();
        QVERIFY(w.model->filtered());
        QVERIFY(!t->isVisible());
        QVERIFY(Child<QToolButton>(t.get(), "TbFiltriraj")->isChecked());
        // The two rows that pass are 102 at 4,00 and 105 at 2,60; 101 also contains "lij" but
        // costs only 2,50, so it does not pass.
        QCOMPARE(w.model->rowCount(), 2);
        QCOMPARE(w.naziv(0), std::string("O'Brien čaj"));
        QCOMPARE(w.naziv(1), std::string("Mlijeko"));

        // The box shows the filter when the page shows again; a broken text is refused.
        QVERIFY(t->Prepare(w.grid, {}));
        pages->setCurrentIndex(1);
        QCOMPARE(edit->text(), w.model->filterText());
        // An unclosed quote is refused with one message, and the filter and its button are
        // switched off.
        edit->setText("Naziv = 'x");
        Child<QPushButton>(t.get(), "BtOk")->click();
        QCOMPARE(prompter_.texts(), (std::vector<std::string>{T::kFilterInvalid}));
        QVERIFY(!w.model->filtered());
        QCOMPARE(w.model->rowCount(), 6);
        QVERIFY(!Child<QToolButton>(t.get(), "TbFiltriraj")->isChecked());

        // Groups 1 and 2 are codes 101, 103 and 105.
        edit->setText("Grupa IN (1, 2)");
        Child<QPushButton>(t.get(), "BtOk")->click();
        QCOMPARE(w.model->rowCount(), 3);
        // Disabling shows all rows but keeps the filter text; clearing only empties the box.
        Child<QPushButton>(t.get(), "BtDisableFilter")->click();
        QCOMPARE(w.model->rowCount(), 6);
        QCOMPARE(w.model->filterText(), QString("Grupa IN (1, 2)"));
        Child<QPushButton>(t.get(), "BtClear")->click();
        QVERIFY(edit->text().isEmpty());
    }

    void findByPrefixIgnoringCase() {
        GridWindow w("ProzorTrazi", "DBGrid1");
        auto t = tool();
        QVERIFY(t->Prepare(w.grid, {}));
        auto* field = Child<QComboBox>(t.get(), "CbPoljeFind");
        auto* text = Child<QLineEdit>(t.get(), "EditTrazi");
        struct Case {
            const char* field;
            const char* text;
            int row;  // -1: not found, the current row stays
        } cases[] = {{"Naziv", "čo", 3},     {"Naziv", "MLI", 0},      {"Naziv", "%BRIEN", 1}, {"Naziv", "brien", -1},
                     {"Cijena", "3,1", 3},   {"LkGrupa", "pek", 1},    {"LkGrupa", "mlij", 0}, {"Sifra", "10", 0}};
        for (const auto& c : cases) {
            w.select(5, 0);
            field->setCurrentText(c.field);
            text->setText(QString::fromUtf8(c.text));
            QTest::keyClick(text, Qt::Key_Return);
            QCOMPARE(w.grid->currentIndex().row(), c.row < 0 ? 5 : c.row);
        }
    }

    // A filtered grid over an in-memory table: the grid shows fewer rows, the
    // table keeps all of them for everyone else, and editing still works.
    void filterOverAnInMemoryTable() {
        kv::MemTable table({{"N", FieldType::Integer}, {"Naziv", FieldType::String}});
        table.open();
        // Records N = 1 to 5 with names n1 to n5.
        for (int i = 1; i <= 5; ++i) {
            table.append();
            table.field("N").setValue(kv::Value(std::int64_t{i}));
            table.field("Naziv").setValue(kv::Value("n" + std::to_string(i)));
            table.post();
        }
        QTableView grid;
        MemTableModel model(table, {}, &prompter_);
        model.attach(&grid);
        QCOMPARE(model.columnField(0).type, FieldType::Integer);
        QVERIFY(model.inMemory());

        model.setFilter("N >= 3");
        // Only N = 3, 4 and 5 pass in the grid, while the table keeps all five records.
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(table.recordCount(), std::size_t{5});
        QCOMPARE(kv::FilterValueText(model.cellValue(0, 0)), std::string("3"));
        // Choosing grid row 1 moves the table to the record with N = 4, so editing that row writes
        // into that record.
        model.setCurrentRow(1);
        QCOMPARE(table.field("N").asInteger(), std::int64_t{4});
        QCOMPARE(model.currentRow(), 1);
        QVERIFY(model.setData(model.index(1, 1), "cetiri"));
        QCOMPARE(table.field("Naziv").asString(), std::string("cetiri"));

        // A record being inserted shows below the others until it is posted.
        table.append();
        // The appended record shows as a fourth row and becomes current even though it does not
        // match the filter yet.
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.currentRow(), 3);
        // Setting N to 1 posts the record, so the table has six records and the grid is back to
        // three.
        QVERIFY(model.setData(model.index(3, 0), "1"));
        QCOMPARE(table.recordCount(), std::size_t{6});
        QCOMPARE(model.rowCount(), 3);  // N = 1 does not pass

        // Columns that no longer hold the filter's field switch it off.
        model.setColumns({"Naziv"});
        QVERIFY(!model.filtered());
        QCOMPARE(model.rowCount(), 6);
    }

    void screenshotOfTheColumnsPage() {
        GridWindow w("ProzorSlika", "DBGridArtikli");
        auto t = tool();
        QVERIFY(t->Prepare(w.grid, {}));
        t->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.get()));
        Child<QListWidget>(t.get(), "CheckListKolone")->item(2)->setCheckState(Qt::Unchecked);
        kv::test::SaveShot(t.get(), "kvgrid_columns_page");
        // The grid with "Mliječni" of group 2 marked and the current row highlighted.
        w.select(2, 3);
        Child<QToolButton>(t.get(), "TbMarkiraj")->click();
        Child<QToolButton>(t.get(), "TbMarkirajRed")->click();
        w.select(3, 1);
        kv::test::SaveShot(w.window.get(), "kvgrid_marked_grid");
    }
};

QTEST_MAIN(KvGridTest)
#include "test_kvgrid.moc"
