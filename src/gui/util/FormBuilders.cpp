/*
 * Creates named widgets with shared settings and leaves layout and signal wiring to the caller.
 * RadioGroup is the exception: it also places its buttons in a grid inside the box and gathers
 * them in a button group. ChoosePathInto reads a text setting, opens a file or folder dialog there
 * and writes the choice back.
 */
#include "gui/util/FormBuilders.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableView>
#include <QToolButton>

#include <algorithm>

#include "core/app/Settings.h"

namespace kv::gui {

std::vector<RadioChoice> InOrder(std::initializer_list<const char*> captions) {
    std::vector<RadioChoice> choices;
    int id = 0;
    // Ids follow the order of the arguments: {"A", "B", "C"} gives 0, 1 and 2.
    for (const char* caption : captions) choices.push_back({id++, caption});
    return choices;
}

QButtonGroup* RadioGroup(QGroupBox* box, const std::vector<RadioChoice>& choices, const RadioLayout& layout) {
    auto* group = new QButtonGroup(box);
    auto* grid = new QGridLayout(box);
    if (layout.margins) grid->setContentsMargins(*layout.margins);
    // A column count below 1 is taken as 1, which keeps the division below valid.
    const int columns = std::max(1, layout.columns);
    int i = 0;
    for (const RadioChoice& c : choices) {
        auto* rb = new QRadioButton(QString::fromUtf8(c.caption), box);
        // For example, a box "Tip" and a caption "Gotovina" give the button name "TipGotovina".
        if (layout.nameButtons) rb->setObjectName(box->objectName() + QString::fromUtf8(c.caption));
        if (!layout.focusable) rb->setFocusPolicy(Qt::NoFocus);
        group->addButton(rb, c.id);
        // Buttons fill the grid row by row. With 2 columns, the fourth button (i = 3) goes to row
        // 1, column 1.
        grid->addWidget(rb, i / columns, i % columns);
        ++i;
    }
    return group;
}

PathEdit PathEditWithChooser(QWidget* parent, const char* editName, const char* buttonName) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(editName);
    auto* button = new QToolButton(parent);
    button->setObjectName(buttonName);
    button->setText("...");
    return {edit, button};
}

QLineEdit* NamedEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

QPlainTextEdit* LogMemo(QWidget* parent, const char* name, bool readOnly) {
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(name);
    m->setReadOnly(readOnly);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono("DejaVu Sans Mono");
    // If the family is not installed, the style hint lets Qt choose another monospaced font.
    mono.setStyleHint(QFont::Monospace);
    m->setFont(mono);
    return m;
}

QTableView* DataGrid(QWidget* parent, const char* name) {
    auto* g = new QTableView(parent);
    g->setObjectName(name);
    g->verticalHeader()->setDefaultSectionSize(20);
    g->verticalHeader()->hide();
    // Selection works per cell, not per row.
    g->setSelectionBehavior(QAbstractItemView::SelectItems);
    g->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                       QAbstractItemView::AnyKeyPressed);
    return g;
}

void ChoosePathInto(QWidget* parent, PathKind kind, kv::SettingsRecord& record, const char* field) {
    const QString title = QString::fromUtf8(field);
    const QString current = QString::fromStdString(record.text(field));
    const QString path = kind == PathKind::Folder ? QFileDialog::getExistingDirectory(parent, title, current)
                                                  : QFileDialog::getOpenFileName(parent, title, current);
    // An empty result means the dialog was cancelled, so the setting is left unchanged.
    if (!path.isEmpty()) record.setText(field, path.toStdString());
}

}  // namespace kv::gui
