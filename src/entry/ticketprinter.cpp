/*
 * Prints the entry ticket in one of two ways from the same TicketValues: as fixed text lines sent
 * to a port or file, or through a template whose variables are answered by name. Text is checked
 * for GBK before a channel is opened, and the serial settings stored earlier are handed to the
 * channel of each text ticket. The template file is cached between prints.
 */
#include "entry/ticketprinter.h"

#include "devices/escpos.h"
#include "devices/ticketchannel.h"
#include "store/programdir.h"

namespace entry {

// The position of the name in variableNames() selects the field: 卡号 is at index 1 and gives
// cardNumber. An unknown name has index -1 and falls to the default.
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
    case 11:
        return ticketCode;
    default:
        return QString();
    }
}

// The order is tied to the case numbers in value(); moving or inserting a name means renumbering
// them.
QStringList TicketValues::variableNames()
{
    return {QStringLiteral("流水号"),   QStringLiteral("卡号"),     QStringLiteral("车牌号"),
            QStringLiteral("车辆类型"), QStringLiteral("车型费用"), QStringLiteral("超重额度"),
            QStringLiteral("超重费用"), QStringLiteral("总收费额"), QStringLiteral("进入时间"),
            QStringLiteral("备注"),     QStringLiteral("操作员"),   QStringLiteral("验票码")};
}

QString TicketPrinter::templateFileName()
{
    return QStringLiteral("登记小票.fr3");
}

// The closing rule is the tenth line, index 9, and printText passes that index on for the QR code.
// Adding or removing a line above it shifts that place.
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
    // A plate or type that GBK cannot hold is no port failure: nothing reaches the port.
    try {
        devices::TicketChannel::checkLines(lines);
    } catch (const devices::PortError& e) {
        // Rethrown as its own type so that the caller can tell an unprintable text from a failing
        // port.
        throw TicketNotPrinted(e.message());
    }
    devices::TicketChannel channel;
    channel.setSerialSettings(m_serial);
    QByteArray qr;
    // The QR code is made of printer commands, which would be stray bytes in a plain file.
    if (!v.ticketCode.isEmpty() && devices::isCharacterDevice(devices::devicePath(port)))
        qr = devices::escpos::qrCode(v.ticketCode);
    return channel.writeTicket(port, lines, 9, qr) == devices::TicketChannel::Ticket::Written;
}

void TicketPrinter::setSerialSettings(const devices::SerialSettings& settings)
{
    m_serial = settings;
}

const report::Template* TicketPrinter::currentTemplate()
{
    return m_file.current(store::programFile(templateFileName()));
}

void TicketPrinter::templateChanged()
{
    m_file.changed();
}

bool TicketPrinter::printTemplate(const TicketValues& v)
{
    const report::Template* tpl = currentTemplate();
    // No template has ever been read, so there is nothing to print.
    if (!tpl)
        return false;
    report::Renderer renderer;
    return renderer.print(*tpl, [&v](const QString& name) { return v.value(name); });
}

} // namespace entry
