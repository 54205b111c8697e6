/*
 * Builds the settlement slip in two independent forms from the same SlipValues. printText sends
 * the fixed lines of textLines to a port through a channel that lives for that one call, while
 * printTemplate lets the renderer ask SlipValues::value for each variable by name. The closing
 * time is not part of the values: both forms read the clock while printing. Only the template is
 * kept between calls, in m_file.
 */
#include "shell/settlementslip.h"

#include "core/clock.h"
#include "core/localformat.h"
#include "devices/ticketchannel.h"
#include "report/renderer.h"
#include "store/programdir.h"

namespace shell {

QString SlipValues::value(const QString& name) const
{
    if (name == u"操作员")
        return operatorName;
    if (name == u"上班时间")
        return shiftStart;
    if (name == u"下班时间")
        return core::fmt::dateTime(core::Clock::now());
    if (name == u"收费次数")
        return charges;
    if (name == u"收费总额")
        return total;
    if (name == u"同步状态")
        return syncNote;
    // An unknown name yields a null QString rather than an error, so a misspelt variable in the
    // template raises nothing here.
    return QString();
}

QString SettlementSlip::templateFileName()
{
    return QStringLiteral("结算小票.fr3");
}

QStringList SettlementSlip::textLines(const QString& header, const SlipValues& v)
{
    const QString rule = QStringLiteral("=========================");
    const QString blank = QStringLiteral(" ");
    QStringList lines{header,
                      header,
                      QStringLiteral("       收费结算清单    "),
                      rule,
                      QStringLiteral("操作员:") + v.operatorName,
                      QStringLiteral("收费笔数:") + v.charges,
                      QStringLiteral("上班时间:") + v.shiftStart,
                      QStringLiteral("下班时间:") + core::fmt::dateTime(core::Clock::now()),
                      QStringLiteral("收费总额:") + v.total,
                      QStringLiteral("实收总额: "),
                      QStringLiteral("签名确认: "),
                      rule,
                      blank,
                      blank,
                      blank,
                      blank};
    // Index 9 is the place just after 收费总额 (index 8), so the note pushes 实收总额 down to 10 and the
    // slip grows from sixteen lines to seventeen. Adding or removing a line above it means
    // adjusting this index.
    if (!v.syncNote.isEmpty())
        lines.insert(9, v.syncNote);
    return lines;
}

bool SettlementSlip::printText(const QString& port, const QString& header, const SlipValues& v)
{
    devices::TicketChannel channel;
    switch (channel.writeTicket(port, textLines(header, v))) {
    case devices::TicketChannel::Ticket::NotOpened:
        // The opening is no port check of the slip: its failure is the system's own error.
        throw devices::PortError(channel.errorString());
    case devices::TicketChannel::Ticket::FirstLineFailed:
        return false;
    case devices::TicketChannel::Ticket::Written:
        break;
    }
    return true;
}

bool SettlementSlip::printTemplate(const SlipValues& v)
{
    const report::Template* held = m_file.current(store::programFile(templateFileName()));
    if (!held)
        return false;
    // The held template is const and serves later prints too, so the dialog is switched off on a
    // copy.
    report::Template tpl = *held;
    tpl.printOptions().showDialog = false;
    report::Renderer renderer;
    return renderer.print(tpl, [&v](const QString& name) { return v.value(name); });
}

} // namespace shell
