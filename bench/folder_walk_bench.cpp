// Times adding a generated folder tree's documents to the File list against
// `find TREE -iname '*.odt'` on the same tree, and prints the ratio.
//
// Usage: bench_folder_walk [runs]   (runs default 7; the best run of each side counts)

#include "filelist/file_list.h"
#include "folderwalk/folder_walk.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kFolders = 2000;
constexpr int kFiles = 20000;
constexpr int kChildrenPerFolder = 6;

// Breadth-first: every folder gets up to kChildrenPerFolder sub-folders until there are
// kFolders, then the files are dealt out evenly, every tenth one a document.
int makeTree(const QString &root)
{
    QStringList folders{root};
    for (int next = 0; folders.size() < kFolders; ++next) {
        for (int c = 0; c < kChildrenPerFolder && folders.size() < kFolders; ++c) {
            const QString folder = folders.at(next) + QStringLiteral("/Folder %1").arg(c);
            QDir().mkpath(folder);
            folders << folder;
        }
    }
    int documents = 0;
    for (int i = 0; i < kFiles; ++i) {
        const bool document = i % 10 == 0;
        const QString name = document ? QStringLiteral("Report %1.%2").arg(i).arg(i % 20 == 0 ? "odt" : "ODT")
                                      : QStringLiteral("data %1.txt").arg(i);
        QFile file(folders.at(i % folders.size()) + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly))
            return -1;
        file.write("x");
        documents += document;
    }
    return documents;
}

qint64 timeWalk(const QString &root, int *found)
{
    QTreeWidget list;
    QElapsedTimer timer;
    timer.start();
    folderwalk::collectTreeFiles(root, QStringLiteral("*.odt"),
                                 [&list](const QString &path) { filelist::addEntry(&list, path); });
    const qint64 elapsed = timer.nsecsElapsed();
    *found = list.topLevelItemCount();
    return elapsed;
}

qint64 timeFind(const QString &root, int *found)
{
    QProcess find;
    QElapsedTimer timer;
    timer.start();
    find.start(QStringLiteral("find"), {root, QStringLiteral("-iname"), QStringLiteral("*.odt")});
    find.waitForFinished(-1);
    const QByteArray output = find.readAllStandardOutput();
    const qint64 elapsed = timer.nsecsElapsed();
    *found = output.count('\n');
    return elapsed;
}

// The cost of starting a process at all, which find's figure carries and the walk's
// does not.
qint64 timeTrue()
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("true"), {});
    process.waitForFinished(-1);
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 7;

    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/tree");
    const int documents = makeTree(root);
    if (documents < 0) {
        std::fprintf(stderr, "could not make the tree\n");
        return 1;
    }

    qint64 bestWalk = -1;
    qint64 bestFind = -1;
    qint64 bestStart = -1;
    int walkFound = 0;
    int findFound = 0;
    for (int run = 0; run < runs; ++run) {
        const qint64 walk = timeWalk(root, &walkFound);
        const qint64 find = timeFind(root, &findFound);
        const qint64 start = timeTrue();
        bestWalk = bestWalk < 0 ? walk : std::min(bestWalk, walk);
        bestFind = bestFind < 0 ? find : std::min(bestFind, find);
        bestStart = bestStart < 0 ? start : std::min(bestStart, start);
    }

    std::printf("tree: %d folders, %d files, %d documents\n", kFolders, kFiles, documents);
    std::printf("walk + list: %.1f ms (%d rows)\n", bestWalk / 1e6, walkFound);
    std::printf("find -iname: %.1f ms (%d paths; starting a process alone takes %.1f ms)\n", bestFind / 1e6,
                findFound, bestStart / 1e6);
    std::printf("ratio walk/find: %.2f (goal: at most 5)\n", double(bestWalk) / double(bestFind));
    if (walkFound != documents || findFound != documents) {
        std::fprintf(stderr, "found %d and %d documents, expected %d\n", walkFound, findFound, documents);
        return 1;
    }
    return 0;
}
