/*
 * Keeps two copies of its rows: arrived_ in the order they were given and rows_ sorted by the
 * current order. rows_ is always rebuilt from arrived_, so clearing the order brings back the
 * arrival order. Every change of rows or order rebuilds rows_ and runs the filter again inside one
 * model reset. Cells are formatted for display by each column's RowsShow, while sorting and the
 * grid tools compare the raw values.
 */
#include "gui/register/RowsModel.h"

#include <algorithm>

#include "core/util/DisplayFormat.h"
#include "core/util/FilterExpression.h"

namespace kv::gui {

RowsModel::RowsModel(std::vector<RowsColumn> columns, QObject* parent)
    : KvGridToolsModel(parent), columns_(std::move(columns)) {}

void RowsModel::setRows(std::vector<std::vector<RowsCell>> rows) {
    beginResetModel();
    arrived_ = std::move(rows);
    applyOrder();
    refilter();
    endResetModel();
    // The current row is set after the reset ends, so the grid sees the new rows first.
    setCurrentRow(0);
}

int RowsModel::column(const QString& field) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].field == field) return static_cast<int>(i);
    // Linear search by field name; -1 when no column has that field.
    return -1;
}

Value RowsModel::recordValue(int record, int column) const {
    // A row shorter than the column list gives an empty value for its missing cells, not an
    // out-of-range read.
    if (record < 0 || record >= recordCount() || column < 0 ||
        column >= static_cast<int>(rows_[static_cast<std::size_t>(record)].size()))
        return {};
    return rows_[static_cast<std::size_t>(record)][static_cast<std::size_t>(column)];
}

QString RowsModel::text(int row, int column) const {
    // The row here is a shown row, which can differ from the record number once filtered.
    const Value v = cellValue(row, column);
    // A negative column falls back to the first column's format.
    const RowsShow show = columns_[static_cast<size_t>(std::max(0, column))].show;
    std::string out;
    if (const auto* c = std::get_if<Currency>(&v))
        out = FormatNumber(*c, show == RowsShow::Quantity ? NumberForm::Quantity
                               : show == RowsShow::Money  ? NumberForm::Money
                                                          : NumberForm::General);
    else if (const auto* i = std::get_if<std::int64_t>(&v))
        out = std::to_string(*i);
    else if (const auto* d = std::get_if<DateTime>(&v))
        out = show == RowsShow::Date ? FormatDate(*d) : FormatDateTime(*d);
    else if (const auto* s = std::get_if<std::string>(&v))
        out = show == RowsShow::Date ? FormatDateText(*s) : *s;
    return QString::fromStdString(out);
}

int RowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant RowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return text(index.row(), index.column());
    const RowsShow show = columns_[index.column()].show;
    // Whole, Money and Quantity columns align right; Text and Date columns keep the view's
    // default.
    if (role == Qt::TextAlignmentRole && show != RowsShow::Text && show != RowsShow::Date)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QString RowsModel::fieldName(int column) const {
    return column >= 0 && column < static_cast<int>(columns_.size()) ? columns_[column].field : QString();
}

QString RowsModel::columnTitle(int column) const {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return {};
    // An untitled column is headed by its field name.
    return columns_[column].title.isEmpty() ? columns_[column].field : columns_[column].title;
}

FieldDef RowsModel::columnField(int column) const {
    FieldDef def = KvGridModel::columnField(column);
    if (column < 0 || column >= static_cast<int>(columns_.size())) return def;
    switch (columns_[column].show) {
        case RowsShow::Text: def.type = FieldType::String; break;
        case RowsShow::Whole: def.type = FieldType::Largeint; break;
        case RowsShow::Money:
        case RowsShow::Quantity: def.type = FieldType::BCD; break;
        case RowsShow::Date: def.type = FieldType::Date; break;
    }
    return def;
}

FieldKind RowsModel::fieldKind(const std::string& field) const {
    // A field that no column holds counts as Calculated.
    return column(QString::fromStdString(field)) >= 0 ? FieldKind::Data : FieldKind::Calculated;
}

void RowsModel::setIndexFieldNames(const std::string& order) {
    beginResetModel();
    order_ = order;
    applyOrder();
    refilter();
    endResetModel();
}

void RowsModel::applyOrder() {
    rows_ = arrived_;
    if (order_.empty()) return;
    QString name = QString::fromStdString(order_);
    // Example: "Iznos:D" sorts column Iznos descending; "Iznos" sorts it ascending.
    const bool desc = name.endsWith(":D");
    if (desc) name.chop(2);
    const int c = column(name);
    // An order naming no column leaves the rows in arrival order.
    if (c < 0) return;
    // Empty cells first; values of one kind by their value.
    std::stable_sort(rows_.begin(), rows_.end(), [&](const auto& a, const auto& b) {
        const int cmp = kv::CompareValues(a[c], b[c]);
        return desc ? cmp > 0 : cmp < 0;
    });
}

}  // namespace kv::gui
