/*
 * Runs the character model, the layout rules and the plate reader under Qt Test. The layout test
 * is driven by data: findsEachLayout_data adds a row for each layout, and findsEachLayout has
 * PlateSynth make a photo for it, checks the cut into characters and then the full reading. The
 * remaining tests use the shipped model, a plain painted wall and the table of allowed characters.
 */
#include "plates/platereader.h"
#include "plates/platesynth.h"

#include <QPainter>
#include <QtTest>

// The reader on generated photos: it finds each layout's plate by its colours and cuts it into the
// layout's characters; a photo without a plate gives no reading, so nothing is offered.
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

    void findsEachLayout_data()
    {
        QTest::addColumn<int>("layout");
        for (const plates::Layout l : plates::allLayouts())
            QTest::newRow(qPrintable(plates::layoutName(l))) << int(l);
    }
    void findsEachLayout()
    {
        QFETCH(int, layout);
        const auto l = plates::Layout(layout);
        // The seed is fixed for each layout, so a failing row fails again with the same text.
        plates::PlateSynth synth(11 + layout);
        // The defaults leave out blur, glare and night; only tilt and size are set.
        plates::Conditions c;
        c.angle = -8;
        c.plateWidth = 300;
        const QString text = synth.randomText(l);
        QCOMPARE(text.size(), plates::characterCount(l));
        const QImage photo = synth.photo(text, l, c);
        const QList<plates::Glyphs> found = plates::PlateReader().glyphs(photo);
        QVERIFY2(!found.isEmpty(), qPrintable(text));
        // A coach plate is expected to come back as Yellow; randomText gives both seven
        // characters.
        const plates::Layout want = l == plates::Layout::Coach ? plates::Layout::Yellow : l;
        bool right = false;
        // The reader may return several candidates, and one with the right layout and length is
        // enough.
        for (const plates::Glyphs& g : found)
            right = right || (g.layout == want && g.features.size() == text.size());
        QVERIFY2(right, qPrintable(text));
        const plates::Reading r = plates::PlateReader().read(photo);
        // Only the length and the range of the confidence are checked, not the characters read.
        QCOMPARE(r.text.size(), text.size());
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
        // Position 6 is the last of seven, after the province, the letter and four digits.
        QCOMPARE(plates::PlateReader::allowedAt(plates::Layout::White, 6), QList<int>{int(a.indexOf(u'警'))});
        for (int i : plates::PlateReader::allowedAt(plates::Layout::Blue, 0))
            QVERIFY(plates::provinces().contains(a[i]));
        for (int i : plates::PlateReader::allowedAt(plates::Layout::Blue, 1))
            QVERIFY(plates::letters().contains(a[i]));
    }
};

QTEST_MAIN(TestPlates)
#include "test_plates.moc"
