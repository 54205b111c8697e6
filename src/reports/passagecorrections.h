#pragma once

#include <QString>

namespace store {
class Session;
}

namespace reports {

// The corrections the data list makes to one listed passage. Each writes its sentence to the
// operation log first, then changes the row through the shared statement query TempADO; the list
// itself is not queried again. Who may make them is the caller's check.
class PassageCorrections
{
public:
    explicit PassageCorrections(store::Session& session);

    // "删除记录:车牌号…，流水号：…" with the unpadded ID, then the passage is deleted. Its photo
    // file stays where it is.
    void remove(qint64 id, const QString& plate);
    // The answer of the input box, as typed. False, with nothing written, when it is blank or holds
    // no digit (Cancel gives an empty answer). The two amounts throw core::Error "'12a'不是有效的整数"
    // before anything is written when the answer is no whole number.
    bool changeTotal(qint64 id, const QString& answer);      // 总额
    bool changeExempt(qint64 id, const QString& answer);     // 免收金额
    bool changeOwnerPhone(qint64 id, const QString& answer); // 车主电话, stored as typed

private:
    static bool answered(const QString& answer);

    store::Session& m_session;
};

} // namespace reports
