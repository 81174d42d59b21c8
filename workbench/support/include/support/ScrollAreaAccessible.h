// ScrollAreaAccessible.h - scroll areas as a screen reader reads them. The toolkit's own answer to
// "the child at this index" of a scroll area reads past its list when a scroll bar went since the
// reader counted the children (the bar hidden as the area's contents shrink, while a run's
// results and progress come in), and the program ends on what it read there. This one names the
// same children in the same order and none past them.
#pragma once

namespace Zavik::OpenCL::Tools {

// Once the application is made; every scroll area read afterwards is read this way.
void InstallScrollAreaAccessible();

} // namespace Zavik::OpenCL::Tools
