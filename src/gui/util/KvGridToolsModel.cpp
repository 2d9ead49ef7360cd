#include "gui/util/KvGridToolsModel.h"

#include <QDateTime>

namespace kv::gui {

namespace {
kv::DateTime Now() {
    const QDateTime n = QDateTime::currentDateTime();
    const QDate d = n.date();
    const QTime t = n.time();
    return kv::DateTime::fromParts(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}
}  // namespace

void KvGridToolsModel::setFilter(const QString& text) {
    std::vector<FieldDef> fields;
    for (int c = 0; c < columnCount(); ++c) fields.push_back(columnField(c));
    beginResetModel();
    try {
        filter_.enable(text.toStdString(), fields, Now(), static_cast<std::size_t>(std::max(recordCount(), 0)),
                       [this](std::size_t record, std::size_t column) {
                           return recordValue(static_cast<int>(record), static_cast<int>(column));
                       });
    } catch (...) {
        endResetModel();
        throw;
    }
    endResetModel();
}

void KvGridToolsModel::disableFilter() {
    if (!filter_.active()) return;
    beginResetModel();
    filter_.disable();
    endResetModel();
}

QString KvGridToolsModel::lookupKeyField(int) const { return {}; }

void KvGridToolsModel::refilter() {
    filter_.apply(static_cast<std::size_t>(std::max(recordCount(), 0)), [this](std::size_t record, std::size_t column) {
        return recordValue(static_cast<int>(record), static_cast<int>(column));
    });
}

int KvGridToolsModel::recordOfRow(int row) const {
    if (row < 0) return -1;
    const std::size_t r = filter_.sourceRow(static_cast<std::size_t>(row));
    return r == RowFilter::kNoRow || r >= static_cast<std::size_t>(std::max(recordCount(), 0)) ? -1 : static_cast<int>(r);
}

int KvGridToolsModel::rowOfRecord(int record) const {
    if (record < 0) return -1;
    const auto r = filter_.shownRow(static_cast<std::size_t>(record));
    return r ? static_cast<int>(*r) : -1;
}

int KvGridToolsModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(filter_.shownCount(static_cast<std::size_t>(std::max(recordCount(), 0))));
}

Value KvGridToolsModel::cellValue(int row, int column) const {
    const int record = recordOfRow(row);
    if (record < 0 || column < 0 || column >= columnCount()) return Value();
    return recordValue(record, column);
}

}  // namespace kv::gui
