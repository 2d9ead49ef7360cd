#pragma once
// An editable grid model over one code list of the register (core CodeList):
// stored columns edit the current row, looked-up columns only show. Used by
// "Šifarnici" and by the discounts of the discount window.
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "core/register/CodeLists.h"
#include "gui/util/KvGridModel.h"

namespace kv::gui {

class CodeListModel : public KvGridModel, public SortableDataset {
public:
    struct Col {
        std::string field;
        QString caption;
        std::function<QString(const kv::reg::Record&)> lookup;  // set: read-only
    };
    CodeListModel(kv::reg::CodeList& list, std::vector<Col> cols, bool sortable, QObject* parent)
        : KvGridModel(parent), list_(list), cols_(std::move(cols)), sortable_(sortable) {}

    // Title clicks: three states over the list's own rows.
    SortableDataset* sortable() override { return sortable_ ? this : nullptr; }
    QString fieldName(int column) const override { return QString::fromStdString(cols_[column].field); }
    QString columnTitle(int column) const override { return cols_[column].caption; }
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
    int currentRow() const override { return list_.current(); }
    // Shows the list again: a reset only when rows came or went, so an
    // edit in progress and the grid's current cell survive a change.
    void show() {
        const int n = static_cast<int>(list_.rows().size());
        if (n != shownRows_) {
            beginResetModel();
            shownRows_ = n;
            endResetModel();
        } else if (n > 0) {
            emit dataChanged(index(0, 0), index(n - 1, columnCount() - 1));
        }
    }
    int rowCount(const QModelIndex& = {}) const override { return static_cast<int>(list_.rows().size()); }
    int columnCount(const QModelIndex& = {}) const override { return static_cast<int>(cols_.size()); }
    Qt::ItemFlags flags(const QModelIndex& i) const override {
        auto f = QAbstractTableModel::flags(i);
        return cols_[i.column()].lookup ? f : f | Qt::ItemIsEditable;
    }
    QVariant data(const QModelIndex& i, int role) const override;
    bool setData(const QModelIndex& i, const QVariant& v, int role) override;

private:
    kv::reg::CodeList& list_;
    std::vector<Col> cols_;
    bool sortable_;
    int shownRows_ = 0;
};

}  // namespace kv::gui
