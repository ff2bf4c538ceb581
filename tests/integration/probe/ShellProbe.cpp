// The shell's start-up pieces in a program of their own, for the integration tests.
//
//   vesk-shell-probe hold FOLDER [--leave-terminal]
//       Writes its process id to FOLDER/pid, then every 50 ms writes a line to standard output and
//       standard error and notes in FOLDER/log whether each write went through and whether its
//       output is still a terminal; ends when FOLDER/stop appears, or after two minutes.
//   vesk-shell-probe instance SOCKET LOG [--child]
//       Claims the single instance on SOCKET with DESKTOP_STARTUP_ID as its startup id. The first
//       instance writes "first" to LOG (and, with --child, starts a long "sleep" and writes
//       "child <pid>"), then "shown <id>" for each show request, and runs until killed. A later
//       one prints "shown-other" and exits 0, or exits 3 when the first does not answer, or 4 when
//       it cannot tell whether another instance runs (its lock cannot be taken).
#include "app/SingleInstance.h"
#include "platform/linux/Startup.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace marlek;

namespace {

void append(const QString& path, const QByteArray& line) {
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(line + '\n');
}

QByteArray outcome(int descriptor, const char* text) {
    const ssize_t written = ::write(descriptor, text, std::strlen(text));
    return written >= 0 ? QByteArrayLiteral("ok") : QByteArrayLiteral("errno") + QByteArray::number(errno);
}

int hold(const QString& folder, bool leaveTerminal) {
    if (leaveTerminal)
        Startup::leaveTerminal();
    append(folder + QStringLiteral("/pid"), QByteArray::number(qint64(::getpid())));
    for (int tick = 0; tick < 2400 && !QFile::exists(folder + QStringLiteral("/stop")); ++tick) {
        const QByteArray out = outcome(STDOUT_FILENO, "tick\n");
        const QByteArray err = outcome(STDERR_FILENO, "tick\n");
        const QByteArray terminal = ::isatty(STDOUT_FILENO) ? "yes" : "no";
        append(folder + QStringLiteral("/log"), "tick " + QByteArray::number(tick) + " stdout=" + out +
                                                    " stderr=" + err + " terminal=" + terminal);
        ::usleep(50'000);
    }
    return 0;
}

int instance(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString log = args.value(3);
    SingleInstance single(args.value(2));
    const SingleInstance::Claim claim =
        QCoro::waitFor(single.claim(QString::fromLatin1(qgetenv("DESKTOP_STARTUP_ID"))));
    switch (claim) {
    case SingleInstance::Claim::otherShown:
        std::puts("shown-other");
        return 0;
    case SingleInstance::Claim::otherSilent:
        return 3;
    case SingleInstance::Claim::undecided:
        return 4;
    case SingleInstance::Claim::first:
        break;
    }
    QObject::connect(&single, &SingleInstance::showRequested,
                     [&log](const QString& token) { append(log, "shown " + token.toLatin1()); });
    if (args.contains(QStringLiteral("--child"))) {
        qint64 child = 0;
        QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("60")}, {}, &child);
        append(log, "child " + QByteArray::number(child));
    }
    append(log, "first");
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "hold" && argc >= 3)
        return hold(QString::fromLocal8Bit(argv[2]), argc > 3 && QByteArray(argv[3]) == "--leave-terminal");
    if (mode == "instance" && argc >= 4)
        return instance(argc, argv);
    std::fprintf(stderr,
                 "usage: vesk-shell-probe hold FOLDER [--leave-terminal] | instance SOCKET LOG [--child]\n");
    return 2;
}
