// DeviceWork.h - the panels' adb work (device checks, what killed workbenches left on a device,
// forwards, header stagings) off the window's thread, its result taken up on the window's thread.
#pragma once

#include <QObject>

#include <functional>

namespace Zavik::OpenCL::Tools {

// How long one adb command of a panel's device work may take when it has no limit of its own.
constexpr int kDeviceWorkLimitMs = 60000;

// Runs `work` on a thread of its own (never the window's, and never the workers' pool, which a hung
// adb would hold from the window's other work), every adb command in it limited to `limitMs` when
// it has no limit of its own, and killed as soon as `context` is gone (within a tenth of a
// second). Once `work` has returned, `then` runs on the window's thread as an event, unless
// `context` has gone meanwhile (without a context, `then` always runs). `work` must not touch
// `context`: what it finds reaches `then` through what both capture, which is let go on the
// window's thread. Work still running at the application's end is stopped and waited for.
// Without an application object the work runs at once, then `then`.
void RunDeviceWork(QObject* context, int limitMs, std::function<void()> work,
                   std::function<void()> then);

} // namespace Zavik::OpenCL::Tools
