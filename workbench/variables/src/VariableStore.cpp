// VariableStore.cpp - ownership of the workbench's variables and user structs.
#include "variables/VariableStore.h"
#include "common/KitError.h"

namespace Zavik::OpenCL::Tools {

// Keeps one list of variable holders for each kind, and the user's struct definitions beside them.
// The lists are indexed like the VariableKinds table, and the category names come from that table,
// so a category string leads to its list through VariableKindNamed. The store deletes the holders
// it still has when it is destroyed; takeAll hands them to the caller instead, and restore puts
// holders back. Changes are announced through variablesChanged and structsChanged, except in the
// restore methods and clear, which emit nothing.
const QString VariableStore::BuffersCategory = VariableKinds()[kBufferKind].category;
const QString VariableStore::ImagesCategory = VariableKinds()[kImageKind].category;
const QString VariableStore::SamplersCategory = VariableKinds()[kSamplerKind].category;

// "Uniforms" is not a category of the table, so listFor gives null for it and add() refuses it.
QString VariableStore::CategoryOf(ArgumentKind kind) {
    const std::size_t listed = VariableKindFor(kind);
    return listed < kVariableKindCount ? VariableKinds()[listed].category
                                       : QStringLiteral("Uniforms");
}

VariableStore::VariableStore(QObject* parent) : QObject(parent) {}

VariableStore::~VariableStore() {
    clear();
}

// Returns null for a category that is not in the table, so callers must test the result.
QList<CachedVariable*>* VariableStore::listFor(const QString& category) {
    const std::size_t kind = VariableKindNamed(category);
    return kind < kVariableKindCount ? &mLists[kind] : nullptr;
}

// The const_cast only shares the lookup: listFor changes nothing, and the list goes out as const
// again.
const QList<CachedVariable*>* VariableStore::listOf(const QString& category) const {
    return const_cast<VariableStore*>(this)->listFor(category);
}

// On true the store owns the holder; on false nothing was stored and it still belongs to the
// caller.
bool VariableStore::add(const QString& category, CachedVariable* variable) {
    QList<CachedVariable*>* list = listFor(category);
    if (list == nullptr) {
        return false;
    }
    list->append(variable);
    emit variablesChanged();
    return true;
}

// Deletes the holder as well as unlisting it, so the pointer is dead once this returns true. The
// signal comes after the deletion, when no list contains it any more.
bool VariableStore::remove(CachedVariable* variable) {
    for (QList<CachedVariable*>& list : mLists) {
        if (list.removeOne(variable)) {
            delete variable;
            emit variablesChanged();
            return true;
        }
    }
    return false;
}

// Empties the lists without deleting anything; the caller now owns the holders.
QVector<CachedVariable*> VariableStore::takeAll() {
    // Images first, then the other kinds in their order: the order the variables deleted all at
    // once have always been handed on in.
    QVector<CachedVariable*> taken = mLists[kImageKind];
    mLists[kImageKind].clear();
    for (QList<CachedVariable*>& list : mLists) {
        // The image list was cleared above, so it adds nothing a second time. Buffers b1 and b2,
        // image i1 and sampler s1 come out as i1, b1, b2, s1.
        taken += list;
        list.clear();
    }
    emit variablesChanged();
    return taken;
}

// Appends to what is listed now instead of replacing it, and expects the lists indexed by kind. No
// signal is sent, so a view has to be refreshed by the caller.
void VariableStore::restore(const ListsByKind& lists) {
    for (std::size_t kind = 0; kind < kVariableKindCount; ++kind) {
        mLists[kind] += lists[kind];
    }
}

void VariableStore::addStruct(VornakStructDefinition* definition) {
    mStructs.append(definition);
    emit structsChanged();
}

bool VariableStore::updateStruct(VornakStructDefinition* definition, const std::string& name,
                                 const std::vector<std::string>& fieldNames,
                                 const std::vector<DataTypesDetailsStruct*>& fieldTypes,
                                 const std::vector<VornakStructDefinition*>& subStructs) {
    if (!mStructs.contains(definition)) {
        return false;
    }
    // This text is taken before the update, as the only way to tell afterwards whether a failed
    // update changed the struct.
    const std::string before = definition->getDefinitionAsString();
    try {
        definition->Update(name, fieldNames, fieldTypes, subStructs);
    } catch (const KitError&) {
        // The new fields are in place before the buffers built on the struct are rebuilt; a
        // buffer that refuses them does not take them back, so they are a change all the same.
        if (definition->getDefinitionAsString() != before) {
            emit structsChanged();
        }
        // The failure still reaches the caller, after listeners have heard of the change.
        throw;
    }
    emit structsChanged();
    return true;
}

bool VariableStore::removeStruct(VornakStructDefinition* definition) {
    const qsizetype at = mStructs.indexOf(definition);
    if (at < 0) {
        return false;
    }
    // Released before it is unlisted: if this throws, the definition stays in the list and no
    // signal goes out.
    definition->Release(false);
    mStructs.removeAt(at);
    emit structsChanged();
    return true;
}

QStringList VariableStore::removeAllStructs() {
    QStringList refusals;
    // The loop walks this copy because mStructs is refilled with the refused definitions as it
    // runs.
    const QList<VornakStructDefinition*> all = mStructs;
    mStructs.clear();
    for (VornakStructDefinition* definition : all) {
        try {
            definition->Release(true);
        } catch (const KitError& refusal) {
            refusals << QString::fromStdString(refusal.text());
            mStructs.append(definition);
        }
    }
    // Signals only if something went. With three structs and one refusal the sizes are 1 and 3, so
    // it does; with three refusals it does not.
    if (mStructs.size() < all.size()) {
        emit structsChanged();
    }
    return refusals;
}

void VariableStore::restoreStructs(const QList<VornakStructDefinition*>& definitions) {
    mStructs += definitions;
}

// Pass the struct being edited as self, so that keeping its own name is not a clash; with null
// every definition counts.
bool VariableStore::isStructNameTaken(const std::string& name,
                                      const VornakStructDefinition* self) const {
    for (const VornakStructDefinition* definition : mStructs) {
        if (definition != self && definition->Name() == name) {
            return true;
        }
    }
    return false;
}

// A null store or an unknown category gives null, the same answer as a name that is not there.
CachedVariable* VariableStore::Find(const VariableStore* store, const QString& category,
                                    const std::string& name) {
    const QList<CachedVariable*>* list = store != nullptr ? store->listOf(category) : nullptr;
    return list != nullptr ? FindIn(*list, name) : nullptr;
}

// The first holder with the name wins; empty holders are passed over.
CachedVariable* VariableStore::FindIn(const QList<CachedVariable*>& list, const std::string& name) {
    for (CachedVariable* holder : list) {
        if (holder != nullptr && holder->getVariable() != nullptr &&
            holder->getVariable()->Name() == name) {
            return holder;
        }
    }
    return nullptr;
}

// Static so that it can take a null store, which simply has no structs.
VornakStructDefinition* VariableStore::FindStruct(const VariableStore* store,
                                                  const std::string& name) {
    if (store == nullptr) {
        return nullptr;
    }
    for (VornakStructDefinition* definition : store->mStructs) {
        if (definition != nullptr && definition->Name() == name) {
            return definition;
        }
    }
    return nullptr;
}

void VariableStore::clear() {
    for (QList<CachedVariable*>& list : mLists) {
        // Variables go before the structs, since struct buffers are built on the definitions
        // released below.
        qDeleteAll(list);
        list.clear();
    }
    while (!mStructs.isEmpty()) {
        try {
            // takeLast shortens the list before Release can throw, so the loop ends even when
            // every definition refuses.
            mStructs.takeLast()->Release(true);
        } catch (const KitError&) {
            // Still in use by something that outlives the store: left to it.
        }
    }
}

} // namespace Zavik::OpenCL::Tools
