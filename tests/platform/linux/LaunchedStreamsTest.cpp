// An application the program starts (reopening what a run quit) gets standard streams of its own:
// its warnings never land in the program's output, and it never reads the program's input.
#include "platform/linux/LinuxWorkspace.h"
#include "support/Files.h"
#include "support/Waits.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

// Reaches the launch that every Linux workspace shares.
struct Launcher : LinuxWorkspace {
    static Launched start(const QString& entry) { return launch(entry); }
};

TEST(LaunchedStreamsTest, AStartedApplicationHasStreamsOfItsOwn) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString report = folder.filePath(QStringLiteral("streams"));
    const QString program = folder.filePath(QStringLiteral("report-streams"));
    // Says where each of its three streams leads, once all three are written down.
    ASSERT_TRUE(test::writeFile(program, "#!/bin/sh\n"
                                         "in=$(readlink /proc/$$/fd/0)\n"
                                         "out=$(readlink /proc/$$/fd/1)\n"
                                         "err=$(readlink /proc/$$/fd/2)\n"
                                         "printf '%s\\n' \"$in\" \"$out\" \"$err\" > \"$1.part\"\n"
                                         "mv \"$1.part\" \"$1\"\n"));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString entry = folder.filePath(QStringLiteral("vesk-streams.desktop"));
    ASSERT_TRUE(test::writeFile(entry, ("[Desktop Entry]\nType=Application\nName=Streams\nExec=\"" + program +
                                        "\" \"" + report + "\"\n")
                                           .toUtf8()));

    const auto launched = Launcher::start(entry);
    ASSERT_FALSE(launched.error) << launched.error->toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(report); }));
    EXPECT_EQ(test::readFile(report), "/dev/null\n/dev/null\n/dev/null\n");
}

} // namespace
