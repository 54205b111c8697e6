#include "capture/photofiles.h"

#include "core/durablefile.h"
#include "core/fileerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

namespace capture {

namespace {
// Longest file name the file systems of a station take, in bytes.
constexpr int kMaxNameBytes = 255;

const QString kJpgSuffix = QStringLiteral(".jpg");

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Why a file could not be written, found from the file and its folder as they stand now.
QString writeFailure(const QString& path)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.exists())
        return QStringLiteral("文件夹“%1”不存在").arg(native(folder.filePath()));
    if (!folder.isDir())
        return QStringLiteral("“%1”不是文件夹").arg(native(folder.filePath()));
    // The rest in the words every write error of the station uses.
    return core::FileError::text(core::FileError::diagnose(path));
}

QString readFailure(const QString& path, QImageReader::ImageReaderError error)
{
    const QFileInfo file(path);
    if (!file.exists())
        return QStringLiteral("文件不存在");
    if (file.isDir())
        return QStringLiteral("这是一个文件夹");
    if (!file.isReadable())
        return QStringLiteral("没有读取的权限");
    switch (error) {
    case QImageReader::UnsupportedFormatError:
    case QImageReader::InvalidDataError:
        return QStringLiteral("不是有效的图片文件");
    case QImageReader::FileNotFoundError:
        return QStringLiteral("文件不存在");
    default:
        break;
    }
    return QStringLiteral("读取时出错");
}
} // namespace

bool PhotoFiles::writeImage(const QImage& image, const QString& path, const char* format, int quality,
                            QString& error)
{
    QSaveFile file(path);
    bool ok = !image.isNull() && file.open(QIODevice::WriteOnly);
    if (ok) {
        QImageWriter writer(&file, format);
        writer.setQuality(quality);
        ok = writer.write(image) && file.flush();
    }
    if (ok)
        ok = file.commit();
    else
        file.cancelWriting();
    if (!ok)
        error = image.isNull() ? QStringLiteral("无法写入“%1”：没有图像。").arg(native(path))
                               : QStringLiteral("无法写入“%1”：%2。").arg(native(path), writeFailure(path));
    return ok;
}

QImage PhotoFiles::readImage(const QString& path, const char* format, QString& error)
{
    QImageReader reader(path, format);
    const QImage image = reader.read();
    if (image.isNull())
        error = QStringLiteral("无法读取“%1”：%2。").arg(native(path), readFailure(path, reader.error()));
    return image;
}

QString PhotoFiles::framePath(const QString& imagesDir)
{
    return QDir(imagesDir).filePath(QString::fromLatin1(kFrameName));
}

QString PhotoFiles::workingPath(const QString& imagesDir)
{
    return QDir(imagesDir).filePath(QString::fromLatin1(kWorkingName));
}

bool PhotoFiles::ensureFolder(const QString& imagesDir)
{
    return QDir().mkpath(imagesDir);
}

bool PhotoFiles::saveWorkingPhoto(const QString& imagesDir, const QImage& image, QString& error)
{
    // One sample per pixel: JPEG has no 1-bit form, so the photo is 8-bit gray.
    const QImage gray = image.isNull() ? image : image.convertToFormat(QImage::Format_Grayscale8);
    return writeImage(gray, workingPath(imagesDir), "jpeg", kJpegQuality, error);
}

bool PhotoFiles::saveWorkingPhoto(const QString& imagesDir, const QImage& image)
{
    QString error;
    return saveWorkingPhoto(imagesDir, image, error);
}

bool PhotoFiles::convertFrame(const QString& imagesDir, QString& error)
{
    const QImage frame = readImage(framePath(imagesDir), "bmp", error);
    return !frame.isNull() && saveWorkingPhoto(imagesDir, frame, error);
}

qint64 PhotoFiles::fileSize(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return -1;
    return info.size();
}

bool PhotoFiles::workingPhotoEmpty(const QString& imagesDir)
{
    return fileSize(workingPath(imagesDir)) == 0;
}

bool PhotoFiles::isFileablePlate(const QString& plate)
{
    if (plate.isEmpty() || plate.contains(u'/') || plate.contains(u'\\') ||
        plate.contains(QStringLiteral("..")))
        return false;
    // No control character (NUL, ESC, line breaks, DEL, the C1 range) in a file name, and no broken
    // UTF-16, which would reach the disk as a name other than the plate.
    if (!plate.isValidUtf16())
        return false;
    for (const QChar c : plate) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return (plate + kJpgSuffix).toUtf8().size() <= kMaxNameBytes;
}

bool PhotoFiles::fileAs(const QString& imagesDir, const QString& plate)
{
    if (!isFileablePlate(plate))
        return false;
    const QDir dir(imagesDir);
    const QString target = dir.filePath(plate + kJpgSuffix);
    // The name must stay a file of this folder, whatever the plate holds.
    if (QFileInfo(target).absolutePath() != dir.absolutePath())
        return false;
    // An existing file, even a dangling link, keeps its name.
    if (QFileInfo(target).exists() || QFileInfo(target).isSymLink())
        return false;
    // Never replacing a file that appeared meanwhile, and durably.
    return core::DurableFile::putInPlace(workingPath(imagesDir), target, core::DurableFile::Existing::Keep);
}

QString PhotoFiles::filedPhoto(const QString& imagesDir, const QString& otherImagesDir, const QString& plate)
{
    // A plate comes from the database: it must not lead the view to a file outside the folders.
    if (!isFileablePlate(plate))
        return QString();
    const QString name = plate + kJpgSuffix;
    const qint64 size = fileSize(QDir(imagesDir).filePath(name));
    if (size < 0)
        return QString();
    if (size > 0)
        return QDir(imagesDir).filePath(name);
    return QDir(otherImagesDir).filePath(name);
}

void PhotoFiles::cleanUp(const QString& imagesDir)
{
    QFile::remove(workingPath(imagesDir));
    QFile::remove(framePath(imagesDir));
}

} // namespace capture
