#pragma once
// The sheet grid of the "Import" tab: the open sheet's rows under its column
// names, every cell as the text a person typed. Read-only.
#include "gui/util/KvGridModel.h"

namespace kv::import {
struct Sheet;
}

namespace kv::gui {

class SheetModel : public KvGridModel {
    Q_OBJECT
public:
    using KvGridModel::KvGridModel;

    // The sheet shown (not owned); nullptr shows nothing (a closed sheet).
    void setSheet(const kv::import::Sheet* sheet);
    const kv::import::Sheet* sheet() const { return sheet_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QString fieldName(int column) const override;
    bool isOpen() const override { return sheet_ != nullptr; }

private:
    const kv::import::Sheet* sheet_ = nullptr;
};

}  // namespace kv::gui
