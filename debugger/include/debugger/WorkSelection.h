// WorkSelection.h - what stepping and argument binding read of their session beyond its tables:
// whether it started, its work groups and the selected work group and item. The session's model
// offers it; the parts it holds are handed this part of it, not the model.
#pragma once

#include <string>

namespace Zavik::OpenCL::Tools {

class GlobalWorkGroupModel;
class LocalWorkGroupModel;

class WorkSelection {
public:
    // False after a failed start; getLastError then says why.
    virtual bool started() const = 0;
    virtual int getLastError(std::string& text) const = 0;
    virtual GlobalWorkGroupModel* getGlobalWorkGroup() const = 0;
    virtual LocalWorkGroupModel* getSelectedGroup() const = 0;
    // The group at (x, y, z), made when first asked for.
    virtual LocalWorkGroupModel* getLocalWorkGroupBysxyz(int x, int y, int z) = 0;
    virtual LocalWorkGroupModel* selectLocalWorkGroup(int x, int y, int z) = 0;
    // The selected work item's index within its group.
    virtual void getLocalWorkItemInd(unsigned& x, unsigned& y, unsigned& z) const = 0;
    virtual int getWorkItemLineNumber() const = 0;
    // The id the selected work item runs next, -1 when it cannot be read.
    virtual int selectedItemNextId() const = 0;

protected:
    ~WorkSelection() = default;
};

} // namespace Zavik::OpenCL::Tools
