#pragma once

#include <QString>
#include <memory>
#include <stdexcept>

namespace marlek {

// Moving a file or folder to the Trash failed; the text is the system's description of why.
class TrashError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's Trash: items moved there can be restored by the user. Main thread only.
class Trash {
public:
    virtual ~Trash() = default;

    // Moves the file or folder at `path`, with everything inside it, into the Trash. Throws
    // TrashError when it cannot; the item then stays where it was.
    virtual void moveToTrash(const QString& path) const = 0;

    // The process's Trash: the one installed last, else one that refuses every move (deleting for
    // good where the user expects to be able to restore would lose data).
    static const Trash& current();
    static void setCurrent(std::shared_ptr<const Trash> trash);
};

// A Trash for platforms that have none: every move fails with a clear message.
class UnavailableTrash : public Trash {
public:
    void moveToTrash(const QString& path) const override;
};

} // namespace marlek
