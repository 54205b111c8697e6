#pragma once

#include "core/error.h"
#include "server/connection.h"
#include "server/stationrowsource.h"

#include <QDate>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QWidget;

namespace grid {
class DataGrid;
}

namespace reports {

// The administrators' station-wide view on a lane of several: the lists and charts read every
// lane's rows on the station server, as the reader role the lane's settings name, never on the
// window's thread (two threads of its own). Each read has a connection of its own, closed with its list.
class StationView
{
public:
    // `reader`: the role the lists read as; nothing when the settings name none, `problem` then
    // saying why (the message a list shows instead of the station's rows).
    StationView(int lane, std::optional<server::ConnectionSettings> reader, QString problem = QString());

    int lane() const;

    // The switch of a page: "本车道" and "全站", the lane's own first. The page shows it to
    // administrators only.
    static void fillSwitch(QComboBox* box);
    static bool stationChosen(const QComboBox* box);

    // Opens a list on the server away from the window's thread: the connection, the count, the sums
    // of `sums` and the first page; then `done` runs on `context`'s thread with the source, or with
    // the message to show in the window (the source null). Nothing runs when `context` is gone.
    // "*" among `sums`: the sums of every number column.
    using Opened = std::function<void(std::shared_ptr<server::StationRowSource>, const QString& message)>;
    void open(server::StationQuery query, const QStringList& sums, QObject* context, Opened done) const;

    // Where a page shows a station-wide list: the button that starts the query, the label for
    // the message, the grid, and the label for the count with its text ("%1" the number of rows).
    struct ListWidgets
    {
        QWidget* query;
        QLabel* message;
        grid::DataGrid* grid;
        QLabel* count;
        QString countText;
    };
    // open() into a page's widgets: the button disabled and the count label saying the rows are
    // being read until they come, then the rows or the message. A read that `stillWanted` says was
    // overtaken by another shows nothing.
    void openList(server::StationQuery query, const QStringList& sums, QWidget* page, ListWidgets widgets,
                  std::function<bool()> stillWanted) const;

    // Any reading of the server away from the window's thread, with a connection of its own; the
    // result or the message as for open().
    using Work = std::function<QVariant(server::Connection&)>;
    using Done = std::function<void(const QVariant& result, const QString& message)>;
    void run(Work work, QObject* context, Done done) const;

    // A station statement (Jet SQL with :str1, ...) as a station-wide list: its own order dropped,
    // its values by name, the list ordered by `timeColumn` and the lane's serial `idColumn`.
    static server::StationQuery query(const QString& jetSql, const QHash<QString, QString>& values,
                                      const QString& timeColumn, const QString& idColumn,
                                      const QStringList& fields);

    // The data list's criterion (as its criterion box names it), search text and dates over every
    // lane's passages: the statement the lane runs, in the server's form; every passage of the
    // station counted and summed from the server's kept totals, a plate or card search of three
    // characters or more through the trigram index. Throws core::Error as the lane's list does.
    static server::StationQuery passageQuery(const QString& criterion, const QString& searchText,
                                             const QDate& from, const QDate& to, QStringList fields);

    // What a window shows when the server cannot be read: the lane's own lists go on working.
    static QString awayMessage(const QString& reason);
    // The message of a failed read: the server away, refused, or no reader set.
    static QString messageFor(const core::Error& e);

private:
    int m_lane;
    std::optional<server::ConnectionSettings> m_reader;
    QString m_problem;
    // The reads' own threads: a server that takes its time to answer holds none of Qt's pool
    // (the plate reading's). Its end waits for the reads still running.
    mutable QThreadPool m_pool;
};

} // namespace reports
