/*
 * Implements filtering for the tool-window grid models. A RowFilter is compiled against the
 * current column definitions and tests each record through callbacks into recordValue and
 * keepShown. rowCount, cellValue and the row/record mappings then read only the rows it passes.
 * setFilter and disableFilter wrap their work in a model reset of their own, while refilter runs
 * inside a derived model's reset. refilter recompiles only when the columns' names or types differ
 * from compiledFor_.
 */
#include "gui/util/KvGridToolsModel.h"

#include <algorithm>

namespace kv::gui {

std::vector<FieldDef> KvGridToolsModel::fields() const {
    std::vector<FieldDef> out;
    for (int c = 0; c < columnCount(); ++c) out.push_back(columnField(c));
    return out;
}

RowFilter::ValueAt KvGridToolsModel::values() const {
    // The callbacks capture this, so they read the model's records at the moment the filter calls
    // them.
    return [this](std::size_t record, std::size_t column) {
        return recordValue(static_cast<int>(record), static_cast<int>(column));
    };
}

RowFilter::Keep KvGridToolsModel::keep() const {
    return [this](std::size_t record) { return keepShown(static_cast<int>(record)); };
}

// By default no record bypasses the filter.
bool KvGridToolsModel::keepShown(int) const { return false; }

void KvGridToolsModel::setFilter(const QString& text) {
    beginResetModel();
    compiledFor_ = fields();
    // If the text fails to compile, the reset is still ended before the exception propagates, so
    // views are not left inside an open reset.
    try {
        // A negative recordCount is clamped to 0 before the conversion to size_t.
        filter_.enable(text.toStdString(), compiledFor_, kv::LocalNow(),
                       static_cast<std::size_t>(std::max(recordCount(), 0)), values(), keep());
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
    if (!filter_.active()) return;
    // Columns that changed (an answer grid shows each answer's own) take the
    // filter again; one it no longer fits is switched off.
    const auto now = fields();
    // The two-range std::equal also treats a different column count as a change.
    const bool same = std::equal(now.begin(), now.end(), compiledFor_.begin(), compiledFor_.end(),
                                 [](const FieldDef& a, const FieldDef& b) { return a.name == b.name && a.type == b.type; });
    const auto count = static_cast<std::size_t>(std::max(recordCount(), 0));
    if (same) {
        filter_.apply(count, values(), keep());
        return;
    }
    compiledFor_ = now;
    try {
        filter_.enable(filter_.text(), compiledFor_, kv::LocalNow(), count, values(), keep());
    } catch (const FilterError&) {
        filter_.disable();
    }
}

int KvGridToolsModel::recordOfRow(int row) const {
    if (row < 0) return -1;
    const std::size_t r = filter_.sourceRow(static_cast<std::size_t>(row));
    // A row beyond the shown rows, or one whose record is past the current record count, maps to
    // -1.
    return r == RowFilter::kNoRow || r >= static_cast<std::size_t>(std::max(recordCount(), 0)) ? -1 : static_cast<int>(r);
}

int KvGridToolsModel::rowOfRecord(int record) const {
    if (record < 0) return -1;
    const auto r = filter_.shownRow(static_cast<std::size_t>(record));
    // shownRow gives no value for a record the filter leaves out.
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
