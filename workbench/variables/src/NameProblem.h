// NameProblem.h - the names the variables' dialogs take (struct, field and variable names), and
// the red line under an edit that tells why what was typed cannot be one. A name is kept as typed,
// never changed behind the user's back: one a dialog cannot take is refused with its reason.
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace Zavik::OpenCL::Tools {

// Why `name` cannot be a `what` ("field name", "struct name", "variable name"), empty when it can:
// letters, digits, '_', '.' and ',', at most 100 of them. An empty name has no problem here: each
// dialog says in its own words that a name is needed.
QString NameProblem(const QString& name, const QString& what);

// Why `name` cannot name a user struct, empty when it can: the kernel knows the struct by this
// name, so it is an OpenCL C identifier (letters, digits and '_', not starting with a digit, at
// most 100 of them) that is neither a built-in type ("int", "float4", "image2d_t", ...) nor a
// word of the language ("struct", "kernel", ...). An empty name has no problem here either.
QString StructNameProblem(const QString& name);

// A hidden red line, shown by ShowProblem under the edit whose text it judges.
QLabel* ProblemLabel(QWidget* parent);
// Shows `problem` in `label` after `lead`, or hides the label when there is none.
void ShowProblem(QLabel* label, const QString& lead, const QString& problem);

} // namespace Zavik::OpenCL::Tools
