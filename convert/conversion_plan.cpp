#include "convert/conversion_plan.h"

#include "common/failure.h"
#include "folderwalk/folder_walk.h"
#include "folderwalk/wildcard.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <numeric>

namespace convert {

namespace {

const QString kMissing = QStringLiteral("No such file or folder.");
const QString kUnreadableFile = QStringLiteral("The file cannot be read.");
const QString kUnreadableFolder = QStringLiteral("The folder cannot be read.");
const QString kOwnSource = QStringLiteral("Its PDF would replace the document itself: %1");
const QString kSameTarget = QStringLiteral("It has the same name as a document exported earlier in this run: %1");
const QString kOutsideRoot = QStringLiteral("It is not inside the tree root %1");
const QString kEmptyFolder = QStringLiteral("No %1 files in %2");

// root: the folder whose sub-folders are mirrored below the output folder; empty when the
// PDF goes straight into it. Empty when the document lies outside the root.
QString targetFor(const ConvertOptions &options, const QString &source, const QString &root)
{
    if (options.nextToSource)
        return QDir(QFileInfo(source).absolutePath()).filePath(pdfNameFor(source));
    if (root.isEmpty())
        return QDir(options.outputFolder).filePath(pdfNameFor(source));
    const QString relative = QDir(root).relativeFilePath(QFileInfo(source).absolutePath());
    if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(relative))
        return QString();
    return QDir::cleanPath(QDir(options.outputFolder).filePath(relative + QLatin1Char('/') + pdfNameFor(source)));
}

// The root a document's folders are kept below: the tree root when one is named, else the
// folder it was found in (none for a file named directly or listed).
QString treeRootFor(const ConvertOptions &options, const QString &foundIn)
{
    if (!options.batch.keepTree)
        return QString();
    return options.batch.treeRoot.isEmpty() ? foundIn : options.batch.treeRoot;
}

// One walk takes every file when it must pick several extensions, and keeps the matching ones.
class ExtensionFilter
{
public:
    explicit ExtensionFilter(const QStringList &extensions)
    {
        for (const QString &extension : extensions)
            if (extension == ConvertOptions::kEveryFile)
                m_everyFile = true;
            else
                m_patterns.emplace_back(QStringLiteral("*.") + extension);
        m_description = m_everyFile ? ConvertOptions::kEveryFile : QStringLiteral("*.") + extensions.join(QStringLiteral(", *."));
        m_walkPattern = m_everyFile || m_patterns.size() != 1 ? ConvertOptions::kEveryFile : m_description;
    }

    QString walkPattern() const { return m_walkPattern; }
    QString description() const { return m_description; }

    bool matches(const QString &path) const
    {
        if (m_everyFile)
            return true;
        const QString name = QFileInfo(path).fileName();
        return std::any_of(m_patterns.cbegin(), m_patterns.cend(),
                           [&](const addfolder::WildcardPattern &pattern) { return pattern.matches(name); });
    }

private:
    bool m_everyFile = false;
    std::vector<addfolder::WildcardPattern> m_patterns;
    QString m_description;
    QString m_walkPattern;
};

bool inByteOrder(const QString &left, const QString &right)
{
    return QFile::encodeName(left) < QFile::encodeName(right);
}

// Paths with their links resolved, as QFileInfo::canonicalFilePath gives them, but asking the
// file system about each folder once: resolving every document's path afresh costs a call
// per folder level and document, most of the time of planning a large tree.
class ResolvedPaths
{
public:
    // Empty when nothing is there.
    QString of(const QString &path)
    {
        const QFileInfo info(path);
        if (info.isSymLink())
            return info.canonicalFilePath();
        if (!info.exists())
            return QString();
        const QString folder = folderOf(info.path());
        return folder.isEmpty() ? info.canonicalFilePath() : QDir(folder).filePath(info.fileName());
    }

    // One folder reached by two paths (a link) is still one folder, and so is one target.
    QString targetKey(const QString &target)
    {
        const QFileInfo info(target);
        const QString folder = folderOf(info.path());
        return (folder.isEmpty() ? info.path() : folder) + QLatin1Char('/') + info.fileName();
    }

private:
    QString folderOf(const QString &folder)
    {
        const auto known = m_folders.constFind(folder);
        if (known != m_folders.cend())
            return *known;
        const QString resolved = QFileInfo(folder).canonicalFilePath();
        m_folders.insert(folder, resolved);
        return resolved;
    }

    QHash<QString, QString> m_folders;
};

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
    ResolvedPaths resolved;
    const ExtensionFilter filter(options.extensions);

    const auto addSource = [&](const QString &path, const QString &foundIn) {
        const QFileInfo info(path);
        const QString source = info.absoluteFilePath();
        const QString resolvedSource = resolved.of(source);
        if (seenSources.contains(resolvedSource))
            return;
        seenSources.insert(resolvedSource);
        const QString root = treeRootFor(options, foundIn);
        Document document{source, targetFor(options, source, root), QString()};
        if (document.target.isEmpty())
            document.problem = kOutsideRoot.arg(root);
        else if (!info.isReadable())
            document.problem = kUnreadableFile;
        else if (resolved.of(document.target) == resolvedSource)
            document.problem = kOwnSource.arg(document.target);
        else if (!options.overwriteDuplicates && targets.contains(resolved.targetKey(document.target)))
            document.problem = kSameTarget.arg(document.target);
        if (!document.target.isEmpty())
            targets.insert(resolved.targetKey(document.target));
        plan.documents.append(document);
    };

    for (const QString &input : options.inputs + options.batch.listedInputs) {
        const QFileInfo info(input);
        if (!info.exists()) {
            plan.documents.append({info.absoluteFilePath(), QString(), kMissing});
        } else if (info.isDir()) {
            if (!QDir(input).isReadable()) {
                plan.documents.append({info.absoluteFilePath(), QString(), kUnreadableFolder});
                continue;
            }
            const QString folder = QDir::cleanPath(info.absoluteFilePath());
            QStringList found;
            walkFolder(folder, filter.walkPattern(), [&](const QString &path) {
                if (filter.matches(path))
                    found.append(path);
            });
            std::sort(found.begin(), found.end(), inByteOrder);
            const qsizetype before = plan.documents.size();
            for (const QString &path : std::as_const(found))
                addSource(path, folder);
            if (plan.documents.size() == before)
                plan.warnings.append(kEmptyFolder.arg(filter.description(), input));
        } else {
            addSource(input, QString());
        }
    }
    return plan;
}

QList<Document> shareOf(const QList<Document> &documents, const Shard &shard)
{
    std::vector<QByteArray> keys;
    keys.reserve(documents.size());
    for (const Document &document : documents)
        keys.push_back(QFile::encodeName(document.source));
    std::vector<qsizetype> order(documents.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype left, qsizetype right) { return keys[left] < keys[right]; });

    std::vector<bool> inShare(documents.size(), false);
    for (std::size_t place = 0; place < order.size(); ++place)
        inShare[order[place]] = int(place % std::size_t(shard.count)) == shard.index;
    QList<Document> share;
    for (qsizetype i = 0; i < documents.size(); ++i)
        if (inShare[i])
            share.append(documents.at(i));
    return share;
}

void markUpToDate(QList<Document> &documents)
{
    for (Document &document : documents) {
        if (!document.problem.isEmpty())
            continue;
        const QFileInfo pdf(document.target);
        const QFileInfo source(document.source);
        // A link at the target is not a PDF of ours: the run replaces it.
        document.upToDate = pdf.isFile() && !pdf.isSymLink() && pdf.lastModified() > source.lastModified();
    }
}

} // namespace convert
