#pragma once

#include <QByteArray>
#include <QString>

// A small file system of its own on a folder, for as long as the object lives: the way to
// show a full disk or a read-only mount, which the superuser (who passes every permission
// check) meets like anyone else. Only the superuser may mount one; tests skip where it
// cannot be had.
class ScopedTmpfs
{
public:
    ScopedTmpfs(const QString &folder, const QByteArray &size);
    ~ScopedTmpfs();
    ScopedTmpfs(const ScopedTmpfs &) = delete;
    ScopedTmpfs &operator=(const ScopedTmpfs &) = delete;

    bool mounted() const { return m_mounted; }
    // Mounts it again read-only.
    bool makeReadOnly();
    // Takes every free byte with a file of its own; false when that did not work.
    bool fill();

private:
    QString m_folder;
    bool m_mounted = false;
};
