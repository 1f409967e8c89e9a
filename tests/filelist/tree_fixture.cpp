/*
 * Builds a test tree on disk from relative entries. An entry ending in '/' becomes a folder. Any
 * other entry becomes a file holding "content", with its parent folders made first. link adds a
 * symbolic link at a relative path.
 */
#include "tree_fixture.h"

#include <QDir>
#include <QFile>
#include <QTreeWidget>

#include <unistd.h>

TreeFixture::TreeFixture(const QStringList &entries)
{
    for (const QString &entry : entries)
        add(entry);
}

void TreeFixture::add(const QString &relative)
{
    const QString full = path(relative);
    if (relative.endsWith(QLatin1Char('/'))) {
        QDir().mkpath(full);
        return;
    }
    QDir().mkpath(full.left(full.lastIndexOf(QLatin1Char('/'))));
    QFile file(full);
    file.open(QIODevice::WriteOnly);
    file.write("content");
}

void TreeFixture::link(const QString &relative, const QString &target)
{
    ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(relative)).constData());
}
