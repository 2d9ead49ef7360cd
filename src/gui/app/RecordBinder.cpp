/*
 * Connects Qt editing widgets to the fields of a BoundRecord in both directions. Each bind call
 * marks the widget with its dataset's address and connects the widget's edit signal to setField,
 * which writes the record. It also stores a Refresher that redraws the widget from the record when
 * its field changes, or when every field changes (an empty name). The record listener registered
 * in the constructor runs the refreshers only for changes that did not come through setField, and
 * always re-emits fieldChanged. updating_ is the shared guard that keeps a refresher's own setText
 * or setCurrentIndex from being written back as a user edit.
 */
#include "gui/app/RecordBinder.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QIntValidator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <stdexcept>

#include "core/app/Settings.h"
#include "core/util/DisplayFormat.h"
#include "core/util/Prompter.h"

namespace kv::gui {

namespace {
// Dynamic property name under which mark stores the dataset address and DatasetOf looks it up.
const char* kDatasetProperty = "kvDataset";
}

RecordBinder::RecordBinder(kv::SettingsRecord& record, kv::Prompter& prompter, QObject* parent)
    : RecordBinder(BindSettings(record), prompter, parent) {}

RecordBinder::RecordBinder(kv::MemTable& table, kv::Prompter& prompter, QObject* parent)
    : RecordBinder(BindTable(table), prompter, parent) {}

// record_ is bound to *source_ in the initialiser list, which works because the header declares
// source_ before record_.
RecordBinder::RecordBinder(std::unique_ptr<BoundRecord> record, kv::Prompter& prompter, QObject* parent)
    : QObject(parent), source_(std::move(record)), record_(*source_), prompter_(prompter) {
    record_.addListener([this](const std::string& field) {
        // While setField is writing, the refreshers are skipped here because setField redraws the
        // other widgets itself once the write ends.
        if (!updating_)
            for (auto& r : refreshers_) r.show(field);
        emit fieldChanged(QString::fromStdString(field));
    });
}

kv::EditableDataset* RecordBinder::DatasetOf(const QWidget* w) {
    // The control itself, or the compound editor whose inner edit has the focus.
    int depth = 0;
    // Only the widget and its direct parent are checked (depth 0 and 1), which covers a compound
    // editor whose inner edit has the focus.
    for (const QWidget* p = w; p && depth < 2; p = p->parentWidget(), ++depth) {
        QVariant v = p->property(kDatasetProperty);
        // The address was stored as a quintptr by mark, so it points at the dataset only while the
        // bound record lives.
        if (v.isValid()) return reinterpret_cast<kv::EditableDataset*>(v.value<quintptr>());
    }
    return nullptr;
}

void RecordBinder::mark(QWidget* w) {
    w->setProperty(kDatasetProperty, QVariant::fromValue(reinterpret_cast<quintptr>(
                                          &record_.dataset())));
}

void RecordBinder::setField(const std::function<void()>& set, QWidget* source) {
    // A change that arrives while another is being written, for example a widget signal fired as a
    // side effect, is dropped rather than nested.
    if (updating_) return;
    updating_ = true;
    try {
        set();
    } catch (const std::exception& e) {
        // An exception from the record, such as a rejected value, is shown to the user instead of
        // escaping into Qt's signal dispatch; the source widget keeps what was typed.
        prompter_.message(e.what(), kv::MsgKind::Error);
    }
    updating_ = false;
    // Handlers may have changed other fields: show them all.
    for (auto& r : refreshers_)
        if (r.widget != source) r.show("");
}

void RecordBinder::refresh() {
    // An empty name makes every refresher redraw its widget.
    for (auto& r : refreshers_) r.show("");
}

void RecordBinder::bindLineEdit(QLineEdit* edit, const std::string& field) {
    mark(edit);
    // The validator is parented to the edit, so it is deleted with it.
    if (record_.isInteger(field)) edit->setValidator(new QIntValidator(edit));
    if (int size = record_.size(field); size > 0) edit->setMaxLength(size);
    QObject::connect(edit, &QLineEdit::textEdited, this, [this, edit, field](const QString& t) {
        // "-" on the way to "-10" is not a value yet.
        if (!edit->hasAcceptableInput() && !t.isEmpty()) return;
        setField([&] { record_.setFromText(field, t.toStdString()); }, edit);
    });
    refreshers_.push_back({edit, [this, edit, field](const std::string& f) {
        // A named change only reaches this field's refresher; an empty name reaches all of them.
        // Every refresher below starts with the same test.
        if (!f.empty() && f != field) return;
        QString v = QString::fromStdString(record_.displayText(field));
        // Text is only set when it differs, which keeps the cursor in place. setText does not emit
        // textEdited, so no write-back follows.
        if (edit->text() != v) edit->setText(v);
    }});
}

void RecordBinder::bindCheckBox(QCheckBox* box, const std::string& field) {
    mark(box);
    QObject::connect(box, &QCheckBox::clicked, this, [this, box, field](bool on) {
        // Checked stores 1 and unchecked stores 0. The refresher treats only 1 as checked, so a
        // null value shows unchecked.
        setField([&] { record_.setInt(field, on ? 1 : 0); }, box);
    });
    refreshers_.push_back({box, [this, box, field](const std::string& f) {
        if (!f.empty() && f != field) return;
        box->setChecked(record_.intValue(field).value_or(0) == 1);
    }});
}

void RecordBinder::bindRadioGroup(QButtonGroup* group, const std::string& field) {
    // A QButtonGroup is not a widget, so each of its buttons is marked instead.
    for (auto* b : group->buttons()) mark(b);
    QObject::connect(group, &QButtonGroup::idClicked, this,
                     [this, field](int id) { setField([&] { record_.setInt(field, id); }, nullptr); });
    refreshers_.push_back({nullptr, [this, group, field](const std::string& f) {
        if (!f.empty() && f != field) return;
        // A null value looks up id -1; when no button has the looked-up id, the else branch clears
        // the choice.
        QAbstractButton* b = group->button(static_cast<int>(record_.intValue(field).value_or(-1)));
        if (b) {
            b->setChecked(true);
        } else if (auto* checked = group->checkedButton()) {
            // No item matches: show none chosen.
            group->setExclusive(false);
            checked->setChecked(false);
            group->setExclusive(true);
        }
    }});
}

void RecordBinder::bindPlainText(QPlainTextEdit* edit, const std::string& field) {
    mark(edit);
    QObject::connect(edit, &QPlainTextEdit::textChanged, this, [this, edit, field] {
        // textChanged also fires on the refresher's setPlainText, which is why the refresher
        // raises updating_ around that call.
        if (updating_) return;
        setField([&] { record_.setFromText(field, edit->toPlainText().toStdString()); }, edit);
    });
    refreshers_.push_back({edit, [this, edit, field](const std::string& f) {
        if (!f.empty() && f != field) return;
        QString v = QString::fromStdString(record_.displayText(field));
        if (edit->toPlainText() != v) {
            // The old flag is restored rather than cleared, so a refresher that runs while
            // updating_ is already set leaves it set.
            bool was = updating_;
            updating_ = true;
            edit->setPlainText(v);
            updating_ = was;
        }
    }});
}

void RecordBinder::bindComboText(QComboBox* combo, const std::string& field) {
    mark(combo);
    QObject::connect(combo, &QComboBox::currentTextChanged, this, [this, combo, field](const QString& t) {
        if (updating_) return;
        setField([&] { record_.setFromText(field, t.toStdString()); }, combo);
    });
    refreshers_.push_back({combo, [this, combo, field](const std::string& f) {
        if (!f.empty() && f != field) return;
        QString v = QString::fromStdString(record_.displayText(field));
        if (combo->currentText() != v) {
            bool was = updating_;
            updating_ = true;
            // Editable boxes take the text directly. Otherwise the matching item is selected, and
            // a value not in the list is appended first; for example, a stored "X" missing from
            // the list becomes the last item and is selected.
            if (combo->isEditable()) {
                combo->setEditText(v);
            } else {
                int i = combo->findText(v);
                if (i < 0) {
                    combo->addItem(v);
                    i = combo->count() - 1;
                }
                combo->setCurrentIndex(i);
            }
            updating_ = was;
        }
    }});
}

void RecordBinder::bindComboData(QComboBox* combo, const std::string& field) {
    mark(combo);
    QObject::connect(combo, &QComboBox::currentIndexChanged, this, [this, combo, field](int i) {
        // Index -1 means the box has been cleared, and nothing is written.
        if (updating_ || i < 0) return;
        // The item's data is stored, not the text the box shows.
        setField([&] { record_.setFromText(field, combo->itemData(i).toString().toStdString()); }, combo);
    });
    refreshers_.push_back({combo, [this, combo, field](const std::string& f) {
        if (!f.empty() && f != field) return;
        const QString v = QString::fromStdString(record_.displayText(field));
        // Items are matched by data. An empty value that is not found keeps i at -1, and
        // setCurrentIndex(-1) shows no selection.
        int i = combo->findData(v);
        if (i < 0 && !v.isEmpty()) {
            combo->addItem(v, v);
            i = combo->count() - 1;
        }
        if (combo->currentIndex() != i) {
            bool was = updating_;
            updating_ = true;
            combo->setCurrentIndex(i);
            updating_ = was;
        }
    }});
}

void RecordBinder::bindDateEdit(QDateEdit* edit, const std::string& field) {
    mark(edit);
    edit->setDisplayFormat(kv::kDateEditPattern);
    QObject::connect(edit, &QDateEdit::dateChanged, this, [this, edit, field](const QDate& d) {
        // Invalid dates from the editor are never written.
        if (updating_ || !d.isValid()) return;
        setField(
            [&] {
                record_.setDate(field, std::chrono::year_month_day{
                                           std::chrono::year{d.year()}, std::chrono::month{static_cast<unsigned>(d.month())},
                                           std::chrono::day{static_cast<unsigned>(d.day())}});
            },
            edit);
    });
    refreshers_.push_back({edit, [this, edit, field](const std::string& f) {
        if (!f.empty() && f != field) return;
        auto date = record_.date(field);
        // With no date in the record the editor keeps its current date, because a QDateEdit cannot
        // show an empty value.
        if (!date) return;
        auto ymd = *date;
        QDate d(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                static_cast<int>(static_cast<unsigned>(ymd.day())));
        if (edit->date() != d) {
            bool was = updating_;
            updating_ = true;
            edit->setDate(d);
            updating_ = was;
        }
    }});
}

}  // namespace kv::gui
