// NameProblem.cpp - the names the variables' dialogs take and the line that tells why not.
#include "NameProblem.h"

#include <QLabel>
#include <QRegularExpression>
#include <QStringList>

namespace Zavik::OpenCL::Tools {

namespace {

// The characters of the names the dialogs take.
const QRegularExpression& NameCharacters() {
    // The pattern is not anchored, so a longer text would match by any part of it. NameProblem
    // therefore tests one character at a time, which also tells it which one to name.
    static const QRegularExpression pattern("[A-Za-z0-9_.,]{1,100}");
    return pattern;
}

// The built-in scalar and vector types: a base type, and a vector width or none.
const QRegularExpression& BuiltInVectorTypes() {
    // Anchored at both ends, so that "float4" is caught while "float4x" and "myfloat" stay free
    // for structs.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        "(bool|char|uchar|short|ushort|int|uint|long|ulong|half|float|double)(2|3|4|8|16)?"));
    return pattern;
}

// The other built-in types of OpenCL C and the words of the language a type cannot be named.
const QStringList& ReservedNames() {
    static const QStringList names = {
        // Built-in types.
        "void", "size_t", "ptrdiff_t", "intptr_t", "uintptr_t", "image1d_t", "image1d_array_t",
        "image1d_buffer_t", "image2d_t", "image2d_array_t", "image2d_depth_t",
        "image2d_array_depth_t", "image3d_t", "sampler_t", "event_t", "queue_t", "clk_event_t",
        "ndrange_t", "reserve_id_t", "cl_mem_fence_flags", "quad",
        // Words of the language.
        "auto", "break", "case", "const", "constant", "continue", "default", "do", "else", "enum",
        "extern", "for", "global", "goto", "if", "inline", "kernel", "local", "pipe", "private",
        "read_only", "read_write", "register", "restrict", "return", "signed", "sizeof", "static",
        "struct", "switch", "typedef", "union", "unsigned", "volatile", "while", "write_only",
        "__constant", "__global", "__kernel", "__local", "__private", "__read_only", "__read_write",
        "__write_only", "__attribute__"};
    return names;
}

bool IsIdentifierCharacter(QChar c) {
    // The limit to codes below 128 is needed because isLetterOrNumber also accepts letters such as
    // é, which are refused here.
    return c == '_' || (c.unicode() < 128 && c.isLetterOrNumber());
}

} // namespace

// Reports the first problem found, in the order length, characters, first digit, reserved words.
// An empty name passes through every test.
QString StructNameProblem(const QString& name) {
    const QString what = QStringLiteral("struct name");
    if (name.size() > 100) {
        return QStringLiteral("a ") + what + QStringLiteral(" has at most 100 characters");
    }
    for (const QChar c : name) {
        if (!IsIdentifierCharacter(c)) {
            return QStringLiteral("'") + c + QStringLiteral("' cannot be part of a ") + what +
                   QStringLiteral(" (letters, digits and '_' only)");
        }
    }
    if (!name.isEmpty() && name.front().isDigit()) {
        return QStringLiteral("a ") + what + QStringLiteral(" cannot begin with a digit");
    }
    if (BuiltInVectorTypes().match(name).hasMatch()) {
        return QStringLiteral("'") + name + QStringLiteral("' is a built-in type");
    }
    // The comparison is of the whole name and by case: "kernel" is refused, "Kernel" is not.
    if (ReservedNames().contains(name)) {
        return QStringLiteral("'") + name +
               QStringLiteral("' is a built-in type or a word of OpenCL C");
    }
    return QString();
}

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
        // `what` is compared with the literal "field name", so a caller must pass exactly that for
        // the hint to appear. A field typed as a[3] is refused at its '[' and gets the advice on
        // nested structs.
        if (what == QStringLiteral("field name") && (c == '[' || c == ']')) {
            reason += QStringLiteral(": describe an array as a nested struct with a field for "
                                     "each element");
        }
        return reason;
    }
    return QString();
}

QLabel* ProblemLabel(QWidget* parent) {
    // The parent owns the label and deletes it.
    auto* label = new QLabel(parent);
    // Wrapping makes the label's height depend on its width, the case FormDialog::event handles
    // when a problem appears.
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #b00000"));
    label->hide();
    return label;
}

// To be called after each check, also with an empty problem: that is what clears and hides the
// line once the name is right.
void ShowProblem(QLabel* label, const QString& lead, const QString& problem) {
    label->setText(problem.isEmpty() ? QString() : lead + problem);
    label->setVisible(!problem.isEmpty());
}

} // namespace Zavik::OpenCL::Tools
