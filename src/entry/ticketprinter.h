#pragma once

#include "core/error.h"
#include "devices/serialport.h"

#include "entry/entryservice.h"
#include "report/renderer.h"
#include "report/template.h"
#include "report/templatefile.h"

#include <QString>
#include <QStringList>

namespace entry {

// A ticket that was not printed at all: nothing reached the port (a text GBK cannot hold).
// The confirmation reports it and still stores the passage, whose ticket can be reprinted.
class TicketNotPrinted : public core::Error
{
public:
    using core::Error::Error;
};

// The values a passage's ticket shows: the variables of the entry ticket template and the fields
// of the text ticket. Filled from the entry page, or from the record view for a reprint.
struct TicketValues : Passage
{
    QString serial; // 流水号
    // 验票码: the QR code's text checked at the ramp (lane, ID, entry time, check value); empty when
    // the ticket carries none.
    QString ticketCode;

    // The answer for a template variable; a name that is none of the twelve gets an empty answer.
    QString value(const QString& name) const;
    // The twelve variable names, in the order the designer offers them.
    static QStringList variableNames();
};

// Prints the entry ticket: as text lines on the printer port, or through the template
// "登记小票.fr3" of the program folder.
class TicketPrinter
{
public:
    static QString templateFileName(); // "登记小票.fr3"

    // The fourteen lines of the text ticket, without line ends. On a printer device the ticket code
    // follows line 10 as the printer's own QR code; a plain file gets the lines alone.
    static QStringList textTicketLines(const TicketValues& v);

    // Writes the text ticket to the port or file. False when the port cannot be opened or its first
    // line cannot be written (the caller reports the port error). Every line is converted to GBK before
    // anything goes out: a line GBK cannot hold throws devices::PortError and nothing is written.
    // A write that fails after the first line throws devices::PortError.
    bool printText(const QString& port, const TicketValues& v);

    // Prints through the template with the print options stored in it. The file is read again only
    // when it has changed since it was last read; a missing file keeps the template read before (and
    // prints nothing when none was ever read). Returns false when nothing went out.
    // A damaged template throws report::TemplateError, a missing printer report::PrintError.
    bool printTemplate(const TicketValues& v);

    // Speed and framing of a ticket printer on a serial line.
    void setSerialSettings(const devices::SerialSettings& settings);

    // The template as it stands (read when changed); nullopt when there is none.
    const report::Template* currentTemplate();
    // Forgets the file's stamp so that the next print reads it again (after the designer saved it).
    void templateChanged();

private:
    report::TemplateFile m_file;
    devices::SerialSettings m_serial;
};

} // namespace entry
