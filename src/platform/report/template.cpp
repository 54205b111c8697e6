/*
 * Holds a ticket's paper, margins, print options and items in memory and converts them to and from
 * an XML file. save writes what toXml produces; load checks the file and hands its bytes to
 * fromXml, which returns a complete Template or throws a TemplateError. While parsing, Attributes
 * notes the first bad value instead of throwing, and fromXml stops at it and reports it with its
 * line. Lengths are millimetres, and item positions count from the top-left corner of the area
 * inside the margins. toXml and fromXml must be changed together, since they share the element and
 * attribute names only by spelling.
 */
#include "report/template.h"

#include "core/durablefile.h"
#include "core/fileerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>

namespace report {

namespace {

const QString RootElement = QStringLiteral("wharftoll-template");

// Largest paper side accepted, in millimetres; anything beyond is a damaged number, not a ticket.
constexpr double MaxPaperSide = 2000.0;

QString shownPath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString num(double v)
{
    return QString::number(v, 'g', 10);
}

// The names must match those that Attributes::alignment accepts.
QString alignmentName(Alignment a)
{
    switch (a) {
    case Alignment::Center:
        return QStringLiteral("center");
    case Alignment::Right:
        return QStringLiteral("right");
    case Alignment::Left:
        break;
    }
    return QStringLiteral("left");
}

// XML 1.0 cannot carry most control characters; a text field has no use for them.
QString xmlSafe(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Carriage returns are dropped as well, so "a\r\nb" becomes "a\nb". Both halves of a surrogate
    // pair lie above 0x20 and pass, so characters outside the basic plane stay whole.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 || u == u'\n' || u == u'\t')
            out.append(c);
    }
    return out;
}

// Reads the attributes of one element, collecting the first fault for the error message.
class Attributes
{
public:
    // Copies the attributes, element name and line, so they stay valid once the reader moves on.
    // The fault and its line are the caller's variables, shared by the objects made for one
    // document.
    Attributes(const QXmlStreamReader& reader, QString& fault, qint64& faultLine)
        : m_attrs(reader.attributes()), m_element(reader.name().toString()), m_line(reader.lineNumber()),
          m_fault(fault), m_faultLine(faultLine)
    {
    }

    // A missing attribute quietly gives the fallback. One that is no number, or lies below min or
    // above max, gives the fallback too but records a fault, so a paper width of "0" returns 80
    // and still makes fromXml throw.
    double number(const QString& name, double fallback, double min, double max)
    {
        if (!m_attrs.hasAttribute(name))
            return fallback;
        bool ok = false;
        const double v = m_attrs.value(name).toString().trimmed().toDouble(&ok);
        if (!ok || v < min || v > max) {
            fail(QStringLiteral("元素 <%1> 的属性 %2 的值“%3”无效")
                     .arg(m_element, name, m_attrs.value(name).toString()));
            return fallback;
        }
        return v;
    }

    // Works like number(), but a fraction such as "1.5" is a fault, not rounded.
    int integer(const QString& name, int fallback, int min, int max)
    {
        if (!m_attrs.hasAttribute(name))
            return fallback;
        bool ok = false;
        const int v = m_attrs.value(name).toString().trimmed().toInt(&ok);
        if (!ok || v < min || v > max) {
            fail(QStringLiteral("元素 <%1> 的属性 %2 的值“%3”无效")
                     .arg(m_element, name, m_attrs.value(name).toString()));
            return fallback;
        }
        return v;
    }

    // Ignores case and surrounding spaces, so " True " counts as true. Other words, and an empty
    // value, are faults.
    bool boolean(const QString& name, bool fallback)
    {
        if (!m_attrs.hasAttribute(name))
            return fallback;
        const QString v = m_attrs.value(name).toString().trimmed().toLower();
        if (v == QLatin1String("true") || v == QLatin1String("1"))
            return true;
        if (v == QLatin1String("false") || v == QLatin1String("0"))
            return false;
        fail(QStringLiteral("元素 <%1> 的属性 %2 的值“%3”无效").arg(m_element, name, v));
        return fallback;
    }

    QString text(const QString& name, const QString& fallback = QString())
    {
        return m_attrs.hasAttribute(name) ? m_attrs.value(name).toString() : fallback;
    }

    // Compared exactly, unlike boolean(): "Center" is a fault. Only a missing attribute means
    // left.
    Alignment alignment(const QString& name)
    {
        const QString v = text(name, QStringLiteral("left"));
        if (v == QLatin1String("left"))
            return Alignment::Left;
        if (v == QLatin1String("center"))
            return Alignment::Center;
        if (v == QLatin1String("right"))
            return Alignment::Right;
        fail(QStringLiteral("元素 <%1> 的属性 %2 的值“%3”无效").arg(m_element, name, v));
        return Alignment::Left;
    }

private:
    // Later faults are dropped, so the message and its line belong together. An empty m_fault
    // means that nothing has failed, so what must not be empty.
    void fail(const QString& what)
    {
        if (m_fault.isEmpty()) {
            m_fault = what;
            m_faultLine = m_line;
        }
    }

    QXmlStreamAttributes m_attrs;
    QString m_element;
    qint64 m_line;
    QString& m_fault;
    qint64& m_faultLine;
};

} // namespace

// Used where no family is given, both when a file is read and when a field is drawn.
QString defaultFontFamily()
{
    return QStringLiteral("WenQuanYi Micro Hei");
}

TemplateError::TemplateError(const QString& path, const QString& message) : core::Error(message), m_path(path)
{
}

QString TemplateError::path() const
{
    return m_path;
}

// Members not set here keep the defaults of Item.
Item Item::textField(const QRectF& rect, const QString& text)
{
    Item item;
    item.kind = Kind::Text;
    item.rect = rect;
    item.text = text;
    return item;
}

Item Item::lineItem(const QLineF& line, double width)
{
    Item item;
    item.kind = Kind::Line;
    item.line = line;
    item.lineWidth = width;
    return item;
}

// normalized() turns a rectangle with negative width or height into the same area with positive
// ones.
QRectF Item::bounds() const
{
    if (kind == Kind::Text)
        return rect.normalized();
    // A horizontal or vertical line has no area of its own, so it grows by half its width and by
    // at least 0.5 mm on each side. A line from (0, 10) to (72, 10) that is 0.3 wide gets a box 73
    // by 1 mm starting at (-0.5, 9.5).
    const double half = std::max(lineWidth / 2.0, 0.5);
    return QRectF(line.p1(), line.p2()).normalized().adjusted(-half, -half, half, half);
}

void Item::moveBy(double dx, double dy)
{
    if (kind == Kind::Text)
        rect.translate(dx, dy);
    else
        line.translate(dx, dy);
}

// A new ticket has 72 by 92 mm of room inside its margins.
Template::Template() : m_paperSize(80.0, 100.0), m_margins(4.0, 4.0, 4.0, 4.0) {}

QSizeF Template::paperSize() const
{
    return m_paperSize;
}

// Takes the size unchecked, as setMargins does its margins. That opposite margins together stay
// below the paper's side is checked in fromXml and PageProperties::apply.
void Template::setPaperSize(const QSizeF& size)
{
    m_paperSize = size;
}

QMarginsF Template::margins() const
{
    return m_margins;
}

void Template::setMargins(const QMarginsF& margins)
{
    m_margins = margins;
}

QRectF Template::contentRect() const
{
    return QRectF(QPointF(0, 0), m_paperSize).marginsRemoved(m_margins);
}

// The live list, not a copy. Adding or removing items may invalidate references into it.
QList<Item>& Template::items()
{
    return m_items;
}

const QList<Item>& Template::items() const
{
    return m_items;
}

PrintOptions& Template::printOptions()
{
    return m_printOptions;
}

const PrintOptions& Template::printOptions() const
{
    return m_printOptions;
}

// Lists each name once, in order of first use: "[A] [B] [A]" gives A, B. The pattern must stay the
// same as in Renderer::substitute.
QStringList variablesIn(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("\\[([^\\[\\]\\r\\n]+)\\]"));
    QStringList names;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (!names.contains(name))
            names << name;
    }
    return names;
}

// variablesIn removes repeats only within one text, so names shared by several fields are filtered
// here again.
QStringList Template::variables() const
{
    QStringList names;
    for (const Item& item : m_items) {
        if (item.kind != Item::Kind::Text)
            continue;
        for (const QString& name : variablesIn(item.text))
            if (!names.contains(name))
                names << name;
    }
    return names;
}

// Builds the whole document in memory, so save has its data before it opens a file.
QByteArray Template::toXml() const
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartDocument();
    w.writeStartElement(RootElement);
    w.writeAttribute(QStringLiteral("version"), QString::number(FormatVersion));

    // The writer keeps an empty element's tag open until the next element starts, so the
    // attributes that follow still belong to it.
    w.writeEmptyElement(QStringLiteral("paper"));
    w.writeAttribute(QStringLiteral("width"), num(m_paperSize.width()));
    w.writeAttribute(QStringLiteral("height"), num(m_paperSize.height()));
    w.writeAttribute(QStringLiteral("left"), num(m_margins.left()));
    w.writeAttribute(QStringLiteral("top"), num(m_margins.top()));
    w.writeAttribute(QStringLiteral("right"), num(m_margins.right()));
    w.writeAttribute(QStringLiteral("bottom"), num(m_margins.bottom()));

    w.writeEmptyElement(QStringLiteral("print"));
    w.writeAttribute(QStringLiteral("printer"), xmlSafe(m_printOptions.printerName));
    w.writeAttribute(QStringLiteral("copies"), QString::number(m_printOptions.copies));
    w.writeAttribute(QStringLiteral("dialog"),
                     m_printOptions.showDialog ? QStringLiteral("true") : QStringLiteral("false"));

    w.writeStartElement(QStringLiteral("items"));
    for (const Item& item : m_items) {
        if (item.kind == Item::Kind::Text) {
            w.writeStartElement(QStringLiteral("text"));
            w.writeAttribute(QStringLiteral("x"), num(item.rect.x()));
            w.writeAttribute(QStringLiteral("y"), num(item.rect.y()));
            w.writeAttribute(QStringLiteral("width"), num(item.rect.width()));
            w.writeAttribute(QStringLiteral("height"), num(item.rect.height()));
            w.writeAttribute(QStringLiteral("font"), xmlSafe(item.fontFamily));
            w.writeAttribute(QStringLiteral("size"), num(item.fontSize));
            w.writeAttribute(QStringLiteral("bold"),
                             item.bold ? QStringLiteral("true") : QStringLiteral("false"));
            w.writeAttribute(QStringLiteral("align"), alignmentName(item.alignment));
            w.writeAttribute(QStringLiteral("wrap"),
                             item.wordWrap ? QStringLiteral("true") : QStringLiteral("false"));
            // Written only for codes; fromXml takes a missing attribute as plain text.
            if (item.qrCode)
                w.writeAttribute(QStringLiteral("code"), QStringLiteral("qr"));
            w.writeCharacters(xmlSafe(item.text));
            w.writeEndElement();
        } else {
            w.writeEmptyElement(QStringLiteral("line"));
            w.writeAttribute(QStringLiteral("x1"), num(item.line.x1()));
            w.writeAttribute(QStringLiteral("y1"), num(item.line.y1()));
            w.writeAttribute(QStringLiteral("x2"), num(item.line.x2()));
            w.writeAttribute(QStringLiteral("y2"), num(item.line.y2()));
            w.writeAttribute(QStringLiteral("width"), num(item.lineWidth));
        }
    }
    w.writeEndElement(); // items
    w.writeEndElement(); // root
    w.writeEndDocument();
    return out;
}

// Values go into a local Template that is returned only after the whole document has passed, so a
// caller never receives a half-read one. sourceName serves the error messages only and is not
// opened.
Template Template::fromXml(const QByteArray& xml, const QString& sourceName)
{
    const QString file = shownPath(sourceName);
    // A line of 0 means that no line can be named, and the message leaves it out.
    auto damaged = [&](const QString& what, qint64 line) {
        return TemplateError(
            sourceName,
            line > 0 ? QStringLiteral("小票模板文件“%1”已损坏（第 %2 行）：%3").arg(file).arg(line).arg(what)
                     : QStringLiteral("小票模板文件“%1”已损坏：%2").arg(file, what));
    };

    QXmlStreamReader r(xml);
    auto xmlFault = [&]() {
        switch (r.error()) {
        case QXmlStreamReader::PrematureEndOfDocumentError:
            return QStringLiteral("文件不完整，内容在中途中断");
        case QXmlStreamReader::NotWellFormedError:
            return QStringLiteral("不是格式正确的 XML（%1）").arg(r.errorString());
        default:
            return r.errorString();
        }
    };

    Template t;
    QString fault;
    qint64 faultLine = 0;

    // False means either an XML error or no element at all; hasError tells them apart.
    if (!r.readNextStartElement()) {
        if (r.hasError())
            throw damaged(xmlFault(), r.lineNumber());
        throw damaged(QStringLiteral("文件中没有内容"), 0);
    }
    if (r.name() != RootElement)
        throw TemplateError(sourceName, QStringLiteral("文件“%1”不是小票模板：根元素是 <%2>，应为 <%3>")
                                            .arg(file, r.name().toString(), RootElement));
    {
        // Checked before the content, so a file in a newer format is reported as such and not as
        // damaged because of values this reader does not know.
        const QString version = r.attributes().value(QStringLiteral("version")).toString();
        bool ok = false;
        const int v = version.toInt(&ok);
        if (version.isEmpty() || !ok || v < 1)
            throw damaged(QStringLiteral("缺少有效的格式版本"), r.lineNumber());
        if (v > FormatVersion)
            throw TemplateError(sourceName,
                                QStringLiteral("小票模板文件“%1”的格式版本 %2 较新，本程序只能读取版本 %3")
                                    .arg(file)
                                    .arg(v)
                                    .arg(FormatVersion));
    }

    bool sawPaper = false;
    // readNextStartElement returns false at the parent's end tag, so each branch has to consume
    // its element to the end. Otherwise the next call would step into its children. The sections
    // may come in any order.
    while (fault.isEmpty() && r.readNextStartElement()) {
        if (r.name() == QLatin1String("paper")) {
            Attributes a(r, fault, faultLine);
            sawPaper = true;
            // A fallback returned for a bad value does not reach the caller: the recorded fault
            // ends the loop and is thrown below.
            const double w = a.number(QStringLiteral("width"), 80.0, 1.0, MaxPaperSide);
            const double h = a.number(QStringLiteral("height"), 100.0, 1.0, MaxPaperSide);
            t.m_paperSize = QSizeF(w, h);
            // Each margin alone may be as large as the paper; the sums are checked next. Missing
            // margins count as 0, not as the 4 mm of a new ticket.
            t.m_margins = QMarginsF(a.number(QStringLiteral("left"), 0.0, 0.0, w),
                                    a.number(QStringLiteral("top"), 0.0, 0.0, h),
                                    a.number(QStringLiteral("right"), 0.0, 0.0, w),
                                    a.number(QStringLiteral("bottom"), 0.0, 0.0, h));
            // Left 50 and right 40 on paper 80 wide pass one by one, but their sum of 90 is a
            // fault. A bad number found earlier keeps precedence. The comma puts both assignments
            // under the if.
            if (fault.isEmpty() && (t.m_margins.left() + t.m_margins.right() >= w ||
                                    t.m_margins.top() + t.m_margins.bottom() >= h))
                fault = QStringLiteral("页边距大于纸张"), faultLine = r.lineNumber();
            r.skipCurrentElement();
        } else if (r.name() == QLatin1String("print")) {
            Attributes a(r, fault, faultLine);
            t.m_printOptions.printerName = a.text(QStringLiteral("printer"));
            t.m_printOptions.copies = a.integer(QStringLiteral("copies"), 1, 1, MaxCopies);
            t.m_printOptions.showDialog = a.boolean(QStringLiteral("dialog"), false);
            r.skipCurrentElement();
        } else if (r.name() == QLatin1String("items")) {
            // On a fault this loop may stop in the middle of an element; the outer loop tests the
            // same variable, so nothing more is read from there.
            while (fault.isEmpty() && r.readNextStartElement()) {
                Attributes a(r, fault, faultLine);
                if (r.name() == QLatin1String("text")) {
                    Item item;
                    item.kind = Item::Kind::Text;
                    // Positions may be negative, which places an object in the margin or off the
                    // paper. Width and height may not.
                    item.rect = QRectF(a.number(QStringLiteral("x"), 0.0, -MaxPaperSide, MaxPaperSide),
                                       a.number(QStringLiteral("y"), 0.0, -MaxPaperSide, MaxPaperSide),
                                       a.number(QStringLiteral("width"), 20.0, 0.0, MaxPaperSide),
                                       a.number(QStringLiteral("height"), 5.0, 0.0, MaxPaperSide));
                    item.fontFamily = a.text(QStringLiteral("font"), defaultFontFamily());
                    // A font attribute that is present but blank gets the default family as well.
                    if (item.fontFamily.trimmed().isEmpty())
                        item.fontFamily = defaultFontFamily();
                    item.fontSize = a.number(QStringLiteral("size"), 9.0, 1.0, 200.0);
                    item.bold = a.boolean(QStringLiteral("bold"), false);
                    item.alignment = a.alignment(QStringLiteral("align"));
                    item.wordWrap = a.boolean(QStringLiteral("wrap"), false);
                    // Any other value is no fault and leaves an ordinary text field.
                    item.qrCode = a.text(QStringLiteral("code")) == QLatin1String("qr");
                    // Reads up to the end tag, so no skip is needed here. A nested element puts
                    // the reader into its error state, which ends both loops and is thrown below.
                    if (fault.isEmpty())
                        item.text = r.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                    t.m_items << item;
                } else if (r.name() == QLatin1String("line")) {
                    Item item;
                    item.kind = Item::Kind::Line;
                    item.line = QLineF(a.number(QStringLiteral("x1"), 0.0, -MaxPaperSide, MaxPaperSide),
                                       a.number(QStringLiteral("y1"), 0.0, -MaxPaperSide, MaxPaperSide),
                                       a.number(QStringLiteral("x2"), 0.0, -MaxPaperSide, MaxPaperSide),
                                       a.number(QStringLiteral("y2"), 0.0, -MaxPaperSide, MaxPaperSide));
                    item.lineWidth = a.number(QStringLiteral("width"), 0.3, 0.0, 50.0);
                    r.skipCurrentElement();
                    t.m_items << item;
                } else {
                    // An object of a later version: left out rather than refusing the whole ticket.
                    r.skipCurrentElement();
                }
            }
        } else {
            // Unknown sections are skipped with everything inside them.
            r.skipCurrentElement();
        }
    }
    // Thrown before the rest is read, so a bad value is named even if the XML breaks further down.
    if (!fault.isEmpty())
        throw damaged(fault, faultLine);
    // Read to the end, so that a file cut short after the last object is still caught.
    while (!r.atEnd())
        r.readNext();
    // Also catches the errors that ended the loops above, where readNextStartElement merely
    // returned false.
    if (r.hasError())
        throw damaged(xmlFault(), r.lineNumber());
    // Tested last, so a file cut off before its paper element is reported as incomplete, not as
    // lacking one.
    if (!sawPaper)
        throw damaged(QStringLiteral("缺少纸张设置 <paper>"), 0);
    return t;
}

Template Template::load(const QString& path)
{
    QFile f(path);
    if (!f.exists())
        throw TemplateError(path, QStringLiteral("找不到小票模板文件“%1”").arg(shownPath(path)));
    // Only a regular file of a template's size is read: a device such as /dev/zero or a named pipe
    // would be read for ever (or block), a huge file until memory runs out.
    const QFileInfo info(path);
    if (!info.isFile())
        throw TemplateError(path,
                            QStringLiteral("小票模板文件“%1”不是普通文件，无法读取").arg(shownPath(path)));
    const auto tooLarge = [&] {
        return TemplateError(path, QStringLiteral("小票模板文件“%1”太大（超过 %2 MB），不是小票模板")
                                       .arg(shownPath(path))
                                       .arg(MaxFileSize / (1024 * 1024)));
    };
    // Refuses an oversized file before it is opened; the bounded read below covers one that grows
    // in the meantime.
    if (info.size() > MaxFileSize)
        throw tooLarge();
    if (!f.open(QIODevice::ReadOnly))
        throw TemplateError(
            path, QStringLiteral("无法读取小票模板文件“%1”：%2").arg(shownPath(path), f.errorString()));
    // One byte more than allowed is requested: getting it proves the file too large, while a file
    // of exactly MaxFileSize passes.
    const QByteArray data = f.read(MaxFileSize + 1);
    if (data.size() > MaxFileSize)
        throw tooLarge();
    // Without this test a read that failed halfway would be reported as a damaged template.
    if (f.error() != QFileDevice::NoError)
        throw TemplateError(
            path, QStringLiteral("无法读取小票模板文件“%1”：%2").arg(shownPath(path), f.errorString()));
    return fromXml(data, path);
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failed save
// leaves the previous template in place.
void Template::save(const QString& path) const
{
    const QByteArray data = toXml();
    QSaveFile f(path);
    auto failed = [&]() {
        // Taken before anything else, because the calls that build the message may change errno.
        const int error = errno;
        return TemplateError(
            path, core::FileError::message(QStringLiteral("无法保存小票模板文件"), shownPath(path),
                                           core::FileError::ofWrite(error, path), f.errorString()));
    };
    if (!f.open(QIODevice::WriteOnly))
        throw failed();
    // write() may only have filled the buffer; flush brings out errors such as a full disk before
    // the commit.
    if (f.write(data) != data.size() || !f.flush()) {
        // Built before cancelWriting, which could change errno and the error text.
        const TemplateError e = failed();
        f.cancelWriting();
        throw e;
    }
    if (!core::DurableFile::commit(f))
        throw failed();
}

} // namespace report
