// BuildReply.h - what both panels read alike in the reply to a build: whether it gave kernels,
// and the build log of a failed build as the user sees it.
#pragma once

#include <QString>

namespace Zavik::OpenCL::Tools {

// The failure the reply of a build tells, as both panels show it; empty when the build gave
// kernels. `answered` is false when the server sent no reply text; `reply` is the reply's text.
// A failed build's log names the source `sourceName` where the runtime numbers it, as the
// Console does ("1:4:12: error: ..." reads "document1.cl:4:12: error: ..."); an empty name leaves
// the log as it is.
QString BuildReplyFailure(bool answered, const QString& reply, const QString& sourceName);

} // namespace Zavik::OpenCL::Tools
