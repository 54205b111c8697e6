/*
 * Gets a vehicle picture from a camera or scanner into one working file, then files it under a
 * plate. The camera object is created once and kept, whereas a scanner object lives for a single
 * scan. Missing devices and failed scans come back as results, but camera failures after detection
 * are thrown. Filing depends on a flag that the caller sets after taking the picture.
 */
#include "entry/photocapture.h"
#include "core/error.h"

#include "capture/camera.h"
#include "capture/photofiles.h"
#include "capture/scanner.h"
#include "store/programdir.h"

#include <QFile>
#include <QImage>

namespace entry {

using capture::PhotoFiles;

PhotoCapture::PhotoCapture() = default;
// Defined here, where Camera is a complete type, because the header only forward-declares it and
// unique_ptr needs the full type to delete it.
PhotoCapture::~PhotoCapture() = default;

QString PhotoCapture::imagesDir()
{
    return store::programFile(QStringLiteral("images"));
}

QString PhotoCapture::messageFor(Result result)
{
    switch (result) {
    case Result::NoCamera:
        return QStringLiteral("没有发现摄像头设备!");
    case Result::NoScanner:
        return capture::Scanner::noDeviceMessage();
    case Result::ScanFailed:
        return capture::Scanner::scanErrorMessage();
    case Result::Taken:
        break;
    }
    return QString();
}

void PhotoCapture::setUp(QWidget* panel)
{
    // The first panel given is the one the camera keeps; later calls reuse that camera and ignore
    // their panel argument.
    if (!m_camera)
        m_camera = capture::Camera::create(panel);
    m_drivers.clear();
    m_camera->listDrivers(m_drivers);
}

capture::Camera* PhotoCapture::camera() const
{
    return m_camera.get();
}

QStringList PhotoCapture::drivers() const
{
    return m_drivers;
}

PhotoCapture::Result PhotoCapture::take(const QString& imageSource, QWidget* panel)
{
    const QString dir = imagesDir();
    PhotoFiles::ensureFolder(dir);
    // An image source other than "1" or "2" leaves this value unchanged, so Taken alone does not
    // prove that a new picture exists.
    Result result = Result::Taken;
    if (imageSource == QLatin1String("2"))
        result = takeFromCamera(panel);
    else if (imageSource == QLatin1String("1"))
        result = takeFromScanner();
    return result;
}

PhotoCapture::Result PhotoCapture::takeFromCamera(QWidget* panel)
{
    if (!m_camera)
        m_camera = capture::Camera::create(panel);
    m_drivers.clear();
    // Drivers are listed again for each picture, so the stored list follows what is connected now,
    // even if setUp found none.
    if (m_camera->listDrivers(m_drivers) == 0) {
        qWarning("camera: no video input found");
        return Result::NoCamera;
    }

    const QString dir = imagesDir();
    // A frame left from an earlier vehicle must never become this vehicle's photo.
    QFile::remove(PhotoFiles::framePath(dir));
    // A camera that cannot be connected or gives no frame says why; the capture ends there,
    // without a photo.
    if (!m_camera->connectDriver(0))
        throw core::Error(m_camera->errorString());
    m_camera->setScale(true);
    if (!m_camera->grabFrame(PhotoFiles::framePath(dir)))
        throw core::Error(m_camera->errorString());
    QString error;
    // The conversion gets only the folder, so the frame must already have been grabbed to
    // framePath in that same folder.
    if (!PhotoFiles::convertFrame(dir, error))
        throw core::Error(error);
    return Result::Taken;
}

PhotoCapture::Result PhotoCapture::takeFromScanner()
{
    capture::Scanner scanner;
    // Checked before scanning, yet scan can still report NoDevice, which leads to the same result.
    if (scanner.devices().isEmpty()) {
        qWarning("scanner: no scanner found");
        return Result::NoScanner;
    }
    QImage image;
    QString error;
    switch (scanner.scan(image, error)) {
    case capture::Scanner::Status::NoDevice:
        return Result::NoScanner;
    case capture::Scanner::Status::Failed:
        qWarning("scanner: the scan failed: %ls", qUtf16Printable(error));
        return Result::ScanFailed;
    case capture::Scanner::Status::Ok:
        break;
    }
    // A picture that was scanned but cannot be saved is reported as a failed scan, since there is
    // no working photo to show.
    if (!PhotoFiles::saveWorkingPhoto(imagesDir(), image))
        return Result::ScanFailed;
    return Result::Taken;
}

bool PhotoCapture::photoTaken() const
{
    return m_photoTaken;
}

void PhotoCapture::setPhotoTaken(bool on)
{
    m_photoTaken = on;
}

QString PhotoCapture::workingPhoto()
{
    return PhotoFiles::workingPath(imagesDir());
}

bool PhotoCapture::workingPhotoEmpty()
{
    return PhotoFiles::workingPhotoEmpty(imagesDir());
}

bool PhotoCapture::fileFor(const QString& plate)
{
    if (!m_photoTaken)
        return false;
    const bool filed = PhotoFiles::fileAs(imagesDir(), plate);
    // Cleared even when filing failed, so one photo gets one attempt; a second call returns false
    // until setPhotoTaken(true).
    m_photoTaken = false;
    return filed;
}

void PhotoCapture::cleanUp()
{
    PhotoFiles::cleanUp(imagesDir());
}

} // namespace entry
