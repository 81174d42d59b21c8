// VariableKinds.h - what tells one kind of listed variable (buffers, images, samplers) from the
// others, told once: the store's list, the tree's top row and icon, the rows under a variable,
// its content viewer, the settings array and the record of its entries (written and read), and
// the arguments it binds to.
//
// The store, the variables dialog's tree, the settings file and the arguments read a kind here,
// so that a new kind is one more entry (with its engine class and its dialog).
#pragma once

#include "engine/ArgumentShape.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QList>

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

class QModelIndex;
class QSettings;
class QStandardItemModel;
class QWidget;

namespace Zavik::OpenCL::Tools {

class CachedVariable;
class VariableCreator;
class VariableStore;
class VornakBaseVariable;
class VornakStructDefinition;

struct VariableKind {
    // The category: the store's list, the tree's top row, what the arguments bind to.
    QString category;
    // One variable of the kind, in the texts that name it ("Image 'x' not found").
    QString noun;
    // The kinds of engine variable (EVornakVariableType) its variables are, the plain one first;
    // a session file's argument entry names the kind of the variable it was given by these
    // numbers.
    std::vector<unsigned> tags;
    // The array of the settings group "Variables" that keeps the kind's entries.
    QString settingsArray;
    // The icon of its variables and of the arguments that take them.
    QString icon;
    // The kinds of the arguments its variables are bound to.
    std::vector<ArgumentKind> arguments;
    // Opens the viewer of the contents of the variable whose source row of the variables
    // dialog's tree is `sourceRow`; null for a kind whose variables have none (a sampler).
    void (*contentViewer)(QWidget* owner, const VariableStore* store, QStandardItemModel* model,
                          const QModelIndex& sourceRow);
    // The variables dialog's form of the kind: null creates a variable, otherwise it is edited.
    void (VariableCreator::*dialog)(CachedVariable* variable);
    // Whether `variable` is of this kind and shown to the user (the panels' hidden "__local"
    // buffers are not): only those are in the tree and kept in the settings.
    bool (*shown)(const VornakBaseVariable& variable);
    // The rows under a shown variable in the tree.
    QStringList (*treeRows)(const VornakBaseVariable& variable);
    // The keys and values of a shown variable's settings entry.
    QVariantMap (*settingsKeys)(const VornakBaseVariable& variable);
    // The variable that the settings' current array entry keeps (written by settingsKeys); struct
    // buffers take their definitions from `structs`. Throws KitError when the entry makes none.
    std::unique_ptr<VornakBaseVariable> (*fromSettings)(
        const QSettings& settings, const QList<VornakStructDefinition*>& structs);
};

// The kinds in the tree's order; an index names a kind in the store.
enum VariableKindIndex : std::size_t { kBufferKind, kImageKind, kSamplerKind, kVariableKindCount };
const std::array<VariableKind, kVariableKindCount>& VariableKinds();
// One list of variables per kind, by index.
using ListsByKind = std::array<QList<CachedVariable*>, kVariableKindCount>;

// The index of the kind whose category is `category`; kVariableKindCount for any other text.
std::size_t VariableKindNamed(const QString& category);
// The index of the kind of engine variable `tag` (EVornakVariableType); kVariableKindCount for a
// value or any other number.
std::size_t VariableKindTagged(unsigned tag);
// The index of the kind that an argument of `kind` binds to (buffers for local buffers too);
// kVariableKindCount for a value.
std::size_t VariableKindFor(ArgumentKind kind);

} // namespace Zavik::OpenCL::Tools
