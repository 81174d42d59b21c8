// NameProblem.cpp - the names the variables' dialogs take and the line that tells why not.
#include "NameProblem.h"

#include <QLabel>
#include <QLayout>
#include <QRegularExpression>

namespace Zavik::OpenCL::Tools {

namespace {

// The characters of the names the dialogs take.
const QRegularExpression& NameCharacters() {
    static const QRegularExpression pattern("[A-Za-z0-9_.,]{1,100}");
    return pattern;
}

} // namespace

QString NameProblem(const QString& name, const QString& what) {
    if (name.size() > 100) {
        return QStringLiteral("a ") + what + QStringLiteral(" has at most 100 characters");
    }
    for (const QChar c : name) {
        if (NameCharacters().match(QString(c)).hasMatch()) {
            continue;
        }
        QString reason = QStringLiteral("'") + c + QStringLiteral("' cannot be part of a ") + what +
                         QStringLiteral(" (letters, digits, '_', '.' and ',' only)");
        if (what == QStringLiteral("field name") && (c == '[' || c == ']')) {
            reason += QStringLiteral(": describe an array as a nested struct with a field for "
                                     "each element");
        }
        return reason;
    }
    return QString();
}

QLabel* ProblemLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #b00000"));
    label->hide();
    return label;
}

void ShowProblem(QLabel* label, const QString& lead, const QString& problem) {
    label->setText(problem.isEmpty() ? QString() : lead + problem);
    label->setVisible(!problem.isEmpty());
    // A window's layout does not grow it for a wrapped line's height: the window grows to show
    // the whole reason, and is left as it is otherwise.
    QWidget* window = label->window();
    if (QLayout* layout = window->layout(); layout != nullptr && !problem.isEmpty()) {
        const int height = layout->totalHeightForWidth(window->width());
        if (height > window->height()) {
            window->resize(window->width(), height);
        }
    }
}

} // namespace Zavik::OpenCL::Tools
