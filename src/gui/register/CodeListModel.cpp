#include "gui/register/CodeListModel.h"

#include "core/util/DisplayFormat.h"

namespace kv::gui {

QVariant CodeListModel::data(const QModelIndex& i, int role) const {
    if (!i.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    const auto& r = list_.rows()[i.row()];
    const Col& c = cols_[i.column()];
    if (c.lookup) return c.lookup(r);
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
    if (role != Qt::EditRole || cols_[i.column()].lookup) return false;
    if (i.row() != list_.current() && !list_.GoTo(i.row())) return false;
    return list_.SetField(cols_[i.column()].field, v.toString().toStdString());
}

}  // namespace kv::gui
