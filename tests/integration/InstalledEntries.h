#pragma once

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

namespace marlek::test {

// The applications folder of the test's own XDG_DATA_HOME, where its desktop entries are installed.
QString applicationsFolder();
// Where the desktop entry with this id is installed.
QString entryPath(const QString& id);
// Installs a desktop entry with this id and text, creating the folder when needed.
::testing::AssertionResult writeEntry(const QString& id, const QByteArray& text);

} // namespace marlek::test
