#include "convert/conversion_plan.h"

#include "convert/file_names.h"
#include "folderwalk/wildcard.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace convert {

namespace {

const QString kMissing = QStringLiteral("No such file or folder.");
const QString kNotRegularFile = QStringLiteral("not a regular file");
const QString kNameNotUtf8 =
    QStringLiteral("Its name is not valid UTF-8, and the office opens only names in UTF-8; rename it to convert it.");
const QString kOwnSource = QStringLiteral("Its PDF would replace the document itself: %1");
const QString kSameTarget = QStringLiteral("It has the same name as a document exported earlier in this run: %1");
const QString kOutsideRoot = QStringLiteral("It is not inside the tree root %1");
const QString kEmptyFolder = QStringLiteral("No %1 files in %2");

// Paths as text: QFileInfo goes through the local encoding, which loses the bytes of a
// name that are not UTF-8.
QString absolutePath(const QString &path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
}

QString fileNameOf(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

// The folder of an absolute path.
QString containingFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// root: the folder whose sub-folders are mirrored below the output folder; empty when the
// PDF goes straight into it. Empty when the document lies outside the root.
QString targetFor(const ConvertOptions &options, const QString &source, const QString &root)
{
    if (options.nextToSource)
        return QDir(containingFolder(source)).filePath(pdfNameFor(source));
    if (root.isEmpty())
        return QDir(options.outputFolder).filePath(pdfNameFor(source));
    const QString relative = QDir(root).relativeFilePath(containingFolder(source));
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

// The files a walk takes: those ending in one of the extensions, or every file.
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
    }

    QString description() const { return m_description; }

    bool matches(const QString &path) const
    {
        if (m_everyFile)
            return true;
        const QString name = fileNameOf(path);
        return std::any_of(m_patterns.cbegin(), m_patterns.cend(),
                           [&](const folderwalk::WildcardPattern &pattern) { return pattern.matches(name); });
    }

private:
    bool m_everyFile = false;
    std::vector<folderwalk::WildcardPattern> m_patterns;
    QString m_description;
};

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Hidden files, and "~" names (the office's lock and backup files), are not documents.
bool isLeftOut(const QByteArray &name)
{
    return name.startsWith('.') || name.startsWith('~');
}

// Opened to see that it can be, never waited on: a regular file's open does not block, and
// nothing else is opened.
QString whyUnreadable(int folder, const char *name)
{
    const int file = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0)
        return systemWords(errno);
    ::close(file);
    return QString();
}

// A path named on the command line or listed, as it stands.
struct Input
{
    // Unreachable: nothing there, or a link that leads nowhere.
    enum class Kind { Unreachable, Folder, File } kind = Kind::File;
    // Why it cannot be converted; empty for a readable regular file or any folder (a folder
    // that cannot be listed fails in the walk).
    QString problem;
};

Input checkInput(const QString &path)
{
    const QByteArray bytes = filenames::toBytes(path);
    struct stat info {};
    if (::stat(bytes.constData(), &info) != 0) {
        const int error = errno;
        struct stat link {};
        const bool nothingThere = error == ENOENT && ::lstat(bytes.constData(), &link) != 0;
        return {Input::Kind::Unreachable, nothingThere ? kMissing : systemWords(error)};
    }
    if (S_ISDIR(info.st_mode))
        return {Input::Kind::Folder, QString()};
    return {Input::Kind::File, S_ISREG(info.st_mode) ? whyUnreadable(AT_FDCWD, bytes.constData()) : kNotRegularFile};
}

bool inByteOrder(const QString &left, const QString &right)
{
    return filenames::toBytes(left) < filenames::toBytes(right);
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

void walkFolder(const QString &root, const NamePredicate &wanted, const FindingSink &sink)
{
    std::vector<QByteArray> folders{filenames::toBytes(root)};
    QSet<QPair<dev_t, ino_t>> walked;
    while (!folders.empty()) {
        const QByteArray folder = folders.back();
        folders.pop_back();
        const int descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        DIR *const listing = descriptor < 0 ? nullptr : ::fdopendir(descriptor);
        if (!listing) {
            sink({filenames::fromBytes(folder), systemWords(errno), false});
            if (descriptor >= 0)
                ::close(descriptor);
            continue;
        }
        struct stat self {};
        // A folder reached again through a link is the same folder: walked once, and no failure.
        if (::fstat(descriptor, &self) != 0 || walked.contains({self.st_dev, self.st_ino})) {
            ::closedir(listing);
            continue;
        }
        walked.insert({self.st_dev, self.st_ino});
        errno = 0;
        while (const dirent *entry = ::readdir(listing)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray path = folder.endsWith('/') ? folder + name : folder + '/' + name;
            const QString shownPath = filenames::fromBytes(path);
            struct stat info {};
            if (::fstatat(descriptor, entry->d_name, &info, 0) != 0) {
                // A link that leads nowhere or in a loop, or a folder on the way that may not be searched.
                if (!isLeftOut(name))
                    sink({shownPath, systemWords(errno), false});
            } else if (S_ISDIR(info.st_mode)) {
                folders.push_back(path);
            } else if (!isLeftOut(name) && wanted(shownPath)) {
                const QString problem =
                    S_ISREG(info.st_mode) ? whyUnreadable(descriptor, entry->d_name) : kNotRegularFile;
                sink({shownPath, problem, true});
            }
            errno = 0;
        }
        // The listing broke off: what was read is kept, and the folder is named.
        if (errno != 0)
            sink({filenames::fromBytes(folder), systemWords(errno), false});
        ::closedir(listing);
    }
}

QString pdfNameFor(const QString &source)
{
    QString name = fileNameOf(source);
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

    // problem: why it cannot be converted, found before planning it (it cannot be read).
    const auto addSource = [&](const QString &path, const QString &foundIn, const QString &problem) {
        const QString source = absolutePath(path);
        // A name that is not UTF-8 cannot be resolved through Qt; its own path is its key.
        const bool utf8Name = filenames::isUtf8(source);
        const QString resolvedSource = utf8Name && problem.isEmpty() ? resolved.of(source) : source;
        if (seenSources.contains(resolvedSource))
            return;
        seenSources.insert(resolvedSource);
        const QString root = treeRootFor(options, foundIn);
        Document document{source, targetFor(options, source, root), problem};
        if (document.target.isEmpty())
            document.problem = kOutsideRoot.arg(root);
        else if (document.problem.isEmpty() && !utf8Name)
            document.problem = kNameNotUtf8;
        else if (document.problem.isEmpty() && resolved.of(document.target) == resolvedSource)
            document.problem = kOwnSource.arg(document.target);
        else if (document.problem.isEmpty() && !options.overwriteDuplicates
                 && targets.contains(resolved.targetKey(document.target)))
            document.problem = kSameTarget.arg(document.target);
        if (!document.target.isEmpty())
            targets.insert(resolved.targetKey(document.target));
        plan.documents.append(document);
    };
    // A folder that cannot be listed, or a link that leads nowhere: failed, with no target.
    const auto addUnreachable = [&](const QString &path, const QString &problem) {
        const QString source = absolutePath(path);
        if (seenSources.contains(source))
            return;
        seenSources.insert(source);
        plan.documents.append({source, QString(), problem});
    };

    for (const QString &input : options.inputs + options.batch.listedInputs) {
        // Only a dry run plans standard input itself: a run reads it into a file first.
        if (input == ConvertOptions::kStandardStream && options.readsStandardInput()) {
            plan.documents.append({input, input, QString()});
            continue;
        }
        const Input checked = checkInput(input);
        if (checked.kind == Input::Kind::Unreachable) {
            addUnreachable(input, checked.problem);
        } else if (checked.kind == Input::Kind::Folder) {
            const QString folder = absolutePath(input);
            QList<Finding> found;
            walkFolder(folder, [&](const QString &path) { return filter.matches(path); },
                       [&](const Finding &finding) { found.append(finding); });
            std::sort(found.begin(), found.end(),
                      [](const Finding &left, const Finding &right) { return inByteOrder(left.path, right.path); });
            const qsizetype before = plan.documents.size();
            for (const Finding &finding : std::as_const(found))
                if (finding.isDocument)
                    addSource(finding.path, folder, finding.problem);
                else
                    addUnreachable(finding.path, finding.problem);
            if (plan.documents.size() == before)
                plan.warnings.append(kEmptyFolder.arg(filter.description(), input));
        } else {
            addSource(input, QString(), checked.problem);
        }
    }
    return plan;
}

QList<Document> shareOf(const QList<Document> &documents, const Shard &shard)
{
    std::vector<QByteArray> keys;
    keys.reserve(documents.size());
    for (const Document &document : documents)
        keys.push_back(filenames::toBytes(document.source));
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
