/*
 * Runs the grid tool window for grids with a KvGridModel, opened from a right-click that
 * AttachKvGrid routes here. Prepare binds the dialog to one grid and refills the field choosers,
 * the field list and the column check list. It also finds or creates that grid's TDBGZapis in
 * states_, keyed by window and grid name, which keeps the grid's first-seen layout, its original
 * delegate and its marking settings. The columns page shows or hides columns and resets, saves or
 * loads layouts through CaptureLayout and ApplyLayout. The tool bar sorts, quick-filters, marks
 * cells or the current row by swapping in a KvGridCellDrawer, fits widths, prints and exports. The
 * filter page builds filter text and the find page locates records, with errors going to the
 * prompter.
 */
#include "gui/util/uKvGrid.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/platform/Platform.h"
#include "core/util/FieldTypes.h"
#include "core/util/FilterExpression.h"
#include "core/util/GridTexts.h"
#include "core/util/GridTools.h"
#include "gui/util/KvGridToolsModel.h"
#include "gui/util/uGridExport.h"
#include "gui/util/uGridPrint.h"
#include "gui/util/MemTableModel.h"
#include "gui/util/QtPrompter.h"
#include "gui/util/uKvUtils.h"

namespace kv::gui {

namespace T = kv::texts::grid;

namespace {

// Shorthands converting UTF-8 C strings and std::string to QString.
QString Q(const char* s) { return QString::fromUtf8(s); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The current row's light green.
const QColor kCurrentRowColour(192, 220, 192);
// Layout files larger than this are not layouts.
constexpr qint64 kMaxLayoutFile = 1 << 20;

// ---------------------------------------------------------------- layouts

Alignment AlignmentOf(QVariant v, Alignment fallback) {
    // An invalid variant keeps the fallback. Otherwise right beats centre, and anything else is
    // Left, so for example AlignHCenter|AlignVCenter gives Center.
    if (!v.isValid()) return fallback;
    const int a = v.toInt();
    if (a & Qt::AlignRight) return Alignment::Right;
    if (a & Qt::AlignHCenter) return Alignment::Center;
    return Alignment::Left;
}

bool IsNumeric(const FieldDef& f) {
    const FieldStorage s = StorageOf(f.type);
    return s == FieldStorage::Integer || s == FieldStorage::Float || s == FieldStorage::Money;
}

Alignment ColumnAlignment(KvGridModel& model, int column) {
    // Numeric storage defaults to right alignment, but the model's alignment for row 0 overrides
    // it whenever the model has rows.
    const Alignment byType = IsNumeric(model.columnField(column)) ? Alignment::Right : Alignment::Left;
    if (model.rowCount() == 0) return byType;
    return AlignmentOf(model.data(model.index(0, column), Qt::TextAlignmentRole), byType);
}

// The grid's columns in on-screen order, as the layout files hold them.
GridLayout CaptureLayout(QTableView* grid, KvGridModel& model) {
    // Walks the header in visual order and maps each position to its logical column, because
    // widths and hidden state are kept by logical index. Title alignment comes from the header's
    // default, so every column gets the same one.
    GridLayout layout;
    QHeaderView* header = grid->horizontalHeader();
    const QFont titleFont = header->font();
    const QFont font = grid->font();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int c = header->logicalIndex(visual);
        ColumnLayout col;
        col.field = model.fieldName(c).toStdString();
        col.caption = model.columnTitle(c).toStdString();
        col.titleAlignment = AlignmentOf(QVariant(static_cast<int>(header->defaultAlignment())), Alignment::Left);
        col.titleColour = model.titleLook(c).colour;
        col.titleBold = model.titleLook(c).bold;
        col.titleFont = titleFont.family().toStdString();
        // QFont::pointSize() returns -1 for a font sized in pixels, so the size is clamped to 0 in
        // that case.
        col.titleFontSize = std::max(titleFont.pointSize(), 0);
        col.width = header->sectionSize(c);
        col.visible = !header->isSectionHidden(c);
        col.alignment = ColumnAlignment(model, c);
        // The grid's base palette colour is stored as its colour name, the same for every column.
        col.colour = grid->palette().color(QPalette::Base).name().toStdString();
        col.font = font.family().toStdString();
        col.fontSize = std::max(font.pointSize(), 0);
        layout.columns.push_back(std::move(col));
    }
    return layout;
}

// Puts the layout's columns in its order with its widths, visibility and
// title looks; columns it does not name are hidden after them. Columns are
// found by field name (titles for unbound columns). The captions, fonts,
// alignments and colours the file holds stay the grid's own.
void ApplyLayout(QTableView* grid, KvGridModel& model, const GridLayout& layout) {
    QHeaderView* header = grid->horizontalHeader();
    // `used` stops two layout entries with the same name from claiming the same column; the first
    // unused match wins.
    std::vector<bool> used(static_cast<std::size_t>(header->count()), false);
    int visual = 0;
    for (const ColumnLayout& col : layout.columns) {
        int found = -1;
        for (int c = 0; c < header->count() && found < 0; ++c) {
            // Unbound columns have no field name, so their title is matched instead.
            const QString name = model.fieldName(c).isEmpty() ? model.columnTitle(c) : model.fieldName(c);
            if (!used[static_cast<std::size_t>(c)] && name.toStdString() == col.field) found = c;
        }
        if (found < 0) continue;
        used[static_cast<std::size_t>(found)] = true;
        // Matched columns take visual positions 0, 1, 2 and so on in the layout's order. For
        // example, a layout [B, A] on grid A, B, C puts B first and A second, then hides C.
        header->moveSection(header->visualIndex(found), visual++);
        // A width of 0 or less keeps the column's current width.
        if (col.width > 0) header->resizeSection(found, col.width);
        header->setSectionHidden(found, !col.visible);
        model.setTitleLook(found, {col.titleColour, col.titleBold});
    }
    // Columns the layout did not name end up hidden after the named ones.
    for (int c = 0; c < header->count(); ++c)
        if (!used[static_cast<std::size_t>(c)]) header->setSectionHidden(c, true);
}

// ---------------------------------------------------------------- marking

// Draws a grid's cells through the tool window while marking is on, then
// as the grid's own drawing would.
class KvGridCellDrawer : public QStyledItemDelegate {
public:
    // Parented to the grid, so it goes with it. The tool, grid and original delegate are held in
    // QPointers, which read null once their objects are destroyed, sending paint to the next
    // fallback. Every method but paint forwards to the original delegate, so editing and sizing
    // behave as before.
    KvGridCellDrawer(TkvGrid* tool, QTableView* grid, QAbstractItemDelegate* org)
        : QStyledItemDelegate(grid), tool_(tool), grid_(grid), org_(org) {}

    QAbstractItemDelegate* org() const { return org_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (tool_ && grid_) {
            tool_->kvGridDrawColumnCell(painter, option, index, grid_, org_);
        } else if (org_) {
            org_->paint(painter, option, index);
        } else {
            QStyledItemDelegate::paint(painter, option, index);
        }
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return org_ ? org_->sizeHint(option, index) : QStyledItemDelegate::sizeHint(option, index);
    }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return org_ ? org_->createEditor(parent, option, index) : QStyledItemDelegate::createEditor(parent, option, index);
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        org_ ? org_->setEditorData(editor, index) : QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        org_ ? org_->setModelData(editor, model, index) : QStyledItemDelegate::setModelData(editor, model, index);
    }
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        return org_ ? org_->editorEvent(event, model, option, index)
                    : QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    QPointer<TkvGrid> tool_;
    QPointer<QTableView> grid_;
    QPointer<QAbstractItemDelegate> org_;
};

// The right click on an attached grid.
class ContextFilter : public QObject {
public:
    // Installed on the grid's viewport, with the grid as parent. A context-menu event opens the
    // tool's window at the click, using the singleton when no tool was given or the given one is
    // gone. Returning true consumes the event, so the grid shows no other menu; every other event
    // passes through.
    ContextFilter(QTableView* grid, TkvGrid* tool) : QObject(grid), grid_(grid), tool_(tool) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::ContextMenu || !grid_) return false;
        auto* menu = static_cast<QContextMenuEvent*>(e);
        TkvGrid* tool = tool_ ? tool_.data() : &TkvGrid::Instance();
        tool->kvGridPopUpPopup(grid_, menu->globalPos());
        return true;  // no menu
    }

private:
    QPointer<QTableView> grid_;
    QPointer<TkvGrid> tool_;
};

QComboBox* Combo(QWidget* parent, const char* name) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    return c;
}

struct ToolAction {
    // `toggle` makes the button checkable. `click` receives the checked state, which is false for
    // plain buttons.
    const char* name;
    const char* hint;
    QStyle::StandardPixmap icon;
    bool toggle;
    std::function<void(bool down)> click;
};

// Tool bar buttons with their names, hints and icons, in order.
template <std::size_t N>
void AddToolButtons(QToolBar* bar, const ToolAction (&actions)[N]) {
    // Each button's object name lets its caller find it again with findChild. Connecting with the
    // bar as context drops the slot once the bar is destroyed.
    for (const ToolAction& a : actions) {
        auto* b = new QToolButton(bar);
        b->setObjectName(a.name);
        b->setToolTip(Q(a.hint));
        b->setIcon(bar->style()->standardIcon(a.icon));
        b->setCheckable(a.toggle);
        b->setAutoRaise(true);
        QObject::connect(b, &QToolButton::clicked, bar, a.click);
        bar->addWidget(b);
    }
}

}  // namespace

// ---------------------------------------------------------------- the window

TkvGrid::TkvGrid(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      polja_(std::vector<FieldDef>{{"FieldName", FieldType::String, 255},
                                   {"DisplayLabel", FieldType::String, 255},
                                   {"DataType", FieldType::String, 50},
                                   {"FieldKind", FieldType::String, 50},
                                   {"DisplayWidth", FieldType::Integer},
                                   {"DisplayFormat", FieldType::String, 255},
                                   {"Alignment", FieldType::String, 50},
                                   {"Index", FieldType::Integer},
                                   {"Tag", FieldType::Integer}}) {
    // The window name is used both as the object name and as the initial title. Prepare later
    // replaces the title with the current column.
    setObjectName(T::kWindowName);
    setWindowTitle(T::kWindowName);
    setSizeGripEnabled(true);
    QFont f(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(8);
    setFont(f);
    // The field list must be open before buildWindow, because buildFilterPage builds its model
    // over it.
    polja_.open();
    buildWindow();
    resize(711, 457);
    // A replaceable chooser that returns the picked path, or an empty string when the dialog is
    // cancelled. Saving accepts any name, loading only an existing file. The default suffix is the
    // layout extension without its first character.
    chooseLayoutFile = [](QWidget* parent, const QString& folder, bool save) {
        QFileDialog dialog(parent, QString(), folder, Q(T::kLayoutFilter));
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(QString(T::kLayoutExtension).mid(1));
        dialog.selectFile(QString());
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                       : QString();
    };
}

TkvGrid::~TkvGrid() {
    // The field list's model listens to the list, which goes before the children do.
    DBGridPolja_->setModel(nullptr);
    delete poljaModel_;
}

TkvGrid& TkvGrid::Instance() {
    // Made on first use with no parent. The QPointer reads null once that window is deleted, so a
    // later call creates a new one; aboutToQuit schedules its deletion.
    static QPointer<TkvGrid> instance;
    if (!instance) {
        instance = new TkvGrid();
        // Lives as long as the application, like the windows made at start-up.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, instance.data(), &QObject::deleteLater);
    }
    return *instance;
}

void TkvGrid::buildWindow() {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(2, 2, 2, 2);
    auto* bar = new QToolBar(this);
    bar->setObjectName("ToolBar1");
    // The button order here is the tool bar's order. The four toggles are looked up again by
    // object name just below.
    const ToolAction actions[] = {
        {"TbSortiraj", T::kSortAscending, QStyle::SP_ArrowUp, false, [this](bool) { TbSortirajClick(); }},
        {"TbFiltriraj", T::kFilterValue, QStyle::SP_FileDialogContentsView, true, [this](bool d) { TbFiltrirajClick(d); }},
        {"TbMarkiraj", T::kMarkValue, QStyle::SP_DialogApplyButton, true, [this](bool d) { TbMarkirajClick(d); }},
        {"TbMarkirajRed", T::kMarkRow, QStyle::SP_ArrowRight, true, [this](bool d) { TbMarkirajRedClick(d); }},
        {"TbIskljuciMarkiranje", T::kMarkOff, QStyle::SP_DialogResetButton, false, [this](bool) { TbIskljuciMarkiranjeClick(); }},
        {"TbSirine", T::kFitColumns, QStyle::SP_FileDialogDetailedView, false, [this](bool) { TbSirineClick(); }},
        {"TbPrintPreview", T::kPrintPreview, QStyle::SP_FileDialogInfoView, false, [this](bool) { TbPrintPreviewClick(); }},
        {"TbExport", T::kExport, QStyle::SP_DialogSaveButton, false, [this](bool) { TbExportClick(); }},
    };
    AddToolButtons(bar, actions);
    TbSortiraj_ = bar->findChild<QToolButton*>("TbSortiraj");
    TbFiltriraj_ = bar->findChild<QToolButton*>("TbFiltriraj");
    TbMarkiraj_ = bar->findChild<QToolButton*>("TbMarkiraj");
    TbMarkirajRed_ = bar->findChild<QToolButton*>("TbMarkirajRed");
    v->addWidget(bar);

    pages_ = new QTabWidget(this);
    pages_->setObjectName("PageControl1");
    pages_->addTab(buildColumnsPage(), Q(T::kColumnsPage));
    pages_->addTab(buildFilterPage(), Q(T::kFilterPage));
    pages_->addTab(buildFindPage(), Q(T::kFindPage));
    // Index 1 is the filter tab, the second one added, so reordering the tabs would break this
    // check.
    connect(pages_, &QTabWidget::currentChanged, this, [this](int page) {
        if (page == 1) filterPageShown();
    });
    v->addWidget(pages_, 1);
}

QWidget* TkvGrid::buildColumnsPage() {
    auto* page = new QWidget(this);
    page->setObjectName("TabColumns");
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(2, 2, 2, 2);
    auto* bar = new QToolBar(page);
    const ToolAction actions[] = {
        {"TbResetujKolone", T::kResetColumns, QStyle::SP_BrowserReload, false, [this](bool) { TbResetujKoloneClick(); }},
        {"TbUkljuciSve", T::kAllColumnsOn, QStyle::SP_DialogYesButton, false, [this](bool) { TbUkljuciSveClick(); }},
        {"TbIskljuciSve", T::kAllColumnsOff, QStyle::SP_DialogNoButton, false, [this](bool) { TbIskljuciSveClick(); }},
        {"TbObrni", T::kInvertColumns, QStyle::SP_BrowserStop, false, [this](bool) { TbObrniClick(); }},
        {"TbSnimiKolone", T::kSaveColumns, QStyle::SP_DialogSaveButton, false, [this](bool) { TbSnimiKoloneClick(); }},
        {"TbUcitajKolone", T::kLoadColumns, QStyle::SP_DialogOpenButton, false, [this](bool) { TbUcitajKoloneClick(); }},
    };
    AddToolButtons(bar, actions);
    bar->addSeparator();
    bar->addWidget(new QLabel(Q(T::kListColumns) + " ", bar));
    SpinBrojKolona_ = new QSpinBox(bar);
    SpinBrojKolona_->setObjectName("SpinBrojKolona");
    // The check list can be laid out in 1 to 8 columns, with 4 to start; each change re-lays it
    // out.
    SpinBrojKolona_->setRange(1, 8);
    SpinBrojKolona_->setValue(4);
    connect(SpinBrojKolona_, &QSpinBox::valueChanged, this, [this] { layOutCheckList(); });
    bar->addWidget(SpinBrojKolona_);
    v->addWidget(bar);

    CheckListKolone_ = new QListWidget(page);
    CheckListKolone_->setObjectName("CheckListKolone");
    CheckListKolone_->setFlow(QListView::LeftToRight);
    CheckListKolone_->setWrapping(true);
    CheckListKolone_->setResizeMode(QListView::Adjust);
    // The viewport's resize events reach eventFilter, which re-lays out the list to the new width.
    CheckListKolone_->viewport()->installEventFilter(this);
    // Each item's UserRole holds its logical column, and unchecking hides that column.
    // fillCheckList and setColumnsVisible block signals, so their own check changes do not come
    // through here.
    connect(CheckListKolone_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!grid_) return;
        const int logical = item->data(Qt::UserRole).toInt();
        grid_->setColumnHidden(logical, item->checkState() != Qt::Checked);
    });
    v->addWidget(CheckListKolone_, 1);
    return page;
}

QWidget* TkvGrid::buildFilterPage() {
    auto* page = new QWidget(this);
    page->setObjectName("TabFilter");
    auto* h = new QHBoxLayout(page);
    h->setContentsMargins(2, 2, 2, 2);
    auto* left = new QVBoxLayout();
    EditFilter_ = new QLineEdit(page);
    EditFilter_->setObjectName("EditFilter");
    left->addWidget(EditFilter_);

    auto* row = new QGridLayout();
    auto label = [&](const char* text, int column) { row->addWidget(new QLabel(Q(text), page), 0, column); };
    label(T::kField, 0);
    label(T::kLabel, 1);
    label(T::kCondition, 2);
    label(T::kValue, 3);
    CbPolje_ = Combo(page, "CbPolje");
    CbOpis_ = Combo(page, "CbOpis");
    CbUslov_ = Combo(page, "CbUslov");
    for (const char* c : T::kConditions) CbUslov_->addItem(Q(c));
    // Shows up to 13 conditions at once, so the list opens without scrolling.
    CbUslov_->setMaxVisibleItems(13);
    EditVrijednost_ = new QLineEdit(page);
    EditVrijednost_->setObjectName("EditVrijednost");
    EditVrijednost_->setMaxLength(8000);
    CbVeza_ = Combo(page, "CbVeza");
    for (const char* j : T::kJoiners) CbVeza_->addItem(Q(j));
    row->addWidget(CbPolje_, 1, 0);
    row->addWidget(CbOpis_, 1, 1);
    row->addWidget(CbUslov_, 1, 2);
    row->addWidget(EditVrijednost_, 1, 3);
    row->addWidget(CbVeza_, 1, 4);
    row->setColumnStretch(3, 1);
    left->addLayout(row);

    auto* buttons = new QHBoxLayout();
    // `bs` and `names` are parallel arrays of four entries, which the loop's fixed count of 4
    // relies on.
    const std::pair<const char*, void (TkvGrid::*)()> bs[] = {{T::kAdd, &TkvGrid::BtAddClick},
                                                            {T::kOk, &TkvGrid::BtOkClick},
                                                            {T::kClear, &TkvGrid::BtClearClick},
                                                            {T::kDisableFilter, &TkvGrid::BtDisableFilterClick}};
    const char* names[] = {"BtAdd", "BtOk", "BtClear", "BtDisableFilter"};
    for (std::size_t i = 0; i < 4; ++i) {
        auto* b = new QPushButton(Q(bs[i].first), page);
        b->setObjectName(names[i]);
        // autoDefault is off, so the dialog does not treat these buttons as its default button
        // when Enter is pressed.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, bs[i].second);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    left->addLayout(buttons);

    // A read-only view of the field list that ReadFieldToCds fills on each Prepare.
    poljaModel_ = new MemTableModel(polja_, {}, nullptr, this);
    DBGridPolja_ = new QTableView(page);
    DBGridPolja_->setObjectName("DBGridPolja");
    DBGridPolja_->setModel(poljaModel_);
    DBGridPolja_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridPolja_->verticalHeader()->setDefaultSectionSize(18);
    DBGridPolja_->verticalHeader()->hide();
    left->addWidget(DBGridPolja_, 1);
    h->addLayout(left, 3);

    MemoHelp_ = new QPlainTextEdit(page);
    MemoHelp_->setObjectName("MemoHelp");
    MemoHelp_->setReadOnly(true);
    MemoHelp_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(8);
    MemoHelp_->setFont(mono);
    h->addWidget(MemoHelp_, 2);

    // Choosing a field by name or by label moves all four choosers together.
    connect(CbPolje_, &QComboBox::currentIndexChanged, this, &TkvGrid::chooseField);
    connect(CbOpis_, &QComboBox::currentIndexChanged, this, &TkvGrid::chooseField);
    return page;
}

QWidget* TkvGrid::buildFindPage() {
    auto* page = new QWidget(this);
    page->setObjectName("TabFind");
    auto* g = new QGridLayout(page);
    g->addWidget(new QLabel(Q(T::kField), page), 0, 0);
    g->addWidget(new QLabel(Q(T::kLabel), page), 0, 1);
    g->addWidget(new QLabel(Q(T::kFindText), page), 0, 2);
    CbPoljeFind_ = Combo(page, "CbPoljeFind");
    CbOpisFind_ = Combo(page, "CbOpisFind");
    EditTrazi_ = new QLineEdit(page);
    EditTrazi_->setObjectName("EditTrazi");
    EditTrazi_->setToolTip(Q(T::kFindHint));
    EditTrazi_->setPlaceholderText(Q(T::kFindHint));
    auto* find = new QPushButton(Q(T::kFind), page);
    find->setObjectName("BtNadji");
    find->setAutoDefault(false);
    g->addWidget(CbPoljeFind_, 1, 0);
    g->addWidget(CbOpisFind_, 1, 1);
    g->addWidget(EditTrazi_, 1, 2);
    g->addWidget(find, 1, 3);
    auto* locate = new QLabel(Q(T::kLocateRecord), page);
    locate->setObjectName("LabelLocate");
    g->addWidget(locate, 2, 0, 1, 4);
    g->setColumnStretch(2, 1);
    g->setRowStretch(3, 1);
    connect(find, &QPushButton::clicked, this, &TkvGrid::BtNadjiClick);
    // Enter in the search text runs the same search as the button.
    connect(EditTrazi_, &QLineEdit::returnPressed, this, &TkvGrid::BtNadjiClick);
    connect(CbPoljeFind_, &QComboBox::currentIndexChanged, this, &TkvGrid::chooseField);
    connect(CbOpisFind_, &QComboBox::currentIndexChanged, this, &TkvGrid::chooseField);
    return page;
}

// Both pages' choosers, by name and by label, show the same field.
void TkvGrid::chooseField(int index) {
    // Setting each combo's index fires currentIndexChanged back into this slot. The choosing_ flag
    // stops that recursion. All four combos share indices because Prepare fills them in the same
    // column order.
    if (choosing_) return;
    choosing_ = true;
    for (QComboBox* c : {CbPolje_, CbOpis_, CbPoljeFind_, CbOpisFind_}) c->setCurrentIndex(index);
    choosing_ = false;
}

// Null when there is no grid, or when its model is not a KvGridModel.
KvGridModel* TkvGrid::model() const { return grid_ ? qobject_cast<KvGridModel*>(grid_->model()) : nullptr; }

kv::Prompter& TkvGrid::prompter() {
    // An injected prompter wins. Otherwise one QtPrompter is created on first use and kept.
    if (prompter_) return *prompter_;
    if (!ownPrompter_) ownPrompter_ = std::make_unique<QtPrompter>(this);
    return *ownPrompter_;
}

// ---------------------------------------------------------------- opening

void TkvGrid::kvGridPopUpPopup(QTableView* grid, const QPoint& globalPos) {
    // Runs the window modally, but only after Prepare has accepted the grid.
    if (!Prepare(grid, globalPos)) return;
    exec();
}

bool TkvGrid::Prepare(QTableView* grid, const QPoint& globalPos) {
    // Only grids whose model is a KvGridModel are handled. If the grid's window stays on top, that
    // flag is cleared so this tool window can appear above it; changing window flags hides a
    // widget, so show() brings it back.
    if (!grid || !qobject_cast<KvGridModel*>(grid->model())) return false;
    if (QWidget* w = grid->window(); w && (w->windowFlags() & Qt::WindowStaysOnTopHint)) {
        w->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        w->show();
    }
    // grid_ must be set first, because model() reads it.
    grid_ = grid;
    stateIndex_ = kvGridIndex(grid);
    KvGridModel& m = *model();
    ReadFieldToCds(m, polja_);

    // The flag stops each addItem from syncing the other combos mid-fill. Each item's data holds
    // its logical column.
    choosing_ = true;
    for (QComboBox* c : {CbPolje_, CbOpis_, CbPoljeFind_, CbOpisFind_}) c->clear();
    for (int c = 0; c < m.columnCount(); ++c) {
        CbPolje_->addItem(m.fieldName(c), c);
        CbPoljeFind_->addItem(m.fieldName(c), c);
        CbOpis_->addItem(m.columnTitle(c), c);
        CbOpisFind_->addItem(m.columnTitle(c), c);
    }
    choosing_ = false;
    // All four choosers then move to the current cell's column, or to column 0.
    chooseField(grid->currentIndex().isValid() ? grid->currentIndex().column() : 0);

    // The toggle buttons reflect this grid's saved state: a non-empty mark field means value
    // marking is on.
    const TDBGZapis& s = state(stateIndex_);
    TbMarkiraj_->setChecked(!s.MarkField.empty());
    TbMarkirajRed_->setChecked(s.MarkRow);
    auto* tools = qobject_cast<KvGridToolsModel*>(&m);
    TbFiltriraj_->setChecked(tools && tools->filtered());

    // Places the window 100 pixels left of and above the click point.
    move(globalPos - QPoint(100, 100));
    fillCheckList();

    const QModelIndex current = grid->currentIndex();
    // The title shows the current column's title and the current cell's displayed text, only when
    // there is a current cell and the model is open.
    if (current.isValid() && m.isOpen()) {
        setWindowTitle(Q(T::kCurrentColumn) + m.columnTitle(current.column()) + " (" +
                       m.data(m.index(current.row(), current.column()), Qt::DisplayRole).toString() + ")");
    }
    pages_->setCurrentIndex(0);
    return true;
}

int TkvGrid::kvGridIndex(QTableView* grid) {
    // Looks up the state by a name built from the window's and the grid's object names, so grids
    // sharing both names share one state. states_ is only appended to here, so returned indices
    // stay valid.
    const QWidget* owner = grid->window();
    const std::string name =
        GridStateName(owner ? owner->objectName().toStdString() : std::string(), grid->objectName().toStdString());
    for (std::size_t i = 0; i < states_.size(); ++i)
        if (states_[i].Naziv == name) return static_cast<int>(i);
    TDBGZapis s;
    s.Naziv = name;
    // A new state keeps the grid's layout as it is at first sight, which is what the reset button
    // restores. A model that is not a KvGridModel leaves this layout empty.
    if (auto* m = qobject_cast<KvGridModel*>(grid->model())) s.gStream = WriteGridLayout(CaptureLayout(grid, *m));
    // The delegate at first sight is kept, so restoreDrawCell can put it back.
    s.orgDrawCell = grid->itemDelegate();
    states_.push_back(std::move(s));
    return static_cast<int>(states_.size()) - 1;
}

void TkvGrid::ReadFieldToCds(KvGridModel& model, kv::MemTable& list) {
    // Empties the list, then appends one record per model column in logical order. The field name
    // falls back to the model's field name, Index is the logical column and Tag is 0. Afterwards
    // the cursor is on the first record.
    if (!list.active()) list.open();
    list.emptyDataSet();
    for (int c = 0; c < model.columnCount(); ++c) {
        const FieldDef f = model.columnField(c);
        list.append();
        list.field("FieldName").setValue(kv::Value(f.name.empty() ? model.fieldName(c).toStdString() : f.name));
        list.field("DisplayLabel").setValue(kv::Value(model.columnTitle(c).toStdString()));
        list.field("DataType").setValue(kv::Value(FieldTypeName(f.type)));
        list.field("FieldKind").setValue(kv::Value(FieldKindName(f.kind)));
        list.field("DisplayWidth").setValue(kv::Value(std::int64_t{DisplayWidth(f)}));
        list.field("Alignment").setValue(kv::Value(AlignmentName(ColumnAlignment(model, c))));
        list.field("Index").setValue(kv::Value(std::int64_t{c}));
        list.field("Tag").setValue(kv::Value(std::int64_t{0}));
        list.post();
    }
    list.first();
}

// ---------------------------------------------------------------- columns page

void TkvGrid::fillCheckList() {
    // Items follow the header's visual order but store logical columns, and line breaks in titles
    // become spaces. Signals are blocked so setting the check states does not hide or show
    // columns. Without a usable model the list stays empty.
    CheckListKolone_->blockSignals(true);
    CheckListKolone_->clear();
    if (KvGridModel* m = model()) {
        QHeaderView* header = grid_->horizontalHeader();
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            auto* item = new QListWidgetItem(m->columnTitle(logical).replace('\n', ' '), CheckListKolone_);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(header->isSectionHidden(logical) ? Qt::Unchecked : Qt::Checked);
            item->setData(Qt::UserRole, logical);
        }
    }
    CheckListKolone_->blockSignals(false);
    layOutCheckList();
}

bool TkvGrid::eventFilter(QObject* watched, QEvent* e) {
    // Re-lays out the check list when its viewport is resized, then lets the dialog handle the
    // event as usual.
    if (e->type() == QEvent::Resize && watched == CheckListKolone_->viewport()) layOutCheckList();
    return QDialog::eventFilter(watched, e);
}

// "Broj kolona": the check list in that many columns.
void TkvGrid::layOutCheckList() {
    const int columns = SpinBrojKolona_->value();
    // The list keeps room for a scroll bar when it lays its items out.
    const int room = CheckListKolone_->viewport()->width() - CheckListKolone_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 2;
    const int width = std::max(room / columns, 40);
    const int height = CheckListKolone_->fontMetrics().height() + 6;
    CheckListKolone_->setGridSize(QSize(width, height));
}

void TkvGrid::setColumnsVisible(const std::function<bool(int logical, bool visible)>& visible) {
    // The callback receives a logical column and whether it is shown now, and returns whether it
    // should be shown. Painting is suspended and list signals are blocked during the loop, so each
    // column changes once without itemChanged reacting. Only columns listed in the check list are
    // touched.
    if (!grid_) return;
    grid_->setUpdatesEnabled(false);
    CheckListKolone_->blockSignals(true);
    for (int i = 0; i < CheckListKolone_->count(); ++i) {
        QListWidgetItem* item = CheckListKolone_->item(i);
        const int logical = item->data(Qt::UserRole).toInt();
        const bool show = visible(logical, !grid_->isColumnHidden(logical));
        item->setCheckState(show ? Qt::Checked : Qt::Unchecked);
        grid_->setColumnHidden(logical, !show);
    }
    CheckListKolone_->blockSignals(false);
    grid_->setUpdatesEnabled(true);
}

void TkvGrid::TbUkljuciSveClick() {
    setColumnsVisible([](int, bool) { return true; });
}
void TkvGrid::TbIskljuciSveClick() {
    setColumnsVisible([](int, bool) { return false; });
}
// Inverts every listed column: shown ones are hidden and hidden ones are shown.
void TkvGrid::TbObrniClick() {
    setColumnsVisible([](int, bool visible) { return !visible; });
}

void TkvGrid::TbResetujKoloneClick() {
    KvGridModel* m = model();
    if (!m) return;
    // The grid is disabled during the reset and then returned to whatever enabled state it had. A
    // stored layout that does not read back is simply not applied.
    const bool enabled = grid_->isEnabled();
    grid_->setEnabled(false);
    const auto layout = ReadGridLayout(state(stateIndex_).gStream);
    if (layout) ApplyLayout(grid_, *m, *layout);
    // Datasets in memory lose their order; a query keeps the one it has.
    auto* tools = qobject_cast<KvGridToolsModel*>(m);
    SortableDataset* ds = m->sortable();
    // The sort is cleared for in-memory data or the named sort styles, and the model is refreshed
    // only if a sort was set.
    if (ds && ((tools && tools->inMemory()) || ds->sortStyle() == SortStyle::TwoState || ds->sortStyle() == SortStyle::ThreeStateAdo)) {
        if (!ds->indexFieldNames().empty()) {
            ds->setIndexFieldNames(std::string());
            m->refresh();
        }
    }
    fillCheckList();
    grid_->setEnabled(enabled);
}

QString TkvGrid::layoutFolder(QTableView* grid) const {
    // Uses the configured root, or the executable's folder when none is set, and adds a subfolder
    // named after the grid window's object name.
    const QString root = layoutRoot_.isEmpty() ? Q(kv::platform::ExecutableFolder()) : layoutRoot_;
    const QWidget* owner = grid ? grid->window() : nullptr;
    return QDir(root).filePath(owner ? owner->objectName() : QString());
}

bool TkvGrid::layoutFolderReady(QTableView* grid, QString& folder) {
    folder = layoutFolder(grid);
    // mkpath succeeds when the folder already exists or can be created. On failure the folder is
    // reported and false stops the caller.
    if (QDir().mkpath(folder)) return true;
    prompter().message(T::kCannotCreate + QDir::toNativeSeparators(folder).toStdString(), MsgKind::Error);
    return false;
}

void TkvGrid::TbSnimiKoloneClick() {
    KvGridModel* m = model();
    QString folder;
    if (!m || !layoutFolderReady(grid_, folder)) return;
    QString file = chooseLayoutFile(this, folder, true);
    if (file.isEmpty()) return;
    // A name typed without a suffix gets the layout extension.
    if (QFileInfo(file).suffix().isEmpty()) file += T::kLayoutExtension;
    // Written whole under a temporary name, then renamed into place.
    QSaveFile out(file);
    const QByteArray text = QByteArray::fromStdString(WriteGridLayout(CaptureLayout(grid_, *m)));
    // A failed open, a short write or a failed commit all give one error message. An uncommitted
    // QSaveFile leaves the target file unchanged.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
        prompter().message(T::kLayoutUnwritable + QDir::toNativeSeparators(file).toStdString(), MsgKind::Error);
}

void TkvGrid::TbUcitajKoloneClick() {
    KvGridModel* m = model();
    QString folder;
    if (!m || !layoutFolderReady(grid_, folder)) return;
    const QString file = chooseLayoutFile(this, folder, false);
    // A cancelled dialog or a path that no longer exists does nothing. A file that cannot be
    // opened or read as a layout gives its own message. Either way the check list is refilled
    // afterwards.
    if (!file.isEmpty() && QFileInfo::exists(file)) {
        QFile in(file);
        std::optional<GridLayout> layout;
        if (!in.open(QIODevice::ReadOnly)) {
            prompter().message(T::kLayoutUnreadable + QDir::toNativeSeparators(file).toStdString(), MsgKind::Error);
        } else {
            // Reads no more than the cap plus one byte.
            const QByteArray text = in.read(kMaxLayoutFile + 1);
            layout = ReadGridLayout(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
            if (!layout)
                prompter().message(T::kLayoutInvalid + QDir::toNativeSeparators(file).toStdString(), MsgKind::Error);
        }
        if (layout) {
            grid_->setUpdatesEnabled(false);
            ApplyLayout(grid_, *m, *layout);
            grid_->setUpdatesEnabled(true);
        }
    }
    fillCheckList();
}

// ---------------------------------------------------------------- tool bar

int TkvGrid::chosenColumn() const {
    // A selected check-list item wins over the grid's current cell. The result is -1 when there is
    // neither.
    if (QListWidgetItem* item = CheckListKolone_->currentItem()) return item->data(Qt::UserRole).toInt();
    return grid_ && grid_->currentIndex().isValid() ? grid_->currentIndex().column() : -1;
}

int TkvGrid::currentRow() const {
    // The view's current cell comes first, then the model's own current row when it has rows, else
    // -1.
    if (!grid_) return -1;
    if (grid_->currentIndex().isValid()) return grid_->currentIndex().row();
    KvGridModel* m = model();
    return m && m->rowCount() > 0 ? m->currentRow() : -1;
}

void TkvGrid::goToRow(int row) {
    // Rows out of range, including negative ones, are ignored. The current column is kept, clamped
    // into range, and both the model's current row and the view move there.
    KvGridModel* m = model();
    if (!m || row < 0 || row >= m->rowCount() || m->columnCount() == 0) return;
    int column = grid_->currentIndex().isValid() ? grid_->currentIndex().column() : 0;
    column = std::clamp(column, 0, m->columnCount() - 1);
    m->setCurrentRow(row);
    grid_->setCurrentIndex(m->index(row, column));
    grid_->scrollTo(m->index(row, column));
}

int TkvGrid::columnOfField(const QString& field) const {
    KvGridModel* m = model();
    // Field names are compared without regard to case, and the first match wins; -1 means no such
    // field.
    if (!m) return -1;
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->fieldName(c).compare(field, Qt::CaseInsensitive) == 0) return c;
    return -1;
}

std::string TkvGrid::valueText(int row, int column) const {
    // The same text form is used for quick filters and marking, so the values compared and marked
    // agree with each other.
    KvGridModel* m = model();
    return m ? FilterValueText(m->cellValue(row, column)) : std::string();
}

void TkvGrid::TbSortirajClick() {
    // Sorts by the chosen column, so a selected check-list item takes precedence over the grid's
    // current cell.
    if (grid_) SortByTitle(grid_, chosenColumn());
}

void TkvGrid::TbSirineClick() {
    if (grid_) FitGridColumns(grid_);
}

void TkvGrid::TbPrintPreviewClick() {
    if (grid_) PrintGrid(grid_);
}

void TkvGrid::TbExportClick() {
    if (grid_) ExportGridDialog(grid_);
}

void TkvGrid::TbFiltrirajClick(bool down) {
    // Releasing the button removes the filter. Pressing it filters on the chosen column's value in
    // the current row. Every path that cannot filter unchecks the button, so it always reflects
    // the model.
    KvGridModel* m = model();
    auto* tools = qobject_cast<KvGridToolsModel*>(m);
    if (!down) {
        if (tools) {
            // Back to the record that was current, wherever it now stands.
            const int record = tools->recordOfRow(currentRow());
            tools->disableFilter();
            goToRow(tools->rowOfRecord(record));
        }
        if (grid_) grid_->viewport()->update();
        return;
    }
    const int row = currentRow();
    const int column = chosenColumn();
    // Filtering needs an open model with rows, a current row and a chosen column.
    if (!m || !m->isOpen() || m->rowCount() == 0 || row < 0 || column < 0) {
        TbFiltriraj_->setChecked(false);
        return;
    }
    const FieldDef f = m->columnField(column);
    std::string text;
    // A lookup column is filtered on its key field's value in the same row. If the key field is
    // not a grid column, no filter is made.
    if (f.kind == FieldKind::Lookup) {
        const QString key = tools ? tools->lookupKeyField(column) : QString();
        const int keyColumn = columnOfField(key);
        if (keyColumn >= 0) text = QuickFilter(key.toStdString(), valueText(row, keyColumn));
    } else if (f.kind != FieldKind::Aggregate) {
        text = QuickFilter(m->fieldName(column).toStdString(), valueText(row, column));
    }
    if (text.empty()) {
        TbFiltriraj_->setChecked(false);
        return;
    }
    // Only a KvGridToolsModel can filter, so any other model is reported as an invalid filter.
    if (!tools) {
        TbFiltriraj_->setChecked(false);
        prompter().message(T::kFilterInvalid, MsgKind::Error);
        return;
    }
    // The record is taken before filtering, because the rows are renumbered once the filter
    // applies.
    const int record = tools->recordOfRow(row);
    try {
        tools->setFilter(Q(text));
    } catch (const FilterError&) {
        TbFiltriraj_->setChecked(false);
        prompter().message(T::kFilterInvalid, MsgKind::Error);
        return;
    }
    goToRow(tools->rowOfRecord(record));
    grid_->viewport()->update();
}

// ---------------------------------------------------------------- marking

void TkvGrid::installDrawCell() {
    // Does nothing if a drawer is already installed. The drawer wraps the delegate saved in the
    // grid's state.
    if (!grid_ || dynamic_cast<KvGridCellDrawer*>(grid_->itemDelegate())) return;
    TDBGZapis& s = state(stateIndex_);
    auto* drawer = new KvGridCellDrawer(this, grid_, s.orgDrawCell);
    grid_->setItemDelegate(drawer);
    // The light green follows the current row.
    connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, drawer,
            [grid = QPointer<QTableView>(grid_)] {
                if (grid) grid->viewport()->update();
            });
}

void TkvGrid::restoreDrawCell() {
    // Puts the first-seen delegate back. deleteLater defers the drawer's deletion until control
    // returns to the event loop.
    if (!grid_) return;
    auto* drawer = dynamic_cast<KvGridCellDrawer*>(grid_->itemDelegate());
    if (!drawer) return;
    grid_->setItemDelegate(state(stateIndex_).orgDrawCell);
    drawer->deleteLater();
}

void TkvGrid::TbMarkirajClick(bool down) {
    // Turning marking on records a field and value to bold in every row that matches. A lookup
    // column marks by its key field's value, and if that key is not in the grid the button is
    // unchecked. Turning it off clears the mark but keeps the drawer while row marking is still
    // on.
    if (!grid_) return;
    TDBGZapis& s = state(stateIndex_);
    KvGridModel* m = model();
    if (down) {
        const QModelIndex current = grid_->currentIndex();
        if (!m || !current.isValid()) {
            TbMarkiraj_->setChecked(false);
            return;
        }
        const int column = current.column();
        if (m->columnField(column).kind == FieldKind::Lookup) {
            auto* tools = qobject_cast<KvGridToolsModel*>(m);
            const QString key = tools ? tools->lookupKeyField(column) : QString();
            const int keyColumn = columnOfField(key);
            if (keyColumn < 0) {
                TbMarkiraj_->setChecked(false);
                return;
            }
            s.MarkField = key.toStdString();
            s.MarkValue = valueText(current.row(), keyColumn);
        } else {
            s.MarkField = m->fieldName(column).toStdString();
            s.MarkValue = valueText(current.row(), column);
        }
        installDrawCell();
    } else {
        s.MarkField.clear();
        s.MarkValue.clear();
        if (!s.MarkRow) restoreDrawCell();
    }
    grid_->viewport()->update();
}

void TkvGrid::TbMarkirajRedClick(bool down) {
    // The drawer is installed either way, then removed again if neither row nor value marking
    // remains on.
    if (!grid_) return;
    TDBGZapis& s = state(stateIndex_);
    s.MarkRow = down;
    installDrawCell();
    if (!s.MarkRow && s.MarkField.empty()) restoreDrawCell();
    grid_->viewport()->update();
}

void TkvGrid::TbIskljuciMarkiranjeClick() {
    // setChecked does not emit clicked, so the state is cleared here rather than through the
    // toggle handlers. The buttons are unchecked even when no grid is bound.
    TbMarkiraj_->setChecked(false);
    TbMarkirajRed_->setChecked(false);
    if (!grid_) return;
    TDBGZapis& s = state(stateIndex_);
    s.MarkField.clear();
    s.MarkValue.clear();
    s.MarkRow = false;
    restoreDrawCell();
    grid_->viewport()->update();
}

void TkvGrid::kvGridDrawColumnCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                                   QTableView* grid, QAbstractItemDelegate* org) {
    // The state is found by the painted grid's name on every paint. kvGridIndex adds a state if
    // the name is new.
    QStyleOptionViewItem opt(option);
    const TDBGZapis& s = state(kvGridIndex(grid));
    auto* m = qobject_cast<KvGridModel*>(grid->model());
    if (m && !s.MarkField.empty()) {
        int markColumn = -1;
        // The mark column is matched exactly by field name, unlike columnOfField, which ignores
        // case. If the field is missing, no cell is bold.
        for (int c = 0; c < m->columnCount() && markColumn < 0; ++c)
            if (m->fieldName(c).toStdString() == s.MarkField) markColumn = c;
        const bool bold = markColumn >= 0 && FilterValueText(m->cellValue(index.row(), markColumn)) == s.MarkValue;
        opt.font.setBold(bold);
        // The font metrics are rebuilt so text measured in bold lays out correctly.
        opt.fontMetrics = QFontMetrics(opt.font);
    }
    // The current row is filled light green, and its selected state is dropped so the selection
    // colour does not paint over the fill.
    if (s.MarkRow && index.row() == grid->currentIndex().row()) {
        painter->fillRect(opt.rect, kCurrentRowColour);
        opt.state &= ~QStyle::State_Selected;
    }
    if (org) {
        org->paint(painter, opt, index);
    } else {
        // A grid with no original delegate is painted by a temporary default delegate.
        QStyledItemDelegate fallback;
        fallback.paint(painter, opt, index);
    }
}

// ---------------------------------------------------------------- filter page

void TkvGrid::filterPageShown() {
    // In-memory models get their own help text. The edit box shows the filter currently in force,
    // or nothing.
    auto* tools = qobject_cast<KvGridToolsModel*>(model());
    MemoHelp_->setPlainText(Q(tools && tools->inMemory() ? T::kHelpInMemory : T::kHelpGeneral));
    EditFilter_->setText(tools ? tools->filterText() : QString());
}

void TkvGrid::BtAddClick() {
    // A condition is built from the field name, the condition and the value; when none results,
    // nothing is added. Otherwise it is appended to the existing text with the chosen joiner.
    const auto condition = FilterCondition(CbPolje_->currentText().toStdString(), CbUslov_->currentText().toStdString(),
                                           EditVrijednost_->text().toStdString());
    if (!condition) return;
    EditFilter_->setText(
        Q(JoinFilter(EditFilter_->text().toStdString(), CbVeza_->currentText().toStdString(), *condition)));
}

void TkvGrid::BtOkClick() {
    auto* tools = qobject_cast<KvGridToolsModel*>(model());
    if (!grid_) return;
    // The old filter is removed before the new one is set, so an invalid text leaves the grid
    // unfiltered and shows an error. The dialog closes only when a filter is in force.
    const int record = tools ? tools->recordOfRow(currentRow()) : -1;
    bool ok = false;
    if (tools) {
        tools->disableFilter();
        try {
            tools->setFilter(EditFilter_->text());
            ok = true;
        } catch (const FilterError&) {
        }
    }
    if (!ok) prompter().message(T::kFilterInvalid, MsgKind::Error);
    // The record stays current when it passes, else the first one is.
    if (tools) goToRow(std::max(tools->rowOfRecord(record), 0));
    TbFiltriraj_->setChecked(tools && tools->filtered());
    if (tools && tools->filtered()) accept();
}

void TkvGrid::BtClearClick() { EditFilter_->clear(); }

void TkvGrid::BtDisableFilterClick() {
    if (auto* tools = qobject_cast<KvGridToolsModel*>(model())) {
        // The current record is kept across removing the filter. The button is unchecked even when
        // the model cannot filter.
        const int record = tools->recordOfRow(currentRow());
        tools->disableFilter();
        goToRow(tools->rowOfRecord(record));
    }
    TbFiltriraj_->setChecked(false);
}

// ---------------------------------------------------------------- find page

void TkvGrid::BtNadjiClick() {
    // The search column is the logical column stored in the name chooser's item data. Data columns
    // go to the first row whose displayed text matches. Lookup columns find the first matching
    // row, then go to the first row with the same key, which may come earlier. Other kinds, and
    // searches with no match, do nothing.
    KvGridModel* m = model();
    const int column = CbPoljeFind_->currentData().isValid() ? CbPoljeFind_->currentData().toInt() : -1;
    if (!m || column < 0 || column >= m->columnCount()) return;
    const std::string wanted = EditTrazi_->text().toStdString();
    auto shown = [m](int row, int c) { return m->data(m->index(row, c), Qt::DisplayRole).toString().toStdString(); };
    const FieldKind kind = m->columnField(column).kind;
    if (kind == FieldKind::Data) {
        for (int row = 0; row < m->rowCount(); ++row) {
            if (FindMatches(shown(row, column), wanted)) {
                goToRow(row);
                return;
            }
        }
    } else if (kind == FieldKind::Lookup) {
        // The looked-up text gives the key; the first record with that key is found.
        auto* tools = qobject_cast<KvGridToolsModel*>(m);
        const int keyColumn = columnOfField(tools ? tools->lookupKeyField(column) : QString());
        if (keyColumn < 0) return;
        for (int row = 0; row < m->rowCount(); ++row) {
            if (!FindMatches(shown(row, column), wanted)) continue;
            const std::string key = valueText(row, keyColumn);
            for (int r = 0; r < m->rowCount(); ++r) {
                if (valueText(r, keyColumn) == key) {
                    goToRow(r);
                    return;
                }
            }
        }
    }
}

// ---------------------------------------------------------------- attaching

void AttachKvGrid(QTableView* grid, TkvGrid* tool) {
    // The property marks a grid as attached, so a second call adds no second filter. The default
    // policy makes Qt deliver context-menu events, which the viewport filter takes. A null tool
    // means the singleton is used at click time.
    if (!grid) return;
    static const char* const kAttached = "kvGridAttached";
    if (grid->property(kAttached).toBool()) return;
    grid->setProperty(kAttached, true);
    grid->setContextMenuPolicy(Qt::DefaultContextMenu);
    grid->viewport()->installEventFilter(new ContextFilter(grid, tool));
}

}  // namespace kv::gui
