#pragma once

#include "support/list_rows.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real folder tree in a temporary folder. Paths are relative to the root; a path
// ending in '/' is a folder, anything else a file (its folders are made on the way).
class TreeFixture
{
public:
    explicit TreeFixture(const QStringList &entries = {});

    bool isValid() const { return m_dir.isValid(); }
    // The root without a trailing separator.
    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const { return root() + QLatin1Char('/') + relative; }

    void add(const QString &relative);
    void link(const QString &relative, const QString &target);

private:
    QTemporaryDir m_dir;
};
