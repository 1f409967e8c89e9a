#pragma once

#include <QString>
#include <QtGlobal>

namespace common {

// Why the system would refuse to write into a folder, in the system's own words.
namespace folderaccess {

// The reason a new file of some size could not be made in `folder` ("No space left on
// device", "Permission denied", "Read-only file system", "No such file or directory"),
// or empty when nothing stands in the way. Less than `leastFreeBytes` of free space counts
// as a full disk; zero leaves the space out of the question.
QString whyNoNewFile(const QString &folder, qint64 leastFreeBytes);

// The same for writing the file at `path`: an existing file must be a regular file that
// may be written; otherwise the nearest folder on its way that exists must take a new file.
QString whyNotWritable(const QString &path);

} // namespace folderaccess

} // namespace common
