// ContentViewerLauncher.h - opens the content viewer of a buffer or an image from the row of the
// variables tree that names its source.
#pragma once

#include <QModelIndex>

class QStandardItemModel;
class QWidget;

namespace Zavik::OpenCL::Tools {

class VariableStore;

// `sourceRow` is a "Source: " row of `model` (any other row is ignored). The viewer of the
// variable's kind (VariableKinds.h), a child of `owner` freed when closed, shows a buffer of
// `store` or the image's picture file; an output buffer, an image without a picture, and a buffer
// or picture the viewer cannot read get a message box over `owner` instead. A shown buffer's row
// then names the buffer's source again, which the viewer may have changed by saving.
void OpenContentViewer(QWidget* owner, const VariableStore* store, QStandardItemModel* model,
                       const QModelIndex& sourceRow);

// The viewers of the kinds that have contents, as OpenContentViewer calls them.
void OpenBufferViewer(QWidget* owner, const VariableStore* store, QStandardItemModel* model,
                      const QModelIndex& sourceRow);
void OpenImageViewer(QWidget* owner, const VariableStore* store, QStandardItemModel* model,
                     const QModelIndex& sourceRow);

} // namespace Zavik::OpenCL::Tools
