#include "shell/counters.h"

#include "jet/error.h"
#include "jet/query.h"

namespace shell {

namespace {
int rows(jet::Query& q, const QString& sql)
{
    q.close();
    q.clear();
    q.setSql(sql);
    q.open();
    const int n = q.recordCount();
    q.close();
    return n;
}
} // namespace

Counters Counters::count(jet::Query& q, const QDateTime& now)
{
    Counters c;
    try {
        c.month =
            rows(q, QStringLiteral("select * from 数据表 where 进入时间 > #") +
                        now.toString(QStringLiteral("yyyy-MM")) + QStringLiteral("-1") + QStringLiteral("#"));
    } catch (const jet::Error& e) {
        throw CountersUnreadable(e.message());
    }
    c.today = rows(q, QStringLiteral("select * from 数据表 where 进入时间 >= #") +
                          now.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("#"));
    return c;
}

} // namespace shell
