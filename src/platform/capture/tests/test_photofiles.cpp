/*
 * Checks the life of a photo on disk: a BMP frame becomes the gray working JPEG, which is then
 * filed under a plate or cleaned away. Every test function and data row starts from an empty
 * images folder that init() makes inside one temporary folder, so cases do not depend on their
 * order. Most checks look at what is in the folder as well as at the return value, because a
 * refusal must leave the files as they were.
 */
#include "capture/photofiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

using capture::PhotoFiles;

class TestPhotoFiles : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_root;
    QString m_images;

    // QVERIFY returns from the function it stands in, so this one must be void, and a failed open
    // is recorded while the caller carries on.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A file that cannot be opened reads as empty, so compare with non-empty bytes to prove that
    // it exists.
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        QVERIFY(m_root.isValid());
        // This removes the root folder itself too, which is why it is made again before the images
        // folder.
        QDir(m_root.path()).removeRecursively();
        QDir().mkpath(m_root.path());
        m_images = m_root.filePath("images");
        QVERIFY(PhotoFiles::ensureFolder(m_images));
    }

    void fileAs_data()
    {
        QTest::addColumn<QString>("plate");
        QTest::addColumn<bool>("filed");
        QTest::newRow("chinese plate") << QStringLiteral("粤B12345") << true;
        QTest::newRow("latin plate") << QStringLiteral("AB-123") << true;
        // File systems commonly allow 255 bytes for a name: 251 letters and the 4 of ".jpg" just
        // fit, and 252 letters, tried below, make 256.
        QTest::newRow("longest name") << QString(251, u'A') << true;
        QTest::newRow("parent path") << QStringLiteral("../x") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
        QTest::newRow("absolute") << QStringLiteral("/tmp/x") << false;
        QTest::newRow("empty") << QString() << false;
        // The length is given because the string would otherwise end at the NUL and become the
        // valid name "a".
        QTest::newRow("nul") << QString::fromUtf16(u"a\0b", 3) << false;
        QTest::newRow("escape") << QStringLiteral("粤B\x1b[2J") << false;
        QTest::newRow("tab") << QStringLiteral("粤B\t1") << false;
        QTest::newRow("line feed") << QStringLiteral("粤B\n1") << false;
        // The literal is split because a hex escape takes every hex digit that follows: "\x7f1"
        // would be one character, not a delete and a "1".
        QTest::newRow("delete") << QStringLiteral("粤B\x7f"
                                                  "1")
                                << false;
        QTest::newRow("C1 control") << QStringLiteral("粤B\u00851") << false;
        // Half of a surrogate pair is no character and has no valid UTF-8 form.
        QTest::newRow("lone surrogate") << QString::fromUtf16(u"粤B\xd800", 3) << false;
        QTest::newRow("name too long") << QString(252, u'A') << false;
        // The limit is in bytes, not characters: 84 characters of 3 bytes in UTF-8 make 252, and
        // ".jpg" brings that to 256.
        QTest::newRow("chinese too long") << QString(84, u'粤') << false;
    }
    void fileAs()
    {
        QFETCH(QString, plate);
        QFETCH(bool, filed);
        writeFile(PhotoFiles::workingPath(m_images), "photo");

        QCOMPARE(PhotoFiles::fileAs(m_images, plate), filed);

        // Hidden files are listed too, so that a name beginning with a dot cannot go unnoticed.
        const QStringList inFolder = QDir(m_images).entryList(QDir::Files | QDir::Hidden);
        if (filed) {
            // The filed photo is the only file left: the working photo has been moved, not copied.
            QCOMPARE(inFolder, QStringList{plate + ".jpg"});
            QCOMPARE(readFile(QDir(m_images).filePath(plate + ".jpg")), QByteArray("photo"));
        } else {
            QCOMPARE(inFolder, QStringList{"temp.jpg"});
        }
        // Nothing appears beside the images folder.
        QCOMPARE(QDir(m_root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"images"});
    }

    void fileAsKeepsTheFirstPhotoOfAPlate()
    {
        const QString plate = QStringLiteral("粤B12345");
        const QString filedPath = QDir(m_images).filePath(plate + ".jpg");
        writeFile(PhotoFiles::workingPath(m_images), "first");
        QVERIFY(PhotoFiles::fileAs(m_images, plate));
        writeFile(PhotoFiles::workingPath(m_images), "second");

        // A plate already filed is refused. The old photo keeps its bytes, and the new one stays
        // as the working photo.
        QVERIFY(!PhotoFiles::fileAs(m_images, plate));
        QCOMPARE(readFile(filedPath), QByteArray("first"));
        QCOMPARE(readFile(PhotoFiles::workingPath(m_images)), QByteArray("second"));
    }

    void fileAsWithoutWorkingPhoto()
    {
        QVERIFY(!PhotoFiles::fileAs(m_images, QStringLiteral("粤B12345")));
        QVERIFY(QDir(m_images).isEmpty());
    }

    void convertFrameWritesGrayJpeg()
    {
        QImage frame(64, 48, QImage::Format_RGB32);
        // The colour is far from gray, so the grayscale check below passes only if the conversion
        // dropped it. One flat colour also keeps the JPEG loss small.
        frame.fill(qRgb(200, 40, 40));
        QVERIFY(frame.save(PhotoFiles::framePath(m_images), "BMP"));

        QString error;
        QVERIFY2(PhotoFiles::convertFrame(m_images, error), qPrintable(error));

        QImageReader reader(PhotoFiles::workingPath(m_images));
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage photo = reader.read();
        QCOMPARE(photo.size(), QSize(64, 48));
        QVERIFY(photo.isGrayscale());
        const int gray = qGray(frame.convertToFormat(QImage::Format_Grayscale8).pixel(0, 0));
        // qGray() of a gray pixel is its own level, so both sides compare directly; the 2 levels
        // allow for JPEG loss.
        QVERIFY(qAbs(qGray(photo.pixel(32, 24)) - gray) <= 2);
        QVERIFY(PhotoFiles::fileSize(PhotoFiles::workingPath(m_images)) > 0);
        QVERIFY(!PhotoFiles::workingPhotoEmpty(m_images));
    }

    // Each failure says which file and why, in Chinese, and leaves no working photo.
    void convertFrameFails_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message"); // %1 the frame, %2 the working photo
        QTest::newRow("frame missing") << "missing"
                                       << "无法读取“%1”：文件不存在。";
        QTest::newRow("not a bitmap") << "garbage"
                                      << "无法读取“%1”：不是有效的图片文件。";
        QTest::newRow("photo cannot be written") << "photo is a folder"
                                                 << "无法写入“%2”：已有同名的文件夹。";
    }
    void convertFrameFails()
    {
        // The texts must match those of the data rows. "missing" needs no step here, since the
        // folder starts empty.
        QFETCH(QString, situation);
        QFETCH(QString, message);
        if (situation == "garbage")
            writeFile(PhotoFiles::framePath(m_images), "BM garbage");
        if (situation == "photo is a folder") {
            // The frame is a good one, so that only writing the photo can fail.
            QImage frame(64, 48, QImage::Format_RGB32);
            frame.fill(Qt::gray);
            QVERIFY(frame.save(PhotoFiles::framePath(m_images), "BMP"));
            QVERIFY(QDir().mkpath(PhotoFiles::workingPath(m_images)));
        }

        QString error;
        QVERIFY(!PhotoFiles::convertFrame(m_images, error));
        // Not arg(), which fills the lowest marker present: the frame path would land in the
        // message that has only %2.
        message.replace("%1", QDir::toNativeSeparators(PhotoFiles::framePath(m_images)))
            .replace("%2", QDir::toNativeSeparators(PhotoFiles::workingPath(m_images)));
        QCOMPARE(error, message);
        // isFile() rather than exists(), because in one row a folder stands at this path.
        QVERIFY(!QFileInfo(PhotoFiles::workingPath(m_images)).isFile());
        // Nothing half-written is left beside the photos.
        const QStringList left = QDir(m_images).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(left.isEmpty() || left == QStringList{"temp.BMP"}, qPrintable(left.join(',')));
    }

    void sizes()
    {
        // -1 means that there is no such file and 0 that it is empty. A missing working photo
        // therefore does not count as an empty one.
        QCOMPARE(PhotoFiles::fileSize(PhotoFiles::workingPath(m_images)), qint64(-1));
        QVERIFY(!PhotoFiles::workingPhotoEmpty(m_images));
        QCOMPARE(PhotoFiles::fileSize(m_images), qint64(-1)); // a folder is no file
        writeFile(PhotoFiles::workingPath(m_images), QByteArray());
        QCOMPARE(PhotoFiles::fileSize(PhotoFiles::workingPath(m_images)), qint64(0));
        QVERIFY(PhotoFiles::workingPhotoEmpty(m_images));
    }

    void cleanUpRemovesOnlyWorkingFiles()
    {
        writeFile(PhotoFiles::workingPath(m_images), "photo");
        writeFile(PhotoFiles::framePath(m_images), "frame");
        // A filed photo lies in the same folder as the working files and must survive the
        // clean-up.
        writeFile(QDir(m_images).filePath("粤B12345.jpg"), "filed");

        PhotoFiles::cleanUp(m_images);

        QCOMPARE(QDir(m_images).entryList(QDir::Files), QStringList{"粤B12345.jpg"});
    }
};

QTEST_MAIN(TestPhotoFiles)
#include "test_photofiles.moc"
