#include "convert/conversion_plan.h"

#include "filelist/folder_walk.h"
#include "common/failure.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace convert {

namespace {

const QString kMissing = QStringLiteral("No such file or folder.");
const QString kUnreadableFile = QStringLiteral("The file cannot be read.");
const QString kUnreadableFolder = QStringLiteral("The folder cannot be read.");
const QString kOwnSource = QStringLiteral("Its PDF would replace the document itself: %1");
const QString kSameTarget = QStringLiteral("It has the same name as a document exported earlier in this run: %1");
const QString kEmptyFolder = QStringLiteral("No %1 files in %2");

QString targetFor(const ConvertOptions &options, const QString &source)
{
    const QString folder = options.nextToSource ? QFileInfo(source).absolutePath() : options.outputFolder;
    return QDir(folder).filePath(pdfNameFor(source));
}

// One folder reached by two paths (a link) is still one folder.
QString targetKey(const QString &target)
{
    const QFileInfo info(target);
    const QString folder = QFileInfo(info.path()).canonicalFilePath();
    return (folder.isEmpty() ? info.path() : folder) + QLatin1Char('/') + info.fileName();
}

} // namespace

void walkFolder(const QString &root, const QString &pattern, const PathSink &sink)
{
    addfolder::collectTreeFiles(root, pattern, sink);
}

QString pdfNameFor(const QString &source)
{
    QString name = QFileInfo(source).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return name + QStringLiteral(".pdf");
}

Plan planDocuments(const ConvertOptions &options)
{
    Plan plan;
    QSet<QString> targets;
    QSet<QString> seenSources;
    const QString pattern = QStringLiteral("*.") + options.extension;

    const auto addSource = [&](const QString &path) {
        const QFileInfo info(path);
        const QString source = info.absoluteFilePath();
        if (seenSources.contains(info.canonicalFilePath()))
            return;
        seenSources.insert(info.canonicalFilePath());
        Document document{source, targetFor(options, source), QString()};
        if (!info.isReadable())
            document.problem = kUnreadableFile;
        else if (QFileInfo(document.target).canonicalFilePath() == info.canonicalFilePath())
            document.problem = kOwnSource.arg(document.target);
        else if (!options.overwriteDuplicates && targets.contains(targetKey(document.target)))
            document.problem = kSameTarget.arg(document.target);
        targets.insert(targetKey(document.target));
        plan.documents.append(document);
    };

    for (const QString &input : options.inputs) {
        const QFileInfo info(input);
        if (!info.exists()) {
            plan.documents.append({info.absoluteFilePath(), QString(), kMissing});
        } else if (info.isDir()) {
            if (!QDir(input).isReadable()) {
                plan.documents.append({info.absoluteFilePath(), QString(), kUnreadableFolder});
                continue;
            }
            const qsizetype before = plan.documents.size();
            walkFolder(info.absoluteFilePath(), pattern, addSource);
            if (plan.documents.size() == before)
                plan.warnings.append(kEmptyFolder.arg(pattern, input));
        } else {
            addSource(input);
        }
    }
    return plan;
}

} // namespace convert
