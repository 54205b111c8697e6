#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace store {

// One value as an older Access (Jet) file holds it, before it is fitted into a column of the station's
// schema.
struct JetValue
{
    enum class Type {
        Null,
        Boolean,     // integer: -1 (yes) or 0 (no), as Jet counts them
        Integer,     // integer: byte, 16- and 32-bit whole numbers, autonumbers
        Single,      // real: a 4-byte number, widened exactly
        Real,        // real: an 8-byte number
        Money,       // integer: the amount in ten-thousandths, as the file stores currency
        Decimal,     // text: the exact decimal text
        DateTime,    // real: days since 1899-12-30, the time of day as the fraction
        Text,        // text
        Undecodable, // bytes: a text whose bytes the file's code page does not hold
        Binary       // bytes (or only `integer` = its length when it is long binary data)
    };
    Type type = Type::Null;
    qint64 integer = 0;
    double real = 0;
    QString text;
    QByteArray bytes;

    bool isNull() const { return type == Type::Null; }
    // The value as the report file shows it: "2020-01-01 00:00:00", "12.5", "0x…" for bytes.
    QString display() const;
};

namespace jetvalue {

// A Jet date-time value as "YYYY-MM-DD HH:MM:SS", rounded to the second; nothing when it lies outside
// the years 100 to 9999 that Jet holds or is no number. Days before 1899-12-30 count backwards while
// the fraction still gives the time of day forwards, as Jet stores them.
std::optional<QString> dateTimeText(double days);

// Text bytes of a Jet 4 file: UTF-16LE, or the compressed form that starts with FF FE and switches
// between one-byte Latin-1 and two-byte runs at each zero byte. Nothing when the bytes are no text.
std::optional<QString> decodeJet4Text(const char* data, int size);
// Text bytes of a Jet 3 file in the station's code page 936 (GBK); nothing when a byte sequence is
// not one of that code page's characters.
std::optional<QString> decodeJet3Text(const char* data, int size);

// A currency amount in ten-thousandths as its exact decimal text: 123400 -> "12.34".
QString moneyText(qint64 tenThousandths);
// The shortest text that reads back as the same number: 60.5 -> "60.5", 0.1 -> "0.1", 4e6 -> "4000000".
QString numberText(double value);
QString singleText(float value);

} // namespace jetvalue

} // namespace store
