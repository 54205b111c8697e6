#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace store {
class Session;
}

namespace shell {

// What the clerk collected since the shift began: the passages the clerk registered and the card
// payments the clerk took, counted and summed.
struct ShiftFigures
{
    int charges = 0;
    double total = 0;

    // The count, and the total in its shortest plain form: no trailing zeros, no decimal point for a
    // whole amount, no binary noise (10.1 + 20.2 shows 30.3).
    QString chargesText() const;
    QString totalText() const;
};

// The settlement of the logged-in clerk's shift, on the session's statement query TempADO.
class ShiftSettlement
{
public:
    explicit ShiftSettlement(store::Session& session);

    // 上班时间 of the clerk's open shift as text; nothing when no shift is open.
    std::optional<QString> openShiftStart();
    // The figures of everything the clerk took at or after `start` (the shift start text).
    ShiftFigures figures(const QString& start);
    // Ends the clerk's open shifts at `now` and writes the settlement row with the figures' texts, in
    // one transaction: when a statement fails, neither the shifts nor the settlement are changed.
    void settle(const QString& start, const QString& charges, const QString& total, const QDateTime& now);

    // The shift start text as a date-time ("yyyy-MM-dd hh:mm:ss", or the date alone at midnight).
    static QDateTime startTime(const QString& start);

private:
    store::Session& m_session;
};

} // namespace shell
