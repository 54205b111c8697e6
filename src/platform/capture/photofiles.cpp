#include "capture/photofiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

namespace capture {

namespace {
// Longest file name the file systems of a station take, in bytes.
constexpr int kMaxNameBytes = 255;

const QString kJpgSuffix = QStringLiteral(".jpg");
} // namespace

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

bool PhotoFiles::saveWorkingPhoto(const QString& imagesDir, const QImage& image)
{
    if (image.isNull())
        return false;
    // One sample per pixel: JPEG has no 1-bit form, so the photo is 8-bit gray.
    QImageWriter writer(workingPath(imagesDir), "jpeg");
    writer.setQuality(kJpegQuality);
    return writer.write(image.convertToFormat(QImage::Format_Grayscale8));
}

bool PhotoFiles::convertFrame(const QString& imagesDir, QString& error)
{
    QImageReader reader(framePath(imagesDir), "bmp");
    const QImage frame = reader.read();
    if (frame.isNull()) {
        error = QStringLiteral("%1: %2").arg(framePath(imagesDir), reader.errorString());
        return false;
    }
    if (!saveWorkingPhoto(imagesDir, frame)) {
        error = QStringLiteral("%1: cannot be written").arg(workingPath(imagesDir));
        return false;
    }
    return true;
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
    if (plate.isEmpty() || plate.contains(u'/') || plate.contains(u'\\') || plate.contains(QChar(0)) ||
        plate.contains(QStringLiteral("..")))
        return false;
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
    // Qt renames without replacing (and refuses if the target appeared meanwhile).
    return QFile::rename(workingPath(imagesDir), target);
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
