// Fills a new station database with generated history for benchmarks:
//   wharftoll-gen <db path> <N passages> [--seed S] [--cards K]
// The file is made from the shipped schema and refused when it exists. Rows are written straight
// through SQLite in one transaction, in the stored forms the engine reads: date-times as text
// "YYYY-MM-DD HH:MM:SS", numbers as REAL, whole numbers as INTEGER.
#include "jet/database.h"
#include "store/newstation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <exception>
#include <random>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <vector>

// Monthly cards to make; 0 means N/50, at most 2,000.
qint64 g_cards = 0;

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // The year is counted from March, so that the leap day falls at its end: January and February
    // belong to the year before.
    y -= m <= 2;
    // Eras are blocks of 400 years, 146097 days each. The y - 399 makes the division round down
    // for negative years too.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: March is month 0 and February month 11, and (153 * month + 2) /
    // 5 gives the days before that month.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 days lie between the zero of this count and 1970-01-01. For 2024-03-01 the era is 5,
    // yoe 24, doy 0 and doe 8766, so the result is 730485 + 8766 - 719468 = 19783.
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

void civilFromDays(qint64 z, int& y, int& m, int& d)
{
    // The inverse of daysFromCivil, through the same March-based eras. Day 19783 becomes 739251,
    // which is era 5 and doe 8766.
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365: for doe 8766 that is (8766 - 6) / 365 = 24.
    // Without the correction the last days of some years would land in the next one.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp 0 to 9 are March to December, 10 and 11 January and February; those two get back the year
    // that counting from March took off.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Wall-clock seconds since 1970 (local time taken as it reads, no zone arithmetic) as stored text.
std::string stamp(qint64 secs)
{
    qint64 days = secs / 86400;
    qint64 rest = secs % 86400;
    // C++ division rounds toward zero, so a time before 1970 leaves a negative rest. For -1 the
    // rest becomes 86399 and the day -1, which reads 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y, m, d;
    civilFromDays(days, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, int(rest / 3600),
                  int(rest / 60 % 60), int(rest % 60));
    return buf;
}

// Start of the day that holds secs. The second modulo makes the remainder non-negative, so times
// before 1970 also go down: -1 gives -86400. The result is a multiple of 86400, which monthLater
// needs for its exact division.
qint64 midnight(qint64 secs)
{
    return secs - ((secs % 86400) + 86400) % 86400;
}

// One month later at midnight, the day clipped to the month's length.
qint64 monthLater(qint64 secs)
{
    // Any time on 2023-01-31 gives 2023-02-28 00:00, and on 2024-01-31 gives 2024-02-29 00:00.
    // December rolls over to January of the next year.
    int y, m, d;
    civilFromDays(midnight(secs) / 86400, y, m, d);
    if (++m > 12) {
        m = 1;
        ++y;
    }
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int max = len[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0));
    return daysFromCivil(y, m, std::min(d, max)) * 86400;
}

// Owns one SQLite connection and turns its errors into std::runtime_error. Statements made from it
// refer to it, so it has to outlive them.
class Db
{
public:
    explicit Db(const std::string& path)
    {
        // Opened without SQLITE_OPEN_CREATE, so a missing file is an error and not a new empty
        // database.
        if (sqlite3_open_v2(path.c_str(), &m_h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            fail("open");
    }
    ~Db() { sqlite3_close_v2(m_h); }
    // Runs one or more statements separated by semicolons; rows they return are dropped. The
    // message of a failure carries at most the first 80 bytes of the SQL, since some statements
    // here are long.
    void exec(const std::string& sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(m_h, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            // Copied before sqlite3_free, because the message is SQLite's own memory and the
            // exception outlives it.
            std::string text = err ? err : sqlite3_errmsg(m_h);
            sqlite3_free(err);
            throw std::runtime_error(sql.substr(0, 80) + ": " + text);
        }
    }
    sqlite3* handle() const { return m_h; }
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error(what + ": " + sqlite3_errmsg(m_h));
    }

private:
    sqlite3* m_h = nullptr;
};

// A prepared insert; values are bound in column order, NULL for a missing one.
class Insert
{
public:
    Insert(Db& db, const std::string& sql) : m_db(db)
    {
        if (sqlite3_prepare_v3(db.handle(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &m_st, nullptr) !=
            SQLITE_OK)
            db.fail(sql);
    }
    ~Insert() { sqlite3_finalize(m_st); }
    Insert& text(const std::string& v)
    {
        // SQLite numbers parameters from 1, hence the increment first. SQLITE_TRANSIENT makes
        // SQLite copy the bytes, so callers may pass temporaries such as the result of stamp().
        sqlite3_bind_text(m_st, ++m_i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Insert& real(double v)
    {
        sqlite3_bind_double(m_st, ++m_i, v);
        return *this;
    }
    Insert& whole(qint64 v)
    {
        sqlite3_bind_int64(m_st, ++m_i, v);
        return *this;
    }
    // Needed even for an empty column: sqlite3_reset keeps old bindings, so a parameter skipped on
    // a later row would repeat the value of the row before.
    Insert& null()
    {
        sqlite3_bind_null(m_st, ++m_i);
        return *this;
    }
    // Ends the chain of binds: writes the row, then makes the statement ready for the next one,
    // starting again at the first parameter.
    void run()
    {
        if (sqlite3_step(m_st) != SQLITE_DONE)
            m_db.fail("insert");
        sqlite3_reset(m_st);
        m_i = 0;
    }

private:
    Db& m_db;
    sqlite3_stmt* m_st = nullptr;
    // Number of the parameter bound last, 0 at the start of a row.
    int m_i = 0;
};

// One row of 类别表. truck is set when the name contains 货; only such types can be overweight.
struct VehicleType
{
    std::string name;
    double price = 0;
    std::string icon;
    bool truck = false;
};

// type is an index into the list of types. The vehicles with a monthly card are the first
// cardCount ones of the pool, and the draw of passages relies on that.
struct Vehicle
{
    std::string plate;
    std::string idCard;
    int type = 0;
    int card = -1; // index into the monthly cards
};

// Times are wall-clock seconds since 1970. Passages are free from registered up to, but not
// including, expires.
struct Card
{
    std::string number;
    qint64 registered = 0;
    qint64 paid = 0;
    qint64 expires = 0;
    double fee = 0;
};

// charges and total start at zero, grow while the passages are written, and go into 结算表
// afterwards.
struct Shift
{
    qint64 start = 0;
    qint64 end = 0;
    int clerk = 0;
    qint64 charges = 0;
    double total = 0;
};

const char* const kProvinces[] = {"粤", "京", "沪", "苏", "浙", "津", "冀", "豫", "晋", "鲁", "桂", "云",
                                  "贵", "川", "湘", "鄂", "闽", "皖", "琼", "辽", "陕", "赣", "渝", "吉"};
// The array ends with a zero byte, so the highest letter index is sizeof - 2: with 24 letters
// sizeof is 25 and the index runs to 23.
const char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";
const char* const kClerks[] = {"张伟", "李娜", "王强"};
const char* const kOwners[] = {"陈建国", "刘芳", "杨军", "黄敏", "赵磊",
                               "周婷",   "吴刚", "徐丽", "孙涛", "马超"};

// Every stored value of the bulk tables has the form its column's check asks for.
void verify(Db& db)
{
    const char* const sql =
        "SELECT (SELECT count(*) FROM 数据表 WHERE typeof(车型费用)<>'real' OR typeof(超重额度)<>'real' "
        "OR typeof(超重费用)<>'real' OR typeof(总收费额)<>'real' OR typeof(进入时间)<>'text' "
        "OR 进入时间 NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]' "
        "OR 离开时间 IS NOT NULL OR 总额 IS NOT NULL OR 日价 IS NOT NULL OR 时价 IS NOT NULL OR 基价 IS NOT "
        "NULL "
        "OR 天数 IS NOT NULL OR 免收金额 IS NOT NULL)"
        " + (SELECT count(*) FROM 日志表 WHERE typeof(时间)<>'text' "
        "OR 时间 NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]')";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &st, nullptr) != SQLITE_OK)
        db.fail("verify");
    // The query adds the bad rows of both tables into one number. A query that yields no row gives
    // -1, which is not 0 either and so also throws. The GLOB patterns test only the shape: digits
    // and separators in their places, not whether the date exists.
    const qint64 bad = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    if (bad != 0)
        throw std::runtime_error("generated rows of the wrong form: " + std::to_string(bad));
}

void generate(const QString& path, qint64 n, quint64 seed)
{
    // Every random value comes from this one engine, so adding, removing or moving a draw changes
    // all the values after it for the same seed. The times also hang on the clock, so a seed alone
    // does not fix the file's contents. Both ends of uniform are included.
    std::mt19937_64 rng(seed);
    auto uniform = [&](qint64 lo, qint64 hi) { return std::uniform_int_distribution<qint64>(lo, hi)(rng); };
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };

    Db db(QFile::encodeName(path).toStdString());
    // A generator's file is rebuilt when it fails: no journal, no syncs.
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;");
    QElapsedTimer phase;
    phase.start();
    // restart returns the time since the last call and begins the next phase, so each line gives
    // one phase alone.
    auto note = [&](const char* what) {
        if (qEnvironmentVariableIsSet("WHARFTOLL_GEN_VERBOSE"))
            std::fprintf(stderr, "%-12s %6lld ms\n", what, static_cast<long long>(phase.restart()));
    };

    std::vector<VehicleType> types;
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db.handle(), "SELECT 类别, 价格, 图标 FROM 类别表", -1, &st, nullptr) !=
            SQLITE_OK)
            db.fail("类别表");
        while (sqlite3_step(st) == SQLITE_ROW) {
            VehicleType t;
            // A NULL column reads as empty text, since a std::string cannot be built from a null
            // pointer.
            auto col = [&](int i) {
                const unsigned char* s = sqlite3_column_text(st, i);
                return std::string(s ? reinterpret_cast<const char*>(s) : "");
            };
            t.name = col(0);
            t.price = sqlite3_column_double(st, 1);
            t.icon = col(2);
            t.truck = t.name.find("货") != std::string::npos;
            types.push_back(t);
        }
        sqlite3_finalize(st);
    }
    if (types.empty())
        throw std::runtime_error("类别表 is empty");
    // The first type is the common one; the others share the rest.
    std::vector<double> weights(types.size(), 1.0);
    // With six types the first weighs 6 against 5 for the others together, so it is drawn in about
    // 55 % of cases.
    weights[0] = double(types.size());
    std::discrete_distribution<int> typeOf(weights.begin(), weights.end());

    // Now as the wall clock reads; every time below is plain arithmetic on wall-clock seconds.
    const QDateTime nowDt = QDateTime::currentDateTime();
    const QDate today = nowDt.date();
    // Built from the local date and time of day with the same arithmetic that stamp() undoes, so
    // no time zone or clock change comes in between.
    const qint64 now = daysFromCivil(today.year(), unsigned(today.month()), unsigned(today.day())) * 86400 +
                       nowDt.time().msecsSinceStartOfDay() / 1000;
    // Midnight on the first of this month, five years back: on 2025-03-18 it is 2020-03-01.
    // Starting at midnight is what puts the eight-hour shifts at 0, 8 and 16 o'clock.
    const qint64 start = daysFromCivil(today.year() - 5, unsigned(today.month()), 1) * 86400;
    const qint64 span = now - start;

    // Vehicles: about five passages each, monthly-card holders far more often.
    const qint64 cardCount = g_cards > 0 ? g_cards : std::clamp<qint64>(n / 50, 1, 2000);
    // At least one vehicle more than there are cards, so that the range of vehicles without a card
    // is not empty. For 1,000,000 passages there are 2000 cards by default and 200000 vehicles;
    // for 10 there are 1 and 2.
    const qint64 pool = std::max<qint64>(cardCount + 1, n / 5);
    std::vector<Vehicle> vehicles(static_cast<size_t>(pool));
    for (auto& v : vehicles) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%05d", int(uniform(0, 99999)));
        v.plate = std::string(kProvinces[uniform(0, std::size(kProvinces) - 1)]) +
                  kLetters[uniform(0, sizeof kLetters - 2)] + digits;
        char id[24];
        // Gives 18 digits: six, then a year, month and day, then four. Days stop at 28 so that
        // they exist in every month.
        std::snprintf(id, sizeof id, "%06d%04d%02d%02d%04d", int(uniform(110000, 659999)),
                      int(uniform(1950, 2004)), int(uniform(1, 12)), int(uniform(1, 28)),
                      int(uniform(0, 9999)));
        v.idCard = id;
        v.type = typeOf(rng);
    }

    // Held open until the COMMIT at the end, so all inserts and index builds share one
    // transaction.
    db.exec("BEGIN");

    // Accounts: three clerks beside the shipped administrator, passwords not yet set.
    {
        Insert acc(db, "INSERT INTO 登陆表(帐号, 密码, 权限, 时间) VALUES (?,?,?,?)");
        // The three times lie 1, 9 and 17 hours back, one shift length apart.
        for (int i = 0; i < 3; ++i)
            acc.text(kClerks[i]).text("").text("操作员").text(stamp(now - 3600 * (8 * i + 1))).run();
        acc.text("值班主任").text("").text("管理员").text(stamp(now - 86400 * 3)).run();
    }

    // Monthly cards: about two in three still valid. Payments run monthly up to the latest one.
    std::vector<Card> cards(static_cast<size_t>(cardCount));
    {
        Insert card(
            db,
            "INSERT INTO 月卡表(卡号, 车牌号, 车辆类型, 车主名, 电话, 月费, 注册时间, 缴费时间, 到期时间) "
            "VALUES (?,?,?,?,?,?,?,?,?)");
        Insert pay(db,
                   "INSERT INTO 缴费记录表(卡号, 车牌号, 车辆类型, 车主名, 月费, 操作员, 缴费时间, 到期时间) "
                   "VALUES (?,?,?,?,?,?,?,?)");
        // Card i goes to vehicle i, which fills the front of the pool with card holders.
        for (qint64 i = 0; i < cardCount; ++i) {
            Card& c = cards[size_t(i)];
            Vehicle& v = vehicles[size_t(i)];
            v.card = int(i);
            c.number = std::to_string(88000001 + i);
            c.fee = double(types[size_t(v.type)].price * 20);
            const bool valid = chance(0.65);
            // A valid card was paid within the last 29 days. The others were paid at least 35 days
            // ago, longer than any month, so they have run out, and at least 30 days after start,
            // which leaves room for the first payment below.
            c.paid = valid ? now - uniform(0, 29 * 86400) : start + uniform(30 * 86400, span - 35 * 86400);
            const int months = int(uniform(1, 24));
            std::vector<qint64> payments;
            // Goes back from the latest payment in steps of 30 days, less up to six hours, and
            // stops at the first one before start. Putting each in front leaves the list oldest
            // first. Paid on day 100 with six months drawn gives days 100, 70, 40 and 10; the next
            // would be day -20.
            for (int k = 0; k < months; ++k) {
                const qint64 t = c.paid - qint64(k) * 30 * 86400 - uniform(0, 3600 * 6);
                if (t < start)
                    break;
                payments.insert(payments.begin(), k == 0 ? c.paid : t);
            }
            // The list is never empty here: the latest payment lies at least 30 days after start,
            // so the first step does not break off.
            c.registered = payments.front() - uniform(0, 600);
            c.expires = monthLater(c.paid);
            const std::string owner = kOwners[uniform(0, std::size(kOwners) - 1)];
            char phone[16];
            std::snprintf(phone, sizeof phone, "13%09d", int(uniform(0, 999999999)));
            card.text(c.number)
                .text(v.plate)
                .text(types[size_t(v.type)].name)
                .text(owner)
                .text(phone)
                .real(c.fee)
                .text(stamp(c.registered))
                .text(stamp(c.paid))
                .text(stamp(c.expires))
                .run();
            for (qint64 t : payments) {
                // Which eight-hour slot the payment falls in. The clerk is the slot modulo 3, the
                // same rule as for the shifts below, so a payment carries the name of the clerk on
                // duty: 20 hours after start is slot 2, the third clerk.
                const qint64 shiftIndex = (t - start) / 28800;
                pay.text(c.number)
                    .text(v.plate)
                    .text(types[size_t(v.type)].name)
                    .text(owner)
                    .real(c.fee)
                    .text(kClerks[shiftIndex % 3])
                    .text(stamp(t))
                    .text(stamp(monthLater(t)))
                    .run();
            }
        }
    }

    note("cards");
    // Shifts of eight hours from midnight, the clerks taking turns; the current one is still open.
    std::vector<Shift> shifts(size_t(span / 28800 + 1));
    // One shift for each slot begun by now, the last being the one now falls in. Clerks come up to
    // ten minutes early and leave up to ten minutes late, so neighbouring shifts overlap a little;
    // their starts still ascend.
    for (size_t k = 0; k < shifts.size(); ++k) {
        shifts[k].start = start + qint64(k) * 28800 - uniform(0, 600);
        shifts[k].end = start + qint64(k + 1) * 28800 + uniform(0, 600);
        shifts[k].clerk = int(k % 3);
    }

    // The indexes of the two big tables are rebuilt after the rows are in: far faster than keeping
    // them up to date row by row. Their definitions and planner statistics are the schema's own. So are
    // the triggers that keep the search index of 数据表: the index is filled once from all rows instead.
    std::vector<std::string> indexes;
    std::vector<std::string> triggers;
    std::vector<std::string> searchIndexes;
    std::vector<std::pair<std::string, std::string>> stats;
    {
        // Read before the indexes go, because DROP INDEX also deletes their rows in sqlite_stat1.
        // If that table does not exist, the prepare fails and the list stays empty.
        sqlite3_stmt* stat = nullptr;
        if (sqlite3_prepare_v2(db.handle(), "SELECT idx, stat FROM sqlite_stat1 WHERE tbl='数据表'", -1,
                               &stat, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stat) == SQLITE_ROW)
                stats.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stat, 0)),
                                   reinterpret_cast<const char*>(sqlite3_column_text(stat, 1)));
        }
        sqlite3_finalize(stat);
        auto column = [](sqlite3_stmt* st, int i) {
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
        };
        sqlite3_stmt* st = nullptr;
        // Indexes that SQLite makes by itself for a key have no sql and cannot be dropped, so they
        // are passed over. The last condition finds the full-text tables that take their content
        // from 数据表.
        sqlite3_prepare_v2(db.handle(),
                           "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND "
                           "((type IN ('index','trigger') AND tbl_name IN ('数据表','日志表')) OR "
                           "(type='table' AND sql LIKE 'CREATE VIRTUAL TABLE%fts5%content=''数据表''%'))",
                           -1, &st, nullptr);
        // Names are gathered first and dropped after the statement is finalized: SQLite refuses to
        // drop an index or trigger while a query is still reading.
        std::vector<std::string> dropIndexes, dropTriggers;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const std::string type = column(st, 0);
            if (type == "index") {
                dropIndexes.push_back(column(st, 1));
                indexes.push_back(column(st, 2));
            } else if (type == "trigger") {
                dropTriggers.push_back(column(st, 1));
                triggers.push_back(column(st, 2));
            } else {
                // The search table itself stays; only its name is kept, for the rebuild at the
                // end.
                searchIndexes.push_back(column(st, 1));
            }
        }
        sqlite3_finalize(st);
        for (const auto& name : dropIndexes)
            db.exec("DROP INDEX \"" + name + "\"");
        for (const auto& name : dropTriggers)
            db.exec("DROP TRIGGER \"" + name + "\"");
    }

    // The schema's type checks cost more than the rest of an insert (each "IN" list builds a
    // temporary index per row). The rows below are written in the right forms, so the checks are
    // off for them and the forms are verified in one pass afterwards.
    db.exec("PRAGMA ignore_check_constraints=ON");
    {
        Insert passage(
            db, "INSERT INTO 数据表(ID卡号, 车牌号, 车辆类型, 车型费用, 超重额度, 超重费用, 总收费额, 备注, "
                "进入时间, 图标, 操作员) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
        Insert log(db, "INSERT INTO 日志表(操作员, 操作, 时间) VALUES (?,?,?)");
        std::uniform_real_distribution<double> frac(0, 1);
        size_t nextShift = 0;
        // Writes the login line of each shift begun by t and not yet logged; nextShift remembers
        // how far it got. Called before a passage is logged, it keeps 日志表 in order of time.
        auto openShiftsUpTo = [&](qint64 t) {
            while (nextShift < shifts.size() && shifts[nextShift].start <= t) {
                log.text(kClerks[shifts[nextShift].clerk])
                    .text("登陆系统")
                    .text(stamp(shifts[nextShift].start))
                    .run();
                ++nextShift;
            }
        };
        for (qint64 i = 0; i < n; ++i) {
            // The span is cut into n equal slices and passage i falls at a random point of slice
            // i, so times ascend with the row IDs. With a span of 1,000,000 s and 1000 passages, i
            // = 5 and a fraction of 0.5 give start + 5500.
            const qint64 t = start + qint64((double(i) + frac(rng)) * double(span) / double(n));
            openShiftsUpTo(t);
            Shift& shift = shifts[size_t(std::min<qint64>((t - start) / 28800, qint64(shifts.size()) - 1))];
            // One passage in ten is drawn from the card holders. For 1,000,000 passages and 2000
            // cards that is about 50 for each holder, against 4 or 5 for each other vehicle.
            const Vehicle& v = chance(0.1) ? vehicles[size_t(uniform(0, cardCount - 1))]
                                           : vehicles[size_t(uniform(cardCount, pool - 1))];
            const VehicleType& type = types[size_t(v.type)];
            char serial[24];
            std::snprintf(serial, sizeof serial, "%06lld", static_cast<long long>(i + 1));
            std::string cardNo = chance(0.5) ? v.idCard : std::string(serial);
            double tons = 0, overFee = 0, total = type.price;
            std::string remark;
            if (v.card >= 0) {
                const Card& c = cards[size_t(v.card)];
                cardNo = c.number;
                // Outside this window a card holder pays the type's price like anyone else, but
                // the passage keeps the card's number.
                if (t >= c.registered && t < c.expires) {
                    total = 0;
                    remark = "月卡用户";
                }
            } else if (type.truck && chance(0.15)) {
                // 0.5 to 10.0 tons in steps of a tenth, at 20 a ton: 3.5 tons add 70 to the type's
                // price. Card holders do not get here, even in a truck.
                tons = double(uniform(5, 100)) / 10.0;
                overFee = tons * 20;
                total += overFee;
            }
            const std::string when = stamp(t);
            // Bound in the order of the column list above. The type's price is stored even when
            // the total is 0, and amounts go through real() so that whole numbers such as 70 are
            // stored as REAL, as verify asks.
            passage.text(cardNo)
                .text(v.plate)
                .text(type.name)
                .real(type.price)
                .real(tons)
                .real(overFee)
                .real(total)
                .text(remark)
                .text(when)
                .text(type.icon)
                .text(kClerks[shift.clerk])
                .run();
            log.text(kClerks[shift.clerk]).text("车辆进入 车牌号: " + v.plate).text(when).run();
            // The tally follows the slot t falls in, not the shift's jittered start and end.
            ++shift.charges;
            shift.total += total;
        }
        // Logs the shifts begun after the last passage, the current one included.
        openShiftsUpTo(now);
    }
    db.exec("PRAGMA ignore_check_constraints=OFF");
    note("passages");

    {
        Insert duty(db, "INSERT INTO 上班表(操作员, 上班时间, 下班时间) VALUES (?,?,?)");
        Insert settle(db,
                      "INSERT INTO 结算表(时间, 结算员, 起时, 止时, 收费次数, 总额) VALUES (?,?,?,?,?,?)");
        for (size_t k = 0; k < shifts.size(); ++k) {
            const Shift& s = shifts[k];
            // The current shift gets no leaving time and no settlement. Its row in 上班表 is half
            // bound at this point, and each branch binds the third value and runs it.
            const bool open = k + 1 == shifts.size();
            duty.text(kClerks[s.clerk]).text(stamp(s.start));
            if (open) {
                duty.null().run();
                continue;
            }
            duty.text(stamp(s.end)).run();
            settle.text(stamp(s.end))
                .text(kClerks[s.clerk])
                .text(stamp(s.start))
                .text(stamp(s.end))
                .whole(s.charges)
                .real(s.total)
                .run();
        }
    }

    note("shifts");
    // Builds each index in one go from the finished rows.
    for (const auto& sql : indexes)
        db.exec(sql);
    for (const auto& [idx, stat] : stats)
        db.exec("INSERT INTO sqlite_stat1(tbl, idx, stat) VALUES('数据表', '" + idx + "', '" + stat + "')");
    note("indexes");
    // The rebuild command of FTS5 throws the index away and reads all the content table's rows
    // again, so it has to follow the last insert into 数据表.
    for (const auto& name : searchIndexes)
        db.exec("INSERT INTO \"" + name + "\"(\"" + name + "\") VALUES ('rebuild')");
    // The kept count and sum of 数据表, counted once from all rows.
    for (const QString& sql : jet::Database::keptTotalsRefill(
             QStringLiteral("数据表"), {QStringLiteral("总收费额")}, QStringLiteral("ID")))
        db.exec(sql.toStdString());
    // Put back after the rows, the search index and the kept totals are in place, so that they do
    // not fire for rows already counted there.
    for (const auto& sql : triggers)
        db.exec(sql);
    note("search index");
    // Checked before the COMMIT. With the journal off there is no rollback, so a throw from
    // anywhere in this function leaves a broken file, which main deletes.
    verify(db);
    note("verify");
    db.exec("COMMIT");
    note("commit");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    quint64 seed = 2007;
    QStringList positional;
    // An option without its value falls through to the positional arguments, which then number
    // more than two and bring up the usage text.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--seed") && i + 1 < args.size())
            seed = args[++i].toULongLong();
        else if (args[i] == QLatin1String("--cards") && i + 1 < args.size())
            g_cards = args[++i].toLongLong();
        else
            positional << args[i];
    }
    bool ok = false;
    // ok stays false unless there are exactly two positional arguments and the second is a whole
    // number; "10x" is refused. At least one passage is needed because generate divides by n.
    const qint64 n = positional.size() == 2 ? positional[1].toLongLong(&ok) : 0;
    if (!ok || n < 1) {
        std::fprintf(stderr, "usage: wharftoll-gen <db path> <N passages> [--seed S] [--cards K]\n");
        return 2;
    }
    const QString path = positional[0];
    // Has to come before anything is written: the failure path below deletes the file at this
    // path, which must not be one that was there before.
    if (QFileInfo::exists(path)) {
        std::fprintf(stderr, "%s exists; refusing to overwrite it\n", qPrintable(path));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    try {
        store::NewStation::createDatabase(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    try {
        // When this throws, its Db has already been closed as the exception left generate, so the
        // file is no longer open when it is removed.
        generate(path, n, seed);
    } catch (const std::exception& e) {
        QFile::remove(path);
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s: %lld passages in %.1f s\n", qPrintable(path), static_cast<long long>(n),
                double(timer.elapsed()) / 1000.0);
    return 0;
}
