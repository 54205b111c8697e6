#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A small disk of its own for tests of a full disk: a tmpfs of the given size mounted on a fresh
// folder, unmounted again when the object goes. Mounting needs the right to (root); without it
// isMounted() is false and the test says why it cannot run.
class SmallDisk
{
public:
    explicit SmallDisk(int kilobytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isMounted() const;
    QString path() const; // the mounted folder, ends with '/'
    QString file(const QString& name) const;
    // Why it is not mounted.
    QString error() const;

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_error;
};

} // namespace testsupport
