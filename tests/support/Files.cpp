/*
 * Keeps one run folder in a function-local static, cleaned when set. removeTree checks each path
 * against that folder both as given and with links resolved, and removes nothing outside it.
 * readFile and writeFile report failures as readable text or as gtest assertion results rather
 * than throwing.
 */
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace marlek::test {

namespace {

// A function-local static, so it is initialised on first use and stays empty until setRunFolder.
QString& storedRunFolder() {
    static QString folder;
    return folder;
}

// Both paths clean and absolute.
bool strictlyInside(const QString& path, const QString& folder) {
    // The slash and the size check exclude the folder itself and its siblings: with folder
    // "/tmp/run", "/tmp/run/x" is inside, "/tmp/run2/x" and "/tmp/run/" are not.
    return !folder.isEmpty() && path.size() > folder.size() + 1 && path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

QString runFolder() {
    return storedRunFolder();
}

void setRunFolder(const QString& folder) {
    // Cleaned, so that "/tmp/run/" is stored as "/tmp/run" and strictlyInside adds exactly one
    // slash.
    storedRunFolder() = QDir::cleanPath(folder);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<cannot read " + path.toUtf8() + ": " + file.errorString().toUtf8() + ">";
    return file.readAll();
}

::testing::AssertionResult writeFile(const QString& path, const QByteArray& contents) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return ::testing::AssertionFailure() << "cannot create " << folder.toStdString();
    QFile file(path);
    // A short write counts as a failure as well.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        return ::testing::AssertionFailure()
               << "cannot write " << path.toStdString() << ": " << file.errorString().toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult removeTree(const QString& path) {
    if (path.isEmpty())
        return ::testing::AssertionFailure()
               << "refusing to remove an empty path: it means the current folder";
    if (QDir::isRelativePath(path))
        return ::testing::AssertionFailure()
               << "refusing to remove the relative path \"" << path.toStdString() << "\"";
    const QString root = runFolder();
    // canonicalFilePath is empty when the folder does not exist, which also covers a run folder
    // never set.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return ::testing::AssertionFailure()
               << "refusing to remove " << path.toStdString() << ": this run has no temporary folder";
    const QString cleaned = QDir::cleanPath(path);
    // Both forms are accepted because the root itself may lie behind a link.
    if (!strictlyInside(cleaned, root) && !strictlyInside(cleaned, canonicalRoot))
        return ::testing::AssertionFailure() << "refusing to remove " << path.toStdString()
                                             << ": it is not inside the run folder " << root.toStdString();

    const QFileInfo entry(cleaned);
    // A dangling link does not exist but is a link, so it still goes on to removal.
    if (!entry.exists() && !entry.isSymLink())
        return ::testing::AssertionSuccess();
    // A link on the way to the entry could lead out of the run folder.
    const QString folder = QFileInfo(entry.absolutePath()).canonicalFilePath();
    if (folder != canonicalRoot && !strictlyInside(folder, canonicalRoot))
        return ::testing::AssertionFailure()
               << "refusing to remove " << path.toStdString()
               << ": a link leads it outside the run folder, to " << folder.toStdString();

    // A link goes by itself, never what it points to; QDir removes the links inside a tree the same way.
    const bool removed =
        entry.isDir() && !entry.isSymLink() ? QDir(cleaned).removeRecursively() : QFile::remove(cleaned);
    if (!removed)
        return ::testing::AssertionFailure() << "could not remove all of " << path.toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace marlek::test
