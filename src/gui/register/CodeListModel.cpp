/*
 * Adapts a register code list to the editable grid: each column is either a stored field of the
 * list's table or a lookup function over a row. Reads go straight to the list's rows, and edits
 * first move the list's current row to the edited record and then set the field as text. show()
 * chooses between a full reset and a plain repaint, so the filter and the grid's state are kept in
 * step with the list.
 */
#include "gui/register/CodeListModel.h"

#include "core/register/Schema.h"
#include "core/util/DisplayFormat.h"
#include "core/util/FilterExpression.h"

namespace kv::gui {

FieldDef CodeListModel::columnField(int column) const {
    const Col& c = cols_[static_cast<std::size_t>(column)];
    // A lookup column describes itself with the looked-up field's definition, renamed to the
    // column's field and marked Lookup.
    if (c.lookup) {
        FieldDef f = c.looked;
        f.name = c.field;
        f.kind = FieldKind::Lookup;
        return f;
    }
    // A stored column takes its definition from the table schema, found by the field's index among
    // the table's columns.
    const auto& t = kv::reg::TableDef(list_.table());
    return kv::reg::FieldOfColumn(t.columns[static_cast<std::size_t>(t.index(c.field))]);
}

kv::Value CodeListModel::recordValue(int record, int column) const {
    if (record < 0 || record >= recordCount()) return {};
    const auto& r = list_.rows()[static_cast<std::size_t>(record)];
    const Col& c = cols_[static_cast<std::size_t>(column)];
    return c.lookup ? c.lookup(r) : r[c.field];
}

void CodeListModel::show() {
    const int n = static_cast<int>(list_.rows().size());
    // Example: five rows before and five now, with no filter, gives one dataChanged over every
    // cell; a sixth row forces a reset and a new filter pass.
    if (n != shownRows_ || filtered()) {
        beginResetModel();
        shownRows_ = n;
        refilter();
        endResetModel();
    } else if (n > 0) {
        emit dataChanged(index(0, 0), index(n - 1, columnCount() - 1));
    }
}

QVariant CodeListModel::data(const QModelIndex& i, int role) const {
    const int record = i.isValid() ? recordOfRow(i.row()) : -1;
    if (record < 0 || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    const auto& r = list_.rows()[static_cast<std::size_t>(record)];
    const Col& c = cols_[i.column()];
    if (c.lookup) {
        // Looked-up numbers are rates.
        const kv::Value v = c.lookup(r);
        if (const auto* d = std::get_if<Currency>(&v))
            return QString::fromStdString(kv::FormatNumber(*d, kv::NumberForm::Percent));
        return QString::fromStdString(kv::FilterValueText(v));
    }
    // Stored decimals: Money columns show as money, but when edited they use the exact General
    // form; other decimal columns are rates (Percent).
    const auto& col = r.table->columns[r.table->index(c.field)];
    // Prices shown as money; rates, and every number being edited, exact.
    if (auto d = r.decimal(c.field); d && col.type == kv::reg::ColType::Money && role == Qt::DisplayRole)
        return QString::fromStdString(kv::FormatMoney(*d));
    if (auto d = r.decimal(c.field))
        return QString::fromStdString(kv::FormatNumber(
            *d, col.type == kv::reg::ColType::Money ? kv::NumberForm::General : kv::NumberForm::Percent));
    return QString::fromStdString(r.text(c.field));
}

bool CodeListModel::setData(const QModelIndex& i, const QVariant& v, int role) {
    const int record = i.isValid() ? recordOfRow(i.row()) : -1;
    if (role != Qt::EditRole || record < 0 || cols_[i.column()].lookup) return false;
    // The list edits only its current row, so it moves there first; a refused move leaves the
    // value unset.
    if (record != list_.current() && !list_.GoTo(record)) return false;
    return list_.SetField(cols_[i.column()].field, v.toString().toStdString());
}

bool CodeListModel::keepShown(int record) const {
    // A row still being inserted stays visible even when the filter would hide it.
    return record >= 0 && record < recordCount() && list_.rows()[static_cast<std::size_t>(record)].isNew();
}

}  // namespace kv::gui
