// VariableStore.h - the workbench's variables: the buffers, images and samplers that kernel
// arguments receive, and the user struct definitions.
//
// One store per main window owns every entry and frees them in one place. The dialogs and both
// panels of every tab work on the same store, changing its lists in place; whoever changes a list
// tells the store, which signals it so that the window can save the state.
#pragma once

#include "engine/VornakStructDefinition.h"
#include "variables/CachedVariable.h"

#include <QList>
#include <QObject>
#include <QString>

#include <string>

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
    QList<CachedVariable*>& buffers() { return mBuffers; }
    QList<CachedVariable*>& images() { return mImages; }
    QList<CachedVariable*>& samplers() { return mSamplers; }
    QList<VornakStructDefinition*>& structs() { return mStructs; }
    const QList<CachedVariable*>& buffers() const { return mBuffers; }
    const QList<CachedVariable*>& images() const { return mImages; }
    const QList<CachedVariable*>& samplers() const { return mSamplers; }
    const QList<VornakStructDefinition*>& structs() const { return mStructs; }

    // The names of the categories, which the variables dialog's tree shows as its top rows.
    static const QString BuffersCategory;
    static const QString ImagesCategory;
    static const QString SamplersCategory;

    // The list of a category named as above; null for any other text.
    QList<CachedVariable*>* listOf(const QString& category);
    const QList<CachedVariable*>* listOf(const QString& category) const;

    // The variable of `category` called `name` (compared byte for byte); null when there is none,
    // or when there is no store (a panel not yet given one).
    static CachedVariable* Find(const VariableStore* store, const QString& category,
                                const std::string& name);

    // Frees every variable, then the user structs (after the buffers that use them, each struct
    // before the structs it contains, which the list holds ahead of it). Whoever holds pointers
    // into the store (the tabs' panels) must be gone first.
    void clear();

    // Called by whoever changed a list in place.
    void notifyVariablesChanged() { emit variablesChanged(); }
    void notifyStructsChanged() { emit structsChanged(); }

signals:
    void variablesChanged();
    void structsChanged();

private:
    QList<CachedVariable*> mBuffers;
    QList<CachedVariable*> mImages;
    QList<CachedVariable*> mSamplers;
    QList<VornakStructDefinition*> mStructs;
};

} // namespace Zavik::OpenCL::Tools
