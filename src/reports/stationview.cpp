/*
 * Builds server queries from the lane's Jet SQL and reads them on a private two-thread pool, so
 * that the window's thread does not wait for the server. run() and open() copy the settings into a
 * worker, connect there and turn a core::Error into a message. Both post the outcome back through
 * whileThere(), which drops it when the receiving object is gone. openList() builds on open() and
 * puts the row source, or the message, into a page's widgets.
 */
#include "reports/stationview.h"

#include "core/clock.h"
#include "core/error.h"
#include "grid/datagrid.h"
#include "jet/translator.h"
#include "server/error.h"
#include "store/passages.h"
#include "ui/guard.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QThreadPool>
#include <QVariant>

namespace reports {

namespace {

// fillSwitch() writes these texts and stationChosen() compares against one of them, so both must
// go on using the same constants.
const QString kLane = QStringLiteral("本车道");
const QString kStation = QStringLiteral("全站");

// The reader's settings, or the reason there are none as the error.
const server::ConnectionSettings& readerOf(const std::optional<server::ConnectionSettings>& reader,
                                           const QString& problem)
{
    // Thrown inside the worker's try block, so a lane without a reader reports through the same
    // message path as a failed read.
    if (!reader)
        throw core::Error(problem);
    // The reference points into the caller's optional; the worker lambdas hold their own copy of
    // it while the connection is made.
    return *reader;
}

// Runs `call` on the window's thread, where alone `context` is known to be there still; nothing
// when it is gone by then.
template <typename F> void whileThere(const QPointer<QObject>& context, F call)
{
    // Posting to `context` itself would dereference it on the worker, where it could be deleted
    // between the test and the use. The queued call tests the QPointer on the application object's
    // thread instead.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [context, call = std::move(call)] {
            if (context)
                call();
        },
        Qt::QueuedConnection);
}

} // namespace

StationView::StationView(int lane, std::optional<server::ConnectionSettings> reader, QString problem)
    : m_lane(lane), m_reader(std::move(reader)), m_problem(std::move(problem))
{
    if (!m_reader && m_problem.isEmpty())
        m_problem = QStringLiteral("本车道未设置全站读取帐号");
    m_pool.setMaxThreadCount(2);
}

int StationView::lane() const
{
    return m_lane;
}

void StationView::fillSwitch(QComboBox* box)
{
    // Clearing and refilling would emit index changes, which a connected page could take for the
    // user's choice.
    const QSignalBlocker block(box);
    box->clear();
    box->addItems({kLane, kStation});
    box->setCurrentIndex(0);
}

bool StationView::stationChosen(const QComboBox* box)
{
    // isHidden() is true after an explicit hide, whereas !isVisible() would also be true for a
    // switch whose page is merely not on screen.
    return !box->isHidden() && box->currentText() == kStation;
}

server::StationQuery StationView::query(const QString& jetSql, const QHash<QString, QString>& values,
                                        const QString& timeColumn, const QString& idColumn,
                                        const QStringList& fields)
{
    const jet::ServerStatement ss = jet::translateForServer(jet::withoutOrder(jetSql), core::Clock::now());
    server::StationQuery q;
    q.select = ss.sql;
    // Values follow the order of the translated statement's parameter list, not the hash's; a name
    // without a value gives a null string.
    for (const QString& name : ss.parameters)
        q.params << values.value(name);
    q.timeColumn = timeColumn;
    q.idColumn = idColumn;
    q.fields = fields;
    return q;
}

server::StationQuery StationView::passageQuery(const QString& criterion, const QString& searchText,
                                               const QDate& from, const QDate& to, QStringList fields)
{
    const store::ListStatement st = store::Passages::stationListStatement(criterion, searchText, from, to);
    const jet::ServerStatement ss = jet::translateForServer(st.sql, core::Clock::now());
    server::StationQuery q;
    q.select = ss.sql;
    for (const QString& name : ss.parameters)
        q.params << (name == QLatin1String("str1") ? st.pattern : QString());
    q.keptPassageTotals = st.wholeTable;
    q.materialize = (criterion == QStringLiteral("车牌号") || criterion == QStringLiteral("ID卡号")) &&
                    jet::trigramServes(st.pattern);
    // Added whatever columns the caller asks for; `fields` is taken by value, so the caller's list
    // stays as it was.
    fields << QStringLiteral("ID") << QStringLiteral("ID卡号");
    q.fields = fields;
    return q;
}

QString StationView::messageFor(const core::Error& e)
{
    // The cast gives null for errors that are not server errors, such as the missing reader; these
    // get the general text, as does a server error with the connection intact.
    const auto* lost = dynamic_cast<const server::Error*>(&e);
    if (lost && lost->connectionLost())
        return awayMessage(e.message());
    return QStringLiteral("全站数据读取失败：%1").arg(e.message());
}

QString StationView::awayMessage(const QString& reason)
{
    // libpq's reason may run over lines with indented hints: one line in the window.
    return QStringLiteral("站点服务器暂时无法读取，全站数据不能显示；本车道数据照常可查。（%1）")
        .arg(reason.simplified());
}

void StationView::run(Work work, QObject* context, Done done) const
{
    const std::optional<server::ConnectionSettings> reader = m_reader;
    const QString problem = m_problem;
    QPointer<QObject> guard(context);
    m_pool.start([reader, problem, work = std::move(work), guard, done = std::move(done)] {
        QVariant result;
        QString message;
        try {
            server::Connection conn(readerOf(reader, problem));
            result = work(conn);
        } catch (const core::Error& e) {
            message = messageFor(e);
        }
        // `conn` ends with the try block, so the result must not depend on it.
        whileThere(guard, [done, result, message] { done(result, message); });
    });
}

void StationView::open(server::StationQuery query, const QStringList& sums, QObject* context,
                       Opened done) const
{
    const std::optional<server::ConnectionSettings> reader = m_reader;
    const QString problem = m_problem;
    QPointer<QObject> guard(context);
    m_pool.start([reader, problem, query = std::move(query), sums, guard, done = std::move(done)] {
        std::shared_ptr<server::StationRowSource> source;
        QString message;
        try {
            auto conn = std::make_shared<server::Connection>(readerOf(reader, problem));
            source = std::make_shared<server::StationRowSource>(conn, query);
            QStringList wanted = sums;
            // "*" is no column name, so it is taken out before the list reaches prepare().
            if (wanted.removeAll(QStringLiteral("*")) > 0) {
                // The sums of every number column.
                for (const server::StationRowSource::Column& c : source->columns()) {
                    if (c.number)
                        wanted << c.name;
                }
            }
            source->prepare(wanted, 100);
        } catch (const core::Error& e) {
            // prepare() can fail after the source is built; the reset keeps the promise that a
            // message comes with a null source.
            source.reset();
            message = messageFor(e);
        }
        whileThere(guard, [done, source, message] { done(source, message); });
    });
}

void StationView::openList(server::StationQuery query, const QStringList& sums, QWidget* page,
                           ListWidgets widgets, std::function<bool()> stillWanted) const
{
    widgets.count->setText(QStringLiteral("正在读取全站数据…"));
    widgets.query->setEnabled(false);
    open(std::move(query), sums, page,
         [page, widgets, stillWanted = std::move(stillWanted)](std::shared_ptr<server::StationRowSource> source,
                                                               const QString& message) {
             // An overtaken read leaves the button and labels alone, since they now belong to the
             // newer one.
             if (!stillWanted())
                 return;
             widgets.query->setEnabled(true);
             ui::guard(page, [&] {
                 widgets.message->setText(message);
                 widgets.message->setVisible(!message.isEmpty());
                 if (source)
                     widgets.grid->setSource(source);
                 // After a failure no source is set, so the count is that of the rows the grid
                 // still holds.
                 widgets.count->setText(widgets.countText.arg(widgets.grid->totalRowCount()));
             });
         });
}

} // namespace reports
