/*
 * Implements the shared grid model's column titles and its default field readers. Each column's
 * look (colour and weight) is kept in looks_ and served through headerData together with the title
 * text. setTitleLook and resetTitleLooks emit headerDataChanged so attached headers repaint, and
 * refresh signals a full reset after rows were reordered or changed. columnField and cellValue
 * treat every column as text holding its display value.
 */
#include "gui/util/KvGridModel.h"

#include <QBrush>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>

namespace kv::gui {

QColor TitleColourValue(TitleColour colour)
{
    switch (colour) {
    case TitleColour::Green: return QColor(0, 128, 0);
    case TitleColour::Red: return QColor(255, 0, 0);
    case TitleColour::Plain: break;
    }
    // Plain takes the application palette's window-text colour, so plain titles match the rest of
    // the window.
    return QGuiApplication::palette().color(QPalette::WindowText);
}

TitleLook KvGridModel::titleLook(int column) const
{
    // A column never given a look, including any past the end of looks_, reads as the default
    // plain, regular look.
    if (column < 0 || static_cast<std::size_t>(column) >= looks_.size())
        return {};
    return looks_[static_cast<std::size_t>(column)];
}

void KvGridModel::setTitleLook(int column, TitleLook look)
{
    if (column < 0)
        return;
    // looks_ grows on demand: setting column 4 on an empty vector makes five entries, and columns
    // 0 to 3 keep the default look.
    if (static_cast<std::size_t>(column) >= looks_.size())
        looks_.resize(static_cast<std::size_t>(column) + 1);
    // An unchanged look emits nothing, which spares the header a repaint.
    if (looks_[static_cast<std::size_t>(column)] == look)
        return;
    looks_[static_cast<std::size_t>(column)] = look;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void KvGridModel::resetTitleLooks()
{
    if (looks_.empty())
        return;
    // last is taken before the clear so the signal covers every column that may have had a look; a
    // size of 3 gives sections 0 to 2.
    const int last = static_cast<int>(looks_.size()) - 1;
    looks_.clear();
    emit headerDataChanged(Qt::Horizontal, 0, last);
}

FieldDef KvGridModel::columnField(int column) const
{
    FieldDef def;
    def.name = fieldName(column).toStdString();
    def.type = FieldType::String;
    return def;
}

Value KvGridModel::cellValue(int row, int column) const
{
    const QVariant v = data(index(row, column), Qt::DisplayRole);
    if (!v.isValid() || v.isNull())
        return Value();
    return Value(v.toString().toStdString());
}

void KvGridModel::refresh()
{
    beginResetModel();
    endResetModel();
}

QVariant KvGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and sections outside the column range get the base class behaviour.
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);

    switch (role) {
    case Qt::DisplayRole:
        return columnTitle(section);
    case Qt::ForegroundRole:
        return QBrush(TitleColourValue(titleLook(section).colour));
    case Qt::FontRole: {
        // Only the weight is set, so the header keeps its own family and size
        // when it resolves this font against its own.
        QFont font;
        font.setBold(titleLook(section).bold);
        return font;
    }
    default:
        return QAbstractTableModel::headerData(section, orientation, role);
    }
}

}  // namespace kv::gui
