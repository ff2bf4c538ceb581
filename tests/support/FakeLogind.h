#pragma once

// Header only: for the test programs that link the Linux platform layer and QtDBus.
#include "platform/linux/DBusPowerAssertionSource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

namespace marlek::test {

// systemd-logind's manager object (/org/freedesktop/login1) answering ListInhibitors with the
// inhibitors the test sets, or, when told, with an answer of the wrong shape.
class FakeLogind : public QDBusVirtualObject {
public:
    QList<PowerHolds::LogindInhibitor> inhibitors;
    bool wrongSignature = false;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("ListInhibitors"))
            return false;
        connection.send(wrongSignature ? message.createReply(QStringLiteral("sleep"))
                                       : message.createReply(QVariant::fromValue(inhibitors)));
        return true;
    }

    // Offers the service on `connection`; false when the name or the object could not be taken.
    bool serveOn(QDBusConnection connection) {
        return connection.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), this) &&
               connection.registerService(QStringLiteral("org.freedesktop.login1"));
    }
};

inline PowerHolds::LogindInhibitor logindInhibitor(const char* what, const char* mode, quint32 pid) {
    return {.what = QString::fromLatin1(what),
            .who = QStringLiteral("test"),
            .why = QStringLiteral("testing"),
            .mode = QString::fromLatin1(mode),
            .uid = 1000,
            .pid = pid};
}

} // namespace marlek::test
