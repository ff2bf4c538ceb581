#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace marlek::test {

// The applications folder of the test's own XDG_DATA_HOME, where its desktop entries are installed.
QString applicationsFolder();
// Where the desktop entry with this id is installed.
QString entryPath(const QString& id);
// Installs a desktop entry with this id and text, creating the folder when needed.
::testing::AssertionResult writeEntry(const QString& id, const QByteArray& text);

// A link to the test app under another name, so that its process is called by that name: where it
// is, and making it (once; again is no error).
QString testAppLink(const QString& name);
::testing::AssertionResult linkTestApp(const QString& name);

// The test app as an installed application: a link to it named after the entry id (so that its
// process is matched to the entry by program as well as by window class) and an entry whose Exec
// starts that link with `arguments`, the window class first.
::testing::AssertionResult installTestApp(const QString& id, const QString& windowClass,
                                          const QStringList& arguments);

} // namespace marlek::test
