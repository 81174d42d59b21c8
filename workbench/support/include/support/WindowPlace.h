// WindowPlace.h - keeping a window, and the keyboard, where the user can reach them.
#pragma once

class QWidget;

namespace Zavik::OpenCL::Tools {

// Moves `window` (its frame, once the window manager has framed it, included) into the room the
// screen it mostly lies on leaves for windows, made no larger than that room; one that cannot be
// made so small keeps its top left corner, with its title bar, on the screen.
void KeepWindowOnScreen(QWidget& window);

// After a window of its own (a file dialog) has closed over it, the keyboard is back on `control`
// in its window, whatever the window system made of that window's end: no control is left
// without the focus, and keys typed then reach the form.
void ReturnFocusTo(QWidget* control);

} // namespace Zavik::OpenCL::Tools
