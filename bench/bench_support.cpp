/*
 * Gives the benchmarks their shared pieces: timing statistics, numbered test documents, the PDF
 * options as JSON filter options, and a timed `soffice --convert-to` run. That run clears the
 * output folder's PDFs first and counts them after, through clearPdfs and countPdfs.
 * markProfileCurrent only edits a registrymodifications.xcu that already exists, so a profile must
 * have been made by an earlier office run before it is called.
 */
#include "bench/bench_support.h"

#include "engine/pdf_export_options.h"
#include "support/office_documents.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace bench {

// The list is taken by value, so sorting leaves the caller's list alone. Example: {3, 1, 2} sorts
// to 1, 2, 3 and gives the middle 2; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5. The list must not be
// empty.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString spread(const QList<double> &values)
{
    return QStringLiteral("median %1, min %2, max %3")
        .arg(median(values), 0, 'f', 2)
        .arg(*std::min_element(values.begin(), values.end()), 0, 'f', 2)
        .arg(*std::max_element(values.begin(), values.end()), 0, 'f', 2);
}

QString jsonFilterOptions()
{
    QJsonObject options;
    for (const engine::FilterDataEntry &entry : engine::pdfExportOptions()) {
        // Entries without a name cannot become JSON keys, so they are left out.
        if (entry.name.isEmpty())
            continue;
        QString type;
        QString value;
        switch (entry.value.typeId()) {
        case QMetaType::Bool:
            type = QStringLiteral("boolean");
            value = entry.value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
            break;
        case QMetaType::QString:
            type = QStringLiteral("string");
            value = entry.value.toString();
            break;
        // Every type other than bool and string is written as "long" through toInt. The value is
        // always sent as a string, so true becomes {"type":"boolean","value":"true"}.
        default:
            type = QStringLiteral("long");
            value = QString::number(entry.value.toInt());
        }
        options.insert(entry.name, QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("value"), value}});
    }
    return QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact));
}

QStringList writeDocuments(const QString &folder, int count, int pages)
{
    constexpr int kFillerParagraphs = 8;
    QStringList paths;
    for (int i = 1; i <= count; ++i) {
        // Zero-padded to four digits, so i = 7 gives "document 0007.odt" and the names sort in
        // number order up to 9999.
        const QString path = QStringLiteral("%1/document %2.odt").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
        if (!testdocs::writeOdt(path, QStringLiteral("Word%1").arg(i), pages, kFillerParagraphs)) {
            std::fprintf(stderr, "could not make %s\n", qPrintable(path));
            // The first failure drops the paths already made, which callers detect by comparing
            // the size with count.
            return {};
        }
        paths << path;
    }
    return paths;
}

void markProfileCurrent(const QString &profile)
{
    QProcess office;
    office.start(QStringLiteral("soffice"), {QStringLiteral("--version")});
    office.waitForFinished();
    const QRegularExpressionMatch version =
        QRegularExpression(QStringLiteral("(\\d+)\\.(\\d+)")).match(QString::fromUtf8(office.readAllStandardOutput()));
    QFile settings(profile + QStringLiteral("/user/registrymodifications.xcu"));
    // Without a version number or a settings file, the profile is left unchanged.
    if (!version.hasMatch() || !settings.open(QIODevice::ReadWrite))
        return;
    QByteArray text = settings.readAll();
    const QByteArray item = "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
                            "oor:op=\"fuse\"><value>"
        + (version.captured(1) + QLatin1Char('.') + version.captured(2)).toUtf8() + "</value></prop></item>\n";
    const qsizetype end = text.lastIndexOf("</oor:items>");
    // The item is added only once and only before the closing tag, so a second call changes
    // nothing.
    if (end < 0 || text.contains("ooSetupLastVersion"))
        return;
    text.insert(end, item);
    // The text only grows, so writing it over the file from the start leaves no old bytes past its
    // end.
    settings.seek(0);
    settings.write(text);
}

double timeConvertTo(const QStringList &sources, const QString &outFolder, const QString &profile)
{
    clearPdfs(outFolder);
    QStringList arguments{QStringLiteral("--headless"),
                          QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
                          QStringLiteral("--convert-to"),
                          QStringLiteral("pdf:writer_pdf_Export:") + jsonFilterOptions(),
                          QStringLiteral("--outdir"),
                          outFolder};
    arguments += sources;
    QElapsedTimer timer;
    timer.start();
    QProcess soffice;
    soffice.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    soffice.start(QStringLiteral("soffice"), arguments);
    // -1 waits with no time limit; the default 30 seconds would end large batches early.
    soffice.waitForFinished(-1);
    soffice.readAllStandardOutput();
    // The seconds include the office's start and shutdown.
    const double seconds = timer.nsecsElapsed() / 1e9;
    // A short count is reported only; the time is returned all the same.
    if (countPdfs(outFolder) != sources.size())
        std::fprintf(stderr, "--convert-to wrote %d of %d PDFs\n", countPdfs(outFolder), int(sources.size()));
    return seconds;
}

void keepFilesIfAsked(QTemporaryDir &work)
{
    if (!qEnvironmentVariableIsSet("BENCH_KEEP_FILES"))
        return;
    // Without this, the folder would be removed when the QTemporaryDir is destroyed.
    work.setAutoRemove(false);
    std::fprintf(stderr, "files kept in %s\n", qPrintable(work.path()));
}

int countPdfs(const QString &folder)
{
    return int(QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files).size());
}

void clearPdfs(const QString &folder)
{
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files))
        QFile::remove(QDir(folder).filePath(name));
}

} // namespace bench
