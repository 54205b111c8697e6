// wharftoll-plates-train <model path> [plates per layout]
// wharftoll-plates-bench [photos per layout] [confidence threshold]
//
// The first trains the plate reader's character classifier on generated plate photos and writes
// the model; the second measures the reader on other generated photos (another seed): read rate,
// wrong readings offered at the threshold, and time per photo.
#include "plates/layout.h"
#include "plates/platereader.h"
#include "plates/platesynth.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMap>

#include <cstdio>

namespace {

// The reader's own cutting makes the samples, so the classifier learns from characters framed as
// it will meet them in use. Each photo gives either one feature vector per character of its text
// or nothing, and samples[n] belongs to labels[n] throughout. The return value becomes the
// program's exit status.
int train(const QString& path, int perLayout)
{
    // A fixed seed, which has to differ from the one in bench(), or the measurement could repeat
    // photos the model was trained on.
    plates::PlateSynth synth(20241218);
    // No model exists yet, and cutting asks only for glyphs(). Declared before the cutter, it
    // outlives it.
    const plates::CharModel none;
    const plates::PlateReader cutter(none);
    // A label is a character's position in this string, so a model trained before the alphabet is
    // reordered carries the old numbers and has to be trained again.
    const QString a = plates::alphabet();
    QList<QVector<float>> samples;
    QList<int> labels;
    int plates = 0, skipped = 0;
    for (const plates::Layout l : plates::allLayouts()) {
        for (int i = 0; i < perLayout; ++i) {
            const QString text = synth.randomText(l);
            const QImage photo = synth.photo(text, l, synth.randomConditions(0.5));
            ++plates;
            // The characters as the reader cuts them: the first candidate of the right layout.
            bool used = false;
            for (const plates::Glyphs& g : cutter.glyphs(photo)) {
                // A Coach plate is looked for among the Yellow candidates; the other layouts have
                // to match themselves.
                const plates::Layout want = l == plates::Layout::Coach ? plates::Layout::Yellow : l;
                // Glyphs and text are paired by position below, so a candidate with one glyph too
                // many or too few would put wrong labels on the characters after the gap.
                if (g.layout != want || g.features.size() != text.size())
                    continue;
                for (int k = 0; k < text.size(); ++k) {
                    samples << g.features[k];
                    labels << int(a.indexOf(text[k]));
                }
                used = true;
                // One candidate per photo, so that a plate cut in several ways doesn't weigh more
                // than the others.
                break;
            }
            if (!used)
                ++skipped;
        }
    }
    std::printf("%d plates generated, %d not found, %lld characters\n", plates, skipped,
                static_cast<long long>(samples.size()));
    const plates::CharModel model = plates::CharModel::train(samples, labels, 12);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(model.toBytes()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("model written to %s (%lld bytes)\n", qPrintable(path), static_cast<long long>(f.size()));
    return 0;
}

int bench(int perLayout, double threshold)
{
    plates::PlateSynth synth(77);
    const plates::PlateReader reader;
    if (plates::CharModel::shipped().isEmpty()) {
        std::fprintf(stderr, "no model built in\n");
        return 1;
    }
    // wrongOffered is a part of offered, while exact is counted whatever the confidence. At
    // threshold 0.9, a wrong reading with confidence 0.95 adds to photos, offered and
    // wrongOffered; a right one with 0.5 adds to photos and exact.
    struct Count
    {
        int photos = 0, exact = 0, offered = 0, wrongOffered = 0;
    };
    QMap<QString, Count> byKind;
    Count all;
    qint64 nanos = 0;
    qint64 worst = 0;
    for (const plates::Layout l : plates::allLayouts()) {
        for (int i = 0; i < perLayout; ++i) {
            const QString text = synth.randomText(l);
            const plates::Conditions c = synth.randomConditions(0.6);
            const QImage photo = synth.photo(text, l, c);
            // Started after the photo is made and read before anything is saved, so the time is
            // that of read() alone.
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
            // The first condition that holds decides: a night photo with glare counts as night
            // only. Each photo so has one kind.
            const QString kind = c.night ? "night" : c.glare > 0 ? "glare" : c.blur > 1.0 ? "blur" : "clear";
            // Three counts per photo: the total, its layout and its kind, so the lines of byKind
            // add up to twice the total. Two entries of the map are pointed to at once, which
            // holds because inserting into a QMap leaves its other entries in place; a QHash could
            // move them.
            for (Count* k : {&all, &byKind[plates::layoutName(l)], &byKind[kind]}) {
                ++k->photos;
                k->exact += exact;
                k->offered += offered;
                k->wrongOffered += offered && !exact;
            }
        }
    }
    // The shares are of the line's photos, not of its offered readings: 9 wrong among 180 offered
    // of 200 photos prints 4.5 %, not 5 %.
    auto line = [](const QString& name, const Count& k) {
        std::printf("%-8s %5d photos  exact %5.1f %%  offered %5.1f %%  wrong offered %4.1f %%\n",
                    qPrintable(name), k.photos, 100.0 * k.exact / k.photos, 100.0 * k.offered / k.photos,
                    100.0 * k.wrongOffered / k.photos);
    };
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        line(it.key(), it.value());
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
    // Both programs share this main, and the name it was started under chooses: one ending in
    // "train" trains, any other measures. The samples option above comes first and works under
    // either name.
    if (self.endsWith("train")) {
        if (argc < 2) {
            std::fprintf(stderr, "usage: wharftoll-plates-train <model path> [plates per layout]\n");
            return 2;
        }
        return train(QString::fromLocal8Bit(argv[1]), argc > 2 ? std::atoi(argv[2]) : 1500);
    }
    return bench(argc > 1 ? std::atoi(argv[1]) : 200, argc > 2 ? std::atof(argv[2]) : 0.9);
}
