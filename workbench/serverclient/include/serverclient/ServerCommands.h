// ServerCommands.h - what both panels' server clients share about their server process, each in
// a header of its own: the free port it listens on (ServerPorts.h), the ping and the abort sent
// to it outside an exchange (ServerSignals.h), what adb does for a server on an Android device
// (DeviceAdb.h), the claims on its port and forward (PortClaims.h), its logs (ServerLogs.h), the
// files it leaves (ServerFiles.h), and the servers killed workbenches left on devices
// (OrphanedServers.h). Nothing here shows anything; each client tells its user in its own way.
#pragma once

#include "serverclient/DeviceAdb.h"
#include "serverclient/OrphanedServers.h"
#include "serverclient/PortClaims.h"
#include "serverclient/ServerFiles.h"
#include "serverclient/ServerLogs.h"
#include "serverclient/ServerPorts.h"
#include "serverclient/ServerSignals.h"
