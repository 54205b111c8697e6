// wharftoll-plates-train <model path> [plates per layout]
// wharftoll-plates-bench [photos per layout] [confidence threshold]
// wharftoll-plates-bench --read <photo>…
//
// The first trains the plate reader's character classifier on generated plate photos and writes
// the model; the second measures the reader on other generated photos (another seed): read rate,
// wrong readings offered at the threshold, and time per photo.
#include "plates/layout.h"
#include "plates/platereader.h"
#include "plates/platesynth.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMap>

#include <cstdio>

namespace {

// The characters of generated plates as the reader cuts them, with their classes.
void generate(int perLayout, QList<QVector<float>>& samples, QList<int>& labels)
{
    // Other fonts, another seed and another share of hard photos than the measurement's.
    plates::PlateSynth synth(20241218, plates::PlateSynth::trainingFonts());
    const plates::CharModel none;
    const plates::PlateReader cutter(none);
    const QString a = plates::alphabet();
    int plates = 0, skipped = 0;
    for (const plates::Layout l : plates::allLayouts()) {
        for (int i = 0; i < perLayout; ++i) {
            const QString text = synth.randomText(l);
            QPolygonF corners;
            const QImage photo = synth.photo(text, l, synth.randomConditions(0.5), &corners);
            ++plates;
            // The characters as the reader cuts them: the first candidate of the right layout; the
            // plate at its true corners when the reader does not find it.
            const plates::Layout want = l == plates::Layout::Coach ? plates::Layout::Yellow : l;
            plates::Glyphs use;
            for (const plates::Glyphs& g : cutter.glyphs(photo)) {
                if (g.layout == want && g.features.size() == text.size()) {
                    use = g;
                    break;
                }
            }
            if (use.features.isEmpty()) {
                ++skipped;
                use = plates::PlateReader::glyphsAt(photo, corners, want);
            }
            if (use.features.size() != text.size())
                continue;
            for (int k = 0; k < text.size(); ++k) {
                samples << use.features[k];
                labels << int(a.indexOf(text[k]));
            }
        }
    }
    std::printf("%d plates generated, %d not found by the reader (cut at their corners), %lld characters\n",
                plates, skipped, static_cast<long long>(samples.size()));
}

int train(const QString& path, int perLayout)
{
    QList<QVector<float>> samples;
    QList<int> labels;
    QElapsedTimer clock;
    clock.start();
    // PLATES_SAMPLES=<file> keeps the characters cut, for training again without generating.
    const QString cache = qEnvironmentVariable("PLATES_SAMPLES");
    QFile cached(cache);
    if (!cache.isEmpty() && cached.open(QIODevice::ReadOnly)) {
        QDataStream in(&cached);
        in >> samples >> labels;
        std::printf("%lld characters from %s\n", static_cast<long long>(samples.size()), qPrintable(cache));
    } else {
        generate(perLayout, samples, labels);
        if (!cache.isEmpty() && cached.open(QIODevice::WriteOnly)) {
            QDataStream out(&cached);
            out << samples << labels;
        }
    }
    std::printf("%.0f s\n", clock.elapsed() / 1000.0);
    const plates::CharModel model = plates::CharModel::train(samples, labels, 16);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(model.toBytes()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("model written to %s (%lld bytes), %.0f s in all\n", qPrintable(path),
                static_cast<long long>(f.size()), clock.elapsed() / 1000.0);
    return 0;
}

int bench(int perLayout, double threshold)
{
    // PLATES_SEED=<n>: another measuring set than the one the reader was tuned on.
    const quint32 seed = qEnvironmentVariableIsEmpty("PLATES_SEED")
                             ? 77
                             : quint32(qEnvironmentVariableIntValue("PLATES_SEED"));
    plates::PlateSynth synth(seed, plates::PlateSynth::measuringFonts());
    const plates::PlateReader reader;
    if (plates::CharModel::shipped().isEmpty()) {
        std::fprintf(stderr, "no model built in\n");
        return 1;
    }
    // A miss is put down to the first step that failed: no plate of the right layout found
    // (found), found but cut so that it reads wrong while the plate cut at its true corners reads
    // right (cut), or misread even at its true corners (classifier); a right reading that lost to
    // another candidate counts as choice.
    struct Count
    {
        int photos = 0, exact = 0, offered = 0, wrongOffered = 0;
        int found = 0, cut = 0, classifier = 0, choice = 0;
    };
    QMap<QString, Count> byKind;
    QStringList order;
    Count all;
    qint64 nanos = 0;
    qint64 worst = 0;
    for (const plates::Layout l : plates::allLayouts()) {
        for (int i = 0; i < perLayout; ++i) {
            const QString text = synth.randomText(l);
            const plates::Conditions c = synth.randomConditions(0.6);
            QPolygonF corners;
            QString font;
            const QImage photo = synth.photo(text, l, c, &corners, &font);
            if (!qEnvironmentVariableIsEmpty("PLATES_SAVE"))
                photo.save(QStringLiteral("%1/%2-%3.png")
                               .arg(qEnvironmentVariable("PLATES_SAVE"))
                               .arg(all.photos, 4, 10, QLatin1Char('0'))
                               .arg(text));
            QElapsedTimer t;
            t.start();
            const plates::Reading r = reader.read(photo);
            const qint64 ns = t.nsecsElapsed();
            nanos += ns;
            worst = std::max(worst, ns);
            const bool exact = r.text == text;
            if (!exact && !qEnvironmentVariableIsEmpty("PLATES_FAILED"))
                photo.save(qEnvironmentVariable("PLATES_FAILED") + "/" + text + "-" +
                           (r.text.isEmpty() ? "none" : r.text) + ".png");
            const bool offered = r.found() && r.confidence >= threshold;
            int Count::*cause = nullptr;
            const plates::Layout want = l == plates::Layout::Coach ? plates::Layout::Yellow : l;
            if (!exact) {
                bool right = false, rightReads = false;
                for (const plates::Glyphs& g : reader.glyphs(photo)) {
                    if (g.layout == want && g.features.size() == text.size()) {
                        right = true;
                        rightReads = rightReads || reader.readGlyphs(g).text == text;
                    }
                }
                const bool oracle =
                    reader.readGlyphs(plates::PlateReader::glyphsAt(photo, corners, want)).text == text;
                cause = !right       ? &Count::found
                        : rightReads ? &Count::choice
                        : oracle     ? &Count::cut
                                     : &Count::classifier;
            }
            const QString kind = c.night ? "night" : c.glare > 0 ? "glare" : c.blur > 1.0 ? "blur" : "clear";
            for (const QString& k : {plates::layoutName(l), kind, font})
                if (!order.contains(k))
                    order << k;
            for (Count* k : {&all, &byKind[plates::layoutName(l)], &byKind[kind], &byKind[font]}) {
                ++k->photos;
                k->exact += exact;
                k->offered += offered;
                k->wrongOffered += offered && !exact;
                if (cause)
                    ++(k->*cause);
            }
        }
    }
    std::printf("%-20s %6s %7s %8s %6s   misses: %5s %5s %5s %6s\n", "", "photos", "exact", "offered",
                "wrong", "found", "cut", "class", "choice");
    auto line = [](const QString& name, const Count& k) {
        std::printf("%-20s %6d %6.1f%% %7.1f%% %5.1f%%   %13d %5d %5d %6d\n", qPrintable(name.left(20)),
                    k.photos, 100.0 * k.exact / k.photos, 100.0 * k.offered / k.photos,
                    100.0 * k.wrongOffered / k.photos, k.found, k.cut, k.classifier, k.choice);
    };
    for (const QString& k : order)
        line(k, byKind[k]);
    line("all", all);
    std::printf("time per photo: %.1f ms mean, %.1f ms worst (threshold %.2f)\n", nanos / 1e6 / all.photos,
                worst / 1e6, threshold);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv); // fonts
    const QString self = QString::fromLocal8Bit(argv[0]);
    if (argc > 2 && QByteArray(argv[1]) == "--samples") {
        // A photo of each layout, to look at.
        plates::PlateSynth synth(5);
        for (const plates::Layout l : plates::allLayouts()) {
            const QString text = synth.randomText(l);
            synth.photo(text, l, synth.randomConditions(0.6))
                .save(QString::fromLocal8Bit(argv[2]) + "/" + text + ".png");
        }
        return 0;
    }
    if (argc > 2 && QByteArray(argv[1]) == "--read") {
        // The reading of photos on file.
        const plates::PlateReader reader;
        for (int i = 2; i < argc; ++i) {
            const QImage photo(QString::fromLocal8Bit(argv[i]));
            QElapsedTimer t;
            t.start();
            const plates::Reading r = reader.read(photo);
            std::printf("%s\t%s\t%.3f\t%.2f ms\n", argv[i], r.found() ? qPrintable(r.text) : "-",
                        r.confidence, t.nsecsElapsed() / 1e6);
        }
        return 0;
    }
    if (self.endsWith("train")) {
        if (argc < 2) {
            std::fprintf(stderr, "usage: wharftoll-plates-train <model path> [plates per layout]\n");
            return 2;
        }
        return train(QString::fromLocal8Bit(argv[1]), argc > 2 ? std::atoi(argv[2]) : 1500);
    }
    return bench(argc > 1 ? std::atoi(argv[1]) : 200, argc > 2 ? std::atof(argv[2]) : 0.9);
}
