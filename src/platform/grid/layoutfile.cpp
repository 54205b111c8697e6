#include "grid/layoutfile.h"

#include "core/durablefile.h"
#include "core/error.h"
#include "core/fileerror.h"
#include "grid/datagrid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <optional>

#include <cerrno>

namespace grid::ini {

namespace {

QList<QByteArray> splitLines(const QByteArray& bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    return lines;
}

// A line decoded from GBK; false when its bytes are not valid. GB18030 is used to decode because it
// reports bad bytes where the GBK decoder drops them.
bool decodeLine(const QByteArray& bytes, QString& text)
{
    QStringDecoder decoder("GB18030");
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

// The section name when the line is a section header.
bool sectionName(const QString& line, QString& name)
{
    const QString t = line.trimmed();
    if (!t.startsWith(u'['))
        return false;
    const qsizetype close = t.indexOf(u']');
    if (close < 0)
        return false;
    name = t.mid(1, close - 1).trimmed();
    return true;
}

bool sameName(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

QByteArray encode(const QString& text)
{
    QStringEncoder encoder("GBK");
    if (!encoder.isValid())
        throw core::Error(QStringLiteral("GBK 编码不可用"));
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        throw core::Error(QStringLiteral("无法以 GBK 编码写入: %1").arg(text));
    return bytes;
}

// Largest layout file read: one line per column of a few grids takes a few kilobytes.
constexpr qint64 kMaxFileSize = 1024 * 1024;

// The file's bytes; nothing when it is missing. Only a regular file of a layout file's size is read:
// a named pipe would wait for a writer forever and a device such as /dev/zero never ends.
std::optional<QByteArray> readFile(const QString& path, QString* why)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return QByteArray();
    if (!info.isFile()) {
        if (why)
            *why = QStringLiteral("“%1”不是普通文件").arg(path);
        return std::nullopt;
    }
    QFile file(path);
    if (info.size() > kMaxFileSize || !file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = info.size() > kMaxFileSize
                       ? QStringLiteral("“%1”太大，不是表格布局文件").arg(path)
                       : QStringLiteral("无法读取文件 %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxFileSize) {
        if (why)
            *why = QStringLiteral("无法读取文件 %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return bytes;
}

} // namespace

bool readSection(const QString& path, const QString& section, Entries& entries)
{
    entries.clear();
    if (!QFileInfo::exists(path))
        return false;
    const std::optional<QByteArray> read = readFile(path, nullptr);
    if (!read)
        return false;
    const QByteArray& bytes = *read;
    bool inSection = false;
    bool found = false;
    for (const QByteArray& raw : splitLines(bytes)) {
        QString line;
        const bool ok = decodeLine(raw, line);
        QString name;
        if (ok && sectionName(line, name)) {
            // The first section of that name is the one read, as the system's INI routines do.
            if (inSection)
                break;
            inSection = sameName(name, section);
            found = found || inSection;
            continue;
        }
        if (!inSection || !ok)
            continue;
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith(u';'))
            continue;
        const qsizetype eq = t.indexOf(u'=');
        if (eq <= 0)
            continue;
        entries.append({t.left(eq).trimmed(), t.mid(eq + 1).trimmed()});
    }
    return found;
}

void writeSection(const QString& path, const QString& section, const Entries& entries)
{
    // The new section first, so that a text GBK cannot hold stops the write before the file is touched.
    QByteArray block = encode(QStringLiteral("[%1]").arg(section)) + "\r\n";
    for (const auto& [key, value] : entries)
        block += encode(key) + '=' + encode(value) + "\r\n";

    QString why;
    const std::optional<QByteArray> read = readFile(path, &why);
    if (!read)
        throw core::Error(why);
    const QByteArray& old = *read;

    // Every line outside the section is kept byte for byte; the section's old lines are dropped and
    // the new block takes the place of its first occurrence, or goes to the end of the file.
    QByteArray out;
    bool skipping = false;
    bool placed = false;
    for (const QByteArray& raw : splitLines(old)) {
        QString line;
        QString name;
        if (decodeLine(raw, line) && sectionName(line, name)) {
            skipping = sameName(name, section);
            if (skipping) {
                if (!placed)
                    out += block;
                placed = true;
                continue;
            }
        }
        if (!skipping)
            out += raw + "\r\n";
    }
    if (!placed)
        out += block;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() ||
        !core::DurableFile::commit(file)) {
        const int error = errno;
        throw core::Error(
            core::FileError::writeMessage(path, core::FileError::ofWrite(error, path), file.errorString()));
    }
}

} // namespace grid::ini

namespace grid {

namespace {

const char* const LayoutFileName = "dbgirdset.ini";
const char* const LayoutSection = "main";

QString gridName(const DataGrid& grid)
{
    if (grid.objectName().isEmpty())
        throw core::Error(QStringLiteral("表格没有名称，无法保存其布局。"));
    return grid.objectName();
}

} // namespace

QString layoutFilePath(const QString& programDir)
{
    return QDir(programDir).filePath(QString::fromLatin1(LayoutFileName));
}

void saveGridLayout(const DataGrid& grid, const QString& programDir)
{
    grid.saveLayout(layoutFilePath(programDir), QString::fromLatin1(LayoutSection), gridName(grid));
}

bool restoreGridLayout(DataGrid& grid, const QString& programDir)
{
    if (grid.objectName().isEmpty())
        return false;
    return grid.restoreLayout(layoutFilePath(programDir), QString::fromLatin1(LayoutSection),
                              grid.objectName());
}

} // namespace grid
