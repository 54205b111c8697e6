#pragma once

#include <QImage>
#include <QString>

namespace capture {

// The photo files of the images folder: the camera's frame "temp.BMP", the working photo
// "temp.jpg" and one filed photo per plate, plate + ".jpg".
class PhotoFiles
{
public:
    static constexpr const char* kFrameName = "temp.BMP";
    static constexpr const char* kWorkingName = "temp.jpg";
    static constexpr int kJpegQuality = 90;

    static QString framePath(const QString& imagesDir);
    static QString workingPath(const QString& imagesDir);

    // Creates the folder when it is missing; false when it cannot be made.
    static bool ensureFolder(const QString& imagesDir);

    // Writes the image to `path` in `format` ("BMP", "JPEG"; quality -1 for the writer's default),
    // completely or not at all: a file that cannot be written keeps what it held. False, with the
    // reason in words for the station's staff, when it cannot be written.
    static bool writeImage(const QImage& image, const QString& path, const char* format, int quality,
                           QString& error);
    // Reads an image of `format` from `path`; a null image, with the reason, when it cannot.
    static QImage readImage(const QString& path, const char* format, QString& error);

    // Writes the image as the working photo: an 8-bit gray JPEG at quality 90.
    static bool saveWorkingPhoto(const QString& imagesDir, const QImage& image, QString& error);
    static bool saveWorkingPhoto(const QString& imagesDir, const QImage& image);
    // Loads the camera's frame and saves it as the working photo. False, with the reason, when
    // the frame cannot be read or the photo cannot be written.
    static bool convertFrame(const QString& imagesDir, QString& error);

    // Size in bytes of the file, -1 when there is none.
    static qint64 fileSize(const QString& path);
    // The working photo exists and holds no bytes.
    static bool workingPhotoEmpty(const QString& imagesDir);

    // A plate that names a file inside the images folder: not empty, no path separator, no "..",
    // no control character, valid UTF-16 and short enough for a file name.
    static bool isFileablePlate(const QString& plate);
    // Renames the working photo to plate + ".jpg" in the same folder. An existing file of that
    // name is never replaced; a plate that is not fileable is refused. False, without a
    // message, when the photo is not filed.
    static bool fileAs(const QString& imagesDir, const QString& plate);

    // The filed photo of a plate to show: plate + ".jpg" in imagesDir when it holds bytes; when it is
    // there with no bytes, the file of that name in otherImagesDir (the images folder beside the
    // database). Empty when there is none in imagesDir or the plate names no file of the folder.
    static QString filedPhoto(const QString& imagesDir, const QString& otherImagesDir, const QString& plate);

    // Removes the frame and the working photo.
    static void cleanUp(const QString& imagesDir);
};

} // namespace capture
