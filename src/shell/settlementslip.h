#pragma once

#include "report/templatefile.h"

#include <QString>
#include <QStringList>

namespace shell {

// What the settlement slip shows: the page's texts.
struct SlipValues
{
    QString operatorName;
    QString shiftStart; // "上班时间："
    QString charges;    // "收费次数："
    QString total;      // "共计收款："
    // On a lane of several: that rows of the shift are still waiting to reach the station server
    // ("同步状态"); empty otherwise, and the slip is as on a single lane.
    QString syncNote;

    // The answer for a variable of the slip template; "下班时间" is the current date and time at the
    // moment it is asked. Any other name gets no answer.
    QString value(const QString& name) const;
};

// Prints the settlement slip: as text lines on the printer port, or through the template
// "结算小票.fr3" of the program folder on the default printer.
class SettlementSlip
{
public:
    static QString templateFileName(); // "结算小票.fr3"

    // The sixteen lines of the text slip, without line ends; `header` is the first ticket header.
    static QStringList textLines(const QString& header, const SlipValues& v);

    // Writes the text slip to the port. False when its first line cannot be written (the caller shows
    // the port message). A port that cannot be opened throws devices::PortError with the system's
    // message, as does a later line that fails or a text GBK cannot hold (then nothing is written).
    bool printText(const QString& port, const QString& header, const SlipValues& v);

    // Prints through the template without the printer dialog. The file is read again when it has
    // changed; a missing file keeps the template read before and prints nothing when there was none.
    // Returns false when nothing went out. A damaged template throws report::TemplateError, a missing
    // printer report::PrintError.
    bool printTemplate(const SlipValues& v);

private:
    report::TemplateFile m_file;
};

} // namespace shell
