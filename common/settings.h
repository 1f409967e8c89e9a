#pragma once

#include <QString>
#include <QVariant>

namespace common {

// The per-user store of the user's choices: text values under one application and
// section, read where they are used and written the moment they change.
namespace settings {

inline const QString kOutputFolder = QStringLiteral("Text1");
inline const QString kSaveToFolder = QStringLiteral("Option1");
inline const QString kSaveBesideOriginal = QStringLiteral("Option2");
inline const QString kLastFolderDot = QStringLiteral("LastFolderDot");
inline const QString kLastFolder = QStringLiteral("LastFolder");
inline const QString kExtension = QStringLiteral("Extension");
inline const QString kSnapshot = QStringLiteral("Snapshot");

// Where the store cannot be written (no home folder of the user's own, a read-only one),
// choices are kept for this session only, and the system's reason comes back, to be told
// once; empty when the store is written as usual. Called at start, before any choice is read.
QString keepForSessionIfUnwritable();
// The file that holds the store.
QString storeFileName();

// The stored text, or the default converted to text when the key was never written
// (true/false become "True"/"False", numbers their decimal text). A stored empty text
// is returned as it is.
QString read(const QString &key, const QVariant &defaultValue);
// Stores the text at once (for the session only, see above); throws Failure when the store
// cannot be written.
void write(const QString &key, const QString &value);

// A value in the store's text form: "True"/"False" for Booleans.
QString toText(const QVariant &value);
// "True"/"False" (any letter case) or a number (true when not zero); throws Failure otherwise.
bool toBoolean(const QString &text);

} // namespace settings

} // namespace common
