#pragma once

#include "folderwalk/folder_walk.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace common {
class MessageOwner;
}

namespace samples {

// The example documents installed in the Samples folder beside the program: recorded once
// as a scrambled list in the settings store, and put into the File list on request.

// The Samples folder, without a trailing separator.
QString sampleFolder();

// Records the files the Samples folder holds now as the setting "Snapshot" (the empty
// text when there are none, so that the next start records again).
void recordSampleFiles();

// Hands the recorded samples that still exist and that isListed does not know yet to the
// sink, then asks whether to open the Samples folder. Throws Failure; paths handed over
// before a failure stay.
void loadSampleFiles(common::MessageOwner *owner, const std::function<bool(const QString &path)> &isListed,
                     const folderwalk::PathSink &sink);

// The text's UTF-8 bytes shifted by the key's bytes, each result byte kept as one
// character (U+0001..U+00FF). The message loop runs once per byte, as recording and
// loading must not freeze the window. Throws Failure for an empty key.
QString scrambleText(const QString &text, const QString &key);
// The reverse of scrambleText; throws Failure when the text holds a character above U+00FF
// (it was not made by scrambleText) or the key is empty.
QString unscrambleText(const QString &scrambled, const QString &key);

} // namespace samples
