/*
 * Builds a new station's database and folder from the schema and seed scripts held in the
 * program's resources. layoutOnce fills a temporary folder through layout and renames it; layout
 * calls createDatabase when the folder has no database yet; createDatabase in turn works on a
 * temporary file before giving it the final name. Failures travel up as exceptions.
 */
#include "store/newstation.h"

#include "core/durablefile.h"
#include "core/error.h"
#include "core/fileerror.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "jet/query.h"
#include "store/accounts.h"
#include "store/passwords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <cerrno>

namespace store {

namespace {
QString resource(const QString& name)
{
    // The ":/data/" path lies in the resources compiled into the program. A missing script throws,
    // so no database is made from half the statements.
    QFile f(QStringLiteral(":/data/") + name);
    if (!f.open(QIODevice::ReadOnly))
        throw core::Error(QStringLiteral("缺少数据库结构文件 %1").arg(name));
    return QString::fromUtf8(f.readAll());
}
} // namespace

QString NewStation::schemaScript()
{
    return resource(QStringLiteral("schema.sql"));
}

QString NewStation::seedScript()
{
    return resource(QStringLiteral("seed.sql"));
}

void NewStation::createDatabase(const QString& path, const QString& adminPassword)
{
    if (QFileInfo::exists(path))
        throw core::Error(QStringLiteral("数据库文件“%1”已经存在，不会覆盖。").arg(path));
    // The work file lies beside the target, so the final move stays in one folder. A leftover from
    // an interrupted run is removed first.
    const QString temp = path + QStringLiteral(".new");
    QFile::remove(temp);
    try {
        // One transaction: the new file is written and flushed once, not once per table.
        jet::Database::runScript(temp, QStringLiteral("BEGIN;\n") + schemaScript() + seedScript() +
                                           QStringLiteral("\nCOMMIT;\n"));
        // With an empty password this step is skipped and the accounts stay as the seed script
        // leaves them.
        if (!adminPassword.isEmpty()) {
            jet::Query q(jet::buildConnectionString(QString(), temp));
            Accounts(q).setAdministratorPasswords(Passwords::hash(adminPassword));
            jet::Database::release(temp);
        }
    } catch (...) {
        // The database is released before its file is removed; the exception then goes on to the
        // caller unchanged.
        jet::Database::release(temp);
        QFile::remove(temp);
        throw;
    }
    if (!core::DurableFile::putInPlace(temp, path, core::DurableFile::Existing::Keep)) {
        // errno is copied first, because removing the file may overwrite it.
        const int error = errno;
        QFile::remove(temp);
        throw core::Error(core::FileError::message(QStringLiteral("无法创建数据库文件"), path,
                                                   core::FileError::ofWrite(error, path)));
    }
}

void NewStation::layout(const QString& dir, const QString& adminPassword, const QString& templatesDir)
{
    QDir d(dir);
    // mkpath also succeeds on folders that exist, so layout can run again over a station.
    if (!d.mkpath(QStringLiteral(".")) || !d.mkpath(QStringLiteral("BakData")) ||
        !d.mkpath(QStringLiteral("images")))
        throw core::Error(QStringLiteral("无法创建站点文件夹“%1”。").arg(dir));
    const QString ini = d.filePath(QStringLiteral("Path.INI"));
    if (!QFileInfo::exists(ini)) {
        QFile f(ini);
        QStringEncoder gbk("GBK");
        const QByteArray bytes = gbk(QStringLiteral("[数据库路径]\r\nProjData.mdb\r\n"));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            throw core::Error(QStringLiteral("无法写入“%1”。").arg(ini));
    }
    const QString db = d.filePath(QStringLiteral("ProjData.mdb"));
    // createDatabase throws on an existing file, hence the test; an existing database keeps its
    // passwords.
    if (!QFileInfo::exists(db))
        createDatabase(db, adminPassword);
    if (!templatesDir.isEmpty()) {
        const QStringList templates = QDir(templatesDir).entryList({QStringLiteral("*.fr3")}, QDir::Files);
        for (const QString& t : templates) {
            if (!QFileInfo::exists(d.filePath(t)))
                QFile::copy(QDir(templatesDir).filePath(t), d.filePath(t));
        }
    }
}

bool NewStation::layoutOnce(const QString& dir, const QString& adminPassword, const QString& templatesDir)
{
    // absolutePath drops a trailing slash: "/srv/station/" becomes "/srv/station", so the suffix
    // added below names a folder beside it, not one inside it.
    const QString target = QDir(dir).absolutePath();
    // An empty folder (made by hand, or by a profile's set-up) holds nothing to keep.
    if (QFileInfo(target).isDir() &&
        QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        QDir().rmdir(target);
    if (QFileInfo::exists(target))
        return false;
    const QFileInfo info(target);
    if (!QDir().mkpath(info.absolutePath()))
        throw core::Error(QStringLiteral("无法创建站点文件夹“%1”。").arg(target));
    QTemporaryDir part(target + QStringLiteral(".part-XXXXXX"));
    if (!part.isValid())
        throw core::Error(QStringLiteral("无法创建站点文件夹“%1”：%2").arg(target, part.errorString()));
    // If this throws, the destructor of `part` removes the unfinished folder.
    layout(part.path(), adminPassword, templatesDir);
    if (QDir().rename(part.path(), target)) {
        // The folder now bears its final name, so the temporary object has nothing left to remove.
        part.setAutoRemove(false);
        return true;
    }
    // Another start made it meanwhile: that one is the station folder.
    if (QFileInfo(target).isDir())
        return false;
    throw core::Error(QStringLiteral("无法创建站点文件夹“%1”。").arg(target));
}

} // namespace store
