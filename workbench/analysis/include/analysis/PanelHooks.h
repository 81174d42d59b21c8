// PanelHooks.h - what the server connection asks of the panel that owns it: its message boxes,
// its time-out question and the parts of its form that a server failure resets.
#pragma once

#include <QString>

class QWidget;

namespace Zavik::OpenCL::Tools {

class PanelHooks {
public:
    virtual ~PanelHooks() = default;

    // A modal critical box with an OK button; `withParent` false makes it a box of its own.
    virtual void showCritical(const QString& title, const QString& text, bool withParent) = 0;
    virtual void showWarning(const QString& title, const QString& text) = 0;
    // The time-out question; true to keep waiting.
    virtual bool askKeepWaiting(const QString& title, const QString& text) = 0;
    // The error log of a server that ended with an error.
    virtual void showErrorLog(const QString& text) = 0;
    // The name of the panel's tab (its file), which boxes about its server give; none by default.
    virtual QString tabName() const { return QString(); }

    // The panel after a failure: progress dialog closed, analyze button enabled.
    virtual void closeProgressDialog() {}
    virtual void enableAnalyzeButton() {}
    // The server the kernel list and the bindings were made on has ended. They stay as they are;
    // the next Analyze or Refresh starts a new server and gives it the program and the arguments
    // again.
    virtual void serverGone() {}
};

// The boxes the workbench shows, with `parent` as their parent.
class WidgetPanelHooks : public PanelHooks {
public:
    explicit WidgetPanelHooks(QWidget* parent) : mParent(parent) {}

    void showCritical(const QString& title, const QString& text, bool withParent) override;
    void showWarning(const QString& title, const QString& text) override;
    bool askKeepWaiting(const QString& title, const QString& text) override;
    void showErrorLog(const QString& text) override;

protected:
    QWidget* mParent;
};

} // namespace Zavik::OpenCL::Tools
