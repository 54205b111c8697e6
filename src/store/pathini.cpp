#include "store/pathini.h"

#include "core/durablefile.h"
#include "core/error.h"
#include "core/fileerror.h"
#include "store/programdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>

namespace store {

QString PathIni::filePath()
{
    return programFile(QStringLiteral("Path.INI"));
}

std::optional<QString> PathIni::readDatabaseLine()
{
    const QString path = filePath();
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    // Only a regular file of a start-up file's size is read: a device such as /dev/zero or a named
    // pipe would be read for ever (or block), a huge file until memory runs out.
    if (!info.isFile())
        throw core::Error(
            QStringLiteral("读取[Path.INI]文件出错：“%1”不是普通文件").arg(QDir::toNativeSeparators(path)));
    const auto tooLarge = [&] {
        return core::Error(QStringLiteral("读取[Path.INI]文件出错：“%1”太大（超过 %2 KB），不是启动文件")
                               .arg(QDir::toNativeSeparators(path))
                               .arg(MaxFileSize / 1024));
    };
    if (info.size() > MaxFileSize)
        throw tooLarge();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.read(MaxFileSize + 1);
    if (bytes.size() > MaxFileSize)
        throw tooLarge();
    QStringDecoder decode("GB18030");
    const QString text = decode(bytes);
    if (decode.hasError())
        return std::nullopt;
    // Lines end in CR LF; a lone LF or CR also ends a line, as a text reader takes it.
    QStringList lines;
    QString cur;
    bool pendingCr = false;
    for (const QChar c : text) {
        if (pendingCr) {
            pendingCr = false;
            if (c == QLatin1Char('\n'))
                continue;
        }
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << cur;
            cur.clear();
            pendingCr = c == QLatin1Char('\r');
        } else {
            cur += c;
        }
    }
    if (!cur.isEmpty())
        lines << cur;
    if (lines.size() < 2)
        return std::nullopt;
    return lines[1];
}

void PathIni::write(const QString& databaseLine)
{
    QStringEncoder encode("GBK");
    const QByteArray bytes =
        encode(QStringLiteral("[数据库路径]\r\n") + databaseLine + QStringLiteral("\r\n"));
    if (encode.hasError())
        throw core::Error(QStringLiteral("数据库路径“%1”含有本机代码页不能保存的字符。").arg(databaseLine));
    // Flushed before the commit: QSaveFile renames a file whose buffered write the disk refused.
    QSaveFile f(filePath());
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !core::DurableFile::commit(f)) {
        const int error = errno;
        throw core::Error(core::FileError::writeMessage(
            filePath(), core::FileError::ofWrite(error, filePath()), f.errorString()));
    }
}

QString PathIni::resolve(const QString& databaseLine)
{
    if (databaseLine == QLatin1String("ProjData.mdb"))
        return programFile(QStringLiteral("ProjData.mdb"));
    if (QDir::isAbsolutePath(databaseLine))
        return databaseLine;
    return QDir::current().absoluteFilePath(databaseLine);
}

} // namespace store
