/*
 * Keeps what is bound to the arguments of a program's kernels: a listed variable, held by plain
 * pointer and not deleted here, or a typed value turned into an engine value. A build text is
 * parsed into kernel names and argument records; kernels still reported keep the bindings of their
 * unchanged arguments, and kernels no longer reported are deleted. The cache looks up a kernel's
 * record by name and passes the call on, and the record checks position, type and access before it
 * touches a binding. Variables bound through the cache are remembered, so that its destructor can
 * tell them it is going away.
 */
#include "arguments/KernelAnalyzerCache.h"

#include "arguments/VariableAssignmentText.h"

#include "variables/VariableStore.h"

#include "common/KitError.h"
#include "engine/ArgumentShape.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakStructUniformVariable.h"
#include "engine/VornakUniformVariable.h"
#include "protocol/KernelCacheText.h"

#include <QStringList>

#include <cctype>
#include <memory>

namespace Zavik::OpenCL::Tools {

namespace {

std::string PositionTooLarge(unsigned long position) {
    return "Argument index (" + std::to_string(position) +
           ") is too large - cannot assign variable";
}

// An access qualifier as the kernel source spells it ("__read_only"), from the runtime's word
// ("READ_ONLY") or an image variable's text (either form).
std::string SourceAccess(const std::string& access) {
    // The prefix is cut only when it starts the word, so both spellings meet: "READ_ONLY" and
    // "__read_only" both become "read_only" here and "__read_only" on return.
    std::string word = access.rfind("__", 0) == 0 ? access.substr(2) : access;
    for (char& c : word) {
        // tolower is undefined for a negative char, hence the step through unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return "__" + word;
}

// A kernel reads a read-only image argument and writes a write-only one: an image made for the
// other use would give the kernel zeros to read, or dump what it never wrote.
bool ImageAccessFits(const std::string& variableAccess, const std::string& argumentAccess) {
    // Only these two qualifiers restrict the image. An argument that asks for "READ_WRITE" gives
    // "__read_write" and takes an image of any access.
    const std::string wanted = SourceAccess(argumentAccess);
    return (wanted != "__read_only" && wanted != "__write_only") ||
           SourceAccess(variableAccess) == wanted;
}

// A listed variable fits an argument that takes its kind of variable (VariableKinds.h) with its
// values: a buffer of the argument's element type, an image of its image type, a sampler.
bool Fits(const VornakBaseVariable& variable, const ArgumentShape& argument) {
    // kVariableKindCount stands for "no listed kind". It is tested first, because an argument kind
    // and a variable type that both have no kind would otherwise compare equal.
    const std::size_t listed = VariableKindFor(argument.kind);
    if (listed == kVariableKindCount || VariableKindTagged(variable.Type()) != listed) {
        return false;
    }
    // The variable's type text goes through the same ShapeOfArgument as the argument's binding
    // type, so shapes are compared and not spellings.
    return ShapeOfArgument(variable.FullDataType(), false).sameValues(argument);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// One kernel

OneKernelCache::OneKernelCache(const std::string& name) : mName(name) {}

OneKernelCache::~OneKernelCache() = default;

// Fills in what is derived from the reported fields and empties both bindings. Records that come
// in from outside therefore never bring a variable or value along; a binding is made only by the
// AssignVariable methods.
void OneKernelCache::resolveBindingTypes(std::vector<ArgumentBinding>& arguments) {
    for (ArgumentBinding& argument : arguments) {
        // The server's rule again, on what it reported: a text that is no built-in type, or one
        // that is no pointer where the argument is one (or the other way round), is not taken.
        argument.bindingType = BindingType(argument.type, argument.bindingType);
        // The shape follows the binding type just settled above, so these two steps cannot change
        // places.
        argument.shape =
            ShapeOfArgument(argument.bindingType, argument.addressQualifier == "__local");
        argument.variable = nullptr;
        argument.value.reset();
    }
}

// Replaces the whole list, and with it the bindings of the old one, since the new records come out
// of resolveBindingTypes unbound.
void OneKernelCache::Set(std::vector<ArgumentBinding> arguments) {
    resolveBindingTypes(arguments);
    mArguments = std::move(arguments);
}

// Takes a new report of the same kernel and keeps as many bindings as it can. Arguments are
// matched by position, not by name: if arguments 0 and 1 swap places, both count as changed and
// lose their bindings.
void OneKernelCache::Update(std::vector<ArgumentBinding> arguments) {
    // With a different number of arguments the positions no longer correspond, so no binding is
    // carried over.
    if (arguments.size() != mArguments.size()) {
        for (unsigned long i = 0; i < mArguments.size(); ++i) {
            clearArgument(i);
        }
        Set(std::move(arguments));
        return;
    }
    // The held records have resolved binding types, so the reported ones must be resolved before
    // the comparison. A raw text that the rule alters would otherwise look like a change and cost
    // the user the binding.
    resolveBindingTypes(arguments);
    bool changed = false;
    for (unsigned long i = 0; i < arguments.size(); ++i) {
        const ArgumentBinding& reported = arguments[i];
        ArgumentBinding& held = mArguments[i];
        // The shape needs no test of its own, as it is derived from the binding type and the
        // address qualifier, which are both compared. An argument that passes keeps its record
        // untouched, variable or value included.
        if (reported.name != held.name || reported.type != held.type ||
            reported.addressQualifier != held.addressQualifier ||
            reported.accessQualifier != held.accessQualifier ||
            reported.bindingType != held.bindingType) {
            clearArgument(i);
            held = reported;
            changed = true;
        }
    }
    if (changed) {
        mResults.clear();
    }
}

// Binds a listed variable. All checks come before the first change, so a refused variable leaves
// the earlier binding as it was; KernelArgumentTable relies on this when it shows the old name
// again after an error.
void OneKernelCache::AssignVariable(unsigned long position, CachedVariable* variable) {
    if (position >= mArguments.size()) {
        throw KitError(PositionTooLarge(position));
    }
    if (variable == nullptr || variable->getVariable() == nullptr) {
        throw KitError("Cannot assign a variable when none supplied");
    }
    ArgumentBinding& argument = mArguments[position];
    const VornakBaseVariable* engineVariable = variable->getVariable();
    const std::string fullType = engineVariable->FullDataType();
    if (!Fits(*engineVariable, argument.shape)) {
        throw KitError("Variable '" + engineVariable->Name() + "(" + fullType +
                       ")' does not match argument '" + argument.name + "(" + argument.type +
                       ")' type\n");
    }
    // Access matters for images only; a buffer that passed Fits is taken whatever its access says.
    if (engineVariable->Type() == VORNAK_VAR_IMAGE &&
        !ImageAccessFits(engineVariable->Access(), argument.accessQualifier)) {
        throw KitError("Variable '" + engineVariable->Name() + "(" + engineVariable->Access() +
                       ")' does not match argument '" + argument.name + "(" +
                       SourceAccess(argument.accessQualifier) + ")' access\n");
    }
    // An argument holds a variable or a value, never both. Clearing here drops a typed value too,
    // because an argument with a value has a null variable and so differs from the one given.
    if (argument.variable != variable) {
        clearArgument(position);
    }
    argument.variable = variable;
}

// Binds a typed value. The engine value is built and initialized on the side, and the old binding
// goes only once that has worked, so text that does not parse leaves the argument as it was.
void OneKernelCache::AssignVariable(unsigned long position, const ArgumentValue& given,
                                    const VariableStore* variables) {
    if (position >= mArguments.size()) {
        throw KitError(PositionTooLarge(position));
    }
    const ArgumentBinding& argument = mArguments[position];
    const std::string& type = argument.bindingType;
    const ArgumentShape& shape = argument.shape;
    std::unique_ptr<VornakUniformVariable> value;
    // A struct is built from its definition, looked up under the binding type's name; other types
    // need only the primitive and width of the shape.
    if (shape.primitive == VORNAK_STRUCT) {
        VornakStructDefinition* definition = VariableStore::FindStruct(variables, type);
        if (definition == nullptr) {
            // The engine's struct value needs its definition; a kernel's struct that the user
            // has not defined cannot take a value.
            throw KitError("Failed to find struct definition");
        }
        value = std::make_unique<VornakStructUniformVariable>(
            argument.name, argument.addressQualifier, argument.accessQualifier, definition);
    } else {
        value = std::make_unique<VornakUniformVariable>(argument.name, argument.addressQualifier,
                                                        argument.accessQualifier, shape.primitive,
                                                        shape.width, type);
    }
    try {
        value->Initialize(given.components(), 0);
    } catch (const KitError& failure) {
        // The text of a value tells what is wrong, not whose value it is.
        throw KitError(ValueFailure(argument.name, failure.text()));
    }
    clearArgument(position);
    mArguments[position].value = std::make_shared<BoundValue>(given, std::move(value));
}

// Does no range check, so callers must pass a position below the argument count. The variable
// itself is neither deleted nor told; the value is shared, so a copy of the pointer held elsewhere
// keeps it alive.
void OneKernelCache::clearArgument(unsigned long position) {
    ArgumentBinding& argument = mArguments[position];
    argument.variable = nullptr;
    argument.value.reset();
}

// Clears the first argument of that name and stops. An unknown name is ignored without an error.
void OneKernelCache::UnassignVariable(const std::string& argumentName) {
    for (unsigned long i = 0; i < mArguments.size(); ++i) {
        if (mArguments[i].name == argumentName) {
            clearArgument(i);
            return;
        }
    }
}

// Unlike assigning, a position past the end is ignored here and does not throw.
void OneKernelCache::UnassignVariable(unsigned long position) {
    if (position < mArguments.size()) {
        clearArgument(position);
    }
}

void OneKernelCache::UnassignVariable(const CachedVariable* variable) {
    // Without this test a null pointer would match the arguments that have no variable, among them
    // those holding typed values, and would wipe those values.
    if (variable == nullptr) {
        return;
    }
    // No early return: one variable may be bound to several arguments of the same kernel.
    for (unsigned long i = 0; i < mArguments.size(); ++i) {
        if (mArguments[i].variable == variable) {
            clearArgument(i);
        }
    }
}

bool OneKernelCache::IsVariableAssignedHere(const CachedVariable* variable) const {
    // Unbound arguments hold a null variable, so a null pointer would wrongly be reported as
    // assigned.
    if (variable == nullptr) {
        return false;
    }
    for (const ArgumentBinding& argument : mArguments) {
        if (argument.variable == variable) {
            return true;
        }
    }
    return false;
}

// Adds to the set without emptying it, so the cache can collect over several kernels, with a
// shared variable counted once.
void OneKernelCache::GetAllAssignedVariables(std::set<CachedVariable*>& variables) const {
    for (const ArgumentBinding& argument : mArguments) {
        if (argument.variable != nullptr) {
            variables.insert(argument.variable);
        }
    }
}

// Writes the kernel's name and then, per argument, its name, a kind and a text. A typed value
// gives its shown text, a local buffer its element type, access and size, and another variable its
// name.
QString OneKernelCache::GetKernelVars() const {
    using namespace AssignmentText;
    QString text = QString::fromStdString(mName) + NameSeparator;
    for (const ArgumentBinding& argument : mArguments) {
        text += QString::fromStdString(argument.name) + FieldSeparator;
        const CachedVariable* holder = argument.variable;
        const VornakBaseVariable* variable = holder != nullptr ? holder->getVariable() : nullptr;
        if (argument.value != nullptr) {
            text += QString::number(argument.value->variable().Type()) + FieldSeparator +
                    QString::fromStdString(argument.value->shownText());
        } else if (variable == nullptr) {
            // An unbound argument still gets its second separator, so its kind and text are empty
            // fields and the number of fields stays the same.
            text += FieldSeparator;
        } else if (variable->MemSpace() == "__local") {
            const auto* buffer = dynamic_cast<const VornakBufferVariable*>(variable);
            text += LocalBufferMarker + FieldSeparator +
                    QString::fromStdString(argument.bindingType) + LocalFieldSeparator +
                    QString::fromStdString(argument.accessQualifier) + LocalFieldSeparator +
                    QString::number(buffer != nullptr ? buffer->BufferSize() : 0);
        } else {
            text += QString::number(variable->Type()) + FieldSeparator +
                    QString::fromStdString(variable->Name());
        }
        text += ArgumentSeparator;
    }
    // Cuts the separator after the last argument. A kernel without arguments has none, so there
    // the cut falls on the end of the name separator.
    text.chop(1);
    return text;
}

void OneKernelCache::SetBestWorstResult(unsigned long best, unsigned long worst) {
    mBest = best;
    mWorst = worst;
}

void OneKernelCache::GetBestWorstResult(unsigned long& best, unsigned long& worst) const {
    best = mBest;
    worst = mWorst;
}

// ---------------------------------------------------------------------------------------------
// The cache

KernelAnalyzerCache::KernelAnalyzerCache() = default;

KernelAnalyzerCache::~KernelAnalyzerCache() {
    // Both sources are needed: mEnteredIn still knows variables whose kernel record has since been
    // deleted, while the records know what is bound now. The set makes sure that a variable found
    // in both is told once.
    std::set<CachedVariable*> variables(mEnteredIn.begin(), mEnteredIn.end());
    for (const auto& entry : mKernels) {
        entry.second->GetAllAssignedVariables(variables);
    }
    for (CachedVariable* variable : variables) {
        variable->UnassignOn(this);
    }
    // The records go last, so mKernels is still whole while the variables are being told.
    for (auto& entry : mKernels) {
        delete entry.second;
    }
}

// Reads a build text and passes its kernels to the other Update. An empty text, or one whose
// kernel part cannot be read, returns false without touching the kernel records or mCacheText.
bool KernelAnalyzerCache::Update(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    mKernelNames.clear();
    // A text is a build reply or a saved one: the kernel part follows its build log. The whole
    // kernel part is checked before anything changes.
    std::string kernelPart;
    std::vector<KernelCacheEntry> entries;
    if (!BuildReplyCache(text.toStdString(), kernelPart) ||
        !ReadKernelCacheText(kernelPart, entries)) {
        return false;
    }
    std::vector<std::string> names;
    std::vector<std::vector<ArgumentBinding>> arguments;
    for (KernelCacheEntry& entry : entries) {
        // The lists of an entry run in parallel: names sets the count, and the other four must be
        // at least as long.
        std::vector<ArgumentBinding> kernel(entry.names.size());
        for (size_t i = 0; i < kernel.size(); ++i) {
            kernel[i].name = std::move(entry.names[i]);
            kernel[i].type = std::move(entry.types[i]);
            kernel[i].addressQualifier = std::move(entry.addressWords[i]);
            kernel[i].accessQualifier = std::move(entry.accessWords[i]);
            kernel[i].bindingType = std::move(entry.bindingTypes[i]);
        }
        names.push_back(std::move(entry.kernel));
        arguments.push_back(std::move(kernel));
    }
    // Keeps the order of the text, which is the order getKernelName counts in.
    mKernelNames = names;
    Update(names, arguments);
    mCacheText = text;
    return true;
}

// Brings the records in line with the report. If "blur" and "sum" are held and "sum" and "scale"
// reported, "sum" is updated in place, "scale" is created and "blur" is deleted.
void KernelAnalyzerCache::Update(const std::vector<std::string>& kernelNames,
                                 const std::vector<std::vector<ArgumentBinding>>& arguments) {
    std::set<std::string> reported;
    for (size_t i = 0; i < kernelNames.size(); ++i) {
        const std::string& name = kernelNames[i];
        reported.insert(name);
        // For a new name the lookup inserts a null pointer, and the reference lets the new record
        // be stored straight into that entry.
        OneKernelCache*& record = mKernels[name];
        if (record == nullptr) {
            record = new OneKernelCache(name);
        }
        // A name without a matching argument list is treated as a kernel with no arguments.
        record->Update(i < arguments.size() ? arguments[i] : std::vector<ArgumentBinding>());
    }
    for (auto it = mKernels.begin(); it != mKernels.end();) {
        if (reported.count(it->first) == 0) {
            // The record is deleted before the erase, which invalidates the iterator; the loop
            // goes on from the one erase returns.
            delete it->second;
            it = mKernels.erase(it);
        } else {
            ++it;
        }
    }
}

std::string KernelAnalyzerCache::getKernelName(unsigned int position) const {
    return position < mKernelNames.size() ? mKernelNames[position] : std::string();
}

// Throws for an unknown name, so callers use the returned pointer without a null test. The cache
// keeps ownership of the record.
OneKernelCache* KernelAnalyzerCache::VerifyKernelExistence(const std::string& kernel) const {
    const auto it = mKernels.find(kernel);
    if (it == mKernels.end()) {
        throw KitError("Cannot assign a variable to " + kernel + " as no such kernel exists");
    }
    return it->second;
}

// The reference leads into the kernel's record. Do not keep it across an Update, which may replace
// the list or delete the record.
const std::vector<ArgumentBinding>&
KernelAnalyzerCache::GetDetails(const std::string& kernel) const {
    return VerifyKernelExistence(kernel)->GetDetails();
}

void KernelAnalyzerCache::AssignVariable(const std::string& kernel, unsigned long position,
                                         CachedVariable* variable) {
    // This comes first because it throws for a null or unfitting variable. Only after it may the
    // variable be dereferenced and recorded as assigned on this cache.
    VerifyKernelExistence(kernel)->AssignVariable(position, variable);
    variable->SetAssignedOn(this);
    mEnteredIn.insert(variable);
}

// Goes further than UnassignVariable, which leaves the variable in mEnteredIn. Once it is
// forgotten here, the destructor no longer calls it, so this belongs before a variable's deletion.
void KernelAnalyzerCache::ForgetVariable(const CachedVariable* variable) {
    UnassignVariable(variable);
    const auto entered = mEnteredIn.find(variable);
    if (entered != mEnteredIn.end()) {
        mEnteredIn.erase(entered);
    }
}

// The variable store goes along because a struct value needs the definition listed there.
void KernelAnalyzerCache::AssignVariable(const std::string& kernel, unsigned long position,
                                         const ArgumentValue& value) {
    VerifyKernelExistence(kernel)->AssignVariable(position, value, mVariables);
}

void KernelAnalyzerCache::AssignVariable(const std::string& kernel, unsigned long position,
                                         const std::string& valueText) {
    AssignVariable(kernel, position, ArgumentValue(valueText));
}

void KernelAnalyzerCache::UnassignVariable(const std::string& kernel,
                                           const std::string& argumentName) {
    VerifyKernelExistence(kernel)->UnassignVariable(argumentName);
}

void KernelAnalyzerCache::UnassignVariable(const std::string& kernel, unsigned long position) {
    VerifyKernelExistence(kernel)->UnassignVariable(position);
}

// Clears the variable from all kernels but leaves it in mEnteredIn, so the destructor will still
// tell it.
void KernelAnalyzerCache::UnassignVariable(const CachedVariable* variable) {
    if (variable == nullptr) {
        return;
    }
    for (auto& entry : mKernels) {
        entry.second->UnassignVariable(variable);
    }
}

std::string KernelAnalyzerCache::GetKernelsForVariable(const CachedVariable* variable) const {
    std::string kernels;
    for (const auto& entry : mKernels) {
        if (entry.second->IsVariableAssignedHere(variable)) {
            kernels += entry.first + ", ";
        }
    }
    if (!kernels.empty()) {
        // Cuts the last ", ": "blur, sum, " has 11 characters, and erasing from position 9 leaves
        // "blur, sum".
        kernels.erase(kernels.size() - 2);
    }
    return kernels;
}

QString KernelAnalyzerCache::GetVarsByKernels() const {
    QString text;
    for (const auto& entry : mKernels) {
        text += entry.second->GetKernelVars() + AssignmentText::KernelSeparator;
    }
    // Drops the separator after the last kernel; with no kernels the text is empty and chop does
    // nothing.
    text.chop(1);
    return text;
}

// An unknown kernel throws before anything is stored. The flag that DoesKernelHaveResults reads is
// set last, when the results and both numbers are in place.
void KernelAnalyzerCache::SaveResultsToCache(const std::string& kernel,
                                             const std::vector<KernelAnalysisResults>& results,
                                             unsigned long best, unsigned long worst) {
    OneKernelCache* record = VerifyKernelExistence(kernel);
    record->ClearResultsVector();
    record->SetResultVector(results);
    record->SetBestWorstResult(best, worst);
    record->SetHasResults(true);
}

void KernelAnalyzerCache::GetResultsFromCache(const std::string& kernel,
                                              std::vector<KernelAnalysisResults>& results,
                                              unsigned long& best, unsigned long& worst) {
    // Emptied before the lookup, so the caller holds no results of another kernel if the name is
    // unknown and this throws. In that case best and worst are left as they were.
    results.clear();
    const OneKernelCache* record = VerifyKernelExistence(kernel);
    record->GetResultVector(results);
    record->GetBestWorstResult(best, worst);
}

// An unknown kernel throws; false means a known kernel without results.
bool KernelAnalyzerCache::DoesKernelHaveResults(const std::string& kernel) {
    return VerifyKernelExistence(kernel)->GetHasResults();
}

void KernelAnalyzerCache::SetKernelSelectedConfig(const std::string& kernel, unsigned long config) {
    VerifyKernelExistence(kernel)->SetSelectedConfiguration(config);
}

unsigned long KernelAnalyzerCache::GetKernelSelectedConfig(const std::string& kernel) {
    return VerifyKernelExistence(kernel)->GetSelectedConfiguration();
}

} // namespace Zavik::OpenCL::Tools
