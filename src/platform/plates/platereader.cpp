/*
 * Finds number plates in a photo and reads them with a small neural network. Boxes that may be
 * plates are collected by colour and by the edges of a row of characters, sorted by score,
 * straightened onto a layout's frames and cut into one feature vector per character. The network
 * weighs each vector against the characters its position allows, and the least certain character
 * sets the confidence. Straightened plates are drawn at 1 px to the millimetre, which ties the
 * pixel limits here to geometry().
 */
#include "plates/platereader.h"

#include <QFile>
#include <QtEndian>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>

namespace plates {

namespace {

// YellowGreen spans the hues of Yellow and Green together, so that a plate painted in both colours
// comes out as one region instead of two.
enum class Hue { Blue, Yellow, Green, YellowGreen, White, Black };

// Other code here uses the geometry's millimetres directly as pixels, so this must stay 1 unless
// those places are scaled too.
constexpr double kPxPerMm = 1.0;
// The glyph size is tied to features(), which divides it into 4 × 8 cells of 5 pixels: 4 * 5 = 20
// and 8 * 5 = 40.
constexpr int kGlyphW = 20;
constexpr int kGlyphH = 40;
// The network's scores are softened by this much: trained to be sure of its generated characters,
// it is too sure of those it gets wrong on photos unlike them (a wrong plate offered).
constexpr double kTemperature = 1.5;
// Wider than any stroke of a character, 1 px to the millimetre.
constexpr int kStroke = 31;

cv::Mat toMat(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // QImage may pad its rows, so the matrix is given the image's own row length. It only borrows
    // the pixels, which die with `rgb`; the clone gives the result memory of its own.
    cv::Mat m(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
              size_t(rgb.bytesPerLine()));
    return m.clone();
}

// The pixels of a plate's colour; `strict` only the deep colours of a plate's paint, apart from a
// vehicle's body of a paler shade of it.
cv::Mat maskFor(const cv::Mat& hsv, Hue h, bool strict = false)
{
    // OpenCV keeps 8-bit hue in half degrees, 0 to 180, so blue at 98 to 128 means 196 to 256
    // degrees. The loose ranges admit dull and dark paint; the strict ones mainly raise the least
    // saturation, for blue from 90 to 160.
    cv::Mat mask;
    if (strict) {
        switch (h) {
        case Hue::Blue:
            cv::inRange(hsv, cv::Scalar(98, 160, 60), cv::Scalar(128, 255, 255), mask);
            return mask;
        case Hue::Yellow:
            cv::inRange(hsv, cv::Scalar(14, 160, 90), cv::Scalar(36, 255, 255), mask);
            return mask;
        case Hue::Green:
            cv::inRange(hsv, cv::Scalar(37, 110, 70), cv::Scalar(85, 255, 255), mask);
            return mask;
        case Hue::YellowGreen:
            cv::inRange(hsv, cv::Scalar(14, 120, 70), cv::Scalar(85, 255, 255), mask);
            return mask;
        default:
            // White and black have no strict range, so the mask is empty; glyphs() asks for strict
            // masks of the four coloured hues only.
            return {};
        }
    }
    switch (h) {
    case Hue::Blue:
        cv::inRange(hsv, cv::Scalar(98, 90, 35), cv::Scalar(128, 255, 255), mask);
        break;
    case Hue::Yellow:
        cv::inRange(hsv, cv::Scalar(14, 70, 40), cv::Scalar(36, 255, 255), mask);
        break;
    case Hue::Green:
        cv::inRange(hsv, cv::Scalar(37, 40, 40), cv::Scalar(85, 255, 255), mask);
        break;
    case Hue::YellowGreen:
        cv::inRange(hsv, cv::Scalar(14, 40, 40), cv::Scalar(85, 255, 255), mask);
        break;
    case Hue::White:
        cv::inRange(hsv, cv::Scalar(0, 0, 150), cv::Scalar(180, 45, 255), mask);
        break;
    case Hue::Black:
        cv::inRange(hsv, cv::Scalar(0, 0, 0), cv::Scalar(180, 255, 45), mask);
        break;
    }
    return mask;
}

// The map from the photo to a rotated box's rectangle, `w` × `h`, its long side horizontal.
cv::Matx33d boxToPlate(const cv::RotatedRect& box, double w, double h)
{
    cv::Point2f pts[4];
    box.points(pts);
    // Order: top-left, top-right, bottom-right, the long side horizontal.
    std::sort(pts, pts + 4, [](const cv::Point2f& a, const cv::Point2f& b) { return a.y < b.y; });
    // The two smallest y are the ends of the upper long edge while that edge drops less than the
    // short one. For a 300 × 100 box tilted by 10 degrees the long edge drops 52 and the short one
    // 98.
    cv::Point2f top[2] = {pts[0], pts[1]}, bottom[2] = {pts[2], pts[3]};
    if (top[0].x > top[1].x)
        std::swap(top[0], top[1]);
    if (bottom[0].x > bottom[1].x)
        std::swap(bottom[0], bottom[1]);
    // Three corners fix an affine map; the fourth follows because the box is a parallelogram.
    cv::Point2f src[3] = {top[0], top[1], bottom[1]};
    cv::Point2f dst[3] = {{0, 0}, {float(w - 1), 0}, {float(w - 1), float(h - 1)}};
    const cv::Mat a = cv::getAffineTransform(src, dst);
    // The row 0, 0, 1 makes the map square, so that refine() can chain it with a shift and
    // multiply by an inverse.
    return {a.at<double>(0, 0),
            a.at<double>(0, 1),
            a.at<double>(0, 2),
            a.at<double>(1, 0),
            a.at<double>(1, 1),
            a.at<double>(1, 2),
            0,
            0,
            1};
}

cv::Mat warp(const cv::Mat& rgb, const cv::Matx33d& toPlate, cv::Size size)
{
    const cv::Matx23d a(toPlate(0, 0), toPlate(0, 1), toPlate(0, 2), toPlate(1, 0), toPlate(1, 1),
                        toPlate(1, 2));
    cv::Mat out;
    // Places outside the photo repeat its edge pixels; a black fill would make a sharp border that
    // could pass for ink.
    cv::warpAffine(rgb, out, a, size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

// Tells inkOf() whether strokes are lighter than their background, which decides between the
// top-hat and the black-hat.
bool lightInk(Layout l)
{
    return l == Layout::Blue || l == Layout::Black;
}

// The characters' ink (255) of a straightened plate, the threshold taken inside `region`.
cv::Mat inkOf(const cv::Mat& plate, Layout l, const cv::Rect& region, cv::Mat* normalised = nullptr)
{
    cv::Mat grey;
    if (l == Layout::White) {
        // The red 警 must come out dark like the black characters: take the green channel.
        std::vector<cv::Mat> ch;
        cv::split(plate, ch);
        grey = ch[1];
    } else {
        cv::cvtColor(plate, grey, cv::COLOR_RGB2GRAY);
    }
    // The darkest and lightest values are taken inside `region`, to keep the surroundings from
    // setting the scale. With 60 and 180 the factor is 255 / 120 = 2.125, and a grey of 100
    // becomes 85. The lower limit of 1 avoids a division by zero on a flat picture.
    double lo = 0, hi = 255;
    cv::minMaxLoc(grey(region), &lo, &hi);
    cv::Mat norm;
    grey.convertTo(norm, CV_8U, 255.0 / std::max(1.0, hi - lo), -lo * 255.0 / std::max(1.0, hi - lo));
    // The strokes against the background around them, so that glare or a shadow over part of the
    // plate does not turn its background into ink: a top-hat wider than a stroke.
    cv::Mat strokes;
    cv::morphologyEx(norm, strokes, lightInk(l) ? cv::MORPH_TOPHAT : cv::MORPH_BLACKHAT,
                     cv::getStructuringElement(cv::MORPH_RECT, {kStroke, kStroke}));
    cv::normalize(strokes, strokes, 0, 255, cv::NORM_MINMAX, -1);
    cv::Mat dummy;
    // Otsu's threshold is computed from the region but applied to the whole picture, because
    // refine() also looks for characters in the margin around the expected plate.
    const double t = cv::threshold(strokes(region), dummy, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::Mat ink;
    cv::threshold(strokes, ink, t, 255, cv::THRESH_BINARY);
    // The caller gets the stretched grey picture, not the strokes: cut() measures the plate's
    // contrast on it.
    if (normalised)
        *normalised = norm;
    return ink;
}

// Moves the map from the photo to the plate so that the plate's main row of characters lands on
// its frames: the characters found as pieces of ink of one height on one line, the line's slant
// and height giving the rotation and vertical scale, the pieces' places along it (matched to the
// frames) the horizontal scale and offset. False when no such row is seen.
bool refine(const cv::Mat& rgb, cv::Matx33d& toPlate, Layout l)
{
    const Geometry g = geometry(l);
    // The canvas adds a margin on each side, so that characters a badly placed box left out are
    // still seen. A 440 × 140 plate gets 154 and 56 px, which makes a canvas of 748 × 252.
    const double mx = g.width * 0.35, my = g.height * 0.4;
    const cv::Matx33d shift(1, 0, mx, 0, 1, my, 0, 0, 1);
    const cv::Matx33d toCanvas = shift * toPlate;
    const cv::Mat canvas = warp(rgb, toCanvas, cv::Size(int(g.width + 2 * mx), int(g.height + 2 * my)));
    const cv::Mat ink =
        inkOf(canvas, l, cv::Rect(int(mx + 8), int(my + 8), int(g.width - 16), int(g.height - 16)));
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    // The last frame stands for the whole main row, whose frames share one size and one top.
    const QRectF rowFrame = g.frames[g.rowLast];
    const double hExp = rowFrame.height(), wExp = rowFrame.width();
    struct Piece
    {
        double x, top, bottom, h;
    };
    std::vector<Piece> pieces;
    // Label 0 is the background. For a 45 × 90 frame a piece must be 45 to 126 px high, 2 to 67.5
    // px wide and hold at least 121.5 px of ink, which drops specks and long border lines.
    for (int i = 1; i < n; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (h < 0.5 * hExp || h > 1.4 * hExp || w > 1.5 * wExp || w < 2 ||
            stats.at<int>(i, cv::CC_STAT_AREA) < 0.03 * wExp * hExp)
            continue;
        const double top = stats.at<int>(i, cv::CC_STAT_TOP);
        pieces.push_back({stats.at<int>(i, cv::CC_STAT_LEFT) + w / 2.0, top, top + h, double(h)});
    }
    // The row: the most pieces of about one height whose bottoms lie together.
    std::vector<int> row;
    // Each piece in turn serves as the model of a row and gathers those like it, itself included.
    // For a height of 90 the heights may differ by less than 13.5 and the bottoms by less than
    // 22.5. Of equal groups the first is kept.
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::vector<int> group;
        for (size_t j = 0; j < pieces.size(); ++j) {
            if (std::abs(pieces[j].h - pieces[i].h) < 0.15 * pieces[i].h &&
                std::abs(pieces[j].bottom - pieces[i].bottom) < 0.25 * pieces[i].h)
                group.push_back(int(j));
        }
        if (group.size() > row.size())
            row = group;
    }
    if (row.size() < 3)
        return false;
    // The row's top and bottom lines, one slant.
    double sx = 0, sxx = 0, st = 0, sb = 0, sxt = 0, sxb = 0;
    for (int i : row) {
        const Piece& p = pieces[size_t(i)];
        sx += p.x, sxx += p.x * p.x, st += p.top, sb += p.bottom, sxt += p.x * p.top, sxb += p.x * p.bottom;
    }
    const double m = double(row.size());
    // The spread of the pieces along x. Near zero they stand above each other, and the slope below
    // would divide by almost nothing.
    const double var = sxx - sx * sx / m;
    if (var <= 1)
        return false;
    // Top and bottom edges are fitted together: the slope is the mean of their two least-squares
    // slopes, which keeps both lines parallel. `atop` and `abottom` are the heights of these lines
    // at x = 0, and their distance over the frame height gives canvas pixels per millimetre.
    const double slope = ((sxt - sx * st / m) + (sxb - sx * sb / m)) / (2 * var);
    const double atop = (st - slope * sx) / m, abottom = (sb - slope * sx) / m;
    const double scaleY = (abottom - atop) / hExp;
    if (scaleY <= 0)
        return false;
    // Along the row: each pair of pieces on each pair of frames proposes a scale and an offset; the
    // proposal that puts a piece on the most frames wins.
    std::vector<double> centres, xs;
    for (int k = g.rowFirst; k <= g.rowLast; ++k)
        centres.push_back(g.frames[k].center().x());
    for (int i : row)
        xs.push_back(pieces[size_t(i)].x);
    std::sort(xs.begin(), xs.end());
    // Each frame of the plate must hold a character's share of ink where a proposal puts it: a
    // proposal one character off leaves a frame empty at one end.
    cv::Mat sums;
    // The table of sums gives the ink of any rectangle from four look-ups, which matters in the
    // nested search below. It has one row and one column more than `ink`, so the clamped limits
    // may equal ink.cols and ink.rows.
    cv::integral(ink, sums, CV_32S);
    auto inkShare = [&](double x0, double y0, double w, double h) {
        const int a = std::clamp(int(x0), 0, ink.cols), b = std::clamp(int(x0 + w), 0, ink.cols);
        const int t = std::clamp(int(y0), 0, ink.rows), u = std::clamp(int(y0 + h), 0, ink.rows);
        const double inside =
            sums.at<int>(u, b) - sums.at<int>(t, b) - sums.at<int>(u, a) + sums.at<int>(t, a);
        // The division is by the full frame area, so the part of a frame that lies off the canvas
        // counts as empty.
        return inside / 255.0 / std::max(1.0, w * h);
    };
    const double ytop = rowFrame.top();
    int bestCount = 0, bestScore = 0;
    double bestErr = 1e30, bestScale = 0, bestOffset = 0;
    const size_t K = centres.size();
    for (size_t a = 0; a < xs.size(); ++a) {
        for (size_t b = a + 1; b < xs.size(); ++b) {
            for (size_t ka = 0; ka < K; ++ka) {
                for (size_t kb = ka + 1; kb < K; ++kb) {
                    // Pieces at 250 and 307 laid on the first two centres, 38 and 95, give a scale
                    // of 57 / 57 = 1 and an offset of 212. Laid on the centres 38 and 174 they
                    // give 0.42, which is dropped when the vertical scale is 1: the two scales may
                    // differ, but not that much.
                    const double s = (xs[b] - xs[a]) / (centres[kb] - centres[ka]);
                    if (s < 0.65 * scaleY || s > 1.5 * scaleY)
                        continue;
                    const double off = xs[a] - s * centres[ka];
                    int count = 0;
                    double err = 0;
                    for (double c : centres) {
                        double nearest = 1e30;
                        for (double x : xs)
                            nearest = std::min(nearest, std::abs(x - (off + s * c)));
                        // A frame counts as matched when a piece lies within a quarter of its
                        // width, 11.25 px for a 45 mm frame at scale 1.
                        if (nearest < 0.25 * wExp * s)
                            ++count, err += nearest;
                    }
                    if (count < 3)
                        continue;
                    // Matched frames of the main row count once, and each frame of the plate that
                    // holds a fitting share of ink adds one more. A single row of seven can reach
                    // 14, a double-row plate 5 + 7 = 12. Between equal scores the smaller total
                    // distance wins.
                    int score = count;
                    for (const QRectF& f : g.frames) {
                        const double x0 = off + s * f.left();
                        // The frame's top follows the slanted top line at the frame's middle. The
                        // last term is zero in the main row and moves the upper row of a double
                        // plate up by 75 mm.
                        const double y0 = atop + slope * (x0 + s * f.width() / 2) + (f.top() - ytop) * scaleY;
                        const double share = inkShare(x0, y0, s * f.width(), scaleY * f.height());
                        score += share >= 0.08 && share <= 0.8;
                    }
                    if (score > bestScore || (score == bestScore && err < bestErr))
                        bestScore = score, bestCount = count, bestErr = err, bestScale = s, bestOffset = off;
                }
            }
        }
    }
    if (bestCount < 3)
        return false;
    // Least squares over the frames matched.
    double n2 = 0, sc = 0, scc = 0, sxv = 0, scx = 0;
    // The winning proposal rests on two pieces alone, so its scale and offset are fitted again to
    // every matched frame and its nearest piece. The test is the one used for `count`, so at least
    // three frames take part and `n2` is not zero.
    for (double c : centres) {
        double nearest = 1e30, at = 0;
        for (double x : xs) {
            const double d = std::abs(x - (bestOffset + bestScale * c));
            if (d < nearest)
                nearest = d, at = x;
        }
        if (nearest < 0.25 * wExp * bestScale)
            ++n2, sc += c, scc += c * c, sxv += at, scx += c * at;
    }
    const double cvar = scc - sc * sc / n2;
    if (cvar > 1) {
        bestScale = (scx - sc * sxv / n2) / cvar;
        bestOffset = (sxv - bestScale * sc) / n2;
    }
    // The fit may have moved the scale, so it is checked again, within wider limits than a
    // proposal's.
    if (bestScale < 0.5 * scaleY || bestScale > 2 * scaleY)
        return false;
    // From the plate's millimetres to the canvas, then back to the photo.
    const cv::Matx33d toCanvasFromMm(bestScale, -slope * scaleY, bestOffset + slope * scaleY * ytop,
                                     slope * bestScale, scaleY, atop + slope * bestOffset - scaleY * ytop, 0,
                                     0, 1);
    // `toPlate` is written only here, after the last check, so on false the caller still holds the
    // map it passed in.
    toPlate = toCanvasFromMm.inv() * toCanvas;
    return true;
}

// Describes a glyph by 4 * 8 * 9 = 288 stroke directions and 10 * 20 = 200 ink values, 488 in all.
// CharModel::FeatureSize has to be this number, since probabilities() refuses vectors of another
// length. Models must be trained again after a change to the content or order.
QVector<float> features(const cv::Mat& glyph)
{
    // glyph: kGlyphW × kGlyphH, CV_32F, 0 background .. 1 ink.
    QVector<float> f;
    f.reserve(CharModel::FeatureSize);
    cv::Mat gx, gy;
    cv::Sobel(glyph, gx, CV_32F, 1, 0, 1);
    cv::Sobel(glyph, gy, CV_32F, 0, 1, 1);
    // Orientation histograms, 9 bins, in 4 × 8 cells of 5 × 5 pixels.
    for (int cy = 0; cy < 8; ++cy) {
        for (int cx = 0; cx < 4; ++cx) {
            float bins[9] = {};
            for (int y = cy * 5; y < cy * 5 + 5; ++y) {
                for (int x = cx * 5; x < cx * 5 + 5; ++x) {
                    const float dx = gx.at<float>(y, x), dy = gy.at<float>(y, x);
                    const float mag = std::sqrt(dx * dx + dy * dy);
                    // Negative angles are turned by half a circle, so upward and downward
                    // gradients share a bin: straight down is π / 2, which gives 4.5 and so bin 4.
                    // An angle of exactly π would give 9, and the limit puts it in bin 8.
                    float ang = std::atan2(dy, dx);
                    if (ang < 0)
                        ang += float(CV_PI);
                    const int bin = std::min(8, int(ang / float(CV_PI) * 9));
                    bins[bin] += mag;
                }
            }
            for (float b : bins)
                f << b;
        }
    }
    // The ink itself, at half resolution.
    cv::Mat small;
    // Area averaging turns each 2 × 2 block into its share of ink; the factor 2 gives these values
    // more weight beside the histograms.
    cv::resize(glyph, small, cv::Size(kGlyphW / 2, kGlyphH / 2), 0, 0, cv::INTER_AREA);
    for (int y = 0; y < small.rows; ++y)
        for (int x = 0; x < small.cols; ++x)
            f << small.at<float>(y, x) * 2.0f;
    // The vector is scaled to length 10, so heavy and faint strokes give inputs of one size. The
    // small addend keeps a glyph without ink from dividing by zero.
    double norm = 0;
    for (float v : f)
        norm += double(v) * v;
    norm = std::sqrt(norm) + 1e-6;
    for (float& v : f)
        v = float(v / norm * 10.0);
    return f;
}

// Where a character's ink lies along one direction of its window: the middle of the extent of
// the lines holding ink, or -1.
double inkMiddle(const cv::Mat& window, bool columns, int minInk)
{
    cv::Mat sums;
    // Reducing along dimension 0 leaves one sum per column, along dimension 1 one per row. Ink is
    // 255, so a sum over 255 is the number of ink pixels in that line.
    cv::reduce(window, sums, columns ? 0 : 1, cv::REDUCE_SUM, CV_32S);
    const int len = columns ? sums.cols : sums.rows;
    int first = -1, last = -1;
    for (int i = 0; i < len; ++i) {
        if (sums.at<int>(columns ? 0 : i, columns ? i : 0) / 255 >= minInk) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    return first < 0 ? -1 : (first + last) / 2.0;
}

// Cuts the straightened plate into its characters: each character's window centred on its ink
// near its frame. Empty when the picture does not look like a plate of the layout.
QList<QVector<float>> cut(const cv::Mat& plate, Layout l)
{
    const Geometry g = geometry(l);
    const cv::Rect inner(8, 8, plate.cols - 16, plate.rows - 16);
    cv::Mat norm;
    const cv::Mat ink = inkOf(plate, l, inner, &norm);
    // A plate: characters with contrast, background between them.
    cv::Scalar mean, dev;
    cv::meanStdDev(norm(inner), mean, dev);
    // A nearly even picture still yields some ink after the stretching in inkOf(), so contrast is
    // asked for first.
    if (dev[0] < 30)
        return {};
    const cv::Rect all(0, 0, ink.cols, ink.rows);
    QList<QVector<float>> out;
    const QString chinese = provinces() + lastSpecials();
    for (int i = 0; i < g.frames.size(); ++i) {
        const QRectF& f = g.frames[i];
        // A blurred Chinese character is a blob wider than a stroke: little of it stays ink.
        const QList<int> allowed = PlateReader::allowedAt(l, i);
        const bool han = chinese.contains(alphabet()[allowed.first()]);
        const int fw = int(f.width()), fh = int(f.height());
        // The search reaches 6 px beyond the frame on each side and is clipped to the plate, since
        // a rectangle outside the matrix would make OpenCV throw.
        const cv::Rect search = cv::Rect(int(f.left()) - 6, int(f.top()) - 6, fw + 12, fh + 12) & all;
        double cx = f.center().x(), cy = f.center().y();
        // For a 45 × 90 frame a column needs 9 ink pixels and a row 4 to count, so specks do not
        // stretch the extent.
        const double mxs = inkMiddle(ink(search), true, std::max(2, fh / 10));
        const double mys = inkMiddle(ink(search), false, std::max(2, fw / 10));
        // The window follows the ink by less than 6 px. A larger shift more likely comes from a
        // neighbour or the border, and then the frame's own centre stays; the same holds when no
        // ink is found.
        if (mxs >= 0 && std::abs(search.x + mxs - cx) < 6)
            cx = search.x + mxs;
        if (mys >= 0 && std::abs(search.y + mys - cy) < 6)
            cy = search.y + mys;
        const cv::Rect frame = cv::Rect(int(cx - fw / 2.0), int(cy - fh / 2.0), fw, fh) & all;
        const double share = cv::countNonZero(ink(frame)) / double(fw * fh);
        // One frame with too little or too much ink rejects the whole plate, so a result that is
        // not empty has a vector for each frame.
        if (share < (han ? 0.03 : 0.08) || share > 0.8)
            return {};
        // The glyph is cut with a margin of 3 px at the sides and 5 above and below: a 45 × 90
        // frame gives 51 × 100, close to the 1 : 2 shape of the glyph, so scaling hardly distorts
        // it.
        const cv::Rect slot = cv::Rect(int(cx - fw / 2.0) - 3, int(cy - fh / 2.0) - 5, fw + 6, fh + 10) & all;
        cv::Mat resized, glyph;
        cv::resize(ink(slot), resized, cv::Size(kGlyphW, kGlyphH), 0, 0, cv::INTER_AREA);
        resized.convertTo(glyph, CV_32F, 1.0 / 255);
        out << features(glyph);
    }
    return out;
}

// Which layout a straightened yellow-or-green plate has: its share of green, and where.
Layout yellowGreenLayout(const cv::Mat& plate)
{
    cv::Mat hsv;
    cv::cvtColor(plate, hsv, cv::COLOR_RGB2HSV);
    cv::Mat green, yellow;
    cv::inRange(hsv, cv::Scalar(38, 40, 50), cv::Scalar(85, 255, 255), green);
    cv::inRange(hsv, cv::Scalar(14, 70, 50), cv::Scalar(37, 255, 255), yellow);
    // The right half tells green from yellow, and the left sixth, under the province, tells the
    // two green plates apart. With no more green than yellow on the right the answer is Yellow,
    // also when neither colour is seen.
    const int half = plate.cols / 2;
    const double greenLeft = cv::countNonZero(green(cv::Rect(0, 0, plate.cols / 6, plate.rows)));
    const double yellowLeft = cv::countNonZero(yellow(cv::Rect(0, 0, plate.cols / 6, plate.rows)));
    const double greenRight = cv::countNonZero(green(cv::Rect(half, 0, plate.cols - half, plate.rows)));
    const double yellowRight = cv::countNonZero(yellow(cv::Rect(half, 0, plate.cols - half, plate.rows)));
    if (greenRight > yellowRight)
        return yellowLeft > greenLeft ? Layout::GreenYellow : Layout::Green;
    return Layout::Yellow;
}

} // namespace

// ---- The classifier ----------------------------------------------------------------------------

bool CharModel::isEmpty() const
{
    return m_classes == 0;
}

const CharModel& CharModel::shipped()
{
    // Loaded on the first call and shared from then on. If the resource cannot be opened the model
    // has no classes, and probabilities() then answers with zeros.
    static const CharModel model = [] {
        QFile f(QStringLiteral(":/plates/plates.model"));
        return f.open(QIODevice::ReadOnly) ? fromBytes(f.readAll()) : CharModel();
    }();
    return model;
}

qsizetype CharModel::weightCount(int classes)
{
    // Each hidden unit has a weight per feature and a bias; after these blocks each class has a
    // weight per hidden unit and a bias. hiddenOf(), score(), train() and the file format rely on
    // this order.
    return qsizetype(Hidden) * (FeatureSize + 1) + qsizetype(classes) * (Hidden + 1);
}

CharModel CharModel::fromBytes(const QByteArray& bytes)
{
    CharModel m;
    // The header is 12 bytes: the four-letter tag, the class count and the hidden size, both
    // little-endian. The length is tested before the counts are read.
    if (bytes.size() < 12 || !bytes.startsWith("WTP2"))
        return m;
    const int classes = qFromLittleEndian<qint32>(bytes.constData() + 4);
    const int hidden = qFromLittleEndian<qint32>(bytes.constData() + 8);
    // Only the number of classes can be compared with alphabet(), not their order. A file made for
    // another network size is refused here.
    if (classes != int(alphabet().size()) || hidden != Hidden)
        return m;
    const qsizetype n = weightCount(classes);
    // The size must match exactly, so the loop below cannot read past the end.
    if (bytes.size() != 12 + n * 4)
        return m;
    m.m_classes = classes;
    m.m_weights.resize(n);
    for (qsizetype i = 0; i < n; ++i)
        m.m_weights[i] = qFromLittleEndian<float>(bytes.constData() + 12 + i * 4);
    return m;
}

QByteArray CharModel::toBytes() const
{
    QByteArray out("WTP2");
    // Growing to 12 bytes keeps the tag and makes room for the two counts. The layout has to stay
    // in step with fromBytes().
    out.resize(12);
    qToLittleEndian<qint32>(m_classes, out.data() + 4);
    qToLittleEndian<qint32>(Hidden, out.data() + 8);
    out.resize(12 + m_weights.size() * 4);
    for (qsizetype i = 0; i < m_weights.size(); ++i)
        qToLittleEndian<float>(m_weights[i], out.data() + 12 + i * 4);
    return out;
}

void CharModel::hiddenOf(const float* x, float* h) const
{
    const int d = FeatureSize + 1;
    for (int j = 0; j < Hidden; ++j) {
        const float* w = m_weights.constData() + qsizetype(j) * d;
        // The sum starts with the bias, stored after the unit's weights. Negative sums become 0,
        // which train() uses to leave out units that were not active.
        float s = w[FeatureSize];
        for (int k = 0; k < FeatureSize; ++k)
            s += w[k] * x[k];
        h[j] = s > 0 ? s : 0;
    }
}

float CharModel::score(const float* h, int c) const
{
    // Skips the hidden units' block, then the blocks of the classes before `c`. The result is a
    // raw score, of use only beside those of other classes.
    const float* w =
        m_weights.constData() + qsizetype(Hidden) * (FeatureSize + 1) + qsizetype(c) * (Hidden + 1);
    float s = w[Hidden];
    for (int j = 0; j < Hidden; ++j)
        s += w[j] * h[j];
    return s;
}

// Trains by gradient descent, one sample at a time. Each sample needs a label at the same index,
// which is a position in alphabet(), and a vector of FeatureSize values; neither is checked here.
CharModel CharModel::train(const QList<QVector<float>>& samples, const QList<int>& labels, int epochs)
{
    CharModel m;
    m.m_classes = int(alphabet().size());
    const int d = FeatureSize + 1;
    m.m_weights.resize(weightCount(m.m_classes));
    // The fixed seed makes the starting weights and the order of samples repeatable from run to
    // run.
    std::mt19937 rng(7);
    {
        // The spread shrinks with the number of inputs, so the first sums are neither tiny nor
        // huge. Random values are needed because hidden units that started equal would learn the
        // same thing.
        std::normal_distribution<float> first(0, std::sqrt(2.0f / FeatureSize)),
            second(0, std::sqrt(1.0f / Hidden));
        float* w = m.m_weights.data();
        for (int j = 0; j < Hidden; ++j, w += d) {
            for (int k = 0; k < FeatureSize; ++k)
                w[k] = first(rng);
            w[FeatureSize] = 0;
        }
        for (int c = 0; c < m.m_classes; ++c, w += Hidden + 1) {
            for (int j = 0; j < Hidden; ++j)
                w[j] = second(rng);
            w[Hidden] = 0;
        }
    }
    float* w1 = m.m_weights.data();
    float* w2 = m.m_weights.data() + qsizetype(Hidden) * d;
    QList<int> order(samples.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<float> h(Hidden), dh(Hidden);
    std::vector<double> z(size_t(m.m_classes));
    for (int epoch = 0; epoch < epochs; ++epoch) {
        std::shuffle(order.begin(), order.end(), rng);
        // The step shrinks from epoch to epoch: 0.02 at first, 0.016 in the second and 0.01 in the
        // fifth.
        const float rate = float(0.02 / (1.0 + epoch * 0.25));
        for (int idx : order) {
            const float* x = samples[idx].constData();
            m.hiddenOf(x, h.data());
            // The largest score is subtracted before exp(), so the largest term is exp(0) = 1 and
            // cannot overflow. The loops store the scores in `z` and then replace them by their
            // exponentials.
            double zmax = -1e30;
            for (int c = 0; c < m.m_classes; ++c)
                zmax = std::max(zmax, z[size_t(c)] = m.score(h.data(), c));
            double sum = 0;
            for (double& v : z)
                sum += (v = std::exp(v - zmax));
            std::fill(dh.begin(), dh.end(), 0.0f);
            for (int c = 0; c < m.m_classes; ++c) {
                // Probability minus target: a right class at 0.7 gives -0.3 and its weights are
                // raised, a wrong one at 0.2 gives 0.2 and they are lowered. Gradients too small
                // to matter are skipped to save time.
                const float g = float(z[size_t(c)] / sum - (c == labels[idx] ? 1.0 : 0.0));
                if (std::abs(g) < 1e-5f)
                    continue;
                float* w = w2 + qsizetype(c) * (Hidden + 1);
                for (int j = 0; j < Hidden; ++j) {
                    // The hidden unit's share of the error must be added before the next statement
                    // changes the weight it is computed from. The small second term there pulls
                    // weights towards zero.
                    dh[size_t(j)] += g * w[j];
                    w[j] -= rate * (g * h[size_t(j)] + 1e-5f * w[j]);
                }
                w[Hidden] -= rate * g;
            }
            for (int j = 0; j < Hidden; ++j) {
                // An inactive unit passes no gradient on, so its weights stay as they are for this
                // sample.
                if (h[size_t(j)] <= 0 || dh[size_t(j)] == 0)
                    continue;
                const float g = rate * dh[size_t(j)];
                float* w = w1 + qsizetype(j) * d;
                for (int k = 0; k < FeatureSize; ++k)
                    w[k] -= g * x[k];
                w[FeatureSize] -= g;
            }
        }
    }
    return m;
}

QVector<double> CharModel::probabilities(const QVector<float>& x, const QList<int>& allowed) const
{
    // The result runs parallel to `allowed`. It stays at zeros for an empty model or a vector of
    // the wrong length, which readGlyphs() turns into a confidence of 0.
    QVector<double> p(allowed.size(), 0.0);
    if (isEmpty() || x.size() != FeatureSize)
        return p;
    // The sum runs over the allowed classes only, so their probabilities add up to 1. A place with
    // a single choice, such as the 警 of a white plate, gets 1 whatever the ink looks like.
    float h[Hidden];
    hiddenOf(x.constData(), h);
    double zmax = -1e30;
    // Dividing the scores leaves their order alone but narrows the gaps: scores of 6 and 3 would
    // give the first 0.95, and after the division by 1.5 they give 0.88.
    for (int i = 0; i < allowed.size(); ++i)
        zmax = std::max(zmax, p[i] = score(h, allowed[i]) / kTemperature);
    double sum = 0;
    for (double& v : p)
        sum += (v = std::exp(v - zmax));
    for (double& v : p)
        v /= sum;
    return p;
}

// ---- The reader ----------------------------------------------------------------------------------

PlateReader::PlateReader(const CharModel& model) : m_model(model) {}

// Gives the classes a place may hold, as positions in alphabet(). cut() asks it how much ink to
// expect, readGlyphs() which characters to compare.
QList<int> PlateReader::allowedAt(Layout l, int position)
{
    const QString a = alphabet();
    auto indexes = [&a](const QString& chars) {
        QList<int> out;
        for (const QChar c : chars)
            out << int(a.indexOf(c));
        return out;
    };
    const int last = characterCount(l) - 1;
    if (position == 0)
        return indexes(provinces());
    if (position == 1)
        return indexes(letters());
    // The last place is settled before the general rules. For GreenYellow this gives a province, a
    // letter, five digits and then D or F; for Green the D or F stands third and the last place
    // takes letters or digits.
    if (position == last) {
        switch (l) {
        case Layout::Yellow:
        case Layout::Coach:
            return indexes(letters() + digits() + QStringLiteral("学"));
        case Layout::White:
            return indexes(QStringLiteral("警"));
        case Layout::Black:
            return indexes(QStringLiteral("港澳"));
        case Layout::GreenYellow:
            return indexes(QStringLiteral("DF"));
        default:
            return indexes(letters() + digits());
        }
    }
    if (l == Layout::Green && position == 2)
        return indexes(QStringLiteral("DF"));
    if (l == Layout::Green || l == Layout::GreenYellow || l == Layout::White || l == Layout::Coach ||
        l == Layout::Black)
        return indexes(digits());
    return indexes(letters() + digits());
}

QList<Glyphs> PlateReader::glyphs(const QImage& photo) const
{
    QList<Glyphs> found;
    if (photo.isNull())
        return found;
    cv::Mat rgb = toMat(photo);
    // Night photos: stretch the brightness before the colours are judged.
    cv::Mat hsv;
    cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
    std::vector<cv::Mat> ch;
    cv::split(hsv, ch);
    // The 99th percentile of the brightness: a few noisy pixels do not count.
    int histogram[256] = {};
    for (int y = 0; y < ch[2].rows; ++y) {
        const uchar* row = ch[2].ptr<uchar>(y);
        for (int x = 0; x < ch[2].cols; ++x)
            ++histogram[row[x]];
    }
    double vmax = 255;
    // Counts from the brightest value down until more than a hundredth of the pixels are passed:
    // in a 640 × 480 photo that is more than 3072.
    for (int v = 255, seen = 0; v >= 0; --v) {
        seen += histogram[v];
        if (seen > int(ch[2].total() / 100)) {
            vmax = v;
            break;
        }
    }
    // maskFor() has fixed brightness limits, which a dark photo would miss. A value of 115 gives a
    // gain of 2. The photo itself is replaced, so straightening and cutting work on the brighter
    // one too; an entirely black photo is left alone to avoid dividing by zero.
    if (vmax < 170 && vmax > 0)
        rgb.convertTo(rgb, -1, 230.0 / vmax, 0);
    // The colours are judged on a smoothed picture: the camera's noise scatters them.
    cv::Mat smooth;
    // Only the colour masks and the edge search use the smoothed picture; characters are cut from
    // `rgb`, where the strokes are still sharp.
    cv::GaussianBlur(rgb, smooth, cv::Size(0, 0), 1.2);
    cv::cvtColor(smooth, hsv, cv::COLOR_RGB2HSV);

    struct Candidate
    {
        cv::RotatedRect box;
        Hue hue;
        // Used for the order of trial alone; whether a box is a plate is decided by cut().
        double score;
        bool fromEdges = false;
    };
    std::vector<Candidate> candidates;
    // Passes 0 to 5 use the loose range of each hue, passes 6 to 9 the strict range of the four
    // coloured ones. One plate may enter the list from several passes.
    for (int pass = 0; pass < 10; ++pass) {
        const Hue h = std::array{
            Hue::Blue,  Hue::Yellow, Hue::Green,  Hue::YellowGreen, Hue::White,
            Hue::Black, Hue::Blue,   Hue::Yellow, Hue::Green,       Hue::YellowGreen}[size_t(pass)];
        cv::Mat mask = maskFor(hsv, h, pass >= 6);
        // Bridge the thin gaps blur and noise leave, not the plate's border.
        cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, {5, 3}));
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        for (const auto& c : contours) {
            const double area = cv::contourArea(c);
            if (area < 1200)
                continue;
            cv::RotatedRect box = cv::minAreaRect(c);
            // minAreaRect() may name either side the width, so the longer one is taken.
            double w = box.size.width, hgt = box.size.height;
            if (w < hgt)
                std::swap(w, hgt);
            const double aspect = w / std::max(1.0, hgt);
            // A double-row plate is twice as high as a single row for its width.
            const double least = (h == Hue::Yellow || h == Hue::YellowGreen) ? 1.6 : 2.2;
            if (aspect < least || aspect > 5.5 || hgt < 14)
                continue;
            // The share of its box that the region fills: near 1 for a plate, low for ragged or
            // bent shapes.
            const double fill = area / (w * hgt);
            if (fill < 0.55)
                continue;
            // The favoured ratio of 3.3 lies between 440 / 140 = 3.14 and 480 / 140 = 3.43. A fill
            // of 0.9 with a ratio of 5.3 scores 0.8.
            candidates.push_back({box, h, fill - std::abs(aspect - 3.3) * 0.05});
        }
    }
    // The characters' edges: a plate whose colour runs into the vehicle's is found by its row of
    // characters, and its colour is judged inside the box.
    cv::Mat edgesFound;
    {
        cv::Mat grey, gx;
        cv::cvtColor(smooth, grey, cv::COLOR_RGB2GRAY);
        // The derivative along x answers to upright strokes, which a row of characters has many
        // of. It needs a signed type, as falling edges are negative; their size is taken
        // afterwards.
        cv::Sobel(grey, gx, CV_16S, 1, 0, 3);
        cv::convertScaleAbs(gx, edgesFound);
        cv::threshold(edgesFound, edgesFound, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    }
    // Closed over the gaps between the characters of a small plate and of a large one.
    for (const cv::Size closing : {cv::Size(17, 5), cv::Size(31, 7)}) {
        cv::Mat edges;
        cv::morphologyEx(edgesFound, edges, cv::MORPH_CLOSE,
                         cv::getStructuringElement(cv::MORPH_RECT, closing));
        // The opening removes what is thinner than 9 px, such as the lines of bodywork.
        cv::morphologyEx(edges, edges, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {9, 9}));
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(edges, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        for (const auto& c : contours) {
            const double area = cv::contourArea(c);
            if (area < 800)
                continue;
            cv::RotatedRect box = cv::minAreaRect(c);
            // Remembers which side was the long one, so that the enlarged sizes go back in the
            // same order and the box keeps its angle.
            const bool wide = box.size.width >= box.size.height;
            double w = wide ? box.size.width : box.size.height, hgt = wide ? box.size.height : box.size.width;
            const double aspect = w / std::max(1.0, hgt);
            if (aspect < 2.8 || aspect > 7 || hgt < 10 || area / (w * hgt) < 0.5)
                continue;
            // From the row of characters to the whole plate.
            w *= 440.0 / 409.0;
            // The characters span 15.5 to 424.5 mm, which is 409 of the plate's 440, and 90 of its
            // 140 in height. The box grows about its centre by 1.08 and 1.56.
            hgt *= 140.0 / 90.0;
            box.size = wide ? cv::Size2f(float(w), float(hgt)) : cv::Size2f(float(hgt), float(w));
            // Its colour: the median of the box's pixels.
            const cv::Rect r = box.boundingRect() & cv::Rect(0, 0, hsv.cols, hsv.rows);
            // A box near the edge may reach beyond the photo; with nothing left inside there are
            // no pixels for the median.
            if (r.area() <= 0)
                continue;
            cv::Mat region = hsv(r);
            std::vector<cv::Mat> parts;
            cv::split(region, parts);
            auto median = [](const cv::Mat& m) {
                std::vector<uchar> v(m.begin<uchar>(), m.end<uchar>());
                std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
                return int(v[v.size() / 2]);
            };
            const int hue = median(parts[0]), sat = median(parts[1]), val = median(parts[2]);
            Hue h;
            // At low saturation the hue is mostly noise, so brightness alone decides between white
            // and black. The other limits are the hue ranges of maskFor(), and hues outside them,
            // such as red, drop the box.
            if (sat < 50)
                h = val > 130 ? Hue::White : Hue::Black;
            else if (hue >= 98 && hue <= 128)
                h = Hue::Blue;
            else if (hue >= 14 && hue <= 85)
                h = Hue::YellowGreen;
            else
                continue;
            // The fixed 0.5 puts these boxes behind well-filled colour regions. The flag records
            // that the size was inferred from the characters, which matters for telling a
            // double-row plate below.
            candidates.push_back({box, h, 0.5, true});
        }
    }
    // The best boxes come first because the search below stops once enough plates are found.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    const cv::Mat yellowMask = maskFor(hsv, Hue::Yellow);
    // The plate in a box, as a layout: straightened on its row of characters and cut.
    auto take = [&](const cv::RotatedRect& box, Layout l) {
        const Geometry g = geometry(l);
        cv::Matx33d toPlate = boxToPlate(box, g.width * kPxPerMm, g.height * kPxPerMm);
        // The result is not needed: on failure `toPlate` still maps the box itself, and cut()
        // decides whether characters stand in the frames.
        refine(rgb, toPlate, l);
        const cv::Mat plate = warp(rgb, toPlate, cv::Size(int(g.width), int(g.height)));
        // The two new-energy plates share their frames: which one it is, their colours tell once
        // the plate is in place (a box on the green part alone sees no yellow).
        if (characterCount(l) == 8 && characterCount(yellowGreenLayout(plate)) == 8)
            l = yellowGreenLayout(plate);
        QList<QVector<float>> chars = cut(plate, l);
        if (chars.isEmpty())
            return false;
        // One plate can be added several times, from different boxes or as different layouts;
        // read() picks among them by confidence.
        found.append({l, chars});
        return true;
    };
    for (const Candidate& c : candidates) {
        const float w = std::max(c.box.size.width, c.box.size.height);
        const float h = std::min(c.box.size.width, c.box.size.height);
        // The green part of a large new-energy plate alone: its yellow part lies beside it, at the
        // province and letter end.
        if (c.hue == Hue::Green && w / h < 2.9f) {
            cv::Point2f pts[4];
            c.box.points(pts);
            // The longer edge of the box, turned to point right, gives the plate's direction in
            // the photo.
            cv::Point2f e = pts[1] - pts[0];
            if (cv::norm(pts[2] - pts[1]) > cv::norm(e))
                e = pts[2] - pts[1];
            if (e.x < 0)
                e = -e;
            const cv::Point2f u = e / float(cv::norm(e));
            const double angle = std::atan2(u.y, u.x);
            const Geometry gy = geometry(Layout::GreenYellow);
            // The yellow part ends 8 mm before the third frame, at 159 - 8 = 151 mm, which leaves
            // 329 mm of green. A green box 200 px long thus stands for a plate of 200 * 480 / 329
            // = 292 px.
            const float whole = w * float(gy.width / (gy.width - (gy.frames[2].left() - 8)));
            for (const float side : {-1.0f, 1.0f}) {
                // The middle of the assumed yellow part. For the lengths 200 and 292 it lies 100 +
                // 46 = 146 px from the green box's centre; the full box's centre moves by 46.
                const cv::Point2f probe = c.box.center + u * (side * (w / 2 + (whole - w) / 2));
                if (probe.x < 0 || probe.y < 0 || probe.x >= yellowMask.cols || probe.y >= yellowMask.rows ||
                    !yellowMask.at<uchar>(cv::Point(probe)))
                    continue;
                const cv::RotatedRect full(c.box.center + u * (side * (whole - w) / 2), cv::Size2f(whole, h),
                                           float(angle * 180 / CV_PI));
                // Whatever comes of this, the box is tried again below as it stands.
                take(full, Layout::GreenYellow);
            }
        }
        // The yellow and green hues start as Yellow and are told apart below by the colours of the
        // straightened plate.
        Layout l = c.hue == Hue::Blue    ? Layout::Blue
                   : c.hue == Hue::White ? Layout::White
                   : c.hue == Hue::Black ? Layout::Black
                                         : Layout::Yellow;
        if (l == Layout::Yellow) {
            // The limit lies between 440 / 220 = 2 for two rows and 3.14 for one. Boxes from edges
            // are left out because their height was inferred for a single row: a character row
            // with a ratio of 2.8 ends up at 1.94 without having two rows.
            if (!c.fromEdges && w / h < 2.55f) {
                l = Layout::YellowDouble;
            } else {
                const Geometry g = geometry(l);
                l = yellowGreenLayout(
                    warp(rgb, boxToPlate(c.box, g.width, g.height), cv::Size(int(g.width), int(g.height))));
            }
        }
        // The limit is tested only after a box succeeds here, so the list can hold more than six
        // entries when green boxes were also taken in the step above.
        if (take(c.box, l) && found.size() >= 6)
            break;
    }
    return found;
}

Reading PlateReader::readGlyphs(const Glyphs& g) const
{
    const QString a = alphabet();
    Reading r;
    r.layout = g.layout;
    // Starts at 1 and falls to the lowest probability of the characters, so one doubtful character
    // is enough to lower it: 0.99, 0.97 and 0.62 give 0.62.
    r.confidence = 1.0;
    for (int i = 0; i < g.features.size(); ++i) {
        const QList<int> allowed = allowedAt(g.layout, i);
        const QVector<double> p = m_model.probabilities(g.features[i], allowed);
        const auto it = std::max_element(p.begin(), p.end());
        if (it == p.end())
            return {};
        r.text += a[allowed[int(it - p.begin())]];
        r.confidence = std::min(r.confidence, *it);
    }
    // The driving-school plate has the colours and frames of Yellow, and glyphs() does not report
    // it; its last character is what tells.
    if (r.layout == Layout::Yellow && r.text.endsWith(QStringLiteral("学")))
        r.layout = Layout::Coach;
    // Rejects glyphs whose cutting failed, as their empty list gives an empty text. Turning Yellow
    // into Coach does not affect the test, as both have seven characters.
    if (r.text.size() != characterCount(g.layout))
        return {};
    return r;
}

Reading PlateReader::read(const QImage& photo) const
{
    Reading best;
    for (const Glyphs& g : glyphs(photo)) {
        const Reading r = readGlyphs(g);
        // Of equal confidences the first is kept, which came from the box with the better score.
        if (r.found() && r.confidence > best.confidence)
            best = r;
    }
    return best;
}

// Cuts a plate whose place and layout the caller knows, without searching, brightening or moving
// it onto its characters. The corners are read as top-left, top-right and bottom-right; further
// ones are ignored. With fewer than three, or when cut() fails, the layout comes back with no
// features.
Glyphs PlateReader::glyphsAt(const QImage& photo, const QPolygonF& corners, Layout l)
{
    if (photo.isNull() || corners.size() < 3)
        return {l, {}};
    const Geometry g = geometry(l);
    const cv::Mat rgb = toMat(photo);
    cv::Point2f src[3] = {{float(corners[0].x()), float(corners[0].y())},
                          {float(corners[1].x()), float(corners[1].y())},
                          {float(corners[2].x()), float(corners[2].y())}};
    cv::Point2f dst[3] = {{0, 0}, {float(g.width), 0}, {float(g.width), float(g.height)}};
    cv::Mat plate;
    cv::warpAffine(rgb, plate, cv::getAffineTransform(src, dst), cv::Size(int(g.width), int(g.height)),
                   cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return {l, cut(plate, l)};
}

} // namespace plates
