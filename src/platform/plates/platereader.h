#pragma once

#include "plates/layout.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QString>
#include <QVector>

namespace plates {

// One plate read from a photo.
struct Reading
{
    QString text;
    Layout layout = Layout::Blue;
    // 0..1: the least sure of the characters (the probability the classifier gives it).
    double confidence = 0;
    bool found() const { return !text.isEmpty(); }
};

// A plate cut out of a photo: its layout and each character's picture, as the classifier takes it.
struct Glyphs
{
    Layout layout = Layout::Blue;
    QList<QVector<float>> features;
};

// The character classifier: a small network (one hidden layer of rectified units, then a softmax)
// over features of each character's picture (orientation histograms and the ink), trained on
// generated plates and shipped with the program.
class CharModel
{
public:
    static constexpr int FeatureSize = 488;
    static constexpr int Hidden = 96;

    bool isEmpty() const;
    // The shipped model (built into the program); empty when it is missing or damaged.
    static const CharModel& shipped();
    static CharModel fromBytes(const QByteArray& bytes);
    QByteArray toBytes() const;

    // Trains on (features, class index into alphabet()) by stochastic gradient descent; the same
    // samples give the same model.
    static CharModel train(const QList<QVector<float>>& samples, const QList<int>& labels, int epochs);
    // Probabilities of the classes in `allowed` (indexes into alphabet()), summing to 1.
    QVector<double> probabilities(const QVector<float>& features, const QList<int>& allowed) const;

private:
    static qsizetype weightCount(int classes);
    void hiddenOf(const float* x, float* h) const;
    float score(const float* h, int c) const;

    int m_classes = 0;
    // Hidden × (FeatureSize + 1), then classes × (Hidden + 1): each row's weights, then its bias.
    QVector<float> m_weights;
};

// Finds the plate in a photo (colour and contour: blue, yellow, green, white and black plates, one
// row or two), straightens it on its row of characters, cuts the characters at the layout's
// frames and reads them. Thread-safe: a reader holds no state but its model.
class PlateReader
{
public:
    explicit PlateReader(const CharModel& model = CharModel::shipped());

    Reading read(const QImage& photo) const;
    // The plates found in the photo, best candidate first, cut into characters.
    QList<Glyphs> glyphs(const QImage& photo) const;
    // The characters read from one cut plate; nothing when a place holds no character.
    Reading readGlyphs(const Glyphs& g) const;
    // The plate whose corners are known (top-left, top-right, bottom-right, …) cut as a layout: the
    // measure of the classifier alone, with the finding of the plate out of the way.
    static Glyphs glyphsAt(const QImage& photo, const QPolygonF& corners, Layout l);

    // The characters a place of a layout may hold (indexes into alphabet()).
    static QList<int> allowedAt(Layout l, int position);

private:
    const CharModel& m_model;
};

} // namespace plates
