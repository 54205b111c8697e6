/*
 * Reads a stored passage, writes a correction to it and finds the photo for a plate, using the
 * database and folders the session names. A save updates the row, adds the log row and commits
 * before it emits the change signal, so the signal stands for committed values.
 */
#include "entry/recordservice.h"

#include "capture/photofiles.h"
#include "entry/photocapture.h"
#include "jet/transaction.h"
#include "store/session.h"

#include <QDir>
#include <QFileInfo>

namespace entry {

RecordService::RecordService(store::Session& session) : m_session(session) {}

std::optional<store::Passage> RecordService::passage(qint64 id)
{
    return store::Passages(m_session.TempADO).byId(id);
}

bool RecordService::save(qint64 id, const QString& caption, const Correction& c)
{
    jet::Transaction transaction(m_session.TempADO.connectionString());
    // No row changed means the ID is gone; returning here skips the log row, commit and signal.
    if (store::Passages(m_session.TempADO).correct(id, c.tonnage, c.fee, c.total, c.remark) == 0)
        return false;
    // The log row tells of a change that was made: it is written once the update has gone through.
    m_session.AddLog(QStringLiteral("修改车辆资料 ") + caption);
    transaction.commit();
    emit m_session.changes.passagesChanged();
    return true;
}

QString RecordService::photoFor(const QString& plate) const
{
    const QString besideDatabase =
        QDir(QFileInfo(m_session.workingDatabasePath()).absolutePath()).filePath(QStringLiteral("images"));
    return capture::PhotoFiles::filedPhoto(PhotoCapture::imagesDir(), besideDatabase, plate);
}

} // namespace entry
