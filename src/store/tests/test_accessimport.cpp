#include "core/clock.h"
#include "core/filelock.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "jet/query.h"
#include "mockclock.h"
#include "store/accessimport.h"
#include "store/importprocess.h"
#include "store/jetfile.h"
#include "store/jetvalue.h"
#include "store/passwords.h"
#include "store/settings.h"
#include "store/upgrade.h"
#include "teststation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QStringEncoder>
#include <QtEndian>
#include <QtTest>
#include <cstring>

namespace {
const QString kStationPassword = QStringLiteral("tindrawopx"); // the configured default

// The fixture folder is fixed when the tests are built, so the working directory does not matter.
QString fixture(const QString& name)
{
    return QStringLiteral(WHARFTOLL_FIXTURES "/") + name;
}

// Gives an empty array when the file cannot be opened, so a file missing both before and after an
// import compares as unchanged.
QByteArray digest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A failed check returns from this helper alone: the test is marked as failed, but its caller
    // goes on with the next line.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A writable copy of a fixture in the station's folder.
QString copyFixture(const testsupport::TestStation& station,
                    const QString& name = QStringLiteral("older-station-jet4.mdb"))
{
    const QString path = station.file(QStringLiteral("old.mdb"));
    // QFile::copy does not overwrite, so an earlier copy has to go first.
    QFile::remove(path);
    if (!QFile::copy(fixture(name), path))
        return QString();
    // The copy takes over the fixture's permissions, which may be read-only, while several tests
    // write into the file.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

// Replaces the one place where `from` stands in the file.
void patchOnce(const QString& path, const QByteArray& from, const QByteArray& to)
{
    QByteArray bytes = readAll(path);
    const qsizetype at = bytes.indexOf(from);
    QVERIFY(at >= 0);
    // A second occurrence fails the test, since it would be unclear which of the two places was
    // meant.
    QCOMPARE(bytes.indexOf(from, at + 1), qsizetype(-1));
    // Overwrites as many bytes as `to` has, so the file keeps its length and nothing behind the
    // place moves. The callers pass texts of equal length.
    bytes.replace(at, to.size(), to);
    writeAll(path, bytes);
}

QByteArray utf16(const QString& s)
{
    // Copies the bytes in the machine's own order, two per UTF-16 unit; on a little-endian machine
    // this is the order in which the file holds them.
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

// A column name as a Jet 4 table definition stores it: its length in bytes, then UCS-2.
QByteArray columnName(const QString& s)
{
    // For a two-character name the prefix is 04 00, followed by four bytes. It keeps the search
    // from hitting the same characters inside a longer name, whose length differs.
    QByteArray b(2, '\0');
    qToLittleEndian<quint16>(static_cast<quint16>(s.size() * 2), b.data());
    return b + utf16(s);
}

// Jet scrambles the header from 0x18 with RC4 under a fixed key; the same stream undoes it.
void scrambleHeader(QByteArray& page)
{
    const unsigned char key[4] = {0xc7, 0xda, 0x39, 0x6b};
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    // The key setup of RC4: the four key bytes are used over and over to shuffle the table of 256
    // entries.
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % 4]) & 0xff;
        std::swap(s[i], s[j]);
    }
    // Covers the 128 bytes from 0x18 to 0x97. As XOR undoes itself and the table is rebuilt on
    // each call, a second call restores the page.
    for (int n = 0, i = 0, j = 0; n < 128; ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        page[0x18 + n] = static_cast<char>(page[0x18 + n] ^ s[(s[i] + s[j]) & 0xff]);
    }
}

// Gives a Jet 4 file a database password, as Access stores it: UCS-2 masked with the creation date.
void setDatabasePassword(const QString& path, const QString& password)
{
    QByteArray bytes = readAll(path);
    QByteArray page = bytes.left(4096);
    // The creation date at 0x72 and the password at 0x42 both lie in the scrambled range, so the
    // header is laid open first and scrambled again after the change.
    scrambleHeader(page);
    double created = 0;
    // Copied out byte by byte because 0x72 is not a multiple of eight and a direct read as a
    // double would be misaligned.
    std::memcpy(&created, page.constData() + 0x72, sizeof created);
    unsigned char mask[4];
    // The cast drops the time of day: the mask is the whole day number as four little-endian
    // bytes.
    qToLittleEndian(static_cast<qint32>(created), mask);
    // Padded with zeros to 40 bytes, room for 20 UTF-16 units. In the padding the mask itself ends
    // up in the file, and anything past 40 bytes is not written.
    const QByteArray pw = utf16(password).leftJustified(40, '\0');
    for (int i = 0; i < 40; ++i)
        page[0x42 + i] = static_cast<char>(pw[i] ^ mask[i % 4]);
    scrambleHeader(page);
    bytes.replace(0, 4096, page);
    writeAll(path, bytes);
}

// Runs a statement on a database file and gives the first column of its first row as text.
QString scalar(const QString& path, const QString& sql, const QVariantList& values = {})
{
    jet::Query q(jet::buildConnectionString(QString(), path));
    q.setSql(sql);
    for (int i = 0; i < values.size(); ++i)
        q.bind(QStringLiteral("str%1").arg(i + 1), values[i]);
    q.open();
    // The marker tells a query without rows from a row whose value is NULL or empty, so a check
    // for an empty text cannot pass because the row is missing.
    return q.isEmpty() ? QStringLiteral("<no row>") : q.field(q.fieldNames().first()).asString();
}

// The database files, reports and temporary files in a folder.
QStringList filesIn(const QString& dir)
{
    // The trailing stars also catch names such as new.mdb.import.part, so a part file left behind
    // shows up in the comparisons. Sorting by name gives the lists a fixed order.
    return QDir(dir).entryList({QStringLiteral("*.mdb*"), QStringLiteral("*.csv*")}, QDir::Files, QDir::Name);
}

// Marks as deleted the row of the catalogue (MSysObjects) that names `table`, as a flipped bit in its
// row offset does: the catalogue no longer lists the table, whose definition and rows stay in the file.
void dropFromCatalogue(const QString& path, const QString& table)
{
    constexpr int kPage = 4096;
    QByteArray bytes = readAll(path);
    const qsizetype at = bytes.indexOf(utf16(table));
    QVERIFY(at >= 0);
    // The name has to stand in the file just once; otherwise the place found might not be the
    // catalogue's row.
    QCOMPARE(bytes.indexOf(utf16(table), at + 1), qsizetype(-1));
    // Rounds down to the start of the page: position 10000 lies on page 2, which begins at 8192,
    // and `pos` is then 1808.
    auto* page = reinterpret_cast<unsigned char*>(bytes.data()) + at / kPage * kPage;
    const int pos = int(at % kPage);
    // The page holds its row count at byte 12 and from byte 14 on a two-byte offset for each row.
    const int rows = qFromLittleEndian<quint16>(page + 12);
    bool marked = false;
    for (int i = 0; i < rows && !marked; ++i) {
        const quint16 offset = qFromLittleEndian<quint16>(page + 14 + 2 * i);
        const int start = offset & 0x1fff;
        // Rows are filled in from the end of the page towards its start, so row 0 ends at the
        // page's end and each later row ends where the one before it begins. The low 13 bits are
        // the offset, the upper bits are flags.
        const int end = i == 0 ? kPage : (qFromLittleEndian<quint16>(page + 14 + 2 * (i - 1)) & 0x1fff);
        if (start <= pos && pos < end) {
            // Just the flag is added: an offset entry of 0x0F80 becomes 0x4F80, and the bytes of
            // the row stay as they are.
            qToLittleEndian<quint16>(offset | 0x4000, page + 14 + 2 * i);
            marked = true;
        }
    }
    // Fails the test if the name lies in none of the page's rows, as the file would then be
    // undamaged.
    QVERIFY(marked);
    writeAll(path, bytes);
}
} // namespace

class TestAccessImport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The import command that reads old files in a child process, from the build.
        qputenv("WHARFTOLL_IMPORT_PROGRAM", WHARFTOLL_IMPORT_TOOL);
    }

    void cleanup()
    {
        // Runs after each test and each data row, failed ones included. A mock clock lives on the
        // stack of its test, so the pointer to it must not outlast the test.
        core::Clock::setInstance(nullptr);
        jet::Database::releaseAll();
    }

    // The older station of the fixture, checked against what its README lists.
    void importsOlderStation()
    {
        testsupport::TestStation station;
        const QString old = copyFixture(station);
        const QByteArray before = digest(old);
        const QString path = station.file("new.mdb");
        QStringList progress;
        const store::ImportSummary s = store::AccessImport::run(
            old, path, kStationPassword, [&](const store::ImportedTable& t, bool finished) {
                progress << QStringLiteral("%1 %2 %3").arg(t.name).arg(finished).arg(t.rowsWritten);
            });
        QCOMPARE(digest(old), before);
        QCOMPARE(filesIn(station.dir()), QStringList({"ProjData.mdb", "new.mdb", "old.mdb"}));
        QVERIFY(s.reportFile.isEmpty());
        QCOMPARE(s.jetVersion, 1);
        QCOMPARE(progress.size(), 20);
        QCOMPARE(progress.first(), QString("数据表 0 0"));
        QVERIFY(progress.contains("数据表 1 300"));

        const QList<std::pair<QString, int>> rows = {
            {"数据表", 300},    {"类别表", 5},  {"登陆表", 3},  {"设置表", 24}, {"月卡表", 12},
            {"缴费记录表", 12}, {"上班表", 20}, {"结算表", 19}, {"日志表", 21}, {"单位表", 2}};
        QCOMPARE(s.tables.size(), rows.size());
        for (const auto& [table, n] : rows) {
            const store::ImportedTable* t = s.table(table);
            QVERIFY2(t && t->found, qPrintable(table));
            QCOMPARE(t->rowsRead, qint64(n));
            QCOMPARE(t->rowsWritten, qint64(n));
            QCOMPARE(scalar(path, "select count(*) from " + table).toInt(), n + t->rowsAdded);
        }

        // Passages: IDs kept, date-times from the stored values, texts as they were, empty apart from NULL.
        QCOMPARE(scalar(path, "select count(*) from 数据表 where ID>=1 and ID<=300"), QString("300"));
        QCOMPARE(s.maxPassageId, qint64(300));
        QCOMPARE(scalar(path, "select 进入时间 from 数据表 where ID=3"), QString("2020-01-01"));
        QCOMPARE(scalar(path, "select count(*) from 数据表 where 进入时间 = #2020-01-01 00:00:00#"),
                 QString("1"));
        QCOMPARE(scalar(path, "select count(*) from 数据表 where 进入时间 < #2019-03-01#"), QString("0"));
        for (const QString& plate : {QStringLiteral("粤B'12345"), QStringLiteral("临时 001")})
            QCOMPARE(scalar(path, "select count(*) from 数据表 where 车牌号=:str1", {plate}), QString("1"));
        QCOMPARE(scalar(path, "select count(*) from 数据表 where 备注 = ''"), QString("294"));
        QCOMPARE(scalar(path, "select count(*) from 数据表 where 车主电话 is NULL"), QString("300"));
        QCOMPARE(scalar(path, "select sum(总收费额) from 数据表").toDouble(), s.totalCharged);
        QCOMPARE(scalar(path, "select count(*) from 数据表 where 图标 is NULL"), QString("300"));

        // Accounts: the clear-text passwords are now hashes, the empty one stays empty.
        QCOMPARE(s.hashedPasswords, 2);
        const QList<std::tuple<QString, QString, QString>> accounts = {
            {"管理员", "管理员", "admin888"}, {"张三", "操作员", ""}, {"li'si", "操作员", "o'neil\"pw"}};
        for (const auto& [name, role, password] : accounts) {
            const QString stored = scalar(path, "select 密码 from 登陆表 where 帐号=:str1", {name});
            QCOMPARE(stored.isEmpty(), password.isEmpty());
            QVERIFY(!store::Passwords::isClearText(stored));
            QVERIFY2(store::Passwords::matches(stored, password), qPrintable(name));
            QVERIFY(!store::Passwords::matches(stored, password + "x"));
            QCOMPARE(scalar(path, "select 权限 from 登陆表 where 帐号=:str1", {name}), role);
        }
        QCOMPARE(scalar(path, "select ID from 登陆表 where 帐号=:str1", {"li'si"}), QString("3"));

        // Settings: the 24 rows in their places, then the named rows the upgrade adds.
        QCOMPARE(scalar(path, "select 值 from 设置表 where ID=12"), QString("2"));
        QCOMPARE(scalar(path, "select 值 from 设置表 where ID=5"), QString("LPT1"));
        QCOMPARE(scalar(path, "select ID from 设置表 where 名称=:str1", {"价格修改密码"}), QString("24"));
        QCOMPARE(s.table("设置表")->rowsAdded,
                 12); // nine settings of the upgrade, the two serial port settings, the plate reading
        QCOMPARE(scalar(path, "select 值 from 设置表 where 名称=:str1", {"进出弹出提示"}), QString("否"));
        QCOMPARE(scalar(path, "select count(*) from 设置表 where 名称=:str1 and 值=''", {"默认车牌号"}),
                 QString("1"));
        {
            jet::Query q(jet::buildConnectionString(QString(), path));
            QCOMPARE(store::Settings::loadStationName(q), QString("乌石渡口收费站"));
            store::Upgrade::run(q); // complete already: adds nothing
            QCOMPARE(scalar(path, "select count(*) from 设置表"), QString("36"));
        }

        // Cards, payments, shifts, settlements, types, units.
        QCOMPARE(scalar(path, "select count(*) from 月卡表 where 到期时间 is NULL"), QString("12"));
        QCOMPARE(scalar(path, "select 车主名 from 缴费记录表 where 编号=1"), QString("车主0"));
        QCOMPARE(scalar(path, "select count(*) from 上班表 where 下班时间 is NULL"), QString("1"));
        QCOMPARE(scalar(path, "select 编号 from 上班表 where 下班时间 is NULL"), QString("20"));
        QCOMPARE(scalar(path, "select 总额 from 结算表 where 编号=1"), QString("600.5"));
        QCOMPARE(scalar(path, "select 收费次数 from 结算表 where 编号=1"), QString("30"));
        QCOMPARE(scalar(path, "select 价格 from 类别表 where 类别=:str1", {"货车(超长)"}), QString("60.5"));
        QCOMPARE(scalar(path, "select 操作 from 日志表 where ID=1"), QString("登陆系统"));
        QVERIFY(s.missingColumns.contains("单位表.车位信息"));
        QVERIFY(s.missingColumns.contains("数据表.图标"));
        QVERIFY(s.unknownColumns.isEmpty());

        // The serial numbers continue after the imported passages.
        jet::Query q(jet::buildConnectionString(QString(), path));
        q.setSql("insert into 数据表(车牌号) values(:str1)");
        q.bind("str1", "粤A00001");
        q.execute();
        QCOMPARE(scalar(path, "select ID from 数据表 where 车牌号=:str1", {"粤A00001"}), QString("301"));
    }

    void importsFileProtectedWithTheStationsPassword()
    {
        testsupport::TestStation station;
        const QString old = copyFixture(station);
        // The password is written into the copy, and the import is given the same one to open it
        // with.
        setDatabasePassword(old, kStationPassword);
        const store::ImportSummary s =
            store::AccessImport::run(old, station.file("new.mdb"), kStationPassword);
        QCOMPARE(s.table("数据表")->rowsWritten, qint64(300));
    }

    // An older file whose columns the schema does not know or whose values it cannot hold.
    void valuesTheSchemaCannotHoldAreReported()
    {
        testsupport::TestStation station;
        const QString old = copyFixture(station);
        // Both names have two characters, so the length prefix stays right and the table
        // definition keeps its size.
        patchOnce(old, columnName("备注"), columnName("附注")); // a column the schema does not know
        patchOnce(old, columnName("类别"), columnName("日价")); // type names in a whole-number column
        double outOfRange = 4.0e6;                              // beyond the year 9999
        QByteArray date(8, '\0');
        // patchOnce also proves that these eight bytes stand in the file just once, so the date of
        // passage 3 is the one replaced.
        qToLittleEndian(43831.0, date.data()); // passage 3, 2020-01-01 00:00:00
        QByteArray late(8, '\0');
        qToLittleEndian(outOfRange, late.data());
        patchOnce(old, date, late);
        const QByteArray before = digest(old);

        const QString path = station.file("new.mdb");
        const store::ImportSummary s = store::AccessImport::run(old, path, kStationPassword);
        // The digest was taken after the patches, so it speaks of the import alone.
        QCOMPARE(digest(old), before);
        // One date out of range and five type names that are not numbers.
        QCOMPARE(s.reportedValues, qint64(6));
        // One for each of the 300 passages, since the unknown column counts once per row, empty
        // values included.
        QCOMPARE(s.unknownValues, qint64(300));
        QCOMPARE(s.unknownColumns, QStringList({"数据表.附注（文本）"}));
        QVERIFY(s.missingColumns.contains("数据表.备注"));
        // The renamed column is gone under its old name, so it counts as missing although its
        // values are still in the file.
        QVERIFY(s.missingColumns.contains("类别表.类别"));
        // The report takes its name from the target without the extension: new.mdb gives
        // new-导入报告.csv.
        QCOMPARE(s.reportFile, station.file("new-导入报告.csv"));
        QVERIFY(s.lines().join('\n').contains("6 个值不能存入新数据库的字段"));

        // Every row is in, with the values that did not fit left empty.
        QCOMPARE(scalar(path, "select count(*) from 数据表"), QString("300"));
        QCOMPARE(scalar(path, "select count(*) from 数据表 where 进入时间 is NULL"), QString("1"));
        // The row is there with an empty date. Had the import dropped it, scalar() would give its
        // marker and the check would fail.
        QCOMPARE(scalar(path, "select 进入时间 from 数据表 where ID=3"), QString());
        QCOMPARE(scalar(path, "select count(*) from 类别表 where 日价 is NULL and 类别 is NULL"),
                 QString("5"));

        const QByteArray bytes = readAll(s.reportFile);
        QVERIFY(bytes.startsWith("\xef\xbb\xbf")); // UTF-8 with its mark, which spreadsheet programs read
        // Skips the three bytes of the mark, which would otherwise stand before the first heading.
        const QString report = QString::fromUtf8(bytes.mid(3));
        QVERIFY(report.startsWith(QStringLiteral("表,键,字段,值,说明\r\n")));
        QVERIFY(report.contains(
            QStringLiteral("\"数据表\",\"ID=3\",\"进入时间\",\"日期值 4000000\",\"日期超出范围\"")));
        // This table has no key, so the report names the row by its position, where the passages
        // are named by ID.
        QVERIFY(
            report.contains(QStringLiteral("\"类别表\",\"第 5 行\",\"日价\",\"货车(超长)\",\"不是数字\"")));
        // An empty value in an unknown column gets its line as well, which is why all 300 rows
        // appear.
        QVERIFY(report.contains(QStringLiteral("\"数据表\",\"ID=1\",\"附注\",\"\",\"新数据库没有此字段\"")));
        // 307 line ends: the heading, 6 values that did not fit and 300 of the unknown column. A
        // value with a line break of its own would upset the count.
        QCOMPARE(report.count(QStringLiteral("\r\n")), 1 + 6 + 300);
        // The report is a plain file beside the database, so an account's clear-text password must
        // not show up in it.
        QVERIFY(!report.contains("admin888"));
    }

    // Files that are not imported: a clear message, no new file, the old file as it was.
    void refusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("messagePart");
        QTest::newRow("empty Jet file") << "empty"
                                        << "没有收费站的数据表";
        // The cut leaves a whole number of pages, so the size gives nothing away; the loss shows
        // in the row count the table records.
        QTest::newRow("truncated at a page") << "truncated page"
                                             << "记有 2 行，只读出 0 行";
        QTest::newRow("truncated inside a page") << "truncated"
                                                 << "不是整页数";
        // The cards' 12 rows stand in the file twice, 24 in all, while the table's page map leads
        // to 12 of them.
        QTest::newRow("a data page the table's page map does not reach")
            << "unreached page"
            << "表“月卡表”的数据页上有 24 行，只读出 12 行";
        QTest::newRow("another password") << "password"
                                          << "与本站设置的数据库密码不符";
        QTest::newRow("not an Access file") << "station"
                                            << "不是 Access 数据库文件";
        QTest::newRow("missing") << "missing"
                                 << "找不到数据库文件";
        QTest::newRow("new file exists") << "exists"
                                         << "已经存在，不会覆盖";
    }
    void refusals()
    {
        QFETCH(QString, kind);
        QFETCH(QString, messagePart);
        testsupport::TestStation station;
        QString old = copyFixture(station, kind == "empty" ? "empty-jet4.mdb" : "older-station-jet4.mdb");
        const QByteArray full = readAll(old);
        // Cuts exactly one page of 4096 bytes. The next case cuts 1000 bytes, which leaves a
        // broken page at the end.
        if (kind == "truncated page")
            writeAll(old, full.left(full.size() - 4096));
        else if (kind == "truncated")
            writeAll(old, full.left(full.size() - 1000));
        else if (kind == "password")
            setDatabasePassword(old, "another one");
        else if (kind == "unreached page") {
            // A second copy of the cards' data page (its definition is on page 33) at the end of the file,
            // where the table's page map does not lead.
            for (qsizetype at = 0; at + 4096 <= full.size(); at += 4096) {
                // Looks for a page of type 1, a data page, whose owner field at byte 4 is
                // definition page 33, and copies the first one found.
                if (full[at] == 1 && qFromLittleEndian<quint32>(full.constData() + at + 4) == 33) {
                    writeAll(old, full + full.mid(at, 4096));
                    break;
                }
            }
            // Proves that a page was found and added; without a match the file would be unchanged
            // and the case would test nothing.
            QCOMPARE(QFileInfo(old).size(), full.size() + 4096);
        } else if (kind == "station")
            old = station.databasePath();
        else if (kind == "missing")
            QVERIFY(QFile::remove(old));
        const QString path = station.file("new.mdb");
        // Known content, so that even a target emptied or partly written would be noticed at the
        // end.
        if (kind == "exists")
            writeAll(path, "keep me");
        const QByteArray before = digest(old);
        // Listed after the damage is done and any existing target is in place, so just what the
        // import itself adds or removes can differ.
        const QStringList files = filesIn(station.dir());
        try {
            store::AccessImport::run(old, path, kStationPassword);
            // QFAIL returns from the test and throws nothing, so the handler below does not catch
            // it.
            QFAIL("imported");
        } catch (const store::ImportError& e) {
            QVERIFY2(e.message().contains(messagePart), qPrintable(e.message()));
            // The message has to name the old file, except when the complaint is about the target
            // that exists already.
            if (kind != "exists")
                QVERIFY2(e.message().contains(old), qPrintable(e.message()));
        }
        QCOMPARE(digest(old), before);
        // Holds for each kind of refusal: no target, no report and no part file may be left.
        QCOMPARE(filesIn(station.dir()), files);
        if (kind == "exists")
            QCOMPARE(readAll(path), QByteArray("keep me"));
    }

    // Every station file holds all ten tables: one missing from the catalogue is damage, never a
    // "checked" import of an empty table. Only an administrator's explicit choice imports a file that
    // lacks one, and the summary says so in a line of its own; a table whose definition and rows are
    // still in the file while the catalogue lost it is refused even then.
    void tablesMissingFromTheCatalogue_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("allowMissing");
        QTest::addColumn<QString>("messagePart"); // empty: imported
        QTest::newRow("catalogue row of the cards lost")
            << "drop" << false << "的目录中没有表“月卡表”；收费站的数据库都有这10个表";
        // The permission covers a table that is truly absent. Here its definition and 12 rows are
        // still found in the file, so the import is refused all the same.
        QTest::newRow("catalogue row lost, import allowed")
            << "drop" << true << "目录未列出的表定义 1 个，第 33 页起，其数据页 1 页、12 行";
        QTest::newRow("table renamed in the catalogue") << "rename" << false << "的目录中没有表“单位表”";
        // The renamed table counts as another table, so the permission applies and the import goes
        // through.
        QTest::newRow("file without the units table, import allowed") << "rename" << true << "";
    }
    void tablesMissingFromTheCatalogue()
    {
        QFETCH(QString, damage);
        QFETCH(bool, allowMissing);
        QFETCH(QString, messagePart);
        testsupport::TestStation station;
        const QString old = copyFixture(station);
        if (damage == "drop")
            dropFromCatalogue(old, "月卡表");
        else
            patchOnce(old, utf16("单位表"), utf16("单位旧"));
        const QByteArray before = digest(old);
        const QStringList files = filesIn(station.dir());
        const QString path = station.file("new.mdb");
        store::ImportOptions options;
        options.allowMissingTables = allowMissing;
        // An empty message part stands for the case that has to succeed; it is checked in full
        // here and returns before the refusals.
        if (messagePart.isEmpty()) {
            const store::ImportSummary s = store::AccessImport::run(old, path, kStationPassword, {}, options);
            QCOMPARE(s.missingTables, QStringList({"单位表"}));
            QVERIFY(!s.table("单位表")->found);
            // The table under its new name is listed for the administrator, but its rows are not
            // brought in: the units table stays empty below.
            QCOMPARE(s.otherTables, QStringList({"单位旧"}));
            QVERIFY(s.lines().contains(
                QStringLiteral("按管理员的选择导入：旧数据库中没有表“单位表”，新数据库中这些表是空的。")));
            QCOMPARE(scalar(path, "select count(*) from 单位表"), QString("0"));
            // The other tables are still imported in full.
            QCOMPARE(scalar(path, "select count(*) from 月卡表"), QString("12"));
            return;
        }
        try {
            store::AccessImport::run(old, path, kStationPassword, {}, options);
            QFAIL("imported");
        } catch (const store::MissingTablesError& e) {
            // Without the permission the refusal has to be of the type that carries the list of
            // tables. With it, the refusal comes as an ImportError about the definition still
            // present.
            QVERIFY2(!allowMissing && e.message().contains(messagePart), qPrintable(e.message()));
            QCOMPARE(e.tables(), QStringList({damage == "drop" ? "月卡表" : "单位表"}));
        } catch (const store::ImportError& e) {
            QVERIFY2(allowMissing && e.message().contains(messagePart), qPrintable(e.message()));
        }
        QCOMPARE(digest(old), before);
        QCOMPARE(filesIn(station.dir()), files);
    }

    // The old file is read in a child process: what it finds crosses over as it is, and its death
    // becomes a message, with nothing left under the new name nor under a part name.
    void importInAChildProcess_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("messagePart"); // empty: imported
        QTest::newRow("imported") << "fixture"
                                  << "";
        QTest::newRow("a table missing, told across") << "lost table"
                                                      << "的目录中没有表“月卡表”";
        QTest::newRow("the reader crashes") << "crash"
                                            << "读取它的程序意外终止，文件可能已损坏，无法导入";
        QTest::newRow("another import into the folder") << "locked"
                                                        << "中另有导入正在进行";
    }
    void importInAChildProcess()
    {
        QFETCH(QString, situation);
        QFETCH(QString, messagePart);
        testsupport::TestStation station;
        const QString old = copyFixture(station);
        if (situation == "lost table")
            dropFromCatalogue(old, "月卡表");
        // Leftovers of an import killed earlier go; a file of the user's that looks alike stays.
        for (const char* name : {"new.mdb.import.part", "new.mdb.import.part-journal",
                                 "other-导入报告.csv.import.part", "notes.part"})
            writeAll(station.file(name), "x");
        // Kept because the crash case points the variable, which belongs to the whole process, at
        // its script; the tests that follow need the real program again.
        const QByteArray program = qgetenv("WHARFTOLL_IMPORT_PROGRAM");
        const QString script = station.file("dies.sh");
        if (situation == "crash") {
            // A reader that dies of a signal half-way, its part file written.
            writeAll(script, "#!/bin/sh\necho '{\"table\":{\"name\":\"数据表\"},\"finished\":false}'\n"
                             "echo x > \"$3.import.part\"\nkill -SEGV $$\n");
            // A newly written file is not executable, and the script could not be started as a
            // program.
            QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            qputenv("WHARFTOLL_IMPORT_PROGRAM", QFile::encodeName(script));
        }
        std::unique_ptr<QLockFile> other;
        if (situation == "locked") {
            other = std::make_unique<QLockFile>(station.file(".wharftoll-import.lock"));
            // Takes the lock without waiting and holds it until the test ends, so the import finds
            // the folder in use.
            QVERIFY(other->tryLock(0));
        }
        const QByteArray before = digest(old);
        const QString path = station.file("new.mdb");
        QStringList progress;
        try {
            const store::ImportSummary s = store::ImportProcess::run(
                old, path, kStationPassword, [&](const store::ImportedTable& t, bool finished) {
                    progress << t.name + (finished ? "+" : "");
                });
            // Restored here and once more after the handlers, as the successful case returns
            // before reaching the second place.
            qputenv("WHARFTOLL_IMPORT_PROGRAM", program);
            // Getting this far is right just for the case without a message; for the others it
            // means that damage went unnoticed.
            QVERIFY2(messagePart.isEmpty(), "imported");
            QCOMPARE(s.table("数据表")->rowsWritten, qint64(300));
            QCOMPARE(s.maxPassageId, qint64(300));
            // The total has crossed from the child to this process and still has to equal the sum
            // in the database exactly, without a digit lost on the way.
            QCOMPARE(scalar(path, "select sum(总收费额) from 数据表").toDouble(), s.totalCharged);
            QCOMPARE(progress.size(), 20);
            // The leftovers written above match the patterns of filesIn, so this list also shows
            // that they were removed. notes.part does not match and is not seen here.
            QCOMPARE(filesIn(station.dir()), QStringList({"ProjData.mdb", "new.mdb", "old.mdb"}));
            return;
        } catch (const store::MissingTablesError& e) {
            QCOMPARE(e.tables(), QStringList({"月卡表"}));
            QVERIFY2(e.message().contains(messagePart), qPrintable(e.message()));
        } catch (const store::ImportError& e) {
            QVERIFY2(!messagePart.isEmpty() && e.message().contains(messagePart), qPrintable(e.message()));
        }
        qputenv("WHARFTOLL_IMPORT_PROGRAM", program);
        QCOMPARE(digest(old), before);
        // Hidden files are included, so that a part file with a leading dot would be found too.
        const QStringList left = QDir(station.dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QVERIFY2(!left.contains("new.mdb"), qPrintable(left.join(' ')));
        if (situation == "locked") {
            // While another import holds the lock, the part file may be that import's work in
            // progress, so it has to stay.
            QVERIFY(left.contains("new.mdb.import.part")); // not this import's to remove
        } else {
            for (const QString& name : left)
                QVERIFY2(!name.contains(".import.part"), qPrintable(name));
            // The name ends in .part but not in .import.part, so the clean-up must leave it alone.
            QVERIFY(left.contains("notes.part"));
        }
    }

    // An import killed part-way leaves nothing in the way of the next one into the same folder: its
    // reader dies with it, and the folder's lock is free at once, even when it was killed as it took
    // the lock and left an empty lock file.
    void aKilledImportLeavesTheFolderFree_data()
    {
        QTest::addColumn<bool>("killed"); // the import command killed while its reader runs
        QTest::newRow("killed while its reader runs") << true;
        QTest::newRow("killed as it took the lock") << false;
    }
    void aKilledImportLeavesTheFolderFree()
    {
        QFETCH(bool, killed);
        testsupport::TestStation station;
        const QString old = copyFixture(station);
        QVERIFY(QDir().mkpath(station.file("new")));
        const QString target = station.file("new/new.mdb");
        if (killed) {
            // A reader that writes its part file and its process id, then waits for ever.
            const QString script = station.file("waits.sh");
            writeAll(script, "#!/bin/sh\necho x > \"$3.import.part\"\necho $$ > \"$3.pid\"\nexec sleep 600\n");
            QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QProcess command;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("WHARFTOLL_IMPORT_PROGRAM", script);
            command.setProcessEnvironment(env);
            command.start(QStringLiteral(WHARFTOLL_IMPORT_TOOL), {old, target});
            QVERIFY(command.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(target + ".pid") && readAll(target + ".pid").endsWith('\n'),
                                     20000);
            const pid_t reader = pid_t(readAll(target + ".pid").trimmed().toLongLong());
            QFile::remove(target + ".pid");
            QVERIFY(reader > 0);
            // The reader holds the folder's lock with the command.
            QVERIFY(!core::FileLock(station.file("new/.wharftoll-import.lock")).tryLock());
            command.kill();
            QVERIFY(command.waitForFinished());
            // Gone, or a zombie waiting for whoever adopted it: either way it runs no more.
            const auto running = [reader] {
                const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(reader));
                const qsizetype end = stat.lastIndexOf(')');
                return end > 0 && stat.mid(end + 2, 1) != "Z";
            };
            QTRY_VERIFY_WITH_TIMEOUT(!running(), 5000);
            QVERIFY(QFile::exists(target + ".import.part"));
        } else {
            writeAll(station.file("new/.wharftoll-import.lock"), QByteArray());
            writeAll(target + ".import.part", "x");
        }
        const store::ImportSummary s = store::ImportProcess::run(old, target, kStationPassword);
        QCOMPARE(s.table("数据表")->rowsWritten, qint64(300));
        QCOMPARE(QDir(station.file("new")).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"new.mdb"}));
    }

    // A file of many thousand passages: the rows are read and fitted on one thread while the other
    // inserts them, batch after batch, several rows to a statement. What the reading finds late in the
    // table (a damaged page) and what the insert refuses late (a passage number given twice, named by
    // its own row, not by the first of its statement) fail the whole import, in the child as in this
    // process, with nothing left behind; an intact file arrives whole.
    void largeFile_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("child");
        QTest::addColumn<QString>("messagePart"); // empty: imported
        QTest::newRow("whole") << "" << false << "";
        QTest::newRow("whole, in the child") << "" << true << "";
        QTest::newRow("a damaged page near the end") << "page" << false << "表“数据表”：数据页上的行位置无效";
        QTest::newRow("a damaged page near the end, in the child")
            << "page" << true << "数据页上的行位置无效";
        QTest::newRow("a passage number given twice")
            << "duplicate" << false << "表“数据表”的行（ID=5）不能写入新数据库";
        QTest::newRow("a passage number given twice, in the child") << "duplicate" << true << "（ID=5）";
    }
    void largeFile()
    {
        QFETCH(QString, damage);
        QFETCH(bool, child);
        QFETCH(QString, messagePart);
        constexpr int kPassages = 12000;
        testsupport::TestStation station;
        const QString old = station.file("old.mdb");
        QProcess gen;
        gen.start(QStringLiteral("python3"),
                  {QStringLiteral(WHARFTOLL_JET_GENERATOR), fixture("older-station-jet4.mdb"), old,
                   QStringLiteral("--passages"), QString::number(kPassages)});
        QVERIFY(gen.waitForFinished(60000));
        QVERIFY2(gen.exitCode() == 0, gen.readAllStandardError().constData());

        // The passages as mdbtools' library reads them, independently of the import.
        double sum = 0;
        QString plate9000;
        {
            store::JetFile jet(old);
            const auto table = jet.openTable(QStringLiteral("数据表"));
            QList<store::JetValue> row;
            while (table->next(row)) {
                sum += row[7].real;
                if (row[0].integer == 9000)
                    plate9000 = row[2].text;
            }
        }
        QVERIFY(!plate9000.isEmpty());
        if (!damage.isEmpty()) {
            // The table's data page before its last, well past the first batches.
            QByteArray bytes = readAll(old);
            qsizetype at = -1;
            for (qsizetype p = bytes.size() - 4096; p > 0 && at < 0; p -= 4096) {
                if (bytes[p] == 1 && qFromLittleEndian<quint32>(bytes.constData() + p + 4) == 24 &&
                    p != bytes.size() - 4096)
                    at = p;
            }
            QVERIFY(at > bytes.size() / 2);
            auto* page = reinterpret_cast<uchar*>(bytes.data()) + at;
            if (damage == "page") {
                // The second row said to start after the end of the first.
                qToLittleEndian<quint16>(4090, page + 16);
            } else {
                // The first row of that page carries passage number 5, which an earlier row has.
                const int start = qFromLittleEndian<quint16>(page + 14) & 0x1fff;
                qToLittleEndian<qint32>(5, page + start + 2);
            }
            writeAll(old, bytes);
        }
        const QByteArray before = digest(old);
        const QString path = station.file("new.mdb");
        try {
            const store::ImportSummary s = child ? store::ImportProcess::run(old, path, kStationPassword)
                                                 : store::AccessImport::run(old, path, kStationPassword);
            QVERIFY2(messagePart.isEmpty(), "imported");
            QCOMPARE(s.table("数据表")->rowsRead, qint64(kPassages));
            QCOMPARE(s.table("数据表")->rowsWritten, qint64(kPassages));
            QCOMPARE(s.maxPassageId, qint64(kPassages));
            QCOMPARE(scalar(path, "select count(*) from 数据表"), QString::number(kPassages));
            QVERIFY(qAbs(scalar(path, "select sum(总收费额) from 数据表").toDouble() - sum) < 1e-6);
            QCOMPARE(scalar(path, "select 车牌号 from 数据表 where ID=9000"), plate9000);
            QVERIFY(scalar(path, "select count(*) from 数据表 where 车牌号 like :str1",
                           {"%" + plate9000.mid(1) + "%"})
                        .toInt() >= 1);
            QCOMPARE(s.hashedPasswords, 2);
            QVERIFY(store::Passwords::matches(
                scalar(path, "select 密码 from 登陆表 where 帐号=:str1", {"管理员"}), "admin888"));
            QCOMPARE(filesIn(station.dir()), QStringList({"ProjData.mdb", "new.mdb", "old.mdb"}));
            return;
        } catch (const store::ImportError& e) {
            QVERIFY2(!messagePart.isEmpty() && e.message().contains(messagePart), qPrintable(e.message()));
        }
        QCOMPARE(digest(old), before);
        QCOMPARE(filesIn(station.dir()), QStringList({"ProjData.mdb", "old.mdb"}));
    }

    // The login's form: the new database takes the old one's name once it has been verified.
    void replaceKeepsTheOldFileUnderADatedName()
    {
        testsupport::TestStation station;
        testsupport::MockClock clock(QDateTime(QDate(2024, 5, 3), QTime(14, 7, 9)));
        // Fixes the time that goes into the kept file's name, which can then be compared letter by
        // letter.
        core::Clock::setInstance(&clock);
        const QString old = copyFixture(station);
        const QByteArray before = digest(old);
        const store::ImportSummary s = store::AccessImport::replace(old, kStationPassword);
        const QString kept = station.file("old-access-20240503-140709.mdb");
        QCOMPARE(s.keptSource, kept);
        QCOMPARE(s.target, old);
        // The Access file was moved, not rewritten: its bytes are the same under the new name.
        QCOMPARE(digest(kept), before);
        // The old name now belongs to the new database, which is no longer an Access file but
        // holds the 300 passages.
        QVERIFY(!store::AccessImport::isAccessFile(old));
        QCOMPARE(scalar(old, "select count(*) from 数据表"), QString("300"));
        QCOMPARE(filesIn(station.dir()),
                 QStringList({"ProjData.mdb", "old-access-20240503-140709.mdb", "old.mdb"}));

        // A failed import leaves the Access file where it was.
        const QString empty = station.file("empty.mdb");
        QVERIFY(QFile::copy(fixture("empty-jet4.mdb"), empty));
        // The fixture has none of the station's tables, so the import fails before any file is
        // renamed.
        QVERIFY_THROWS_EXCEPTION(store::ImportError, store::AccessImport::replace(empty, kStationPassword));
        QVERIFY(store::AccessImport::isAccessFile(empty));
        // The three files from before and empty.mdb; the failed attempt added neither a dated copy
        // nor a part file.
        QCOMPARE(filesIn(station.dir()).size(), 4);
    }

    // The command: a line per table, the table of rows, messages in Chinese, no password anywhere.
    void commandLine()
    {
        testsupport::TestStation station;
        const QString old = copyFixture(station);
        QProcess p;
        // Kept apart so that the progress on standard output and the messages on standard error
        // can be checked one by one.
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(QStringLiteral(WHARFTOLL_IMPORT_TOOL), {old, station.file("new.mdb")});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(out.contains(QStringLiteral("正在导入 数据表（300 行）……读出 300 行，写入 300 行\n")),
                 qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("正在导入 单位表（2 行）……读出 2 行，写入 2 行\n")));
        QVERIFY(out.contains(
            QRegularExpression(QStringLiteral("\n设置表 +24 +24  （另由数据库升级补上 12 行）\n"))));
        // The sum of the ten tables: 300+5+3+24+12+12+20+19+21+2 = 418. The 12 settings added by
        // the upgrade are not counted in.
        QVERIFY(out.contains(QRegularExpression(QStringLiteral("\n合计 +418 +418\n"))));
        // Looks in both streams, since an error message could give away a password as well as the
        // progress output.
        for (const QString& secret : {QStringLiteral("admin888"), QStringLiteral("o'neil"), kStationPassword})
            QVERIFY(!out.contains(secret) && !err.contains(secret));

        // The same call again: the target now exists, so the command has to refuse with exit code
        // 1 and must not overwrite it.
        p.start(QStringLiteral(WHARFTOLL_IMPORT_TOOL), {old, station.file("new.mdb")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("已经存在，不会覆盖")));
    }

    void dateTimes_data()
    {
        QTest::addColumn<double>("days");
        QTest::addColumn<QString>("text");
        // A date is a count of days from this one, with the time of day as the fraction.
        QTest::newRow("zero date") << 0.0 << "1899-12-30 00:00:00";
        QTest::newRow("new year 2020") << 43831.0 << "2020-01-01 00:00:00";
        // The fraction .5 is half a day, hence noon.
        QTest::newRow("day and month kept apart") << 43833.5 << "2020-01-03 12:00:00";
        QTest::newRow("a second short of midnight") << 43831.0 - 1.0 / 86400 << "2019-12-31 23:59:59";
        // A day has 86400 seconds, so this is 0.2 seconds before midnight. It rounds to the
        // nearest second, and the date has to move on with it.
        QTest::newRow("rounded to the next day") << 43831.0 - 0.2 / 86400 << "2020-01-01 00:00:00";
        // The whole part counts back one day, but the fraction .25 still runs forwards: 06:00 on
        // that day, not 18:00 on the day before.
        QTest::newRow("before 1899, time forwards") << -1.25 << "1899-12-29 06:00:00";
        QTest::newRow("first day of year 100") << -657434.0 << "0100-01-01 00:00:00";
        // The last value accepted: 86399 of 86400 seconds into day 2958465. The next row is one
        // second later and has no text.
        QTest::newRow("last second of 9999") << 2958465.0 + 86399.0 / 86400 << "9999-12-31 23:59:59";
        QTest::newRow("after 9999") << 2958466.0 << "";
        QTest::newRow("before year 100") << -657435.0 << "";
        // NaN compares false with any bound, so a range check written the wrong way round would
        // let it through.
        QTest::newRow("not a number") << std::nan("") << "";
    }
    void dateTimes()
    {
        QFETCH(double, days);
        QFETCH(QString, text);
        // A value outside the range gives no text at all, which stands as the empty text in the
        // table above.
        QCOMPARE(store::jetvalue::dateTimeText(days).value_or(QString()), text);
    }

    void texts_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decoded");
        QStringEncoder gbk("GBK");
        QTest::newRow("Jet 4 Unicode") << 4 << utf16("粤B'12345") << "粤B'12345" << true;
        // The length is given in full: two bytes of mark and four letters make 6. The mark ff fe
        // says that each letter takes one byte.
        QTest::newRow("Jet 4 compressed") << 4
                                          << QByteArray("\xff\xfe"
                                                        "LPT1",
                                                        6)
                                          << "LPT1" << true;
        // A zero byte switches between one and two bytes per character: the mark, "A", zero, four
        // bytes for two Chinese characters, zero, " 001". The literal is split after \xfe because
        // A is a hex digit and would be read as part of the escape.
        QTest::newRow("Jet 4 compressed with a Chinese run")
            << 4
            << QByteArray("\xff\xfe"
                          "A",
                          3) +
                   QByteArray(1, '\0') + utf16("临时") + QByteArray(1, '\0') + " 001"
            << "A临时 001" << true;
        QTest::newRow("Jet 4 empty") << 4 << QByteArray() << "" << true;
        // Without the mark the text is made of two-byte units, and three bytes cannot be divided
        // into them.
        QTest::newRow("Jet 4 odd length") << 4 << QByteArray("abc") << "" << false;
        // D800 in little-endian order, the first half of a pair whose second half is absent. The
        // length is given because the literal begins with a zero byte.
        QTest::newRow("Jet 4 lone surrogate") << 4 << QByteArray("\x00\xd8", 2) << "" << false;
        QTest::newRow("Jet 3 GBK") << 3 << QByteArray(gbk(QStringLiteral("乌石渡口收费站 LPT1")))
                                   << "乌石渡口收费站 LPT1" << true;
        // 81 opens a two-byte character, and 20 cannot be its second byte.
        QTest::newRow("Jet 3 bytes outside code page 936") << 3 << QByteArray("\x81\x20", 2) << "" << false;
    }
    void texts()
    {
        QFETCH(int, version);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(bool, decoded);
        // Any version other than 3 goes to the Jet 4 decoder; the table uses 3 and 4.
        const auto t = version == 3 ? store::jetvalue::decodeJet3Text(bytes.constData(), int(bytes.size()))
                                    : store::jetvalue::decodeJet4Text(bytes.constData(), int(bytes.size()));
        // Undecodable bytes have to give no value, which differs from the empty text that zero
        // bytes decode to. The text is compared just when there is one.
        QCOMPARE(t.has_value(), decoded);
        if (decoded)
            QCOMPARE(*t, text);
    }

    void numbers()
    {
        // Money is a whole number of ten-thousandths: 123400 / 10000 = 12.34, with the zeros at
        // the end dropped.
        QCOMPARE(store::jetvalue::moneyText(123400), QString("12.34"));
        // Small negative amounts keep their sign and the zeros after the point.
        QCOMPARE(store::jetvalue::moneyText(-5), QString("-0.0005"));
        // The smallest 64-bit number has no positive counterpart, so code that merely flips the
        // sign before splitting off the decimals would overflow.
        QCOMPARE(store::jetvalue::moneyText(std::numeric_limits<qint64>::min()),
                 QString("-922337203685477.5808"));
        QCOMPARE(store::jetvalue::numberText(60.5), QString("60.5"));
        // The text has to read back as the same double, and this sum is not the double nearest to
        // 0.3, so it takes 17 digits.
        QCOMPARE(store::jetvalue::numberText(0.1 + 0.2), QString("0.30000000000000004"));
        // A single is written with its own precision; widened to a double first, 0.1f would show
        // as 0.10000000149011612.
        QCOMPARE(store::jetvalue::singleText(0.1f), QString("0.1"));
    }
};

// Runs the tests with a core application and no GUI, so they need no display.
QTEST_GUILESS_MAIN(TestAccessImport)
#include "test_accessimport.moc"
