#pragma once

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

namespace marlek::test {

// The temporary folder the test main made for this run. HOME, every XDG folder, the runtime
// folder and TMPDIR lie inside it, so it holds everything a test writes.
QString runFolder();
void setRunFolder(const QString& folder);

// The contents of a file, or a text naming the path when it cannot be read, so that a failed
// comparison says what went wrong.
QByteArray readFile(const QString& path);

// Writes a file, creating the folders it needs.
[[nodiscard]] ::testing::AssertionResult writeFile(const QString& path, const QByteArray& contents);

// Removes a folder with everything in it, or a single file or link (never what a link points to).
// Refuses an empty path (to QDir it means the current folder), a relative one, and anything that is
// not strictly inside the run folder once links are resolved: a test's clean-up must never reach the
// checkout, the build or the user's files. Nothing there is success.
[[nodiscard]] ::testing::AssertionResult removeTree(const QString& path);

} // namespace marlek::test
