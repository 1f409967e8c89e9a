#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What the benchmarks against `soffice --convert-to` share.
namespace bench {

double median(QList<double> values);

// The window's named PDF options as the command line's JSON filter options.
QString jsonFilterOptions();

// Writes documents 0001 to <count> into the folder, each with running text on every page,
// so that the office has real layout work to do; empty when one could not be written.
QStringList writeDocuments(const QString &folder, int count, int pages);

int countPdfs(const QString &folder);
void clearPdfs(const QString &folder);

} // namespace bench
