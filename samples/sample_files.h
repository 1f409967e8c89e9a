#pragma once

#include <QByteArray>
#include <QString>

class QTreeWidget;
class QWidget;

// The example documents installed in the Samples folder beside the program: recorded once
// as a scrambled list in the settings store, and put into the File list on request.

// The Samples folder, without a trailing separator.
QString sampleFolder();

// Records the files the Samples folder holds now as the setting "Snapshot" (the empty
// text when there are none, so that the next start records again).
void RecordSampleFiles();

// Adds the recorded samples that still exist and are not listed yet, then asks whether
// to open the Samples folder. Throws Failure; rows added before a failure stay.
void LoadSampleFiles(QWidget *owner, QTreeWidget *list);

// The text's UTF-8 bytes shifted by the key's bytes, each result byte kept as one
// character (U+0001..U+00FF). The message loop runs once per byte, as recording and
// loading must not freeze the window. Throws Failure for an empty key.
QString ScrambleText(const QString &text, const QString &key);
// The reverse of ScrambleText; throws Failure when the text holds a character above U+00FF
// (it was not made by ScrambleText) or the key is empty.
QString UnscrambleText(const QString &scrambled, const QString &key);

// True when some row's text equals the path exactly (letter case counts).
bool IsPathListed(const QTreeWidget *list, const QString &path);
