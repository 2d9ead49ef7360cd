#pragma once
// A read-only grid over rows of stored values: each column says how its
// values show (through the shop's display formats); title clicks sort by the
// values themselves (numbers as numbers, dates as dates) through the shared
// grid helpers, and an empty order is the order the rows came in. The grid
// tools read the values, not the text shown. Rows given to it are its
// records; the grid tool window's filter may show fewer of them.
#include <vector>

#include "core/util/MemTable.h"  // kv::Value
#include "gui/util/KvGridToolsModel.h"

namespace kv::gui {

enum class RowsShow {
    Text,
    Whole,     // a count or a number, right-aligned
    Money,     // "###,##0.00", right-aligned
    Quantity,  // "###,##0.###", right-aligned
    Date,      // a date (or its ISO text) as "dd.mm.yyyy"
};

struct RowsColumn {
    QString field;
    QString title;
    RowsShow show = RowsShow::Text;
};

// Null, a whole number, an amount (Currency), a date or a text.
using RowsCell = kv::Value;

class RowsModel : public KvGridToolsModel, public SortableDataset {
public:
    explicit RowsModel(std::vector<RowsColumn> columns, QObject* parent = nullptr);

    void setRows(std::vector<std::vector<RowsCell>> rows);
    const std::vector<RowsColumn>& columns() const { return columns_; }
    int column(const QString& field) const;
    // The text shown in a shown row's cell.
    QString text(int row, int column) const;

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QString fieldName(int column) const override;
    QString columnTitle(int column) const override;
    FieldDef columnField(int column) const override;
    SortableDataset* sortable() override { return this; }

    int recordCount() const override { return static_cast<int>(rows_.size()); }
    Value recordValue(int record, int column) const override;

    SortStyle sortStyle() const override { return SortStyle::ThreeStateSql; }
    bool canSort() const override { return true; }
    FieldKind fieldKind(const std::string& field) const override;
    std::string indexFieldNames() const override { return order_; }
    void setIndexFieldNames(const std::string& order) override;
    void first() override { setCurrentRow(0); }

private:
    void applyOrder();

    std::vector<RowsColumn> columns_;
    std::vector<std::vector<RowsCell>> arrived_, rows_;
    std::string order_;
};

}  // namespace kv::gui
