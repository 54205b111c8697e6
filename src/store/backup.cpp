#include "store/backup.h"

#include "core/clock.h"
#include "core/localformat.h"
#include "jet/backgroundcopy.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/query.h"
#include "store/monthlycards.h"
#include "store/operationlog.h"
#include "store/passages.h"
#include "store/programdir.h"
#include "store/settlements.h"
#include "store/shifts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace store {

namespace {

QString bakDataDir()
{
    return programFile(QStringLiteral("BakData"));
}

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

// Makes what was written to a file durable before it is renamed into place.
bool syncFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
#ifdef Q_OS_UNIX
    return ::fsync(f.handle()) == 0;
#else
    return f.flush();
#endif
}

// Puts `from` in the place of `to` in one step; an existing `to` is replaced.
bool renameOver(const QString& from, const QString& to)
{
    std::error_code ec;
    std::filesystem::rename(fsPath(from), fsPath(to), ec);
    return !ec;
}

// A name for the replaced database that no earlier restore has taken (nor its journal).
QString keptName()
{
    const QString dir = QFileInfo(bakDataDir()).isDir() ? bakDataDir() + QLatin1Char('/') : programDir();
    const QString base = dir + QStringLiteral("ProjData-replaced-") +
                         core::Clock::now().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString candidate = base + QStringLiteral(".mdb");
    for (int i = 2; QFileInfo::exists(candidate) || QFileInfo::exists(candidate + QStringLiteral("-journal"));
         ++i)
        candidate = base + QStringLiteral("-%1.mdb").arg(i);
    return candidate;
}

bool copyInto(QFile& in, QSaveFile& out)
{
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (out.write(buffer, n) != n)
            return false;
    }
}

} // namespace

QString Backup::datedTarget()
{
    return bakDataDir() + QLatin1Char('/') + core::fmt::shortDate(core::Clock::today()) +
           QStringLiteral(".mdb");
}

namespace {
void removeWithJournal(const QString& path)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
}

// Part files of dated copies that a program ended by force left behind; none of this program's
// own is running when this is called.
void removeLeftovers()
{
    QDir dir(bakDataDir());
    const QStringList parts = dir.entryList(
        {QStringLiteral("*.mdb.*.part"), QStringLiteral("*.mdb.*.part-journal")}, QDir::Files | QDir::Hidden);
    for (const QString& name : parts)
        dir.remove(name);
}

// The source and a fresh partial file beside today's target; nothing when no copy can be made.
// The copy is written under a name of its own and renamed over the day's previous copy only once
// complete and sound: a failed copy leaves that one as it was.
bool prepareDated(const QString& workingDatabasePath, QString& source, QString& partial)
{
    Backup::stopBackground();
    if (workingDatabasePath.isEmpty() || !QFileInfo(bakDataDir()).isDir())
        return false;
    removeLeftovers();
    source = QFileInfo(workingDatabasePath).absoluteFilePath();
    try {
        jet::Database::checkFile(source);
    } catch (const jet::Error&) {
        return false;
    }
    QTemporaryFile tmp(Backup::datedTarget() + QStringLiteral(".XXXXXX.part"));
    tmp.setAutoRemove(false);
    if (!tmp.open())
        return false;
    partial = tmp.fileName();
    return true;
}

Backup::Outcome completeDated(jet::Soundness found, const QString& source, const QString& partial,
                              const QString& target)
{
    if (found == jet::Soundness::Sound && syncFile(partial) && renameOver(partial, target))
        return Backup::Outcome::Made;
    removeWithJournal(partial);
    if (found != jet::Soundness::Damaged)
        return Backup::Outcome::NotMade;
    emit BackupReports::instance().workingDatabaseDamaged(source);
    return Backup::Outcome::Damaged;
}
} // namespace

BackupReports& BackupReports::instance()
{
    static BackupReports reports;
    return reports;
}

Backup::Outcome Backup::makeDated(const QString& workingDatabasePath)
{
    QString source, partial;
    if (!prepareDated(workingDatabasePath, source, partial))
        return Outcome::NotMade;
    const jet::Soundness found = jet::Database::copyConsistent(source, partial)
                                     ? jet::Database::quickCheck(partial)
                                     : jet::Soundness::Unchecked;
    return completeDated(found, source, partial, datedTarget());
}

bool Backup::startDated(const QString& workingDatabasePath)
{
    QString source, partial;
    if (!prepareDated(workingDatabasePath, source, partial))
        return false;
    const QString target = datedTarget();
    jet::BackgroundCopy::start(source, partial,
                               [source, partial, target](jet::BackgroundCopy::Outcome outcome) {
                                   using O = jet::BackgroundCopy::Outcome;
                                   completeDated(outcome == O::Copied    ? jet::Soundness::Sound
                                                 : outcome == O::Damaged ? jet::Soundness::Damaged
                                                                         : jet::Soundness::Unchecked,
                                                 source, partial, target);
                               });
    return true;
}

void Backup::stopBackground()
{
    jet::BackgroundCopy::cancelAll();
}

QString Backup::standingCopyPath()
{
    return programFile(QStringLiteral("备份.mdb"));
}

QString Backup::defaultDatabasePath()
{
    return programFile(QStringLiteral("ProjData.mdb"));
}

bool Backup::restoreStandingCopy()
{
    const QString standing = standingCopyPath();
    const QString target = defaultDatabasePath();
    const QString journal = target + QStringLiteral("-journal");
    if (!QFileInfo(standing).isFile())
        return false;

    // The engine must not hold the old file any more (the caller has closed its queries).
    jet::Database::release(target);

    QFile in(standing);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // Written beside the target and renamed over it at commit: a failed copy leaves the old file in place.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || !copyInto(in, out)) {
        out.cancelWriting();
        return false;
    }

    // Keep the replaced file first: it may hold passages that the standing copy lacks.
    const bool hadOld = QFileInfo::exists(target);
    const bool hadJournal = QFileInfo::exists(journal);
    const QString kept = (hadOld || hadJournal) ? keptName() : QString();
    if (hadOld && !QFile::copy(target, kept)) {
        out.cancelWriting();
        return false;
    }
    // A journal left by the old file would be played back into the new one: it goes with the old file.
    const QString keptJournal = kept + QStringLiteral("-journal");
    if (hadJournal && !QFile::rename(journal, keptJournal)) {
        out.cancelWriting();
        return false;
    }
    if (!out.flush() || !out.commit()) {
        out.cancelWriting();
        if (hadJournal)
            QFile::rename(keptJournal, journal);
        return false;
    }
    return true;
}

QDateTime zeroDateTime()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

QDateTime fileLastAccessTime(const QString& path, int kind)
{
    const QFileInfo fi(path);
    if (path.isEmpty() || !fi.exists())
        return zeroDateTime();
    QDateTime t;
    switch (kind) {
    case 1:
        // Not every file system records a birth time; the status change time stands in for it.
        t = fi.birthTime();
        if (!t.isValid())
            t = fi.metadataChangeTime();
        break;
    case 2:
        t = fi.lastRead();
        break;
    case 3:
        t = fi.lastModified();
        break;
    default:
        return zeroDateTime();
    }
    if (!t.isValid())
        return zeroDateTime();
    // Local time in the two-second steps of the packed file date and time.
    t = t.toLocalTime();
    const QTime tod = t.time();
    return QDateTime(t.date(), QTime(tod.hour(), tod.minute(), tod.second() - tod.second() % 2));
}

void HistoryClearing::run(jet::Query& tempAdo, const QString& workingDatabasePath)
{
    // A failed backup does not stop the clearing.
    Backup::makeDated(workingDatabasePath);
    Passages(tempAdo).deleteAll();
    MonthlyCards(tempAdo).deleteAllCards();
    Settlements(tempAdo).deleteAll();
    Shifts(tempAdo).deleteAll();
    OperationLog(tempAdo).deleteAll();
}

} // namespace store
