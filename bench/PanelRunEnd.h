// PanelRunEnd.h - what the benchmarks that run an analysis through the analysis panel share: the
// end of a run, told by the panel's Analyze button coming back.
#pragma once

#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QWidget>

// Ends a wait on the panel when its Analyze button comes back.
class RunEnd : public QObject {
public:
    explicit RunEnd(QEventLoop& loop) : mLoop(loop) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled()) {
            mLoop.quit();
        }
        return false;
    }

private:
    QEventLoop& mLoop;
};
