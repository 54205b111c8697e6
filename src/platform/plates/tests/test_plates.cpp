#include "plates/platereader.h"
#include "plates/platesynth.h"

#include <QPainter>
#include <QtTest>

// The reader on generated photos: it finds each layout's plate, straightens and cuts it and reads it
// exactly; a photo without a plate gives no reading, so nothing is offered.
class TestPlates : public QObject
{
    Q_OBJECT
private slots:
    void modelIsShipped()
    {
        QVERIFY(!plates::CharModel::shipped().isEmpty());
        const QByteArray bytes = plates::CharModel::shipped().toBytes();
        // Loading and saving again must reproduce the same bytes, which covers both directions of
        // the format at once.
        QCOMPARE(plates::CharModel::fromBytes(bytes).toBytes(), bytes);
        QVERIFY(plates::CharModel::fromBytes("WTPL junk").isEmpty());
    }

    // A few photos of each layout, tilted, under a clear sky, at night and blurred: read exactly.
    void readsEachLayout_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<double>("angle");
        QTest::addColumn<bool>("night");
        QTest::addColumn<double>("blur");
        for (const plates::Layout l : plates::allLayouts()) {
            const QByteArray name = plates::layoutName(l).toUtf8();
            QTest::newRow(name + " tilted") << int(l) << -8.0 << false << 0.3;
            QTest::newRow(name + " night") << int(l) << 6.0 << true << 0.6;
            QTest::newRow(name + " blurred") << int(l) << 12.0 << false << 1.2;
        }
    }
    void readsEachLayout()
    {
        QFETCH(int, layout);
        QFETCH(double, angle);
        QFETCH(bool, night);
        QFETCH(double, blur);
        const auto l = plates::Layout(layout);
        plates::PlateSynth synth(quint32(11 + layout * 3 + int(night)));
        plates::Conditions c;
        c.angle = angle;
        c.night = night;
        c.blur = blur;
        c.plateWidth = 260;
        const QString text = synth.randomText(l);
        QCOMPARE(text.size(), plates::characterCount(l));
        const plates::Reading r = plates::PlateReader().read(synth.photo(text, l, c));
        QCOMPARE(r.text, text);
        QCOMPARE(int(r.layout), int(l));
        QVERIFY(r.confidence > 0 && r.confidence <= 1);
    }

    void noPlateNoReading()
    {
        QImage wall(640, 480, QImage::Format_RGB32);
        wall.fill(QColor(120, 110, 100));
        QPainter p(&wall);
        p.fillRect(QRect(100, 300, 200, 60), QColor(128, 128, 128)); // a grey box of a plate's shape
        p.end();
        QVERIFY(!plates::PlateReader().read(wall).found());
        QVERIFY(!plates::PlateReader().read(QImage()).found());
    }

    void allowedCharacters()
    {
        const QString a = plates::alphabet();
        QCOMPARE(plates::PlateReader::allowedAt(plates::Layout::White, 6), QList<int>{int(a.indexOf(u'警'))});
        for (int i : plates::PlateReader::allowedAt(plates::Layout::Blue, 0))
            QVERIFY(plates::provinces().contains(a[i]));
        for (int i : plates::PlateReader::allowedAt(plates::Layout::Blue, 1))
            QVERIFY(plates::letters().contains(a[i]));
        // The double-row plate: province and letter above, five letters or digits below.
        for (int i : plates::PlateReader::allowedAt(plates::Layout::YellowDouble, 0))
            QVERIFY(plates::provinces().contains(a[i]));
        for (int i : plates::PlateReader::allowedAt(plates::Layout::YellowDouble, 6))
            QVERIFY((plates::letters() + plates::digits()).contains(a[i]));
    }
};

QTEST_MAIN(TestPlates)
#include "test_plates.moc"
