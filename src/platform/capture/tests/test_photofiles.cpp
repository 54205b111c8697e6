#include "capture/photofiles.h"

#include <QDir>
#include <QFile>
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

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        QVERIFY(m_root.isValid());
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
        QTest::newRow("longest name") << QString(251, u'A') << true;
        QTest::newRow("parent path") << QStringLiteral("../x") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
        QTest::newRow("absolute") << QStringLiteral("/tmp/x") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("nul") << QString::fromUtf16(u"a\0b", 3) << false;
        QTest::newRow("name too long") << QString(252, u'A') << false;
        QTest::newRow("chinese too long") << QString(84, u'粤') << false;
    }
    void fileAs()
    {
        QFETCH(QString, plate);
        QFETCH(bool, filed);
        writeFile(PhotoFiles::workingPath(m_images), "photo");

        QCOMPARE(PhotoFiles::fileAs(m_images, plate), filed);

        const QStringList inFolder = QDir(m_images).entryList(QDir::Files | QDir::Hidden);
        if (filed) {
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
        QVERIFY(qAbs(qGray(photo.pixel(32, 24)) - gray) <= 2);
        QVERIFY(PhotoFiles::fileSize(PhotoFiles::workingPath(m_images)) > 0);
        QVERIFY(!PhotoFiles::workingPhotoEmpty(m_images));
    }

    void convertFrameFails_data()
    {
        QTest::addColumn<QByteArray>("frameBytes");
        QTest::addColumn<bool>("present");
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("not a bitmap") << QByteArray("BM garbage") << true;
    }
    void convertFrameFails()
    {
        QFETCH(QByteArray, frameBytes);
        QFETCH(bool, present);
        if (present)
            writeFile(PhotoFiles::framePath(m_images), frameBytes);

        QString error;
        QVERIFY(!PhotoFiles::convertFrame(m_images, error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFile::exists(PhotoFiles::workingPath(m_images)));
    }

    void sizes()
    {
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
        writeFile(QDir(m_images).filePath("粤B12345.jpg"), "filed");

        PhotoFiles::cleanUp(m_images);

        QCOMPARE(QDir(m_images).entryList(QDir::Files), QStringList{"粤B12345.jpg"});
    }
};

QTEST_MAIN(TestPhotoFiles)
#include "test_photofiles.moc"
