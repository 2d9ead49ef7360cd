#pragma once
// An editable grid model over one code list of the register (core CodeList):
// stored columns edit the current row, looked-up columns only show. Used by
// "Šifarnici" and by the discounts of the discount window. The grid tool
// window's filter may show some of the list's rows; a row being inserted
// always shows.
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "core/register/CodeLists.h"
#include "gui/util/KvGridToolsModel.h"

namespace kv::gui {

class CodeListModel : public KvGridToolsModel, public SortableDataset {
public:
    struct Col {
        std::string field;
        QString caption;
        // Set: read-only, the value looked up for a row through its `key` field.
        std::function<kv::Value(const kv::reg::Record&)> lookup = {};
        std::string key = {};
        FieldDef looked = {};  // what the lookup gives
    };
    CodeListModel(kv::reg::CodeList& list, std::vector<Col> cols, bool sortable, QObject* parent)
        : KvGridToolsModel(parent), list_(list), cols_(std::move(cols)), sortable_(sortable) {}

    // Title clicks: three states over the list's own rows.
    SortableDataset* sortable() override { return sortable_ ? this : nullptr; }
    QString fieldName(int column) const override { return QString::fromStdString(cols_[column].field); }
    QString columnTitle(int column) const override { return cols_[column].caption; }
    FieldDef columnField(int column) const override;
    QString lookupKeyField(int column) const override { return QString::fromStdString(cols_[column].key); }
    int recordCount() const override { return static_cast<int>(list_.rows().size()); }
    kv::Value recordValue(int record, int column) const override;
    SortStyle sortStyle() const override { return SortStyle::ThreeStateSql; }
    bool canSort() const override { return true; }
    FieldKind fieldKind(const std::string& field) const override {
        for (const auto& c : cols_)
            if (c.field == field && c.lookup) return FieldKind::Lookup;
        return FieldKind::Data;
    }
    std::string indexFieldNames() const override { return list_.order(); }
    void setIndexFieldNames(const std::string& order) override { list_.SetOrder(order); }
    void first() override { list_.First(); }
    int currentRow() const override { return rowOfRecord(list_.current()); }
    // Shows the list again: a reset only when rows came or went (or a filter
    // has to look at them again), so an edit in progress and the grid's
    // current cell survive a change.
    void show();
    int columnCount(const QModelIndex& = {}) const override { return static_cast<int>(cols_.size()); }
    Qt::ItemFlags flags(const QModelIndex& i) const override {
        auto f = QAbstractTableModel::flags(i);
        return cols_[i.column()].lookup ? f : f | Qt::ItemIsEditable;
    }
    QVariant data(const QModelIndex& i, int role) const override;
    bool setData(const QModelIndex& i, const QVariant& v, int role) override;

protected:
    bool keepShown(int record) const override;

private:
    kv::reg::CodeList& list_;
    std::vector<Col> cols_;
    bool sortable_;
    int shownRows_ = 0;
};

}  // namespace kv::gui
