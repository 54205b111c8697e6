#include "store/importprocess.h"

#include "core/filelock.h"
#include "jet/database.h"
#include "store/programdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace store {

namespace {

const QString kLockName = QStringLiteral(".wharftoll-import.lock");
constexpr int kDyingHolderMs = 3000;

QJsonArray toJson(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

QStringList stringList(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& e : v.toArray())
        out << e.toString();
    return out;
}

QJsonObject toJson(const ImportedTable& t)
{
    return QJsonObject{{"name", t.name},
                       {"found", t.found},
                       {"rowsDeclared", double(t.rowsDeclared)},
                       {"rowsRead", double(t.rowsRead)},
                       {"rowsWritten", double(t.rowsWritten)},
                       {"rowsAdded", t.rowsAdded}};
}

ImportedTable tableOf(const QJsonObject& o)
{
    ImportedTable t;
    t.name = o.value("name").toString();
    t.found = o.value("found").toBool();
    t.rowsDeclared = qint64(o.value("rowsDeclared").toDouble());
    t.rowsRead = qint64(o.value("rowsRead").toDouble());
    t.rowsWritten = qint64(o.value("rowsWritten").toDouble());
    t.rowsAdded = o.value("rowsAdded").toInt();
    return t;
}

QJsonObject toJson(const ImportSummary& s)
{
    QJsonArray tables;
    for (const ImportedTable& t : s.tables)
        tables.append(toJson(t));
    return QJsonObject{{"source", s.source},
                       {"target", s.target},
                       {"reportFile", s.reportFile},
                       {"jetVersion", s.jetVersion},
                       {"tables", tables},
                       {"unknownColumns", toJson(s.unknownColumns)},
                       {"missingColumns", toJson(s.missingColumns)},
                       {"otherTables", toJson(s.otherTables)},
                       {"missingTables", toJson(s.missingTables)},
                       {"reportedValues", double(s.reportedValues)},
                       {"unknownValues", double(s.unknownValues)},
                       {"hashedPasswords", s.hashedPasswords},
                       {"totalCharged", s.totalCharged},
                       {"maxPassageId", double(s.maxPassageId)}};
}

ImportSummary summaryOf(const QJsonObject& o)
{
    ImportSummary s;
    s.source = o.value("source").toString();
    s.target = o.value("target").toString();
    s.reportFile = o.value("reportFile").toString();
    s.jetVersion = o.value("jetVersion").toInt(-1);
    for (const QJsonValue& t : o.value("tables").toArray())
        s.tables << tableOf(t.toObject());
    s.unknownColumns = stringList(o.value("unknownColumns"));
    s.missingColumns = stringList(o.value("missingColumns"));
    s.otherTables = stringList(o.value("otherTables"));
    s.missingTables = stringList(o.value("missingTables"));
    s.reportedValues = qint64(o.value("reportedValues").toDouble());
    s.unknownValues = qint64(o.value("unknownValues").toDouble());
    s.hashedPasswords = o.value("hashedPasswords").toInt();
    s.totalCharged = o.value("totalCharged").toDouble();
    s.maxPassageId = qint64(o.value("maxPassageId").toDouble());
    return s;
}

void emitLine(const QJsonObject& o)
{
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// The lock of imports into a folder, held for the whole of one by this side and by its child, which
// inherits it: a folder stays locked while either of them lives, and is free the moment both are gone,
// however they ended.
class FolderLock
{
public:
    explicit FolderLock(const QString& folder) : m_lock(QDir(folder).filePath(kLockName)) {}
    // An import killed a moment ago may still hold it for as long as its reader takes to end.
    bool tryLock() { return m_lock.tryLock(kDyingHolderMs); }
    int descriptor() const { return m_lock.descriptor(); }

private:
    core::FileLock m_lock;
};

QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

// Runs the child on `oldPath` into `target`'s part files and gives back its summary. Throws
// ImportError (MissingTablesError) for what the child reported, and for its death.
ImportSummary importInChild(const QString& oldPath, const QString& target, const QString& password,
                            const AccessImport::Progress& progress, const ImportOptions& options)
{
    FolderLock lock(folderOf(target));
    if (!lock.tryLock())
        throw ImportError(
            QStringLiteral("文件夹“%1”中另有导入正在进行，请等它结束后再试；原文件未作任何改动。")
                .arg(QDir::toNativeSeparators(folderOf(target))));
    AccessImport::removeLeftovers(folderOf(target));

    const QString program = ImportProcess::program();
    if (!QFileInfo(program).isExecutable())
        throw ImportError(
            QStringLiteral("找不到导入程序“%1”，未导入。").arg(QDir::toNativeSeparators(program)));
    QStringList args{QStringLiteral("--part"), oldPath, target};
    if (options.allowMissingTables)
        args << QStringLiteral("--allow-missing-tables");
    QProcess child;
    child.setProgram(program);
    child.setArguments(args);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // Run in the child between fork and exec: it holds the folder's lock with this side (the inherited
    // descriptor stays open across exec), and it dies with this side, so that a killed program leaves
    // no reader running on nor the folder locked. The parent may have died before the death signal
    // was asked for; the child then ends at once.
    const int lockFd = lock.descriptor();
    const pid_t parent = ::getpid();
    child.setChildProcessModifier([lockFd, parent] {
        ::fcntl(lockFd, F_SETFD, 0);
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        if (::getppid() != parent)
            ::_exit(127);
    });
    child.start();
    if (!child.waitForStarted(30000))
        throw ImportError(QStringLiteral("无法启动导入程序“%1”：%2").arg(program, child.errorString()));
    child.write(password.toUtf8() + '\n');
    child.closeWriteChannel();

    QByteArray pending;
    std::optional<ImportSummary> summary;
    QString error;
    QStringList missing;
    bool missingTables = false;
    const auto take = [&] {
        pending += child.readAllStandardOutput();
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QJsonObject o = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            if (o.contains("table") && progress)
                progress(tableOf(o.value("table").toObject()), o.value("finished").toBool());
            else if (o.contains("summary"))
                summary = summaryOf(o.value("summary").toObject());
            else if (o.contains("error")) {
                error = o.value("error").toString();
                missingTables = o.contains("missingTables");
                missing = stringList(o.value("missingTables"));
            }
        }
    };
    while (child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(200);
        take();
    }
    child.waitForFinished(-1);
    take();

    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && summary)
        return *summary;
    // Whatever the child left half-written goes.
    AccessImport::discardPart(target);
    if (!error.isEmpty()) {
        if (missingTables)
            throw MissingTablesError(error, missing);
        throw ImportError(error);
    }
    const QString how = child.exitStatus() == QProcess::CrashExit
                            ? QStringLiteral("意外终止")
                            : QStringLiteral("意外结束（退出码 %1）").arg(child.exitCode());
    throw ImportError(QStringLiteral("读取旧数据库文件“%1”时，读取它的程序%2，文件可能已损坏，无法导入；"
                                     "原文件未作任何改动。")
                          .arg(oldPath, how));
}

} // namespace

QString ImportProcess::program()
{
    const QString configured = qEnvironmentVariable("WHARFTOLL_IMPORT_PROGRAM");
    if (!configured.isEmpty())
        return configured;
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/wharftoll-import");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return programFile(QStringLiteral("wharftoll-import"));
}

void ImportProcess::removeLeftovers(const QString& folder)
{
    FolderLock lock(folder);
    if (lock.tryLock())
        AccessImport::removeLeftovers(folder);
}

ImportSummary ImportProcess::run(const QString& oldPath, const QString& newPath,
                                 const QString& databasePassword, const AccessImport::Progress& progress,
                                 const ImportOptions& options)
{
    if (QFileInfo(oldPath).absoluteFilePath() == QFileInfo(newPath).absoluteFilePath())
        throw ImportError(QStringLiteral("新数据库不能与旧数据库是同一个文件。"));
    if (QFileInfo::exists(newPath))
        throw ImportError(QStringLiteral("目标文件“%1”已经存在，不会覆盖。").arg(newPath));
    ImportSummary s = importInChild(oldPath, newPath, databasePassword, progress, options);
    AccessImport::putInPlace(s);
    return s;
}

ImportSummary ImportProcess::replace(const QString& path, const QString& databasePassword,
                                     const AccessImport::Progress& progress, const ImportOptions& options)
{
    const ImportSummary s =
        importInChild(path, AccessImport::stagingPath(path), databasePassword, progress, options);
    return AccessImport::takePlaceOf(path, s);
}

int ImportProcess::childMain(const QString& oldPath, const QString& target, const ImportOptions& options)
{
    std::string line;
    std::getline(std::cin, line);
    const QString password = QString::fromStdString(line);
    int rc = 0;
    try {
        const auto progress = [](const ImportedTable& t, bool finished) {
            emitLine(QJsonObject{{"table", toJson(t)}, {"finished", finished}});
        };
        const ImportSummary s = AccessImport::importToPart(oldPath, target, password, progress, options);
        emitLine(QJsonObject{{"summary", toJson(s)}});
    } catch (const MissingTablesError& e) {
        emitLine(QJsonObject{{"error", e.message()}, {"missingTables", toJson(e.tables())}});
        rc = 1;
    } catch (const core::Error& e) {
        emitLine(QJsonObject{{"error", e.message()}});
        rc = 1;
    } catch (const std::exception& e) {
        emitLine(QJsonObject{{"error", QString::fromUtf8(e.what())}});
        rc = 1;
    }
    jet::Database::releaseAll();
    return rc;
}

} // namespace store
