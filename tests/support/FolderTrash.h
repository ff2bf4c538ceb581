#pragma once

#include "platform/Trash.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace marlek::test {

// A Trash that moves items into a folder of its own under the test's home, or refuses every move
// with the given message. Records every path it was asked to move.
class FolderTrash : public Trash {
public:
    explicit FolderTrash(std::optional<QString> refusal = std::nullopt)
        : m_refusal(std::move(refusal)) {}

    void moveToTrash(const QString& path) const override;

    mutable QStringList moved;

private:
    std::optional<QString> m_refusal;
};

} // namespace marlek::test
