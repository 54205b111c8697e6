/*
 * Imports an Access database into a newly made station database, under a new name or in the old
 * file's place. Everything is built in files ending in .import.part, which get their final names
 * only after the rows are committed and verified. For each table one thread reads rows and fits
 * them to the column kinds while the calling thread inserts them, and clear-text passwords are
 * hashed on a further thread. Row counts, highest autonumbers and an exact sum gathered while
 * reading are then compared with what the new database gives back. After importToPart() a caller
 * goes on to putInPlace(), takePlaceOf() or discardPart().
 */
#include "store/accessimport.h"

#include "core/clock.h"
#include "core/durablefile.h"
#include "core/fileerror.h"
#include "jet/bulkinsert.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "jet/query.h"
#include "jet/translator.h"
#include "store/newstation.h"
#include "store/passwords.h"
#include "store/upgrade.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace store {

namespace {

// Table and column names of the schema. Names from the old file are matched to them through key(),
// while the names of the passages, the charge and the settings also go into SQL text just as
// written here.
const QString kPassages = QStringLiteral("数据表");
const QString kCharged = QStringLiteral("总收费额");
const QString kAccounts = QStringLiteral("登陆表");
const QString kPassword = QStringLiteral("密码");
const QString kSettings = QStringLiteral("设置表");

// The form in which names are compared: "ID " and "id" both give "id". It serves for matching
// only; a table is opened under the name the file itself uses.
QString key(const QString& name)
{
    return name.trimmed().toCaseFolded();
}

// An exact sum of doubles, independent of the order they come in: each value is added as the whole
// number it is in units of 2^-1140, so that two sums over the same values are equal bit for bit.
class ExactSum
{
public:
    // Splits the value into a 53-bit whole number and a bit position, then adds it to a wide
    // integer held in 64-bit limbs. For 1.0 the mantissa is 2^52 and the shift 1 - 53 + 1140 =
    // 1088, which is bit 0 of limb 17.
    void add(double v)
    {
        // Infinity and NaN have no mantissa to add, so they only leave a mark that operator==
        // compares.
        if (!std::isfinite(v)) {
            m_nonFinite = true;
            return;
        }
        if (v == 0)
            return;
        int exp = 0;
        const double m = std::frexp(std::fabs(v), &exp); // |v| = m * 2^exp, 0.5 <= m < 1
        const auto mantissa = static_cast<quint64>(std::ldexp(m, 53));
        // The offset keeps the shift from going negative: the smallest double, 2^-1074, gives 14.
        // The largest gives 2111, limb 32 and bit 63, so a value reaches limb 33 at most and the
        // limbs above it take the carries of long sums.
        const int shift = exp - 53 + kOffset; // the value is mantissa * 2^(shift - kOffset)
        // Positive and negative amounts are summed apart, so adding never has to borrow and the
        // limbs only grow.
        auto& limbs = v > 0 ? m_positive : m_negative;
        const int limb = shift / 64;
        const int bit = shift % 64;
        // A 53-bit mantissa moved by up to 63 bits takes 116 bits, which leaves room in 128 for
        // the limb added to it. Each turn stores the low 64 bits and carries the rest into the
        // next limb.
        unsigned __int128 carry = static_cast<unsigned __int128>(mantissa) << bit;
        for (int i = limb; carry != 0 && i < kLimbs; ++i) {
            carry += limbs[static_cast<size_t>(i)];
            limbs[static_cast<size_t>(i)] = static_cast<quint64>(carry);
            carry >>= 64;
        }
    }
    // The two signs must agree separately: a sum over 5 and -5 is not equal to an empty one,
    // although both have the value 0.
    bool operator==(const ExactSum& o) const
    {
        return m_nonFinite == o.m_nonFinite && m_positive == o.m_positive && m_negative == o.m_negative;
    }
    // A rounded figure for messages and the summary. Two sums are to be compared with operator==,
    // since different limbs can round to the same double.
    double value() const
    {
        long double sum = 0;
        for (int i = kLimbs - 1; i >= 0; --i) {
            const long double scale = std::ldexp(1.0L, 64 * i - kOffset);
            sum += (static_cast<long double>(m_positive[static_cast<size_t>(i)]) -
                    static_cast<long double>(m_negative[static_cast<size_t>(i)])) *
                   scale;
        }
        return static_cast<double>(sum);
    }

private:
    static constexpr int kOffset = 1140;
    static constexpr int kLimbs = 36;
    std::array<quint64, kLimbs> m_positive{};
    std::array<quint64, kLimbs> m_negative{};
    bool m_nonFinite = false;
};

// A value fitted into a column of the station's schema, or why it does not fit.
struct Fitted
{
    // The kind says which field counts: integer, number or text, and reason for Refused. A default
    // Fitted is Null, which is also what a refused value is stored as.
    enum class Kind { Null, Integer, Number, Text, Refused };
    Kind kind = Kind::Null;
    qint64 integer = 0;
    double number = 0;
    QString text;
    QString reason;
};

Fitted refused(const QString& reason)
{
    Fitted f;
    f.kind = Fitted::Kind::Refused;
    f.reason = reason;
    return f;
}

Fitted ofText(const QString& text)
{
    Fitted f;
    f.kind = Fitted::Kind::Text;
    f.text = text;
    return f;
}

// The gate for Kind::Number: infinity and NaN are refused here, so the numbers that reach the
// insert and the charge sum are finite.
Fitted ofNumber(double v)
{
    if (!std::isfinite(v))
        return refused(QStringLiteral("不是有限的数字"));
    Fitted f;
    f.kind = Fitted::Kind::Number;
    f.number = v;
    return f;
}

// Takes 3.0 as 3 and refuses 3.5. The limits are those of a 32-bit integer and are tested before
// the cast, so the conversion is exact.
Fitted ofWhole(double v)
{
    if (!std::isfinite(v) || v != std::floor(v))
        return refused(QStringLiteral("不是整数"));
    if (v < -2147483648.0 || v > 2147483647.0)
        return refused(QStringLiteral("超出整数范围"));
    Fitted f;
    f.kind = Fitted::Kind::Integer;
    f.integer = static_cast<qint64>(v);
    return f;
}

// Reads with the C locale, so "12.5" means the same whatever the computer's regional settings are.
// An unreadable text gives nullopt and so cannot be mistaken for 0.
std::optional<double> parseNumber(const QString& text)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// Null, undecodable and binary values are settled first, whatever the column; the rest depends on
// the column's kind. Blank text becomes Null in number, whole-number and date columns but stays
// text in a text column. A misfit is returned as Refused with its reason and not thrown, so one
// bad value does not end the import.
Fitted fit(const JetValue& v, jet::Kind kind)
{
    using T = JetValue::Type;
    if (v.type == T::Null)
        return Fitted();
    if (v.type == T::Undecodable)
        return refused(QStringLiteral("文本含有代码页 936 以外的字节"));
    if (v.type == T::Binary)
        return refused(QStringLiteral("二进制数据不能存入此字段"));
    switch (kind) {
    case jet::Kind::Text:
    case jet::Kind::Unknown:
        // A date outside the range has no text form, so it is refused before display() is asked
        // for one.
        if (v.type == T::DateTime && !jetvalue::dateTimeText(v.real))
            return refused(QStringLiteral("日期超出范围"));
        return ofText(v.display());
    case jet::Kind::Number:
        switch (v.type) {
        case T::Boolean:
        case T::Integer:
            return ofNumber(static_cast<double>(v.integer));
        case T::Single:
        case T::Real:
            return ofNumber(v.real);
        case T::Money:
            // Money arrives as a whole number of ten-thousandths: 125000 is 12.5.
            return ofNumber(static_cast<double>(v.integer) / 10000.0);
        case T::Decimal:
        case T::Text: {
            if (v.text.trimmed().isEmpty())
                return Fitted();
            const auto n = parseNumber(v.text);
            return n ? ofNumber(*n) : refused(QStringLiteral("不是数字"));
        }
        default:
            return refused(QStringLiteral("日期时间不能存入数字字段"));
        }
    case jet::Kind::Whole:
    case jet::Kind::AutoNumber:
        switch (v.type) {
        case T::Boolean:
        case T::Integer:
            return ofWhole(static_cast<double>(v.integer));
        case T::Single:
        case T::Real:
            return ofWhole(v.real);
        case T::Money:
            // Tested on the integer itself, before any division: 125000 leaves 5000 and is
            // refused, 120000 leaves nothing and becomes 12.
            if (v.integer % 10000 != 0)
                return refused(QStringLiteral("不是整数"));
            return ofWhole(static_cast<double>(v.integer / 10000));
        case T::Decimal:
        case T::Text: {
            if (v.text.trimmed().isEmpty())
                return Fitted();
            const auto n = parseNumber(v.text);
            return n ? ofWhole(*n) : refused(QStringLiteral("不是数字"));
        }
        default:
            return refused(QStringLiteral("日期时间不能存入整数字段"));
        }
    case jet::Kind::DateTime:
        switch (v.type) {
        case T::DateTime: {
            const auto t = jetvalue::dateTimeText(v.real);
            return t ? ofText(*t) : refused(QStringLiteral("日期超出范围"));
        }
        case T::Text: {
            if (v.text.trimmed().isEmpty())
                return Fitted();
            // Text dates are brought into one canonical form; an empty result means that the text
            // could not be read as a date.
            const QString t = jet::canonicalDateTime(v.text.trimmed());
            return t.isEmpty() ? refused(QStringLiteral("不是日期时间")) : ofText(t);
        }
        default:
            return refused(QStringLiteral("数字不能存入日期时间字段"));
        }
    }
    return refused(QStringLiteral("字段类型未知"));
}

// Each field is quoted and inner quotes are doubled, so a"b becomes "a""b" and commas or line
// breaks in a value cannot split the line.
QString csvField(const QString& s)
{
    return QLatin1Char('"') + QString(s).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// The report beside the new database: one line per value that did not go into it as it was.
class Report
{
public:
    // Nothing is created yet: the first add() makes the file. An import with nothing to report
    // therefore leaves no report, and an open file stands for "there are entries".
    explicit Report(const QString& path) : m_path(path) {}
    ~Report()
    {
        if (m_file.isOpen())
            m_file.close();
    }

    // Called on the reading thread while a table is read, and on the importing thread once the
    // tables are done. The two do not overlap, because importTable() joins its reader before it
    // goes on, so there is no lock here.
    void add(const QString& table, const QString& key, const QString& column, const QString& value,
             const QString& reason)
    {
        if (!m_file.isOpen()) {
            m_file.setFileName(m_path);
            if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                fail();
            // The byte order mark lets a spreadsheet program recognise the text as UTF-8; without
            // it the Chinese headings may be read in the local code page.
            write(QStringLiteral("\xfeff表,键,字段,值,说明\r\n"));
        }
        // Passwords are never written out, not even in the report.
        const QString shown = column == kPassword ? QStringLiteral("（密码不写入报告）") : value;
        write(csvField(table) + QLatin1Char(',') + csvField(key) + QLatin1Char(',') + csvField(column) +
              QLatin1Char(',') + csvField(shown) + QLatin1Char(',') + csvField(reason) +
              QStringLiteral("\r\n"));
    }
    // Says whether add() has been called, but only until finish(), which closes the file and makes
    // this true again.
    bool empty() const { return !m_file.isOpen(); }
    // Flushes the report to the disk; true when there is one.
    bool finish()
    {
        if (!m_file.isOpen())
            return false;
        // flush() hands Qt's buffer to the system and fsync then forces it to the disk; the other
        // way round, the last lines could miss the sync.
        bool ok = m_file.flush();
#ifdef Q_OS_UNIX
        ok = ok && ::fsync(m_file.handle()) == 0;
#endif
        // close() may change errno, so the value belonging to the failed step is kept and put back
        // for fail().
        const int error = errno;
        m_file.close();
        if (!ok) {
            errno = error;
            fail();
        }
        return true;
    }

private:
    // The length is compared in UTF-8 bytes, not characters: "表" is one QChar but three bytes. A
    // short write ends the import like any other write error.
    void write(const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        if (m_file.write(utf8) != utf8.size())
            fail();
    }
    // Names the report as it will be called, not its part file.
    [[noreturn]] void fail() const
    {
        // Read before anything else in here runs, as the string work below could overwrite errno.
        const int error = errno;
        QString shown = m_path;
        if (shown.endsWith(QStringLiteral(".import.part")))
            shown.chop(int(QStringLiteral(".import.part").size()));
        throw ImportError(core::FileError::writeMessage(shown, core::FileError::ofWrite(error, m_path),
                                                        m_file.errorString(), QStringLiteral("导入报告")));
    }

    QString m_path;
    QFile m_file;
};

// The time of each step of an import on standard error, when WHARFTOLL_IMPORT_TIMES is set (the
// import bench).
class StepTimes
{
public:
    StepTimes() : m_on(qEnvironmentVariableIsSet("WHARFTOLL_IMPORT_TIMES")) { m_timer.start(); }
    // Prints the time since the previous step and starts again from zero, so a call belongs after
    // the work it names.
    void step(const char* what, const QString& detail = QString())
    {
        if (!m_on)
            return;
        std::fprintf(stderr, "import step: %-28s %8.1f ms  %s\n", what, double(m_timer.nsecsElapsed()) / 1e6,
                     qPrintable(detail));
        m_timer.restart();
    }

private:
    bool m_on;
    QElapsedTimer m_timer;
};

// One value of a row fitted into its column, in the form it is bound in; a text's UTF-8 bytes are in
// its batch's `text`.
struct Bound
{
    Fitted::Kind kind = Fitted::Kind::Null;
    // An offset into the batch's text and not a pointer, because the string may move in memory as
    // later values are appended.
    qint64 integer = 0; // a whole number, or where a text's bytes start
    double number = 0;
    qsizetype size = 0; // a text's bytes
};

// Rows read and fitted, ready to insert: `width` values per row, one row after another. The buffers
// go back and forth between the two threads, so that their memory is allocated once.
struct FittedBatch
{
    // Value c of row r is at values[r * width + c]. keys and numbers hold one entry per row and
    // must grow together with values.
    size_t width = 0;
    std::vector<Bound> values;
    std::string text;
    std::vector<JetValue> keys;  // each row's key as read, for a message that names the row
    std::vector<qint64> numbers; // each row's place in the table, from 1

    size_t rows() const { return numbers.size(); }
    // Empties the containers but lets the vectors keep their memory, which is the point of passing
    // batches back and forth. The width stays until the next fill sets it.
    void clear()
    {
        values.clear();
        text.clear();
        keys.clear();
        numbers.clear();
    }
};

// Reading a table's rows and fitting them on a thread of its own while the caller inserts them, in
// batches: `fill` adds up to kBatch rows to an empty batch and returns false after the last row. Only
// the reading thread runs `fill` (and so touches the old file) until take() returned false or this
// object is gone; what `fill` throws is thrown again by take(), after the rows read before it.
class ReadAhead
{
public:
    static constexpr size_t kBatch = 512;
    using Fill = std::function<bool(FittedBatch&)>;

    // The thread starts inside the constructor, so whatever the fill captures by reference must
    // exist before this object and outlive it.
    explicit ReadAhead(Fill fill) : m_fill(std::move(fill)), m_thread([this] { run(); }) {}
    // Also the way out when the inserting side throws. The flag is set under the lock so that a
    // reader about to wait cannot miss it; a reader in the middle of a fill finishes that batch
    // first, and the join waits for it.
    ~ReadAhead()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_space.notify_all();
        m_thread.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next batch in `batch`, whose rows the caller is done with; false after the last.
    bool take(FittedBatch& batch)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The caller's batch goes back for reuse before the wait; on the first call that is just
        // an empty one. After this line its contents must not be used, even when the call returns
        // false.
        m_spare.push_back(std::move(batch));
        m_ready.wait(lock, [this] { return !m_batches.empty() || m_done; });
        // Waiting batches are handed out before the end or an error is looked at, so complete
        // batches read ahead of an error still reach the caller.
        if (m_batches.empty()) {
            if (m_error)
                std::rethrow_exception(m_error);
            return false;
        }
        batch = std::move(m_batches.front());
        m_batches.pop_front();
        lock.unlock();
        m_space.notify_all();
        return true;
    }

private:
    // The number of filled batches that may wait, 8 * 512 = 4096 rows. It bounds the memory used
    // when reading is faster than inserting.
    static constexpr size_t kDepth = 8;

    // The reading thread: takes a used batch or a new one, fills it without holding the lock, then
    // waits for room in the queue. An exception is kept for take(), since one that left a thread's
    // function would end the program.
    void run()
    {
        try {
            for (bool more = true; more;) {
                FittedBatch batch;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (!m_spare.empty()) {
                        batch = std::move(m_spare.front());
                        m_spare.pop_front();
                    }
                }
                batch.clear();
                more = m_fill(batch);
                std::unique_lock<std::mutex> lock(m_mutex);
                // The wait comes after the fill, so one more batch can be ready in the reader's
                // hands while the queue is full.
                m_space.wait(lock, [this] { return m_stop || m_batches.size() < kDepth; });
                if (m_stop)
                    return;
                // A table of 1024 rows gives two full batches and then an empty one whose fill
                // returns false. The empty one is dropped, and only its end mark counts.
                if (batch.rows() > 0)
                    m_batches.push_back(std::move(batch));
                m_done = !more;
                lock.unlock();
                m_ready.notify_all();
            }
        } catch (...) {
            // The batch being filled is lost with the exception; m_done wakes a caller that would
            // otherwise wait for a batch that is not coming.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_error = std::current_exception();
            m_done = true;
        }
        m_ready.notify_all();
    }

    Fill m_fill;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::deque<FittedBatch> m_batches;
    std::deque<FittedBatch> m_spare;
    bool m_done = false;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::thread m_thread; // last: it starts once everything above is in place
};

// The hashes of the accounts' clear-text passwords, worked out on a thread of their own while the
// other tables go in: Argon2 once per account, each with its own salt. Asked for an account whose
// password it does not hold, it hashes that one there and then.
class AccountHashes
{
public:
    // `clear[i]`: the clear-text password of the i-th account row, empty for none.
    void start(const QStringList& clear)
    {
        // The list is kept here and also copied into the task, so the two threads do not share a
        // variable. A future from std::async waits in its destructor, so an import that fails
        // early still lasts until the hashing has ended.
        m_clear = clear;
        m_hashes = std::async(std::launch::async, [clear] {
            QStringList out;
            for (const QString& c : clear)
                out << (c.isEmpty() ? QString() : Passwords::hash(c));
            return out;
        });
    }
    // The kept hash is used only when the same row holds the same clear text as in start(). If
    // start() was not called, or the lists differ, the password is hashed on the spot, so the
    // result is right either way and only slower.
    QString hashOf(qsizetype account, const QString& clear)
    {
        // The first call waits until the whole list is hashed, and get() passes on an exception
        // from the task. After that the future is no longer valid and m_done is used directly.
        if (m_hashes.valid())
            m_done = m_hashes.get();
        if (account < m_clear.size() && account < m_done.size() && !clear.isEmpty() &&
            m_clear[account] == clear)
            return m_done[account];
        return Passwords::hash(clear);
    }

private:
    QStringList m_clear;
    std::future<QStringList> m_hashes;
    QStringList m_done;
};

// What verify() needs to know about a table after it is imported. maxAuto means something only
// when anyAuto is set, as 0 and negative numbers are possible values.
struct TableCheck
{
    QString autoColumn; // the target's autonumber column, empty when it has none
    qint64 maxAuto = 0;
    bool anyAuto = false;
};

class Importer
{
public:
    Importer(const QString& source, const QString& target, const QString& reportPath,
             const QString& databasePassword, const AccessImport::Progress& progress,
             const ImportOptions& options)
        : m_source(source), m_target(target), m_reportPath(reportPath), m_password(databasePassword),
          m_progress(progress), m_options(options), m_report(reportPath)
    {
    }

    // The order is fixed: password and catalogue checks, new schema, one transaction over the
    // tables and the upgrade, then verification and the report. A failure at any point throws and
    // leaves the clean-up of the part files to importToPart().
    ImportSummary run()
    {
        // The header first: a file the station may not read is not handed to the reader at all.
        const JetHeader header = JetHeader::read(m_source);
        // A file without a password skips both tests, even if the station has one set. From
        // version 2 on, a password is refused even when it is known, because the contents are
        // encrypted with it.
        if (!header.password.isEmpty()) {
            if (header.version >= 2)
                throw ImportError(
                    QStringLiteral(
                        "数据库文件“%1”设有密码并已加密（Access 2007 及以后的格式），本系统无法读取；"
                        "请先在 Access 中撤销数据库密码，再导入。原文件未作任何改动。")
                        .arg(m_source));
            if (header.password != m_password)
                throw ImportError(QStringLiteral("数据库文件“%1”设有数据库密码，与本站设置的数据库密码不符，"
                                                 "无法导入；原文件未作任何改动。")
                                      .arg(m_source));
        }
        JetFile jet(m_source);
        m_times.step("open and catalogue");
        m_summary.source = m_source;
        m_summary.target = m_target;
        m_summary.jetVersion = header.version;

        // Maps the comparable name to the name as the file spells it, which openTable() needs.
        QHash<QString, QString> sourceTables;
        for (const QString& t : jet.tableNames())
            sourceTables.insert(key(t), t);

        // The schema is created in a single transaction instead of one for each statement.
        jet::Database::runScript(m_target, QStringLiteral("BEGIN;\n") + NewStation::schemaScript() +
                                               QStringLiteral("\nCOMMIT;\n"));
        auto db = jet::Database::forPath(m_target);
        // A part file: nothing reads it before it is verified and synced, a failure discards it.
        db->writeAsNewFile();
        m_times.step("new database");
        const QStringList targets = db->tableNames();
        // Not one known table means some other Access file, which gets its own message; a station
        // file that lacks only some tables is handled below.
        bool any = false;
        for (const QString& t : targets)
            any = any || sourceTables.contains(key(t));
        if (!any)
            throw ImportError(
                QStringLiteral("数据库文件“%1”中没有收费站的数据表，不是收费站的数据库，未导入。")
                    .arg(m_source));
        // Every station file holds every table (the program never makes one): a table missing from
        // the catalogue is damage, unless the administrator says the file really lacks it.
        QStringList missing;
        for (const QString& t : targets) {
            if (!sourceTables.contains(key(t)))
                missing << t;
        }
        if (!missing.isEmpty() && !m_options.allowMissingTables)
            throw MissingTablesError(
                QStringLiteral(
                    "数据库文件“%1”的目录中没有表“%2”；收费站的数据库都有这%3个表，缺表通常说明文件已"
                    "损坏。未导入；原文件未作任何改动。")
                    .arg(m_source, missing.join(QStringLiteral("”“")))
                    .arg(targets.size()),
                missing);
        // Not empty only when the administrator allowed missing tables; otherwise the exception
        // above was thrown.
        m_summary.missingTables = missing;
        // A table whose definition and rows are still in the file while the catalogue lost it.
        m_pages = jet.unlistedPages();
        m_times.step("pages outside the catalogue");
        const auto accounts = sourceTables.constFind(key(kAccounts));
        // Started before the rows go in, so that the hashing runs beside the import of the other
        // tables.
        if (accounts != sourceTables.constEnd())
            startHashes(jet, *accounts, *db);
        const JetUnlisted& unlisted = m_pages;
        if (!unlisted.isEmpty())
            throw ImportError(
                QStringLiteral(
                    "数据库文件“%1”已损坏或不完整（目录未列出的表定义 %2 个，第 %3 页起，其数据页 %4 "
                    "页、%5 行），无法导入；原文件未作任何改动。")
                    .arg(m_source)
                    .arg(unlisted.definitions)
                    .arg(unlisted.firstPage)
                    .arg(unlisted.dataPages)
                    .arg(unlisted.rows));

        {
            // One transaction for the rows of the tables and those of the upgrade: an exception
            // leaves before commit().
            jet::Transaction transaction(db);
            for (const QString& t : targets) {
                ImportedTable result;
                result.name = t;
                TableCheck check;
                const auto it = sourceTables.find(key(t));
                if (it != sourceTables.end()) {
                    result.found = true;
                    importTable(jet, *it, db, result, check);
                    // What remains in the map after the loop are the tables the schema does not
                    // know, which are only reported.
                    sourceTables.erase(it);
                }
                m_summary.tables << result;
                // Added for missing tables too, because verify() pairs m_checks[i] with
                // m_summary.tables[i].
                m_checks << check;
                if (m_progress)
                    m_progress(result, true);
            }
            for (const QString& other : sourceTables) {
                const auto table = jet.openTable(other);
                m_summary.otherTables << other;
                m_report.add(other, QString(), QString(), QStringLiteral("%1 行").arg(table->declaredRows()),
                             QStringLiteral("不是收费站的表，未导入"));
            }
            upgrade();
            m_times.step("upgrade");
            transaction.commit();
            m_times.step("commit");
        }
        // Runs after the commit, so it checks what the database file really holds; if it throws,
        // the part file is discarded.
        verify(*db);
        // The handle held here goes before the path is released, and both before the caller
        // renames the file.
        db.reset();
        jet::Database::release(m_target);
        if (m_report.finish())
            m_summary.reportFile = m_reportPath;
        m_times.step("close and report");
        m_summary.totalCharged = m_charged.value();
        return m_summary;
    }

private:
    // The accounts' clear-text passwords, read ahead so that their hashes are ready when the accounts
    // go in. A table that cannot be read here is read (and fails) in its turn.
    void startHashes(const JetFile& jet, const QString& sourceName, jet::Database& db)
    {
        // The column's kind is needed so that fit() yields the same text here as in importTable();
        // hashOf() compares the two.
        jet::Kind kind = jet::Kind::Unknown;
        for (const jet::Column& c : db.columnList(kAccounts)) {
            if (key(c.name) == key(kPassword))
                kind = c.kind;
        }
        QStringList clear;
        try {
            const auto table = jet.openTable(sourceName);
            int column = -1;
            for (int s = 0; s < table->columns().size(); ++s) {
                if (key(table->columns()[s].name) == key(kPassword))
                    column = s;
            }
            if (column < 0 || kind == jet::Kind::Unknown)
                return;
            QList<JetValue> row;
            while (table->next(row)) {
                const Fitted f = fit(row[column], kind);
                // Rows without a clear-text password still add an empty entry, so that the i-th
                // entry stays the i-th row of the table.
                clear << (f.kind == Fitted::Kind::Text && Passwords::isClearText(f.text) ? f.text
                                                                                         : QString());
            }
        } catch (const ImportError&) {
            // Without start(), hashOf() works out each hash when it is asked for one.
            return;
        }
        m_hashes.start(clear);
    }

    // Matches the columns, builds a plan for each source column, then runs the reader and the
    // inserts side by side. The two threads work on different fields of result: the reader counts
    // rowsRead, this thread rowsWritten.
    void importTable(const JetFile& jet, const QString& sourceName, const std::shared_ptr<jet::Database>& db,
                     ImportedTable& result, TableCheck& check)
    {
        const auto table = jet.openTable(sourceName);
        result.rowsDeclared = table->declaredRows();
        if (m_progress)
            m_progress(result, false);
        const QList<jet::Column> targetColumns = db->columnList(result.name);
        const QList<JetColumn>& sourceColumns = table->columns();

        // Source column -> target column; the autonumber key of the accounts may carry another name.
        QList<int> targetOf(sourceColumns.size(), -1);
        QList<bool> taken(targetColumns.size(), false);
        for (int s = 0; s < sourceColumns.size(); ++s) {
            for (int c = 0; c < targetColumns.size(); ++c) {
                // A target column is given away once. If two source columns have names that
                // compare equal, the second finds it taken and can end up as unknown.
                if (!taken[c] && key(targetColumns[c].name) == key(sourceColumns[s].name)) {
                    targetOf[s] = c;
                    taken[c] = true;
                    break;
                }
            }
        }
        // A second pass, after the matching by name is complete, so that an autonumber with
        // another name cannot take a column that a later source column matches exactly.
        for (int s = 0; s < sourceColumns.size(); ++s) {
            if (targetOf[s] >= 0 || !sourceColumns[s].autoNumber)
                continue;
            for (int c = 0; c < targetColumns.size(); ++c) {
                if (!taken[c] && targetColumns[c].kind == jet::Kind::AutoNumber) {
                    targetOf[s] = c;
                    taken[c] = true;
                    break;
                }
            }
        }
        for (int c = 0; c < targetColumns.size(); ++c) {
            if (targetColumns[c].kind == jet::Kind::AutoNumber)
                check.autoColumn = targetColumns[c].name;
            if (!taken[c])
                m_summary.missingColumns << result.name + QLatin1Char('.') + targetColumns[c].name;
        }

        QStringList insertColumns;
        // Parameters are numbered without gaps: for source columns A, B and C with B unknown, the
        // indexes are 0, -1 and 1, and the insert names A and C.
        QList<int> bindIndex(sourceColumns.size(), -1);
        int keySource = -1;
        int firstSource = -1;
        for (int s = 0; s < sourceColumns.size(); ++s) {
            if (targetOf[s] < 0) {
                m_summary.unknownColumns
                    << QStringLiteral("%1.%2（%3）")
                           .arg(result.name, sourceColumns[s].name, sourceColumns[s].typeName());
                continue;
            }
            bindIndex[s] = static_cast<int>(insertColumns.size());
            insertColumns << targetColumns[targetOf[s]].name;
            if (targetColumns[targetOf[s]].kind == jet::Kind::AutoNumber)
                keySource = s;
            if (targetOf[s] == 0)
                firstSource = s;
        }
        // The key only names rows in messages and the report: the autonumber if there is one, else
        // the source of the first target column, else the row's number.
        if (keySource < 0)
            keySource = firstSource;
        const bool accounts = key(result.name) == key(kAccounts);
        const bool passages = key(result.name) == key(kPassages);
        // What each source column becomes, worked out once for all rows.
        struct Plan
        {
            int bind = -1; // parameter of the insert; -1 for a column the schema does not know
            jet::Kind kind = jet::Kind::Unknown;
            QString column; // the target column
            bool charged = false;
            bool password = false;
        };
        QList<Plan> plans(sourceColumns.size());
        for (int s = 0; s < sourceColumns.size(); ++s) {
            Plan& p = plans[s];
            p.bind = bindIndex[s];
            if (p.bind < 0)
                continue;
            const jet::Column& column = targetColumns[targetOf[s]];
            p.kind = column.kind;
            p.column = column.name;
            p.charged = passages && key(column.name) == key(kCharged);
            p.password = accounts && key(column.name) == key(kPassword);
        }

        if (insertColumns.isEmpty()) {
            // Nothing of this table is known to the schema: its rows are counted, their values reported.
            insertColumns << targetColumns.first().name;
        }
        // Created after the fallback above, which gives a table without any matching column one
        // parameter. That parameter stays Null, so the row counts still agree.
        jet::BulkInsert insert(db, result.name, insertColumns);
        const int binds = static_cast<int>(insertColumns.size());
        const auto keyOf = [&](const QList<JetValue>& row, qint64 number) {
            if (keySource >= 0 && keySource < row.size() && !row[keySource].isNull())
                return sourceColumns[keySource].name + QLatin1Char('=') + row[keySource].display();
            return QStringLiteral("第 %1 行").arg(number);
        };
        // Read and fitted on the reading thread: the values, the report, the sum and the highest
        // autonumber, the hashes of the passwords. This thread only inserts.
        QList<JetValue> row;
        // Runs on the reading thread and captures locals by reference. The sums, counters and
        // report it changes must not be touched by this thread until the ReadAhead below is gone.
        const ReadAhead::Fill fill = [&](FittedBatch& batch) {
            batch.width = static_cast<size_t>(binds);
            while (batch.rows() < ReadAhead::kBatch) {
                // The end of the table leaves a partly filled batch, which is still inserted: 1300
                // rows come as 512, 512 and 276.
                if (!table->next(row))
                    return false;
                const qint64 number = ++result.rowsRead;
                batch.numbers.push_back(number);
                batch.keys.push_back(keySource >= 0 && keySource < row.size() ? row[keySource] : JetValue());
                const size_t first = batch.values.size();
                // The new entries start as Null, so a parameter that no source column sets is
                // bound as Null.
                batch.values.resize(first + batch.width);
                for (int s = 0; s < sourceColumns.size(); ++s) {
                    const JetValue& value = row[s];
                    const Plan& p = plans[s];
                    if (p.bind < 0) {
                        if (!value.isNull()) {
                            ++m_summary.unknownValues;
                            m_report.add(result.name, keyOf(row, number), sourceColumns[s].name,
                                         value.display(), QStringLiteral("新数据库没有此字段"));
                        }
                        continue;
                    }
                    Fitted f = fit(value, p.kind);
                    if (f.kind == Fitted::Kind::Refused) {
                        ++m_summary.reportedValues;
                        m_report.add(result.name, keyOf(row, number), p.column, value.display(), f.reason);
                        // The value is in the report now; an empty Fitted puts Null in its place
                        // and the row itself is kept.
                        f = Fitted();
                    }
                    Bound& b = batch.values[first + static_cast<size_t>(p.bind)];
                    b.kind = f.kind;
                    switch (f.kind) {
                    case Fitted::Kind::Null:
                    case Fitted::Kind::Refused:
                        b.kind = Fitted::Kind::Null;
                        break;
                    case Fitted::Kind::Integer:
                        b.integer = f.integer;
                        if (p.kind == jet::Kind::AutoNumber) {
                            // The first value is taken as it is. Starting from 0 would give a
                            // wrong maximum for -9 and -5, where -5 is right.
                            check.maxAuto = check.anyAuto ? qMax(check.maxAuto, f.integer) : f.integer;
                            check.anyAuto = true;
                        }
                        break;
                    case Fitted::Kind::Number:
                        b.number = f.number;
                        // Added as fitted, just as it is bound. Null and refused amounts are left
                        // out, and verify() leaves out nulls as well.
                        if (p.charged)
                            m_charged.add(f.number);
                        break;
                    case Fitted::Kind::Text: {
                        QByteArray utf8;
                        if (p.password && Passwords::isClearText(f.text)) {
                            // Row numbers start at 1 and the prepared list at 0. A password that
                            // does not count as clear text is stored unchanged.
                            utf8 = m_hashes.hashOf(number - 1, f.text).toUtf8();
                            ++m_summary.hashedPasswords;
                        } else {
                            utf8 = f.text.toUtf8();
                        }
                        // The offset is taken before the bytes are appended: "ab" and then "表" lie
                        // at 0 and 2, with sizes 2 and 3. An empty text has size 0 but keeps the
                        // kind Text, so it does not become Null.
                        b.integer = static_cast<qint64>(batch.text.size());
                        b.size = utf8.size();
                        batch.text.append(utf8.constData(), static_cast<size_t>(utf8.size()));
                        break;
                    }
                    }
                }
            }
            return true;
        };
        {
            // The braces around this object matter: they join the reading thread, after which
            // rowsRead, check and the summary can be read below without a lock.
            ReadAhead ahead(fill);
            FittedBatch batch;
            const auto bind = [&](size_t r) {
                // With a width of 5, row 3 starts at value 15. The batch is captured by reference,
                // so the same function serves each batch taken.
                const Bound* b = batch.values.data() + r * batch.width;
                for (int c = 0; c < binds; ++c, ++b) {
                    switch (b->kind) {
                    case Fitted::Kind::Integer:
                        insert.bindInteger(c, b->integer);
                        break;
                    case Fitted::Kind::Number:
                        insert.bindNumber(c, b->number);
                        break;
                    case Fitted::Kind::Text:
                        // Points into the batch's own buffer. It stays in place until the next
                        // take(), and by then the insert that uses it has run.
                        insert.bindUtf8(c, batch.text.data() + b->integer, b->size);
                        break;
                    default:
                        insert.bindNull(c);
                        break;
                    }
                }
            };
            // Rebuilds just enough of a row for keyOf(): an otherwise empty list with the key at
            // its position, since the reading thread is already further on.
            const auto refused = [&](size_t r, const jet::Error& e) {
                QList<JetValue> keyed;
                if (keySource >= 0) {
                    keyed.resize(keySource + 1);
                    keyed[keySource] = batch.keys[r];
                }
                return ImportError(QStringLiteral("表“%1”的行（%2）不能写入新数据库：%3")
                                       .arg(result.name, keyOf(keyed, batch.numbers[r]), e.message()));
            };
            const auto insertOne = [&](size_t r) {
                bind(r);
                try {
                    insert.insert();
                } catch (const jet::Error& e) {
                    throw refused(r, e);
                }
                ++result.rowsWritten;
            };
            constexpr size_t group = jet::BulkInsert::kRowsPerStatement;
            while (ahead.take(batch)) {
                // A batch is cut into full groups and the remainder goes in singly. If a group
                // were 50 rows, 512 would make ten groups and twelve single rows.
                size_t r = 0;
                // Rows in groups, one statement each; a group the engine refuses goes again row by
                // row, so that the message names the row at fault.
                for (; r + group <= batch.rows(); r += group) {
                    for (size_t k = 0; k < group; ++k) {
                        insert.toRow(static_cast<int>(k));
                        bind(r + k);
                    }
                    try {
                        insert.insertRows();
                        result.rowsWritten += static_cast<qint64>(group);
                        // Goes to the next group and so skips the row-by-row repeat below, which
                        // would insert these rows a second time.
                        continue;
                    } catch (const jet::Error& e) {
                        // The repeat makes sense only while the transaction is open; after a
                        // rollback the rows would go in without the earlier ones. The row named is
                        // then the first of the group, not necessarily the one at fault.
                        if (!insert.inTransaction())
                            throw refused(r, e);
                    }
                    for (size_t k = 0; k < group; ++k)
                        insertOne(r + k);
                }
                for (; r < batch.rows(); ++r)
                    insertOne(r);
            }
        }
        m_times.step("rows read and inserted",
                     QStringLiteral("%1 %2 rows").arg(result.name).arg(result.rowsRead));
        insert.finish();
        m_times.step("indexes and forms", result.name);
        // The table's own record of its length is the first test that the reading was complete;
        // too many rows fail it as well as too few.
        if (result.rowsRead != table->declaredRows())
            throw ImportError(
                QStringLiteral("数据库文件“%1”已损坏或不完整（表“%2”记有 %3 行，只读出 %4 行），无法导入；"
                               "原文件未作任何改动。")
                    .arg(m_source, sourceName)
                    .arg(table->declaredRows())
                    .arg(result.rowsRead));
        // Rows on the table's own data pages that its reading did not reach: pages its page map lost.
        const qint64 onPages = m_pages.liveRows.value(jet.definitionPage(sourceName));
        // A table without an entry in liveRows gives 0 and passes. With 500 rows on the pages and
        // 480 read the import stops, even if the declared count also says 480.
        if (onPages > result.rowsRead)
            throw ImportError(
                QStringLiteral(
                    "数据库文件“%1”已损坏或不完整（表“%2”的数据页上有 %3 行，只读出 %4 行），无法导入；"
                    "原文件未作任何改动。")
                    .arg(m_source, sourceName)
                    .arg(onPages)
                    .arg(result.rowsRead));
        // Stays 0 when the passages table held no autonumber value.
        if (passages)
            m_summary.maxPassageId = check.maxAuto;
    }

    // The query is closed and cleared first, so one object can serve a series of counts. The name
    // goes into the statement unquoted; callers pass names from the new schema.
    int count(jet::Query& q, const QString& table)
    {
        q.close();
        q.clear();
        q.setSql(QStringLiteral("select count(*) from ") + table);
        q.open();
        const int n = q.field(q.fieldNames().first()).asInteger();
        q.close();
        return n;
    }

    // The upgrade adds the named settings an older file lacks; its columns are all in the new schema.
    void upgrade()
    {
        jet::Query q(jet::buildConnectionString(QString(), m_target));
        // The rows are counted before and after, because the upgrade does not say here how many it
        // added. With 40 before and 43 after, rowsAdded is 3, and verify() then expects 43.
        const int before = count(q, kSettings);
        Upgrade::run(q);
        const int after = count(q, kSettings);
        q.close();
        for (ImportedTable& t : m_summary.tables) {
            if (key(t.name) == key(kSettings))
                t.rowsAdded = after - before;
        }
    }

    // Collects the differences it finds and throws once at the end, so the message names them
    // together. It reads through a query of its own and compares with what was noted during
    // reading.
    void verify(jet::Database& db)
    {
        QStringList wrong;
        jet::Query q(jet::buildConnectionString(QString(), m_target));
        for (int i = 0; i < m_summary.tables.size(); ++i) {
            const ImportedTable& t = m_summary.tables[i];
            // Both comparisons are needed: the first is between the two counters of the import,
            // the second is with the rows the database really has.
            const qint64 expected = t.rowsRead + t.rowsAdded;
            const qint64 have = count(q, t.name);
            if (t.rowsWritten != t.rowsRead || have != expected)
                wrong
                    << QStringLiteral("表“%1”读出 %2 行，新库有 %3 行").arg(t.name).arg(t.rowsRead).arg(have);
            const TableCheck& c = m_checks[i];
            // Without an imported autonumber there is nothing to compare, and max() over no values
            // would be null.
            if (c.autoColumn.isEmpty() || !c.anyAuto)
                continue;
            q.close();
            q.clear();
            q.setSql(QStringLiteral("select max(") + c.autoColumn + QStringLiteral(") from ") + t.name);
            q.open();
            const qint64 max = q.field(q.fieldNames().first()).value().toLongLong();
            q.close();
            // The upgrade's rows come after the imported ones.
            if (max < c.maxAuto || (t.rowsAdded == 0 && max != c.maxAuto))
                wrong << QStringLiteral("表“%1”的最大 %2 为 %3，应为 %4")
                             .arg(t.name, c.autoColumn)
                             .arg(max)
                             .arg(c.maxAuto);
        }
        m_times.step("verify: counts and autonumbers");
        // The query sets no order, and the rows may come back in another one than they were read
        // in. ExactSum does not depend on it, so a single changed bit in an amount shows without
        // any tolerance.
        ExactSum charged;
        q.close();
        q.clear();
        q.setUnidirectional(true);
        q.setSql(QStringLiteral("select ") + kCharged + QStringLiteral(" from ") + kPassages);
        q.open();
        for (; !q.eof(); q.next()) {
            const jet::Field f = q.field(kCharged);
            if (!f.isNull())
                charged.add(f.asFloat());
        }
        q.close();
        if (!(charged == m_charged))
            wrong << QStringLiteral("总收费额之和读出 %1，新库为 %2")
                         .arg(jetvalue::numberText(m_charged.value()), jetvalue::numberText(charged.value()));
        m_times.step("verify: sum read back");
        // The forms of the values were checked as each table went in; this is the file's structure.
        const QString integrity = db.integrityCheck(false);
        m_times.step("verify: integrity check");
        // The check answers with a text; anything other than "ok" is taken over into the message.
        if (integrity != QLatin1String("ok"))
            wrong << QStringLiteral("完整性检查：%1").arg(integrity);
        if (!wrong.isEmpty())
            throw ImportError(
                QStringLiteral("导入后的核对不符（%1），新数据库未启用；原文件“%2”未作任何改动。")
                    .arg(wrong.join(QStringLiteral("；")), m_source));
    }

    QString m_source;
    QString m_target;
    QString m_reportPath;
    QString m_password;
    AccessImport::Progress m_progress;
    ImportOptions m_options;
    JetUnlisted m_pages;
    Report m_report;
    ImportSummary m_summary;
    // Parallel to m_summary.tables, one entry for each table of the new schema.
    QList<TableCheck> m_checks;
    ExactSum m_charged;
    AccountHashes m_hashes;
    StepTimes m_times;
};

// The path is released before the files are deleted. The "-journal" file is SQLite's rollback
// journal; left behind, it could be applied to the next database made under this name.
void removeWithJournal(const QString& path)
{
    jet::Database::release(path);
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
}

QString partName(const QString& path)
{
    return AccessImport::partPath(path);
}

// Gives `from` the name `to` durably; an existing `to` is kept unless `replace`.
bool rename(const QString& from, const QString& to, bool replace = false)
{
    return core::DurableFile::putInPlace(
        from, to, replace ? core::DurableFile::Existing::Replace : core::DurableFile::Existing::Keep);
}

} // namespace

// Builds and verifies the import but gives nothing its final name. On success the part files stay,
// and the caller has to rename or discard them.
ImportSummary AccessImport::importToPart(const QString& source, const QString& target,
                                         const QString& password, const Progress& progress,
                                         const ImportOptions& options)
{
    // An early answer before the long work; putInPlace() still refuses to replace a file that has
    // appeared in the meantime.
    if (QFileInfo::exists(target))
        throw ImportError(QStringLiteral("目标文件“%1”已经存在，不会覆盖。").arg(target));
    const QString part = partName(target);
    const QString report = AccessImport::reportPath(target);
    const QString reportPart = partName(report);
    // Remains of an interrupted import to the same name would get in the way of the new files.
    removeWithJournal(part);
    QFile::remove(reportPart);
    try {
        Importer importer(source, part, reportPart, password, progress, options);
        ImportSummary s = importer.run();
        // The importer knew only the part names; the summary shows the names the files will have.
        s.target = target;
        if (!s.reportFile.isEmpty())
            s.reportFile = report;
        return s;
    } catch (...) {
        // The importer is already destroyed when this runs, so its threads have ended and its
        // report is closed. The exception then goes on unchanged.
        removeWithJournal(part);
        QFile::remove(reportPart);
        throw;
    }
}

// For a caller that decides against an import after importToPart(); it takes the same target name
// as that call.
void AccessImport::discardPart(const QString& target)
{
    removeWithJournal(partName(target));
    QFile::remove(partName(AccessImport::reportPath(target)));
}

// The report is renamed before the database, so a database that appears under its final name
// already has its report beside it.
void AccessImport::putInPlace(const ImportSummary& s)
{
    const QString part = partName(s.target);
    const QString report = AccessImport::reportPath(s.target);
    if (!s.reportFile.isEmpty()) {
        // A report of an earlier import to this name is out of date.
        if (!rename(partName(report), report, true)) {
            // Saved before the clean-up, whose own file operations could change errno.
            const int error = errno;
            discardPart(s.target);
            throw ImportError(core::FileError::writeMessage(report, core::FileError::ofWrite(error, report),
                                                            QString(), QStringLiteral("导入报告")));
        }
    }
    if (!rename(part, s.target)) {
        const int error = errno;
        removeWithJournal(part);
        // The report already has its final name at this point, so it is removed under that name;
        // without the database it would describe nothing.
        if (!s.reportFile.isEmpty())
            QFile::remove(report);
        throw ImportError(core::FileError::message(QStringLiteral("无法创建数据库文件"), s.target,
                                                   core::FileError::ofWrite(error, s.target)));
    }
}

// For station.mdb this gives station-导入中.mdb in the same folder. The part names used by replace()
// are derived from it.
QString AccessImport::stagingPath(const QString& path)
{
    const QFileInfo fi(path);
    return fi.dir().filePath(fi.completeBaseName() + QStringLiteral("-导入中.") + fi.suffix());
}

// Expects the part files that importToPart() made for stagingPath(path). They go straight to their
// final names, so no finished file ever bears the staging name.
ImportSummary AccessImport::takePlaceOf(const QString& path, ImportSummary s)
{
    const QFileInfo fi(path);
    const QString staging = stagingPath(path);
    // Verified: the old file steps aside under a dated name, the new one takes its name.
    const QString stamp = core::Clock::now().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString kept = fi.dir().filePath(fi.completeBaseName() + QStringLiteral("-access-") + stamp +
                                     QLatin1Char('.') + fi.suffix());
    for (int i = 2; QFileInfo::exists(kept); ++i)
        kept = fi.dir().filePath(fi.completeBaseName() + QStringLiteral("-access-") + stamp +
                                 QStringLiteral("-%1.").arg(i) + fi.suffix());
    const QString part = partName(staging);
    const QString reportPart = partName(AccessImport::reportPath(staging));
    // The old file has to move first, as rename() does not replace an existing file here. If this
    // fails, the old file still has its name and only the new one is discarded.
    if (!rename(path, kept)) {
        discardPart(staging);
        throw ImportError(QStringLiteral("无法把旧数据库文件“%1”改名为“%2”，未导入。").arg(path, kept));
    }
    if (!rename(part, path)) {
        // Gives the old file its name back, so the station finds its database as before.
        rename(kept, path);
        discardPart(staging);
        throw ImportError(QStringLiteral("无法创建数据库文件“%1”；旧数据库文件未作任何改动。").arg(path));
    }
    s.target = path;
    s.keptSource = kept;
    if (!s.reportFile.isEmpty()) {
        const QString report = AccessImport::reportPath(path);
        // The database is in use by now, so a report that cannot be renamed does not undo the
        // import; the summary then names the file where it is.
        s.reportFile = rename(reportPart, report, true) ? report : reportPart;
    }
    return s;
}

// The ending is also written out in Report::fail() and in removeLeftovers(); the three must change
// together.
QString AccessImport::partPath(const QString& path)
{
    return path + QStringLiteral(".import.part");
}

// Finds parts of databases and of reports, since both end alike, and counts each deleted file,
// journals included. It must not run while an import is writing to the same folder, whose part it
// would delete.
int AccessImport::removeLeftovers(const QString& folder)
{
    QDir dir(folder);
    int removed = 0;
    const QStringList parts =
        dir.entryList({QStringLiteral("*.import.part"), QStringLiteral("*.import.part-journal")},
                      QDir::Files | QDir::Hidden);
    for (const QString& name : parts)
        removed += dir.remove(name) ? 1 : 0;
    return removed;
}

// Carries the names besides the message, so a caller can show the tables and repeat the import
// with allowMissingTables.
MissingTablesError::MissingTablesError(const QString& message, const QStringList& tables)
    : ImportError(message), m_tables(tables)
{
}

QStringList MissingTablesError::tables() const
{
    return m_tables;
}

// Compares the exact name, without key(). The pointer leads into this summary's own list and is
// valid only as long as that list is unchanged; nullptr means no such table.
const ImportedTable* ImportSummary::table(const QString& name) const
{
    for (const ImportedTable& t : tables) {
        if (t.name == name)
            return &t;
    }
    return nullptr;
}

bool AccessImport::isAccessFile(const QString& path)
{
    return JetHeader::looksLikeAccess(path);
}

// Only the last suffix is dropped: a.b.mdb gives a.b-导入报告.csv, and station.db and station.mdb in
// one folder share a report name.
QString AccessImport::reportPath(const QString& databasePath)
{
    const QFileInfo fi(databasePath);
    return fi.dir().filePath(fi.completeBaseName() + QStringLiteral("-导入报告.csv"));
}

// Imports under another name and leaves the old file where it is. The paths are made absolute
// before they are compared, so a relative spelling of the same path is caught too.
ImportSummary AccessImport::run(const QString& oldPath, const QString& newPath,
                                const QString& databasePassword, const Progress& progress,
                                const ImportOptions& options)
{
    if (QFileInfo(oldPath).absoluteFilePath() == QFileInfo(newPath).absoluteFilePath())
        throw ImportError(QStringLiteral("新数据库不能与旧数据库是同一个文件。"));
    ImportSummary s = importToPart(oldPath, newPath, databasePassword, progress, options);
    putInPlace(s);
    qInfo("import: %ls imported into %ls", qUtf16Printable(oldPath), qUtf16Printable(newPath));
    return s;
}

// Imports in the old file's place. It is renamed only after the new database has been built and
// verified under the staging name, so a failed import leaves it alone.
ImportSummary AccessImport::replace(const QString& path, const QString& databasePassword,
                                    const Progress& progress, const ImportOptions& options)
{
    ImportSummary s = importToPart(path, stagingPath(path), databasePassword, progress, options);
    s = takePlaceOf(path, s);
    qInfo("import: %ls imported in place, the Access file kept as %ls", qUtf16Printable(path),
          qUtf16Printable(s.keptSource));
    return s;
}

namespace {
// Columns on a terminal: the station's Chinese characters take two.
int displayWidth(const QString& s)
{
    // Counts 数据表 as 6 and ID as 2; characters from U+2E80 upwards are taken as double width.
    int w = 0;
    for (const QChar c : s)
        w += c.unicode() >= 0x2e80 ? 2 : 1;
    return w;
}

QString padRight(const QString& s, int width)
{
    // 数据表 in a field of 12 gets 6 spaces. A text wider than the field is left whole and pushes the
    // rest of the line to the right.
    return s + QString(qMax(0, width - displayWidth(s)), QLatin1Char(' '));
}

QString padLeft(const QString& s, int width)
{
    return QString(qMax(0, width - displayWidth(s)), QLatin1Char(' ')) + s;
}
} // namespace

// Builds the text shown after an import. The header, table and check lines are constant parts,
// while the remarks after them appear only when there is something to say.
QStringList ImportSummary::lines() const
{
    QStringList out;
    out << QStringLiteral("旧数据库：%1（%2）")
               .arg(source, jetVersion == 0   ? QStringLiteral("Jet 3")
                            : jetVersion == 1 ? QStringLiteral("Jet 4")
                                              : QStringLiteral("Access 2007 及以后"));
    out << QStringLiteral("新数据库：%1").arg(target);
    if (!keptSource.isEmpty())
        out << QStringLiteral("旧数据库文件已改名为：%1").arg(keptSource);
    out << QString();
    const int nameWidth = 12;
    const int numberWidth = 10;
    out << padRight(QStringLiteral("表"), nameWidth) + padLeft(QStringLiteral("读出"), numberWidth) +
               padLeft(QStringLiteral("写入"), numberWidth);
    qint64 read = 0;
    qint64 written = 0;
    for (const ImportedTable& t : tables) {
        QString line = padRight(t.name, nameWidth) + padLeft(QString::number(t.rowsRead), numberWidth) +
                       padLeft(QString::number(t.rowsWritten), numberWidth);
        // A missing table shows this note and not the upgrade's, even if the upgrade added rows to
        // it.
        if (!t.found)
            line += QStringLiteral("  （旧数据库中没有此表）");
        else if (t.rowsAdded > 0)
            line += QStringLiteral("  （另由数据库升级补上 %1 行）").arg(t.rowsAdded);
        out << line;
        read += t.rowsRead;
        written += t.rowsWritten;
    }
    out << padRight(QStringLiteral("合计"), nameWidth) + padLeft(QString::number(read), numberWidth) +
               padLeft(QString::number(written), numberWidth);
    out << QString();
    // May be stated without a test here, because Importer::run() returns a summary only after
    // verify() has passed.
    out << QStringLiteral("核对无误：各表行数、总收费额之和 %1、最大流水号 %2、数据库完整性。")
               .arg(jetvalue::numberText(totalCharged))
               .arg(maxPassageId);
    if (!missingTables.isEmpty())
        out << QStringLiteral("按管理员的选择导入：旧数据库中没有表“%1”，新数据库中这些表是空的。")
                   .arg(missingTables.join(QStringLiteral("”“")));
    if (hashedPasswords > 0)
        out << QStringLiteral("%1 个帐号的明文密码已改为加密存放。").arg(hashedPasswords);
    if (!missingColumns.isEmpty())
        out << QStringLiteral("旧数据库缺少的字段（已按现行结构补上，值为空）：%1")
                   .arg(missingColumns.join(QStringLiteral("、")));
    if (!unknownColumns.isEmpty())
        out << QStringLiteral("现行结构没有的字段（未导入，%1 个值已写入报告）：%2")
                   .arg(unknownValues)
                   .arg(unknownColumns.join(QStringLiteral("、")));
    if (!otherTables.isEmpty())
        out << QStringLiteral("不属于收费站的表（未导入）：%1").arg(otherTables.join(QStringLiteral("、")));
    if (reportedValues > 0)
        out << QStringLiteral("%1 个值不能存入新数据库的字段，已留空并写入报告。").arg(reportedValues);
    if (!reportFile.isEmpty())
        out << QStringLiteral("导入报告：%1").arg(reportFile);
    return out;
}

} // namespace store
