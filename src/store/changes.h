#pragma once

#include <QObject>

namespace store {

// Tells whoever shows figures of the stored data that the data changed: the main window's counters
// follow every passage stored, corrected or deleted. Emitted once the change is committed.
class Changes : public QObject
{
    Q_OBJECT
signals:
    void passagesChanged();
};

} // namespace store
