#pragma once

#include "report/template.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace report {

// A template kept in a file, read at a print when the file has changed since it was last read. A
// missing file keeps the template read before; there is none until a file was read once.
class TemplateFile
{
public:
    // The template for the file at `path` as it stands. A damaged file throws TemplateError.
    const Template* current(const QString& path);
    // Forgets the file's stamp, so that the next current() reads it again (after a designer saved it).
    void changed();

private:
    std::optional<Template> m_template;
    QDateTime m_stampTime;
    qint64 m_stampSize = -1;
    QString m_stampPath;
};

} // namespace report
