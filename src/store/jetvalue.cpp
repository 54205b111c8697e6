#include "store/jetvalue.h"

#include <QDate>
#include <QStringDecoder>
#include <charconv>
#include <cmath>

namespace store {

namespace jetvalue {

std::optional<QString> dateTimeText(double days)
{
    // 0100-01-01 and 9999-12-31, the range of Jet's date-times.
    constexpr double kFirst = -657434.0;
    constexpr double kLast = 2958465.0;
    if (!std::isfinite(days) || days <= kFirst - 1.0 || days >= kLast + 1.0)
        return std::nullopt;
    const double whole = std::trunc(days);
    qint64 seconds = std::llround(std::fabs(days - whole) * 86400.0);
    qint64 day = static_cast<qint64>(whole);
    if (seconds >= 86400) {
        // Rounded up to the next midnight; for days counted backwards the next day is one closer to 0.
        seconds -= 86400;
        day += 1;
    }
    const QDate date = QDate(1899, 12, 30).addDays(day);
    if (!date.isValid() || date.year() < 100 || date.year() > 9999)
        return std::nullopt;
    // "YYYY-MM-DD HH:MM:SS", digit by digit: an import writes one for every passage.
    char16_t out[19] = {};
    const auto put = [&out](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            out[at + i] = static_cast<char16_t>(u'0' + value % 10);
    };
    put(0, date.year(), 4);
    out[4] = u'-';
    put(5, date.month(), 2);
    out[7] = u'-';
    put(8, date.day(), 2);
    out[10] = u' ';
    put(11, static_cast<int>(seconds / 3600), 2);
    out[13] = u':';
    put(14, static_cast<int>(seconds / 60 % 60), 2);
    out[16] = u':';
    put(17, static_cast<int>(seconds % 60), 2);
    return QString(reinterpret_cast<const QChar*>(out), 19);
}

std::optional<QString> decodeJet4Text(const char* data, int size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    QString text;
    if (size >= 2 && p[0] == 0xff && p[1] == 0xfe) {
        text.reserve(size);
        bool compressed = true;
        for (int i = 2; i < size;) {
            // Tested only where a character starts. FF FE 41 00 2D 4E 00 42 reads as "A", switch,
            // U+4E2D, switch, "B".
            if (p[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                text += QChar(p[i]);
                ++i;
            } else {
                if (i + 1 >= size)
                    return std::nullopt;
                text += QChar(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
                i += 2;
            }
        }
    } else {
        if (size % 2 != 0)
            return std::nullopt;
        text.resize(size / 2);
        for (int i = 0; i < size / 2; ++i)
            text[i] = QChar(static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    }
    // Rejects a surrogate without its partner, which the byte pairing above lets through.
    if (!QStringView(text).isValidUtf16())
        return std::nullopt;
    return text;
}

std::optional<QString> decodeJet3Text(const char* data, int size)
{
    bool ascii = true;
    for (int i = 0; i < size && ascii; ++i)
        ascii = static_cast<unsigned char>(data[i]) < 0x80;
    if (ascii)
        return QString::fromLatin1(data, size);
    // GB18030 reports the bytes it cannot read; the GBK decoder would drop them silently.
    thread_local QStringDecoder decoder("GB18030");
    // The decoder outlives the call, one per thread; without the reset an error or half-read
    // character of an earlier text would carry over into this one.
    decoder.resetState();
    QString text = decoder.decode(QByteArrayView(data, size));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString moneyText(qint64 tenThousandths)
{
    const bool negative = tenThousandths < 0;
    // Magnitude as unsigned, so that the smallest amount does not overflow.
    const quint64 magnitude =
        negative ? static_cast<quint64>(-(tenThousandths + 1)) + 1 : static_cast<quint64>(tenThousandths);
    QString text = QString::number(magnitude / 10000);
    // The padding keeps each digit in its place: 100500 gives 10 and "0500", trimmed to "10.05";
    // unpadded it would become "10.5".
    QString fraction = QStringLiteral("%1").arg(magnitude % 10000, 4, 10, QLatin1Char('0'));
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    if (!fraction.isEmpty())
        text += QLatin1Char('.') + fraction;
    return negative ? QLatin1Char('-') + text : text;
}

namespace {
// Plain decimals for the amounts a station has, the exponent form only far outside them.
template <typename T> QString shortest(T value)
{
    char buffer[400];
    const T magnitude = std::fabs(value);
    // Zero lies below the lower limit and so needs its own test. Without the fixed format to_chars
    // takes the shorter notation, and 4000000 would come out as "4e+06".
    const bool plain = magnitude == 0 || (magnitude >= T(1e-6) && magnitude < T(1e17));
    const auto r = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                         : std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, static_cast<int>(r.ptr - buffer));
}
} // namespace

QString numberText(double value)
{
    return shortest(value);
}

QString singleText(float value)
{
    return shortest(value);
}

} // namespace jetvalue

QString JetValue::display() const
{
    switch (type) {
    case Type::Null:
        return QString();
    case Type::Boolean:
    case Type::Integer:
        return QString::number(integer);
    // Narrowed back to float first: a stored 0.1 then prints as "0.1", while its widened double
    // would print as "0.10000000149011612".
    case Type::Single:
        return jetvalue::singleText(static_cast<float>(real));
    case Type::Real:
        return jetvalue::numberText(real);
    case Type::Money:
        return jetvalue::moneyText(integer);
    case Type::DateTime:
        if (const auto t = jetvalue::dateTimeText(real))
            return *t;
        return QStringLiteral("日期值 %1").arg(jetvalue::numberText(real));
    case Type::Decimal:
    case Type::Text:
        return text;
    case Type::Undecodable:
        return QStringLiteral("0x") + QString::fromLatin1(bytes.toHex());
    case Type::Binary:
        // Long binary data may carry only its length; empty bytes with length 0 fall through to a
        // bare "0x".
        if (bytes.isEmpty() && integer > 0)
            return QStringLiteral("二进制数据 %1 字节").arg(integer);
        return QStringLiteral("0x") + QString::fromLatin1(bytes.toHex());
    }
    return QString();
}

} // namespace store
