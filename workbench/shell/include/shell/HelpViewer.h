// HelpViewer.h - the workbench's own reader of the kit's documentation.
//
// The documentation is a Markdown file installed beside the programs. A desktop may have nothing
// that opens such a file, so the workbench shows it itself, rendered, in a window of its own that
// stays open beside the main window until it is closed (which deletes it).
#pragma once

#include <QDialog>

class QTextBrowser;

namespace Zavik::OpenCL::Tools {

class HelpViewer : public QDialog {
    Q_OBJECT

public:
    explicit HelpViewer(QWidget* parent);

    // Reads the document at `path` and shows it from its top; false, with nothing changed, when
    // it is not a readable plain file of a sensible size.
    bool showDocument(const QString& path);

    QTextBrowser* browser() const { return mBrowser; }

private:
    QTextBrowser* mBrowser;
};

} // namespace Zavik::OpenCL::Tools
