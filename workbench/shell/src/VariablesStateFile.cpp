// VariablesStateFile.cpp - the keys and value encodings of the user's variables and structs
// in the settings store.
#include "shell/VariablesStateFile.h"

#include "common/KitError.h"
#include "shell/ApplicationSettings.h"
#include "support/UserText.h"
#include "variables/StructCreator.h"
#include "variables/VariableKinds.h"

#include <QSettings>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

// The text of the exception being handled.
QString CurrentExceptionText() {
    try {
        throw;
    } catch (const KitError& text) {
        return QString::fromStdString(text.text());
    } catch (const std::exception& error) {
        return UserText(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Rebuilds entry `index` of the settings' current array, of `kind`, and appends it to `list`. The
// name goes into failedNames first and leaves it only when the entry made a variable; `reason`
// says why it did not.
bool LoadOneVariable(QSettings& settings, int index, const VariableKind& kind, QString& failedNames,
                     QList<CachedVariable*>& list, const QList<VornakStructDefinition*>& structs,
                     QString& reason) {
    settings.setArrayIndex(index);
    const QString name = settings.value("Name").toString();
    failedNames += name + ", ";
    try {
        std::unique_ptr<VornakBaseVariable> variable = kind.fromSettings(settings, structs);
        list.append(new CachedVariable(variable.release()));
    } catch (...) {
        reason = CurrentExceptionText();
        return false;
    }
    failedNames.chop(name.size() + 2);
    return true;
}

// Told under the list of entries that could not be loaded.
const QString kKeptNote =
    QStringLiteral("These entries are kept in the settings file as they are.");

// The settings entries of the variables of `list` that are of `kind` and shown to the user.
QList<StoredEntry> EntriesOf(const QList<CachedVariable*>& list, const VariableKind& kind) {
    QList<StoredEntry> entries;
    for (const CachedVariable* cached : list) {
        const VornakBaseVariable* variable = cached->getVariable();
        if (variable != nullptr && kind.shown(*variable)) {
            entries.append(
                {QString::fromStdString(variable->Name()), kind.settingsKeys(*variable)});
        }
    }
    return entries;
}

// The entries of the lists, by kind.
void SetEntries(StoredEntries& entries, const ListsByKind& lists) {
    for (std::size_t kind = 0; kind < kVariableKindCount; ++kind) {
        entries.variables[kind] = EntriesOf(lists[kind], VariableKinds()[kind]);
    }
}

QString StructName(const QVariantMap& keys) {
    return keys.value("StructInfo").toString().split("#", Qt::SkipEmptyParts).value(0);
}

QList<StoredEntry> StructEntries(const QList<VornakStructDefinition*>& structs) {
    QList<StoredEntry> entries;
    for (const VornakStructDefinition* definition : structs) {
        const QVariantMap keys = {
            {"StructInfo", QString::fromStdString(definition->getDefinitionAsString())}};
        entries.append({StructName(keys), keys});
    }
    return entries;
}

// The entries of array `array` of the settings' current group, in order; `nameOf` names one.
QList<StoredEntry> ReadEntries(QSettings& settings, const QString& array,
                               QString (*nameOf)(const QVariantMap&)) {
    QList<StoredEntry> entries;
    const int size = StoredArraySize(settings, settings.beginReadArray(array));
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        const QVariantMap keys = SettingsContents(settings);
        if (!keys.isEmpty()) {
            entries.append({nameOf(keys), keys});
        }
    }
    settings.endArray();
    return entries;
}

QString VariableName(const QVariantMap& keys) {
    return keys.value("Name").toString();
}

void WriteEntries(QSettings& settings, const QString& array, const QList<StoredEntry>& entries) {
    settings.remove(array);
    settings.beginWriteArray(array);
    for (int i = 0; i < entries.size(); ++i) {
        settings.setArrayIndex(i);
        for (auto it = entries[i].keys.cbegin(); it != entries[i].keys.cend(); ++it) {
            settings.setValue(it.key(), it.value());
        }
    }
    settings.endArray();
}

qsizetype IndexOf(const QList<StoredEntry>& entries, const QString& name) {
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].name == name) {
            return i;
        }
    }
    return -1;
}

// `stored` (what the store holds now) with what changed from `before` to `now` (what the window
// last read or wrote, and what it holds): an entry of `now` that `before` lacks or holds
// otherwise takes the place of its namesake, or goes at the end; a name of `before` that `now`
// lacks is removed. What the window did not change stays as the store holds it: another
// window's entries, and entries that did not load.
QList<StoredEntry> Merged(QList<StoredEntry> stored, const QList<StoredEntry>& before,
                          const QList<StoredEntry>& now) {
    for (const StoredEntry& old : before) {
        if (IndexOf(now, old.name) < 0) {
            stored.removeIf([&](const StoredEntry& entry) { return entry.name == old.name; });
        }
    }
    for (const StoredEntry& entry : now) {
        const qsizetype was = IndexOf(before, entry.name);
        if (was >= 0 && before[was].keys == entry.keys) {
            continue;
        }
        const qsizetype at = IndexOf(stored, entry.name);
        if (at >= 0) {
            stored[at] = entry;
        } else {
            stored.append(entry);
        }
    }
    return stored;
}

// The types of a struct entry's fields.
QStringList FieldTypes(const QVariantMap& keys) {
    QStringList types;
    const QString fields = keys.value("StructInfo").toString().section('#', 1);
    for (const QString& field : fields.split("$", Qt::SkipEmptyParts)) {
        types.append(field.section(';', 0, 0));
    }
    return types;
}

// The struct entries with each after the structs it contains, as the loader needs them; the
// order is kept where it allows. Entries that contain each other in a loop, which no struct
// dialog makes, keep their order.
QList<StoredEntry> ContainedFirst(QList<StoredEntry> entries) {
    QList<StoredEntry> ordered;
    while (!entries.isEmpty()) {
        qsizetype next = 0;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const QStringList types = FieldTypes(entries[i].keys);
            bool waits = false;
            for (qsizetype j = 0; j < entries.size() && !waits; ++j) {
                waits = j != i && types.contains(entries[j].name);
            }
            if (!waits) {
                next = i;
                break;
            }
        }
        ordered.append(entries.takeAt(next));
    }
    return ordered;
}

} // namespace

bool saveVariablesStateFile(const ListsByKind& lists, StoredEntries& written) {
    StoredEntries now = written;
    SetEntries(now, lists);
    const bool saved = EditSettingsStore([&](QSettings& settings) {
        settings.beginGroup("Variables");
        for (std::size_t kind = 0; kind < kVariableKindCount; ++kind) {
            const QString& array = VariableKinds()[kind].settingsArray;
            QList<StoredEntry> stored = ReadEntries(settings, array, VariableName);
            // The panels' hidden local buffers are never kept, whoever wrote one there.
            stored.removeIf([](const StoredEntry& entry) {
                return entry.keys.value("Memory space").toString() == "__local";
            });
            WriteEntries(settings, array,
                         Merged(stored, written.variables[kind], now.variables[kind]));
        }
        settings.endGroup();
    });
    if (saved) {
        written = now;
    }
    return saved;
}

QString loadVariablesStateFile(ListsByKind& lists, const QList<VornakStructDefinition*>& structs,
                               StoredEntries* loaded) {
    QSettings settings;
    QString failedNames;
    QString reasons;
    std::array<qsizetype, kVariableKindCount> before{};
    for (std::size_t kind = 0; kind < kVariableKindCount; ++kind) {
        before[kind] = lists[kind].size();
    }
    // Every entry of the kind's array; a failed one is named with its reason.
    const auto loadArray = [&](std::size_t kind) {
        const VariableKind& described = VariableKinds()[kind];
        const int size =
            StoredArraySize(settings, settings.beginReadArray(described.settingsArray));
        for (int i = 0; i < size; ++i) {
            QString reason;
            if (!LoadOneVariable(settings, i, described, failedNames, lists[kind], structs,
                                 reason)) {
                // The loader left the settings at the entry.
                reasons += "\n" + settings.value("Name").toString() + " - " + reason;
            }
        }
        settings.endArray();
    };
    settings.beginGroup("Variables");
    // The warning has always named the failures of the other kinds first, in the kinds' order,
    // and those of the buffers last.
    for (std::size_t kind = 0; kind < kVariableKindCount; ++kind) {
        if (kind != kBufferKind) {
            loadArray(kind);
        }
    }
    loadArray(kBufferKind);
    if (loaded != nullptr) {
        ListsByKind added;
        for (std::size_t kind = 0; kind < kVariableKindCount; ++kind) {
            added[kind] = lists[kind].mid(before[kind]);
        }
        SetEntries(*loaded, added);
    }
    settings.endGroup();

    if (reasons.isEmpty()) {
        return QString();
    }
    failedNames.chop(2);
    return "Failed to load the following variables: " + failedNames + reasons + "\n" + kKeptNote;
}

bool saveStructsStateFile(const QList<VornakStructDefinition*>& structs, StoredEntries& written) {
    const QList<StoredEntry> now = StructEntries(structs);
    const bool saved = EditSettingsStore([&](QSettings& settings) {
        settings.beginGroup("Structs");
        const QString array = QStringLiteral("User Structs");
        WriteEntries(
            settings, array,
            ContainedFirst(Merged(ReadEntries(settings, array, StructName), written.structs, now)));
        settings.endGroup();
    });
    if (saved) {
        written.structs = now;
    }
    return saved;
}

bool loadOneStructFromFile(QSettings& settings, int index, QString& errors,
                           QList<VornakStructDefinition*>& structs) {
    settings.setArrayIndex(index);
    const QString info = settings.value("StructInfo").toString();
    const QStringList parts = info.split("#", Qt::SkipEmptyParts);
    const QString name = parts.value(0);
    if (parts.size() < 2) {
        errors += name + " - " + "Invalid struct definition '" + info + "'\n";
        return false;
    }

    std::vector<std::string> fieldNames;
    std::vector<std::unique_ptr<DataTypesDetailsStruct>> typeRows;
    std::vector<VornakStructDefinition*> subStructs;
    for (const QString& field : parts.at(1).split("$", Qt::SkipEmptyParts)) {
        const QStringList fieldParts = field.split(";", Qt::SkipEmptyParts);
        if (fieldParts.size() < 2) {
            errors += name + " - " + "Invalid struct definition '" + info + "'\n";
            return false;
        }
        const QString typeText = fieldParts.at(0);
        typeRows.emplace_back(StructCreator::getTypeDetailsByString(typeText.toStdString()));
        fieldNames.push_back(fieldParts.at(1).toStdString());
        if (typeRows.back()->primitive != VORNAK_STRUCT) {
            continue;
        }
        VornakStructDefinition* subStruct = nullptr;
        for (VornakStructDefinition* candidate : std::as_const(structs)) {
            if (candidate->Name() == typeText.toStdString()) {
                subStruct = candidate;
                break;
            }
        }
        if (subStruct == nullptr) {
            errors += name + " - " + "Could not find '" + typeText + "' sub struct definition\n";
            return false;
        }
        subStructs.push_back(subStruct);
    }

    std::vector<DataTypesDetailsStruct*> types;
    for (const auto& row : typeRows) {
        types.push_back(row.get());
    }
    try {
        structs.append(
            new VornakStructDefinition(name.toStdString(), fieldNames, types, subStructs));
    } catch (const KitError& error) {
        errors += QString::fromStdString(error.text());
        return false;
    } catch (const std::exception& error) {
        errors += QString::fromUtf8(error.what());
        return false;
    }
    return true;
}

QString loadStructsStateFile(QList<VornakStructDefinition*>& structs, StoredEntries* loaded) {
    QSettings settings;
    QString errors;
    bool ok = true;
    const qsizetype before = structs.size();
    settings.beginGroup("Structs");
    const int size = StoredArraySize(settings, settings.beginReadArray("User Structs"));
    for (int i = 0; i < size; ++i) {
        ok = loadOneStructFromFile(settings, i, errors, structs) && ok;
    }
    settings.endArray();
    settings.endGroup();
    if (loaded != nullptr) {
        loaded->structs = StructEntries(structs.mid(before));
    }
    if (ok) {
        return QString();
    }
    if (errors.endsWith("\n")) {
        errors.chop(1);
    }
    return "Failed to load the following structs:\n" + errors + "\n" + kKeptNote;
}

} // namespace Zavik::OpenCL::Tools
