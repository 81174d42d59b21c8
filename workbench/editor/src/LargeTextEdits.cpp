// The editor's edits that may span a large source: taking in a text, Replace All, Undo and Redo
// of a Replace All, and going to a line. Each goes in slices of a few hundredths of a second, the
// window painting (and the highlighter colouring) between them.
#include "editor/RYXOpenCLEditor.h"

#include "support/EventWait.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace Zavik::OpenCL::Tools {

namespace {

// The longest slice of an edit before the window gets its turn (the lines it changed are laid out
// and coloured after it, within the turn too).
constexpr qint64 kSliceMs = 20;
// The text taken in at a time, in characters (up to the end of a line).
constexpr qsizetype kChunk = 16 * 1024;
// The lines one slice of a Replace All may change: each slice's lines are laid out and
// coloured when it ends.
constexpr int kSliceLines = 1000;

void letTheWindowAnswer() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

// The user's input waits (the event wait holds closing commands, and the loop excludes input)
// until the edit is done; its end is told once.
class RYXOpenCLEditor::BulkEdit {
public:
    explicit BulkEdit(RYXOpenCLEditor& editor) : mEditor(editor) { mEditor.m_bulkEditing = true; }
    ~BulkEdit() {
        mEditor.m_bulkEditing = false;
        emit mEditor.bulkEditFinished();
    }
    BulkEdit(const BulkEdit&) = delete;
    BulkEdit& operator=(const BulkEdit&) = delete;

private:
    RYXOpenCLEditor& mEditor;
    const EventWait mWaiting;
};

void RYXOpenCLEditor::setTextInSlices(const QString& text) {
    if (text.size() <= kChunk) {
        setPlainText(text);
        return;
    }
    const BulkEdit bulk(*this);
    QTextDocument* doc = document();
    const bool undoRedo = doc->isUndoRedoEnabled();
    // As setPlainText: what the document held, and its history, go.
    setPlainText(QString());
    doc->setUndoRedoEnabled(false);
    QTextCursor end(doc);
    QElapsedTimer slice;
    slice.start();
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype newline =
            text.indexOf(QLatin1Char('\n'), std::min(at + kChunk, text.size()));
        const qsizetype next = newline < 0 ? text.size() : newline + 1;
        end.movePosition(QTextCursor::End);
        end.insertText(text.mid(at, next - at));
        at = next;
        if (at < text.size() && slice.elapsed() >= kSliceMs) {
            letTheWindowAnswer();
            slice.restart();
        }
    }
    doc->setUndoRedoEnabled(undoRedo);
    doc->setModified(false);
    setTextCursor(QTextCursor(doc));
}

int RYXOpenCLEditor::replaceAll(const QString& find, const QString& replacement) {
    if (find.isEmpty()) {
        return 0;
    }
    const BulkEdit bulk(*this);
    QTextDocument* doc = document();
    const int before = doc->availableUndoSteps();
    int replaced = 0;
    QTextCursor match = doc->find(find, 0);
    while (!match.isNull()) {
        QElapsedTimer slice;
        slice.start();
        // One step of the history per slice: its lines are laid out and coloured at its end.
        QTextCursor step(doc);
        step.beginEditBlock();
        const int firstLine = match.blockNumber();
        while (!match.isNull() && slice.elapsed() < kSliceMs &&
               match.blockNumber() - firstLine < kSliceLines) {
            match.insertText(replacement);
            ++replaced;
            match = doc->find(find, match.position());
        }
        step.endEditBlock();
        if (!match.isNull()) {
            letTheWindowAnswer();
        }
    }
    const int after = doc->availableUndoSteps();
    m_replacement = Replacement{after > before, before, after, false};
    return replaced;
}

void RYXOpenCLEditor::undoEdit() {
    if (m_replacement.valid && !m_replacement.undone &&
        document()->availableUndoSteps() == m_replacement.after) {
        stepThroughReplacement(true);
        return;
    }
    undo();
}

void RYXOpenCLEditor::redoEdit() {
    if (m_replacement.valid && m_replacement.undone &&
        document()->availableUndoSteps() == m_replacement.before && document()->isRedoAvailable()) {
        stepThroughReplacement(false);
        return;
    }
    redo();
}

void RYXOpenCLEditor::stepThroughReplacement(bool back) {
    const BulkEdit bulk(*this);
    QTextDocument* doc = document();
    const int target = back ? m_replacement.before : m_replacement.after;
    QElapsedTimer slice;
    slice.start();
    // Each step is one slice of the Replace All.
    while (doc->availableUndoSteps() != target) {
        const int depth = doc->availableUndoSteps();
        if (back) {
            doc->undo();
        } else {
            doc->redo();
        }
        if (doc->availableUndoSteps() == depth) {
            break;
        }
        if (doc->availableUndoSteps() != target && slice.elapsed() >= kSliceMs) {
            letTheWindowAnswer();
            slice.restart();
        }
    }
    m_replacement.undone = back;
}

void RYXOpenCLEditor::forgetBuriedReplacement() {
    // An edit made where the Replace All's steps (or some of them) were undone takes their place
    // in the history: they cannot come back as one step any more.
    if (!m_bulkEditing && document()->availableUndoSteps() <= m_replacement.after) {
        m_replacement.valid = false;
    }
}

void RYXOpenCLEditor::goToLine(int line) {
    // Found by its number, without laying out the lines before it.
    QTextBlock block = document()->findBlockByNumber(std::max(line - 1, 0));
    if (!block.isValid()) {
        block = document()->lastBlock();
    }
    setTextCursor(QTextCursor(block));
}

void RYXOpenCLEditor::contextMenuEvent(QContextMenuEvent* event) {
    // The menu's Undo and Redo take a Replace All back as one step too.
    QMenu* menu = createStandardContextMenu(event->pos());
    for (QAction* action : menu->actions()) {
        const bool undoAction = action->objectName() == QStringLiteral("edit-undo");
        if (undoAction || action->objectName() == QStringLiteral("edit-redo")) {
            QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this,
                    undoAction ? &RYXOpenCLEditor::undoEdit : &RYXOpenCLEditor::redoEdit);
        }
    }
    menu->exec(event->globalPos());
    delete menu;
}

} // namespace Zavik::OpenCL::Tools
