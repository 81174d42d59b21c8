// VornakApplication.h - the workbench's application object: the last stop of every error thrown
// out of an event handler, and the check that the kit's OpenCL runtime is usable.
#pragma once

#include <QApplication>
#include <QString>

#include <functional>

class VornakApplication : public QApplication {
public:
    VornakApplication(int& argc, char** argv);
    ~VornakApplication() override;

    // Delivers the event; an error thrown on the way is shown under "Vornak Error" and the
    // program goes on (the operation that threw is abandoned).
    bool notify(QObject* receiver, QEvent* event) override;

    // Returns when the runtime library, the kit's platform and a device with OpenCL C 1.2 or 2.0
    // are there; otherwise throws the reason as a KitError starting "Cannot start Vornak:\n".
    void validateRuntime();

    // Shows the exception being handled (call it inside a catch block) under "Vornak Error",
    // after taking one wait cursor off: a KitError or QString with its text, anything else as
    // "Unknown error happened, aborting last operation".
    static void reportCurrentException();
    // Runs `work`; an error it throws is shown as reportCurrentException shows it, and the
    // caller goes on in the state the work reached.
    static void runGuarded(const std::function<void()>& work);
};
