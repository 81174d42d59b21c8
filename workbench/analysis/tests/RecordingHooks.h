// RecordingHooks.h - panel hooks that record every box instead of showing it, and answer the
// time-out question from a list.
#pragma once

#include "analysis/PanelHooks.h"

#include <QStringList>

#include <deque>
#include <functional>
#include <ostream>

namespace AnalysisTesting {

class RecordingHooks : public Zavik::OpenCL::Tools::PanelHooks {
public:
    // "title|text|parent" or "title|text|none".
    QStringList boxes;
    QStringList errorLogs;
    QStringList notes;
    std::deque<bool> keepWaitingAnswers;
    int questions = 0;
    int serverEnds = 0;
    int progressCloses = 0;
    int analyzeEnables = 0;
    // Run as each critical box opens (what must be done before the user answers it).
    std::function<void()> onCritical;
    // The panel's tab, as its boxes name it.
    QString tab;

    QString tabName() const override { return tab; }

    void showCritical(const QString& title, const QString& text, bool withParent) override {
        boxes << title + "|" + text + (withParent ? "|parent" : "|none");
        if (onCritical) {
            onCritical();
        }
    }
    void showWarning(const QString& title, const QString& text) override {
        boxes << title + "|" + text + "|parent";
    }
    bool askKeepWaiting(const QString& title, const QString& text) override {
        ++questions;
        lastQuestion = title + "|" + text;
        if (keepWaitingAnswers.empty()) {
            return false;
        }
        const bool answer = keepWaitingAnswers.front();
        keepWaitingAnswers.pop_front();
        return answer;
    }
    Answer askYesNoCancel(const QString& title, const QString& text) override {
        boxes << title + "|" + text + "|parent";
        return Answer::Cancel;
    }
    void showNote(const QString& text) override { notes << text; }
    void showErrorLog(const QString& text) override { errorLogs << text; }
    void closeProgressDialog() override { ++progressCloses; }
    void enableAnalyzeButton() override { ++analyzeEnables; }
    void serverGone() override { ++serverEnds; }

    QString lastQuestion;
};

} // namespace AnalysisTesting

// Readable failure output for the recorded texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '[' << texts.join("\", \"").toStdString() << ']';
}
