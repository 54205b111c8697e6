/*
 * Keeps one parsed template and parses again when path, modification time or size differs from the
 * stamp.
 */
#include "report/templatefile.h"

#include <QFileInfo>

namespace report {

const Template* TemplateFile::current(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists()) {
        const QDateTime modified = info.lastModified();
        const qint64 size = info.size();
        if (!m_template || path != m_stampPath || modified != m_stampTime || size != m_stampSize) {
            // The stamp is set after load(), so a throw leaves it old and the next call tries
            // again.
            m_template = Template::load(path);
            m_stampPath = path;
            m_stampTime = modified;
            m_stampSize = size;
        }
    }
    return m_template ? &*m_template : nullptr;
}

void TemplateFile::changed()
{
    m_stampSize = -1;
    m_stampTime = QDateTime();
}

} // namespace report
