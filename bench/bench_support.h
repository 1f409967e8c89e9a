#pragma once

#include <QList>
#include <QString>

// What the benchmarks against `soffice --convert-to` share.
namespace bench {

double median(QList<double> values);

// The window's named PDF options as the command line's JSON filter options.
QString jsonFilterOptions();

int countPdfs(const QString &folder);
void clearPdfs(const QString &folder);

} // namespace bench
