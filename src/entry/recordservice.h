#pragma once

#include "store/passages.h"

#include <QString>
#include <optional>

namespace store {
class Session;
}

namespace entry {

// The four values an administrator corrects on the record view, as typed.
struct Correction
{
    QString tonnage; // 超重额度
    QString fee;     // 超重费用
    QString total;   // 总收费额
    QString remark;  // 备注
};

// What the record view reads and writes, through the session's shared query TempADO.
class RecordService
{
public:
    explicit RecordService(store::Session& session);

    // The stored passage with this ID, its values as the data list shows them; nullopt when it is gone.
    std::optional<store::Passage> passage(qint64 id);

    // Writes the correction and its log row "修改车辆资料 " + caption, in one transaction: a value the
    // engine refuses (jet::Error) leaves neither the change nor a log row of it. False, with nothing
    // written, when the passage is no longer stored.
    bool save(qint64 id, const QString& caption, const Correction& correction);

    // The photo file the view shows for a plate: the plate's photo in the program folder's images, or,
    // when that file is empty, the one of the same name in the images folder beside the working
    // database chosen at login. Empty when there is none to show.
    QString photoFor(const QString& plate) const;

private:
    store::Session& m_session;
};

} // namespace entry
