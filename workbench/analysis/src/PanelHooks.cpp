/*
 * Shows the panel's messages as Qt boxes and hands the user's choice back as a bool or an Answer.
 * The message boxes and the log dialog run an event loop of their own, so the caller goes on only
 * once the user has closed them, while showNote returns at once. The note window is made on first
 * use and kept for later notes.
 */
#include "analysis/PanelHooks.h"

#include <QDialog>
#include <QErrorMessage>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace Zavik::OpenCL::Tools {

WidgetPanelHooks::WidgetPanelHooks(QWidget* parent) : mParent(parent) {}

WidgetPanelHooks::~WidgetPanelHooks() = default;

void WidgetPanelHooks::showCritical(const QString& title, const QString& text, bool withParent) {
    QMessageBox::critical(withParent ? mParent : nullptr, title, text, QMessageBox::Ok);
}

void WidgetPanelHooks::showWarning(const QString& title, const QString& text) {
    QMessageBox::warning(mParent, title, text, QMessageBox::Ok);
}

bool WidgetPanelHooks::askKeepWaiting(const QString& title, const QString& text) {
    // Only a press of Yes gives true: Escape, like No, gives false.
    return QMessageBox::question(mParent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::NoButton) == QMessageBox::Yes;
}

PanelHooks::Answer WidgetPanelHooks::askYesNoCancel(const QString& title, const QString& text) {
    switch (QMessageBox::warning(mParent, title, text,
                                 QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    // Escape or closing the window ends here too, so leaving without a choice counts as Cancel.
    default:
        return Answer::Cancel;
    }
}

void WidgetPanelHooks::showNote(const QString& text) {
    if (mNotes == nullptr) {
        mNotes = std::make_unique<QErrorMessage>();
    }
    mNotes->showMessage(text);
}

void WidgetPanelHooks::showErrorLog(const QString& text) {
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Error Log"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QTextEdit(&dialog);
    view->setAccessibleName(QStringLiteral("Error Log"));
    // A log is read, never typed into: Return goes to OK, and the keys move through the text.
    view->setReadOnly(true);
    // Has to follow setReadOnly, which sets these flags itself and would drop the selection by
    // keyboard.
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setPlainText(text);
    layout->addWidget(view);
    // Made without a parent: addLayout below hands it to the dialog's layout, which then owns it.
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setFixedWidth(80);
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.exec();
}

} // namespace Zavik::OpenCL::Tools
