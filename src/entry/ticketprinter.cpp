#include "entry/ticketprinter.h"

#include "devices/ticketchannel.h"
#include "store/programdir.h"

#include <QFileInfo>

namespace entry {

QString TicketValues::value(const QString& name) const
{
    static const QStringList names = variableNames();
    switch (names.indexOf(name)) {
    case 0:
        return serial;
    case 1:
        return cardNumber;
    case 2:
        return plate;
    case 3:
        return type;
    case 4:
        return typeFee;
    case 5:
        return tonnage;
    case 6:
        return fee;
    case 7:
        return total;
    case 8:
        return entryTime;
    case 9:
        return remark;
    case 10:
        return operatorName;
    default:
        return QString();
    }
}

QStringList TicketValues::variableNames()
{
    return {QStringLiteral("流水号"),   QStringLiteral("卡号"),     QStringLiteral("车牌号"),
            QStringLiteral("车辆类型"), QStringLiteral("车型费用"), QStringLiteral("超重额度"),
            QStringLiteral("超重费用"), QStringLiteral("总收费额"), QStringLiteral("进入时间"),
            QStringLiteral("备注"),     QStringLiteral("操作员")};
}

QString TicketPrinter::templateFileName()
{
    return QStringLiteral("登记小票.fr3");
}

QStringList TicketPrinter::textTicketLines(const TicketValues& v)
{
    const QString rule = QStringLiteral("=========================");
    const QString blank = QStringLiteral("  ");
    return {blank,
            QStringLiteral("      进场登记信息"),
            rule,
            QStringLiteral("流水号:") + v.serial,
            QStringLiteral("ID卡号:") + v.cardNumber,
            QStringLiteral("车牌号:") + v.plate,
            QStringLiteral("车辆类型:") + v.type,
            QStringLiteral("进入时间:") + v.entryTime,
            QStringLiteral("操作员:") + v.operatorName,
            rule,
            blank,
            blank,
            blank,
            blank};
}

bool TicketPrinter::printText(const QString& port, const TicketValues& v)
{
    const QStringList lines = textTicketLines(v);
    // A plate or type that GBK cannot hold must not reach the printer as garbage, nor leave half a
    // ticket on the port: check every line before the port is opened.
    try {
        for (const QString& line : lines)
            devices::TicketChannel::encodeLine(line);
    } catch (const devices::PortError& e) {
        throw TicketNotPrinted(e.message());
    }

    devices::TicketChannel channel;
    if (!channel.open(port))
        return false;
    try {
        channel.writeLine(lines.first());
    } catch (const devices::PortError&) {
        channel.close();
        return false;
    }
    for (qsizetype i = 1; i < lines.size(); ++i)
        channel.writeLine(lines[i]);
    channel.close();
    return true;
}

const report::Template* TicketPrinter::currentTemplate()
{
    const QString path = store::programFile(templateFileName());
    const QFileInfo info(path);
    if (info.exists()) {
        const QDateTime modified = info.lastModified();
        const qint64 size = info.size();
        if (!m_template || path != m_stampPath || modified != m_stampTime || size != m_stampSize) {
            m_template = report::Template::load(path);
            m_stampPath = path;
            m_stampTime = modified;
            m_stampSize = size;
        }
    }
    return m_template ? &*m_template : nullptr;
}

void TicketPrinter::templateChanged()
{
    m_stampSize = -1;
    m_stampTime = QDateTime();
}

bool TicketPrinter::printTemplate(const TicketValues& v)
{
    const report::Template* tpl = currentTemplate();
    if (!tpl)
        return false;
    report::Renderer renderer;
    return renderer.print(*tpl, [&v](const QString& name) { return v.value(name); });
}

} // namespace entry
