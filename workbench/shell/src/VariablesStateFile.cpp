// VariablesStateFile.cpp - the keys and value encodings of the user's variables and structs
// in the settings store.
#include "shell/VariablesStateFile.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "shell/ApplicationSettings.h"
#include "typedvalues/VornakTypedVariable.h"
#include "variables/StructCreator.h"

#include <QSettings>
#include <QStringList>
#include <QVariantMap>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

std::string Std(const QVariant& value) {
    return value.toString().toStdString();
}

// A whole number from the file, 0 when the key is missing; a text that is not one, or a negative
// value, refuses the entry, so that nothing wraps into a huge unsigned size.
unsigned ReadCount(const QSettings& settings, const QString& key) {
    if (!settings.contains(key)) {
        return 0;
    }
    bool ok = false;
    const qlonglong value = settings.value(key).toLongLong(&ok);
    if (!ok || value < 0 || value > 0xFFFFFFFFLL) {
        throw "Invalid " + key.toStdString() + " '" + Std(settings.value(key)) + "'";
    }
    return static_cast<unsigned>(value);
}

ERYXArgIOMode ReadIOMode(const QSettings& settings) {
    if (!settings.contains("IO Mode")) {
        return ARG_INPUT;
    }
    bool ok = false;
    const int value = settings.value("IO Mode").toInt(&ok);
    if (!ok || value < ARG_INPUT || value > ARG_INOUT) {
        throw "Invalid IO Mode '" + Std(settings.value("IO Mode")) + "'";
    }
    return static_cast<ERYXArgIOMode>(value);
}

// The text of the exception being handled.
QString CurrentExceptionText() {
    try {
        throw;
    } catch (const std::string& text) {
        return QString::fromStdString(text);
    } catch (const QString& text) {
        return text;
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// The steps every variable entry shares: the name goes into failedNames first and leaves it
// only when `build` returned a variable.
template <typename Build>
bool LoadOneVariable(QSettings& settings, int index, QString& failedNames,
                     QList<CachedVariable*>& list, QString* reason, Build build) {
    settings.setArrayIndex(index);
    const QString name = settings.value("Name").toString();
    failedNames += name + ", ";
    try {
        std::unique_ptr<VornakBaseVariable> variable = build(name.toStdString());
        list.append(new CachedVariable(variable.release()));
    } catch (...) {
        if (reason != nullptr) {
            *reason = CurrentExceptionText();
        }
        return false;
    }
    failedNames.chop(name.size() + 2);
    return true;
}

// Told under the list of entries that could not be loaded.
const QString kKeptNote =
    QStringLiteral("These entries are kept in the settings file as they are.");

// A buffer whose storage was never made cannot give its type name; the text it was created
// with is the same name.
std::string DataTypeText(const VornakBufferVariable& buffer) {
    try {
        return buffer.DataTypeStr();
    } catch (...) {
        return buffer.FullDataType();
    }
}

// Writes the unloaded entries of `entries` whose names `taken` does not hold at the array
// indices from `index` on; returns the next index.
int WriteUnloaded(QSettings& settings, int index, const QList<UnloadedEntry>& entries,
                  const QStringList& taken) {
    for (const UnloadedEntry& entry : entries) {
        if (taken.contains(entry.name)) {
            continue;
        }
        settings.setArrayIndex(index++);
        for (auto it = entry.keys.cbegin(); it != entry.keys.cend(); ++it) {
            settings.setValue(it.key(), it.value());
        }
    }
    return index;
}

} // namespace

bool saveVariablesStateFile(const QList<CachedVariable*>& buffers,
                            const QList<CachedVariable*>& images,
                            const QList<CachedVariable*>& samplers,
                            const UnloadedEntries& unloaded) {
    // Variable names are one set over the three lists.
    QStringList taken;
    for (const QList<CachedVariable*>* list : {&buffers, &images, &samplers}) {
        for (const CachedVariable* cached : *list) {
            taken.append(QString::fromStdString(cached->getVariable()->Name()));
        }
    }
    return EditSettingsStore([&](QSettings& settings) {
        settings.remove("Variables");
        settings.beginGroup("Variables");

        settings.beginWriteArray("Buffers");
        int index = 0;
        for (const CachedVariable* cached : buffers) {
            const auto* buffer = dynamic_cast<const VornakBufferVariable*>(cached->getVariable());
            if (buffer == nullptr || buffer->IsHiddenFromUser()) {
                continue;
            }
            settings.setArrayIndex(index++);
            settings.setValue("Name", QString::fromStdString(buffer->Name()));
            settings.setValue("Memory space", QString::fromStdString(buffer->MemSpace()));
            settings.setValue("Access qualifier", QString::fromStdString(buffer->Access()));
            settings.setValue("Data type", QString::fromStdString(DataTypeText(*buffer)));
            settings.setValue("Buffer size", buffer->BufferSize());
            settings.setValue("Value", QString::fromStdString(buffer->SourceValue()));
            settings.setValue("Randomize buffer content", buffer->IsRandomized());
            settings.setValue("Zero buffer content", buffer->AllZeroes());
            settings.setValue("IO Mode", static_cast<int>(buffer->IOMode()));
            settings.setValue("Memory flags", QString::fromStdString(buffer->MemoryFlags()));
            settings.setValue("Read output", buffer->ReadOutputData());
        }
        WriteUnloaded(settings, index, unloaded.buffers, taken);
        settings.endArray();

        settings.beginWriteArray("Images");
        index = 0;
        for (const CachedVariable* cached : images) {
            const auto* image = dynamic_cast<const VornakImageVariable*>(cached->getVariable());
            if (image == nullptr) {
                continue;
            }
            settings.setArrayIndex(index++);
            settings.setValue("Name", QString::fromStdString(image->Name()));
            settings.setValue("Value", QString::fromStdString(image->SourceValue()));
            settings.setValue("Access qualifier", QString::fromStdString(image->Access()));
            settings.setValue("width", image->Width());
            settings.setValue("height", image->Height());
            settings.setValue("Channel data type",
                              QString::fromStdString(image->ChannelDataType()));
            settings.setValue("Channel order", QString::fromStdString(image->ChannelOrder()));
            settings.setValue("IO Mode", static_cast<int>(image->IOMode()));
            settings.setValue("Memory flags", QString::fromStdString(image->MemoryFlags()));
            settings.setValue("Read output", image->ReadOutputData());
        }
        WriteUnloaded(settings, index, unloaded.images, taken);
        settings.endArray();

        settings.beginWriteArray("Samplers");
        index = 0;
        for (const CachedVariable* cached : samplers) {
            const auto* sampler = dynamic_cast<const VornakSamplerVariable*>(cached->getVariable());
            if (sampler == nullptr) {
                continue;
            }
            settings.setArrayIndex(index++);
            settings.setValue("Name", QString::fromStdString(sampler->Name()));
            settings.setValue("Normalized coordinates",
                              QString(sampler->NormalizedCoordinates() ? "1" : "0"));
            settings.setValue("Addressing mode", QString::fromStdString(sampler->AddressingMode()));
            settings.setValue("Filtering mode", QString::fromStdString(sampler->FilteringMode()));
        }
        WriteUnloaded(settings, index, unloaded.samplers, taken);
        settings.endArray();
        settings.endGroup();
    });
}

bool loadOneImageFromFile(QSettings& settings, int index, QString& failedNames,
                          QList<CachedVariable*>& list, QString* reason) {
    return LoadOneVariable(
        settings, index, failedNames, list, reason, [&](const std::string& name) {
            const unsigned width = ReadCount(settings, "width");
            const unsigned height = ReadCount(settings, "height");
            auto image = std::make_unique<VornakImageVariable>(
                name, "__global", Std(settings.value("Access qualifier")),
                Std(settings.value("Channel data type")), Std(settings.value("Channel order")),
                width, height, ReadIOMode(settings), Std(settings.value("Memory flags")),
                settings.value("Read output").toBool());
            image->Initialize(Std(settings.value("Value")));
            return std::unique_ptr<VornakBaseVariable>(std::move(image));
        });
}

bool loadOneSamplerFromFile(QSettings& settings, int index, QString& failedNames,
                            QList<CachedVariable*>& list, QString* reason) {
    return LoadOneVariable(
        settings, index, failedNames, list, reason, [&](const std::string& name) {
            return std::unique_ptr<VornakBaseVariable>(std::make_unique<VornakSamplerVariable>(
                name, settings.value("Normalized coordinates").toBool(),
                Std(settings.value("Addressing mode")), Std(settings.value("Filtering mode"))));
        });
}

bool loadOneBufferFromFile(QSettings& settings, int index, QString& failedNames,
                           QList<CachedVariable*>& list,
                           const QList<VornakStructDefinition*>& structs, QString* reason) {
    return LoadOneVariable(
        settings, index, failedNames, list, reason, [&](const std::string& name) {
            const std::string dataType = Std(settings.value("Data type"));
            EVornakPrimitives primitive = VORNAK_STRUCT;
            unsigned width = 1;
            if (!dataType.empty()) {
                VornakTypedVariable::BreakTypeToParts(dataType, primitive, width);
            }
            const std::string memSpace = Std(settings.value("Memory space"));
            const std::string access = Std(settings.value("Access qualifier"));
            const unsigned count = ReadCount(settings, "Buffer size");
            const std::string source = Std(settings.value("Value"));
            const bool randomize = settings.value("Randomize buffer content").toBool();
            const bool zeroAll = settings.value("Zero buffer content").toBool();
            const ERYXArgIOMode ioMode = ReadIOMode(settings);
            const std::string memoryFlags = Std(settings.value("Memory flags"));
            const bool readOutput = settings.value("Read output").toBool();

            std::unique_ptr<VornakBufferVariable> buffer;
            if (primitive == VORNAK_STRUCT) {
                VornakStructDefinition* definition = nullptr;
                for (VornakStructDefinition* candidate : structs) {
                    if (candidate->Name() == dataType) {
                        definition = candidate;
                        break;
                    }
                }
                if (definition == nullptr) {
                    throw "Could not find '" + dataType + "' struct definition";
                }
                buffer = std::make_unique<VornakStructBufferVariable>(
                    name, memSpace, access, count, source, definition, randomize, zeroAll, ioMode,
                    memoryFlags, readOutput);
            } else {
                buffer = std::make_unique<VornakBufferVariable>(
                    name, memSpace, access, primitive, width, dataType, count, source, randomize,
                    zeroAll, ioMode, memoryFlags, readOutput);
            }
            std::string error;
            buffer->Initialize(&error, false, 0);
            if (!error.empty()) {
                throw error;
            }
            return std::unique_ptr<VornakBaseVariable>(std::move(buffer));
        });
}

QString loadVariablesStateFile(QList<CachedVariable*>& buffers, QList<CachedVariable*>& images,
                               QList<CachedVariable*>& samplers,
                               const QList<VornakStructDefinition*>& structs,
                               UnloadedEntries* unloaded) {
    QSettings settings;
    QString failedNames;
    QString reasons;
    settings.beginGroup("Variables");
    // Every entry of one array; a failed one is named with its reason and kept as it is.
    const auto loadArray = [&](const char* array, QList<UnloadedEntry>* kept, const auto& loadOne) {
        const int size = StoredArraySize(settings, settings.beginReadArray(array));
        for (int i = 0; i < size; ++i) {
            QString reason;
            if (loadOne(i, reason)) {
                continue;
            }
            // The loader left the settings at the entry.
            const QString name = settings.value("Name").toString();
            reasons += "\n" + name + " - " + reason;
            const QVariantMap keys = SettingsContents(settings);
            if (unloaded != nullptr && !keys.isEmpty()) {
                kept->append({name, keys});
            }
        }
        settings.endArray();
    };
    loadArray("Images", unloaded ? &unloaded->images : nullptr, [&](int i, QString& reason) {
        return loadOneImageFromFile(settings, i, failedNames, images, &reason);
    });
    loadArray("Samplers", unloaded ? &unloaded->samplers : nullptr, [&](int i, QString& reason) {
        return loadOneSamplerFromFile(settings, i, failedNames, samplers, &reason);
    });
    loadArray("Buffers", unloaded ? &unloaded->buffers : nullptr, [&](int i, QString& reason) {
        return loadOneBufferFromFile(settings, i, failedNames, buffers, structs, &reason);
    });
    settings.endGroup();

    if (reasons.isEmpty()) {
        return QString();
    }
    failedNames.chop(2);
    return "Failed to load the following variables: " + failedNames + reasons + "\n" + kKeptNote;
}

bool saveStructsStateFile(const QList<VornakStructDefinition*>& structs,
                          const UnloadedEntries& unloaded) {
    QStringList taken;
    for (const VornakStructDefinition* definition : structs) {
        taken.append(QString::fromStdString(definition->Name()));
    }
    return EditSettingsStore([&](QSettings& settings) {
        settings.remove("Structs");
        settings.beginGroup("Structs");

        QList<VornakStructDefinition*> queue = structs;
        for (VornakStructDefinition* definition : queue) {
            definition->SetSaved(false);
        }
        settings.beginWriteArray("User Structs");
        int index = 0;
        // A definition that contains an unsaved one waits at the back of the queue; since
        // definitions never contain each other in a loop, every pass saves at least one. A list
        // that still stalls (a sub-struct missing from the list) is written as it is rather than
        // looping.
        int waited = 0;
        while (!queue.isEmpty()) {
            VornakStructDefinition* definition = queue.takeFirst();
            if (definition->SubStructCount() > 0 && !definition->allSubStructsSaved() &&
                waited <= queue.size()) {
                queue.append(definition);
                ++waited;
                continue;
            }
            waited = 0;
            settings.setArrayIndex(index++);
            settings.setValue("StructInfo",
                              QString::fromStdString(definition->getDefinitionAsString()));
            definition->SetSaved(true);
        }
        // After every struct that loaded: a kept one may use them.
        WriteUnloaded(settings, index, unloaded.structs, taken);
        settings.endArray();
        settings.endGroup();
    });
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
    } catch (const std::string& error) {
        errors += QString::fromStdString(error);
        return false;
    } catch (const std::exception& error) {
        errors += QString::fromUtf8(error.what());
        return false;
    }
    return true;
}

QString loadStructsStateFile(QList<VornakStructDefinition*>& structs, UnloadedEntries* unloaded) {
    QSettings settings;
    QString errors;
    bool ok = true;
    settings.beginGroup("Structs");
    const int size = StoredArraySize(settings, settings.beginReadArray("User Structs"));
    for (int i = 0; i < size; ++i) {
        if (loadOneStructFromFile(settings, i, errors, structs)) {
            continue;
        }
        ok = false;
        const QVariantMap keys = SettingsContents(settings);
        if (unloaded != nullptr && !keys.isEmpty()) {
            const QString info = settings.value("StructInfo").toString();
            unloaded->structs.append({info.split("#", Qt::SkipEmptyParts).value(0), keys});
        }
    }
    settings.endArray();
    settings.endGroup();
    if (ok) {
        return QString();
    }
    if (errors.endsWith("\n")) {
        errors.chop(1);
    }
    return "Failed to load the following structs:\n" + errors + "\n" + kKeptNote;
}

} // namespace Zavik::OpenCL::Tools
