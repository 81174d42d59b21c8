// VariableWatch.h - the variables of a debugged kernel, the labels that tell them apart, their
// scopes, the bytes of by-value arguments as bound, and the watch texts of one work item.
#pragma once

#include "debugger/DebuggerRecords.h"
#include "debugger/OclDbgTypes.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

class GlobalWorkGroupModel;
class LocalWorkGroupModel;

class VariableWatch {
public:
    // The work item whose values are shown: its group and its index in it (-1 for none), the
    // range's global state, whether it is still before its prolog, and the scope of its stop
    // (0 when unknown).
    struct WatchedItem {
        LocalWorkGroupModel* group = nullptr;
        int item = -1;
        GlobalWorkGroupModel* global = nullptr;
        bool beforeProlog = false;
        uint64_t scope = 0;
    };

    explicit VariableWatch(std::list<VarInfo> vars);

    const std::list<VarInfo>& getVariables() const { return m_variables; }
    // What tells each variable apart, in the order of getVariables: its name, or, for a name
    // that several variables of the kernel share (the same name declared in two loops), the
    // name and the line of its declaration, "m (line 12)".
    const std::vector<std::string>& getVariableLabels() const { return m_labels; }
    // The scopes of the split kernel with their parents, which tell which of the variables that
    // share a name is the one in scope at a stop.
    void setScopes(const std::list<ScopeInfo>& scopes);
    // The bytes of a by-value argument as bound (null forgets them): a work item still before
    // the prolog has not copied them into its state yet, so its parameters are read here.
    void noteArgument(int index, const void* value, size_t size);

    // One pair of label and value text per variable with a type. A variable whose name another
    // one shares has a value only where it is in scope at the item's stop; elsewhere its text is
    // empty.
    void getWatchValues(const WatchedItem& item,
                        std::vector<std::pair<std::string, std::string>>& values);
    std::string getVariableValueString(void* address, OCL_DBG::OCL_TYPE type);
    OCL_DBG::OCL_TYPE parseArrayType(ArrayTypeInfo* type);
    OCL_DBG::OCL_TYPE parseBasicType(BasicTypeInfo* type);
    OCL_DBG::OCL_TYPE parseType(TypeInfo* type);
    OCL_DBG::OCL_TYPE parseTypedefType(TypedefTypeInfo* type);
    OCL_DBG::OCL_TYPE parseVectorType(VectorTypeInfo* type);

private:
    const char* variableAddress(const VarInfo& var, const WatchedItem& watched, const char** end);
    const char* boundArgumentAddress(const VarInfo& var, const char** end) const;
    // Fills the labels and which variables share their names.
    void labelVariables();
    // True when `scope` is `stop` or encloses it.
    bool scopeEncloses(uint64_t scope, uint64_t stop) const;

    std::list<VarInfo> m_variables;
    std::vector<std::string> m_labels;
    // By variable, in list order: another variable has the same name.
    std::vector<bool> m_sharesName;
    std::map<uint64_t, uint64_t> m_scopeParents;
    // The bytes of each by-value argument as last bound, by argument index.
    std::map<int, std::string> m_argumentValues;
};

} // namespace Zavik::OpenCL::Tools
