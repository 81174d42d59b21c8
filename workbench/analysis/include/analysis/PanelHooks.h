// PanelHooks.h - what the analysis panel's parts ask of the panel that owns them: its boxes (every
// box the panel shows goes through here, its server connection's, its controller's and its
// results'), its questions and the parts of its form that a server failure resets.
#pragma once

#include <QString>

#include <memory>

class QErrorMessage;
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
    // A warning that asks Yes, No or Cancel; Cancel when the box is closed.
    enum class Answer { Yes, No, Cancel };
    virtual Answer askYesNoCancel(const QString& title, const QString& text) = 0;
    // A note the user may choose not to be shown again; it does not wait for an answer.
    virtual void showNote(const QString& text) = 0;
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

    // The panel's usual boxes: a critical one titled "Error!" and a warning titled "Warning!",
    // both with the panel as their parent.
    void error(const QString& text) { showCritical(QStringLiteral("Error!"), text, true); }
    void warning(const QString& text) { showWarning(QStringLiteral("Warning!"), text); }
    // An analysis asked for while no kernel is chosen.
    void noKernelChosen() {
        warning(QStringLiteral("No kernel was set to analyze.\nPlease select a kernel first."));
    }
};

// The boxes the workbench shows, with `parent` as their parent.
class WidgetPanelHooks : public PanelHooks {
public:
    explicit WidgetPanelHooks(QWidget* parent);
    ~WidgetPanelHooks() override;

    void showCritical(const QString& title, const QString& text, bool withParent) override;
    void showWarning(const QString& title, const QString& text) override;
    bool askKeepWaiting(const QString& title, const QString& text) override;
    Answer askYesNoCancel(const QString& title, const QString& text) override;
    void showNote(const QString& text) override;
    void showErrorLog(const QString& text) override;

protected:
    QWidget* mParent;

private:
    // The notes' box, made at the first note; it remembers the notes the user turned off.
    std::unique_ptr<QErrorMessage> mNotes;
};

} // namespace Zavik::OpenCL::Tools
