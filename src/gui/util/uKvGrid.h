#pragma once
// The grid tool window "kvGrid": a right click on a data grid opens it at
// the mouse, acting on that grid. It hides and shows columns, saves, loads
// and resets column layouts, sorts, filters (the current value, or a
// composed condition), finds a record, marks cells equal to a value and the
// current row, fits column widths, prints and exports. Per grid it keeps,
// for the whole run, the layout it first found and the marking.
#include <QAbstractItemDelegate>
#include <QDialog>
#include <QPointer>
#include <QTableView>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/util/MemTable.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QModelIndex;
class QPainter;
class QPlainTextEdit;
class QSpinBox;
class QStyleOptionViewItem;
class QTabWidget;
class QToolButton;

namespace kv {
class Prompter;
}

namespace kv::gui {

class KvGridModel;
class MemTableModel;
class QtPrompter;

// What the window keeps per grid for the run, found by name.
struct TDBGZapis {
    std::string Naziv;                            // owner window's name + "#" + grid's name
    std::string gStream;                          // the layout first found (layout file text)
    std::string MarkField;                        // field whose value marks cells; empty: none
    std::string MarkValue;
    bool MarkRow = false;                         // highlight the current row
    QPointer<QAbstractItemDelegate> orgDrawCell;  // the grid's own cell drawing
};

class TkvGrid : public QDialog {
    Q_OBJECT
public:
    explicit TkvGrid(QWidget* parent = nullptr);
    ~TkvGrid() override;

    // The window of the process, made on first use.
    static TkvGrid& Instance();

    // The right click: opens the window modally at `globalPos` for `grid`.
    void kvGridPopUpPopup(QTableView* grid, const QPoint& globalPos);
    // Everything the opening does before the window shows; false (and
    // nothing done) for a grid without a Kovira grid model.
    bool Prepare(QTableView* grid, const QPoint& globalPos);

    // The index of the grid's state record, made on first use.
    int kvGridIndex(QTableView* grid);
    TDBGZapis& state(int index) { return states_[static_cast<std::size_t>(index)]; }
    std::size_t stateCount() const { return states_.size(); }
    QTableView* currentGrid() const { return grid_; }

    // The cell drawing installed on a grid while marking is on.
    void kvGridDrawColumnCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                              QTableView* grid, QAbstractItemDelegate* org);

    // Layout folders are made inside this folder (the executable's folder
    // unless set).
    void setLayoutRoot(const QString& folder) { layoutRoot_ = folder; }
    QString layoutFolder(QTableView* grid) const;
    // Chooses the layout file to save (`save`) or load in `folder`; empty
    // when cancelled. A file dialog unless replaced (tests).
    std::function<QString(QWidget* parent, const QString& folder, bool save)> chooseLayoutFile;
    // Where messages go; the window's own message boxes unless set.
    void setPrompter(kv::Prompter* prompter) { prompter_ = prompter; }

    // Fills the field list from the grid model's columns.
    static void ReadFieldToCds(KvGridModel& model, kv::MemTable& list);
    kv::MemTable& fieldList() { return polja_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private slots:
    void TbSortirajClick();
    void TbFiltrirajClick(bool down);
    void TbMarkirajClick(bool down);
    void TbMarkirajRedClick(bool down);
    void TbIskljuciMarkiranjeClick();
    void TbSirineClick();
    void TbPrintPreviewClick();
    void TbExportClick();

    void TbResetujKoloneClick();
    void TbUkljuciSveClick();
    void TbIskljuciSveClick();
    void TbObrniClick();
    void TbSnimiKoloneClick();
    void TbUcitajKoloneClick();

    void BtAddClick();
    void BtOkClick();
    void BtClearClick();
    void BtDisableFilterClick();
    void BtNadjiClick();

private:
    void buildWindow();
    QWidget* buildColumnsPage();
    QWidget* buildFilterPage();
    QWidget* buildFindPage();
    void fillCheckList();
    void layOutCheckList();
    void filterPageShown();
    void chooseField(int index);

    KvGridModel* model() const;
    kv::Prompter& prompter();
    // The column chosen in the check list, else the grid's current column.
    int chosenColumn() const;
    int currentRow() const;
    void goToRow(int row);
    int columnOfField(const QString& field) const;
    std::string valueText(int row, int column) const;
    void setColumnsVisible(const std::function<bool(int logical, bool visible)>& visible);
    void installDrawCell();
    void restoreDrawCell();
    bool layoutFolderReady(QTableView* grid, QString& folder);

    std::vector<TDBGZapis> states_;
    QPointer<QTableView> grid_;
    int stateIndex_ = -1;
    QString layoutRoot_;
    kv::Prompter* prompter_ = nullptr;
    std::unique_ptr<QtPrompter> ownPrompter_;

    kv::MemTable polja_;
    MemTableModel* poljaModel_ = nullptr;

    QToolButton *TbSortiraj_ = nullptr, *TbFiltriraj_ = nullptr, *TbMarkiraj_ = nullptr, *TbMarkirajRed_ = nullptr;
    QTabWidget* pages_ = nullptr;
    QListWidget* CheckListKolone_ = nullptr;
    QSpinBox* SpinBrojKolona_ = nullptr;
    QLineEdit* EditFilter_ = nullptr;
    QComboBox *CbPolje_ = nullptr, *CbOpis_ = nullptr, *CbUslov_ = nullptr, *CbVeza_ = nullptr;
    QLineEdit* EditVrijednost_ = nullptr;
    QTableView* DBGridPolja_ = nullptr;
    QPlainTextEdit* MemoHelp_ = nullptr;
    QComboBox *CbPoljeFind_ = nullptr, *CbOpisFind_ = nullptr;
    QLineEdit* EditTrazi_ = nullptr;
    bool choosing_ = false;
};

// Makes a right click on `grid` open the tool window (`tool`, or the
// process's one) instead of a context menu.
void AttachKvGrid(QTableView* grid, TkvGrid* tool = nullptr);

}  // namespace kv::gui
