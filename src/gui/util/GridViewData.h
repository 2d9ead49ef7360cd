#pragma once
// What the export and the grid print read of a grid on screen: its visible
// columns in on-screen order (the view's header) with each column's field,
// and the stored value of every cell (KvGridModel::columnField and
// cellValue; a plain model gives its display texts).
#include <QString>
#include <vector>

#include "core/util/ExportGrid.h"

class QAbstractItemModel;
class QTableView;
class QWidget;

namespace kv {
class Prompter;
}

namespace kv::gui {

class KvGridModel;

class GridViewData : public kv::GridData {
public:
    explicit GridViewData(QTableView* grid);

    const std::vector<kv::ExportColumn>& columns() const override { return columns_; }
    std::size_t rowCount() const override;
    kv::Value value(std::size_t row, std::size_t column) const override;

    // The model column behind each visible column.
    int modelColumn(std::size_t column) const { return modelColumns_[column]; }
    // What the grid shows in a cell.
    QString displayText(std::size_t row, std::size_t column) const;
    QTableView* grid() const { return grid_; }

private:
    QTableView* grid_;
    QAbstractItemModel* model_;
    KvGridModel* kvModel_;
    std::vector<kv::ExportColumn> columns_;
    std::vector<int> modelColumns_;
};

// Who answers the grid tools' messages and questions; tests set a scripted
// one, nullptr goes back to message boxes over the grid's window. It must
// outlive the calls that use it.
void SetGridToolsPrompter(kv::Prompter* prompter);
// The one set, or nullptr.
kv::Prompter* GridToolsPrompter();

}  // namespace kv::gui
