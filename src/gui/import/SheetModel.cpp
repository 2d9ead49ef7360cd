/*
 * Presents an import Sheet as a flat, read-only Qt table model. setSheet swaps the sheet inside a
 * model reset. The row and column counts, the cell text and the column names all read the current
 * sheet, and each gives an empty result while no sheet is set.
 */
#include "gui/import/SheetModel.h"

#include "core/import/XlsReader.h"
#include "core/platform/Platform.h"

namespace kv::gui {

void SheetModel::setSheet(const kv::import::Sheet* sheet) {
    // The views are told of the reset before the pointer changes, so none reads the old sheet
    // during the swap.
    beginResetModel();
    sheet_ = sheet;
    resetTitleLooks();
    endResetModel();
}

int SheetModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a child level, which a flat table has none of. So both counts are 0
    // there, and also with no sheet.
    return parent.isValid() || !sheet_ ? 0 : static_cast<int>(sheet_->rows.size());
}

int SheetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !sheet_ ? 0 : static_cast<int>(sheet_->columns.size());
}

QVariant SheetModel::data(const QModelIndex& index, int role) const {
    if (!sheet_ || !index.isValid()) return {};
    const auto& cell = sheet_->at(static_cast<std::size_t>(index.row()), index.column());
    if (role == Qt::DisplayRole)
        return QString::fromStdString(kv::import::CellText(cell, kv::platform::DecimalSeparator()));
    // Only number cells are right-aligned; every other kind keeps the view's default alignment.
    if (role == Qt::TextAlignmentRole && cell.kind == kv::import::Cell::Kind::Number)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QString SheetModel::fieldName(int column) const {
    // Out-of-range columns, including negative ones, give an empty name.
    if (!sheet_ || column < 0 || column >= static_cast<int>(sheet_->columns.size())) return {};
    return QString::fromStdString(sheet_->columns[static_cast<std::size_t>(column)]);
}

}  // namespace kv::gui
