#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// What the benchmarks against `soffice --convert-to` share.
namespace bench {

double median(QList<double> values);
// "median M, min A, max B" of a non-empty list.
QString spread(const QList<double> &values);

// The window's named PDF options as the command line's JSON filter options.
QString jsonFilterOptions();

// Writes documents 0001 to <count> into the folder, each with running text on every page,
// so that the office has real layout work to do; empty when one could not be written.
QStringList writeDocuments(const QString &folder, int count, int pages);

// A headless office reruns its graphics self-tests at every start until its profile records
// that it has met this version, which an office with a window does on its first start and
// Scrivolt does for its own profiles. The command line's profile gets the same, as the
// profile of anyone who has opened the office once would have it.
void markProfileCurrent(const QString &profile);

// `soffice --headless --convert-to` with the window's PDF options on the documents, into the
// folder (its PDFs cleared first), with the given profile; the seconds its whole run took.
double timeConvertTo(const QStringList &sources, const QString &outFolder, const QString &profile);

// With BENCH_KEEP_FILES set, the work folder stays after the run, and its path is told.
void keepFilesIfAsked(QTemporaryDir &work);

int countPdfs(const QString &folder);
void clearPdfs(const QString &folder);

} // namespace bench
