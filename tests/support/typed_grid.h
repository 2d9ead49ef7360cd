#pragma once
// A grid model over typed rows for the window tests of the grid tools: it
// tells each column's field and each cell's stored value, and shows the
// values' text.
#include <QTableView>
#include <string>
#include <vector>

#include "core/util/MemTable.h"
#include "gui/util/KvGridModel.h"

namespace kv::test {

inline kv::FieldDef Field(std::string name, kv::FieldType type) {
    kv::FieldDef d;
    d.name = std::move(name);
    d.type = type;
    return d;
}

class TypedGridModel : public kv::gui::KvGridModel {
public:
    TypedGridModel(std::vector<kv::FieldDef> fields, std::vector<std::vector<kv::Value>> rows, QObject* parent = nullptr)
        : KvGridModel(parent), fields_(std::move(fields)), rows_(std::move(rows)) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(fields_.size()); }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
        if (!index.isValid() || role != Qt::DisplayRole) return {};
        return QString::fromStdString(kv::FieldText(fields_[index.column()], rows_[index.row()][index.column()]));
    }
    QString fieldName(int column) const override { return QString::fromStdString(fields_[column].name); }
    kv::FieldDef columnField(int column) const override { return fields_[column]; }
    kv::Value cellValue(int row, int column) const override { return rows_[row][column]; }

private:
    std::vector<kv::FieldDef> fields_;
    std::vector<std::vector<kv::Value>> rows_;
};

}  // namespace kv::test
