#include "gui/register/RowsModel.h"

#include <algorithm>

#include "core/util/FilterExpression.h"

namespace kv::gui {

namespace {
bool Numeric(FieldType t) {
    const FieldStorage s = StorageOf(t);
    return s == FieldStorage::Integer || s == FieldStorage::Float || s == FieldStorage::Money;
}
}  // namespace

RowsCell TextCell(const QString& text) { return {text, kv::Value(text.toStdString())}; }

RowsModel::RowsModel(std::vector<RowsColumn> columns, QObject* parent)
    : KvGridToolsModel(parent), columns_(std::move(columns)) {}

void RowsModel::setRows(std::vector<std::vector<RowsCell>> rows) {
    beginResetModel();
    arrived_ = std::move(rows);
    applyOrder();
    refilter();
    endResetModel();
    setCurrentRow(0);
}

int RowsModel::column(const QString& field) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].field == field) return static_cast<int>(i);
    return -1;
}

const RowsCell* RowsModel::cell(int row, int column) const {
    const int record = recordOfRow(row);
    if (record < 0 || column < 0 || column >= static_cast<int>(rows_[static_cast<std::size_t>(record)].size()))
        return nullptr;
    return &rows_[static_cast<std::size_t>(record)][static_cast<std::size_t>(column)];
}

QString RowsModel::text(int row, int column) const {
    const RowsCell* c = cell(row, column);
    return c ? c->text : QString();
}

kv::Value RowsModel::recordValue(int record, int column) const {
    if (record < 0 || record >= recordCount() || column < 0 ||
        column >= static_cast<int>(rows_[static_cast<std::size_t>(record)].size()))
        return {};
    return rows_[static_cast<std::size_t>(record)][static_cast<std::size_t>(column)].value;
}

int RowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant RowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return text(index.row(), index.column());
    if (role == Qt::TextAlignmentRole && Numeric(columns_[index.column()].type))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QString RowsModel::fieldName(int column) const {
    return column >= 0 && column < static_cast<int>(columns_.size()) ? columns_[column].field : QString();
}

QString RowsModel::columnTitle(int column) const {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return {};
    return columns_[column].title.isEmpty() ? columns_[column].field : columns_[column].title;
}

FieldDef RowsModel::columnField(int column) const {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return {};
    return {columns_[column].field.toStdString(), columns_[column].type};
}

FieldKind RowsModel::fieldKind(const std::string& field) const {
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
    const bool desc = name.endsWith(":D");
    if (desc) name.chop(2);
    const int c = column(name);
    if (c < 0) return;
    std::stable_sort(rows_.begin(), rows_.end(), [&](const auto& a, const auto& b) {
        const int cmp = kv::CompareValues(a[c].value, b[c].value);
        return desc ? cmp > 0 : cmp < 0;
    });
}

}  // namespace kv::gui
