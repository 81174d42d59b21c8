// FollowingTreeView.h - the tree of a management dialog, which tells of every change of its
// current item however it was made (arrow keys, a click, a new item chosen by the dialog), so
// that the dialog's buttons and commands follow the item the user is on.
#pragma once

#include <QTreeView>

#include <functional>
#include <utility>

namespace Zavik::OpenCL::Tools {

class FollowingTreeView : public QTreeView {
public:
    FollowingTreeView(QWidget* parent, std::function<void(const QModelIndex&)> follow)
        : QTreeView(parent), mFollow(std::move(follow)) {}

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
        QTreeView::currentChanged(current, previous);
        mFollow(current);
    }

private:
    std::function<void(const QModelIndex&)> mFollow;
};

} // namespace Zavik::OpenCL::Tools
