/*
 * Implements Prompter with modal Qt boxes. message shows an OK box, confirm shows a Yes/No box
 * whose Escape answers No, and input shows a text dialog. Boxes are parented on the window held in
 * a QPointer, so a deleted window leaves them without a parent. They are titled with the caption,
 * or with the application display name when the caption is empty.
 */
#include "gui/util/QtPrompter.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <utility>

namespace kv::gui {

namespace {

QMessageBox::Icon IconFor(MsgKind kind)
{
    switch (kind) {
    case MsgKind::Warning: return QMessageBox::Warning;
    case MsgKind::Error: return QMessageBox::Critical;
    case MsgKind::Information: break;
    }
    // Information, and any kind not listed above, shows the information icon.
    return QMessageBox::Information;
}

// The system's texts break their lines with a carriage return ("...!\rProvjerite
// ..."), as its message boxes always did; a Qt box breaks at "\n" only.
QString Shown(const std::string& text)
{
    QString t = QString::fromStdString(text);
    // Pairs are replaced first, so "a\r\nb" becomes one line break rather than two.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

}  // namespace

QtPrompter::QtPrompter(QWidget* parent, QString caption) : parent_(parent), caption_(std::move(caption)) {}

QString QtPrompter::title() const
{
    return caption_.isEmpty() ? QApplication::applicationDisplayName() : caption_;
}

void QtPrompter::message(const std::string& text, MsgKind kind)
{
    QMessageBox box(IconFor(kind), title(), Shown(text), QMessageBox::Ok, parent_);
    box.exec();
}

bool QtPrompter::confirm(const std::string& text, MsgKind kind)
{
    // A plain question gets the question mark rather than the "i".
    const QMessageBox::Icon icon = kind == MsgKind::Information ? QMessageBox::Question : IconFor(kind);
    QMessageBox box(icon, title(), Shown(text), QMessageBox::Yes | QMessageBox::No,
                    parent_);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> QtPrompter::input(const std::string& caption, const std::string& prompt,
                                             const std::string& initial)
{
    bool ok = false;
    const QString value =
        QInputDialog::getText(parent_, QString::fromStdString(caption), QString::fromStdString(prompt),
                              QLineEdit::Normal, QString::fromStdString(initial), &ok);
    // Cancelling gives nullopt, which stays distinct from an accepted empty text.
    if (!ok)
        return std::nullopt;
    return value.toStdString();
}

}  // namespace kv::gui
