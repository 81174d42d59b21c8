// ServerFiles.h - the files a server leaves on this machine: the temporary directory they go
// to, the name there of a file whose path a server sent, their removal, and the text of the bytes
// a server or a tool printed.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Zavik::OpenCL::Tools {

// The text of `bytes` (local encoding) up to the first NUL.
QString TextUpToNul(const QByteArray& bytes);
// The temporary directory the server logs and fetched files go to; throws its failure.
QString TempDirPath();
// The name within the temporary directory of a file whose path a server sent: its file name
// (not "." or ".."), preceded by its folder when that is a server's own dump directory
// ("VNDumps<digits>/c_4096_64.csv"); empty for no file name. Only that name is used in the
// temporary directory, whatever the rest of the path.
QString ServerFileName(const QString& path);

// Removes the files a server left, in order; a folder among them goes once it is empty.
void RemoveServerFiles(const QStringList& files);

} // namespace Zavik::OpenCL::Tools
