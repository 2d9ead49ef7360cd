#pragma once
// A read-only grid over rows already formatted by the window: each cell has
// its display text and the value it stands for (what sorts, filters and
// leaves the grid in an export). Title clicks sort it through the shared grid
// helpers; an empty order is the order the rows came in. Rows given to it are
// the rows shown; the grid tool window's filter may show fewer.
#include <QString>
#include <vector>

#include "gui/util/KvGridToolsModel.h"

namespace kv::gui {

struct RowsColumn {
    QString field;
    QString title;
    FieldType type = FieldType::String;  // numbers are right-aligned
};

struct RowsCell {
    QString text;
    kv::Value value;
};

// A text cell whose value is its text.
RowsCell TextCell(const QString& text);

class RowsModel : public KvGridToolsModel, public SortableDataset {
public:
    explicit RowsModel(std::vector<RowsColumn> columns, QObject* parent = nullptr);

    void setRows(std::vector<std::vector<RowsCell>> rows);
    const std::vector<RowsColumn>& columns() const { return columns_; }
    int column(const QString& field) const;
    // The display text of a shown row's cell.
    QString text(int row, int column) const;

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QString fieldName(int column) const override;
    QString columnTitle(int column) const override;
    FieldDef columnField(int column) const override;
    SortableDataset* sortable() override { return this; }

    int recordCount() const override { return static_cast<int>(rows_.size()); }
    kv::Value recordValue(int record, int column) const override;

    SortStyle sortStyle() const override { return SortStyle::ThreeStateSql; }
    bool canSort() const override { return true; }
    FieldKind fieldKind(const std::string& field) const override;
    std::string indexFieldNames() const override { return order_; }
    void setIndexFieldNames(const std::string& order) override;
    void first() override { setCurrentRow(0); }

private:
    void applyOrder();
    const RowsCell* cell(int row, int column) const;

    std::vector<RowsColumn> columns_;
    std::vector<std::vector<RowsCell>> arrived_, rows_;
    std::string order_;
};

}  // namespace kv::gui
