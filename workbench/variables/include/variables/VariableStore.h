// VariableStore.h - the workbench's variables: the buffers, images and samplers that kernel
// arguments receive, and the user struct definitions.
//
// One store per main window owns every entry and frees them in one place. The dialogs and both
// panels of every tab work on the same store. The variable and struct lists are read through it
// and changed only through its calls, each of which signals the change once so that the window can
// save the state.
#pragma once

#include "engine/ArgumentShape.h"
#include "engine/VornakStructDefinition.h"
#include "variables/CachedVariable.h"
#include "variables/VariableKinds.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class VariableStore : public QObject {
    Q_OBJECT

public:
    explicit VariableStore(QObject* parent = nullptr);
    // Frees what is left (see clear).
    ~VariableStore() override;
    VariableStore(const VariableStore&) = delete;
    VariableStore& operator=(const VariableStore&) = delete;

    // The buffers also hold those of user structs and the hidden "__local" stand-ins that the
    // panels make for local arguments.
    const QList<CachedVariable*>& buffers() const { return mLists[kBufferKind]; }
    const QList<CachedVariable*>& images() const { return mLists[kImageKind]; }
    const QList<CachedVariable*>& samplers() const { return mLists[kSamplerKind]; }
    // The lists of the kinds, by index (VariableKinds.h).
    const ListsByKind& lists() const { return mLists; }
    const QList<VornakStructDefinition*>& structs() const { return mStructs; }

    // The names of the categories (VariableKinds.h), which the variables dialog's tree shows as
    // its top rows.
    static const QString BuffersCategory;
    static const QString ImagesCategory;
    static const QString SamplersCategory;
    // The category of the variables an argument of `kind` is bound to ("Buffers" for local
    // buffers too), "Uniforms" for a value.
    static QString CategoryOf(ArgumentKind kind);

    // The list of a category named as above; null for any other text.
    const QList<CachedVariable*>* listOf(const QString& category) const;

    // Appends `variable` to the category's list, which owns it from then on; false (and the
    // caller keeps it) for a category not named as above.
    bool add(const QString& category, CachedVariable* variable);
    // Takes `variable` out of the list that holds it and frees it; false when no list holds it.
    bool remove(CachedVariable* variable);
    // Empties the lists, images first, then the others in the kinds' order (buffers, samplers);
    // the caller owns what they held.
    QVector<CachedVariable*> takeAll();
    // Appends what a saved state held to the lists of the kinds; as that is what is saved already,
    // nothing is signalled.
    void restore(const ListsByKind& lists);

    // The user structs. A struct is freed only by its own Release, which refuses while buffers are
    // built on it; without force, also while other structs contain it. Its fields change only
    // through updateStruct, which tells the variables built on it.

    // Appends `definition`, which the store owns from then on.
    void addStruct(VornakStructDefinition* definition);
    // Gives a listed definition a new name and fields (VornakStructDefinition::Update), and throws
    // what Update throws: a loop leaves the definition as it was and signals nothing; a buffer
    // built on it that refuses the new fields leaves them in place, which is signalled. False, and
    // nothing changed, for a definition the store does not hold.
    bool updateStruct(VornakStructDefinition* definition, const std::string& name,
                      const std::vector<std::string>& fieldNames,
                      const std::vector<DataTypesDetailsStruct*>& fieldTypes,
                      const std::vector<VornakStructDefinition*>& subStructs);
    // Releases a listed definition without force and takes it out of the list. When buffers or
    // other structs use it, Release's refusal (the users, as std::string) is thrown and the
    // definition stays. False for a definition the store does not hold.
    bool removeStruct(VornakStructDefinition* definition);
    // Releases every struct in list order, by force: a struct that others contain goes (they lose
    // that field's definition), one that buffers use stays, in its former place among those that
    // stay. Returns the refusals in order; the whole is one change.
    QStringList removeAllStructs();
    // Appends what a saved state held; as that is what is saved already, nothing is signalled.
    void restoreStructs(const QList<VornakStructDefinition*>& definitions);
    // True when a struct of the list other than `self` is called `name` (byte for byte).
    bool isStructNameTaken(const std::string& name, const VornakStructDefinition* self) const;

    // The variable of `category` called `name` (compared byte for byte); null when there is none,
    // or when there is no store (a panel not yet given one).
    static CachedVariable* Find(const VariableStore* store, const QString& category,
                                const std::string& name);
    // The first variable of `list` called `name` (compared byte for byte); null when there is
    // none.
    static CachedVariable* FindIn(const QList<CachedVariable*>& list, const std::string& name);
    // The first user struct called `name` (compared byte for byte); null when there is none, or
    // when there is no store. Every struct value and struct editor finds its definition here.
    static VornakStructDefinition* FindStruct(const VariableStore* store, const std::string& name);

    // Frees every variable, then the user structs (after the buffers that use them, each struct
    // before the structs it contains, which the list holds ahead of it). Whoever holds pointers
    // into the store (the tabs' panels) must be gone first.
    void clear();

    // Called by whoever changed a listed variable's properties in place.
    void notifyVariablesChanged() { emit variablesChanged(); }

signals:
    void variablesChanged();
    void structsChanged();

private:
    QList<CachedVariable*>* listFor(const QString& category);

    // One list per kind, in the order of VariableKinds().
    ListsByKind mLists;
    QList<VornakStructDefinition*> mStructs;
};

} // namespace Zavik::OpenCL::Tools
