// OrphanedServers.h - the servers on devices that killed workbenches left behind, with their
// forwards and claims (PortClaims.h), ended at the next start.
#pragma once

#include <QString>

namespace Zavik::OpenCL::Tools {

// Ends what killed workbenches left on the ports [minPort, maxPort): for every claim file there
// whose lock no running workbench holds, the server on the device behind its port is ended (the
// abort message through the forward adb lists to that port, or through one made from any free
// port of this machine; a server that does not listen yet by a signal from the device's shell),
// and once it is known gone (the device lists no such process, or it answered and then stopped
// answering) the forward and the claim go. Until then both stay (a device that is away, a server
// that cannot be ended now), so that the port is not handed to a new server and the next start
// tries again. Forwards of running workbenches, and those without a claim file of this user,
// stay.
void EndOrphanedServers(const QString& adbPath, unsigned int minPort, unsigned int maxPort);

} // namespace Zavik::OpenCL::Tools
