#include "store/jetfile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <vector>

// glib first: mdbtools.h relies on its types.
#include <glib.h>
#include <mdbtools.h>

namespace store {

namespace {

constexpr int kDeletedOrPointer = 0x4000; // a deleted row, or a pointer to a row moved to another page
constexpr int kOffsetMask = 0x1fff;
constexpr int kMemoHeader = 12;
constexpr int kMaxLongValuePages = 1 << 20;

QString damaged(const QString& path, const QString& what)
{
    return QStringLiteral("数据库文件“%1”已损坏或不完整（%2），无法导入；原文件未作任何改动。")
        .arg(path, what);
}

// The first page from offset 0x18 is scrambled with RC4 under a fixed key.
void rc4(QByteArray& data, int from, int length)
{
    const unsigned char key[4] = {0xc7, 0xda, 0x39, 0x6b};
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % 4]) & 0xff;
        std::swap(s[i], s[j]);
    }
    auto* p = reinterpret_cast<unsigned char*>(data.data()) + from;
    for (int n = 0, i = 0, j = 0; n < length; ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        p[n] ^= s[(s[i] + s[j]) & 0xff];
    }
}

quint32 le32(const unsigned char* p)
{
    return qFromLittleEndian<quint32>(p);
}

} // namespace

bool JetHeader::looksLikeAccess(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(20);
    return head.mid(4, 15) == QByteArrayLiteral("Standard Jet DB") ||
           head.mid(4, 15) == QByteArrayLiteral("Standard ACE DB");
}

JetHeader JetHeader::read(const QString& path)
{
    const QFileInfo fi(path);
    if (!fi.exists() || !fi.isFile())
        throw ImportError(QStringLiteral("找不到数据库文件“%1”。").arg(path));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("无法读取数据库文件“%1”：%2").arg(path, f.errorString()));
    QByteArray page = f.read(4096);
    if (!looksLikeAccess(path) || page.size() < 0x80)
        throw ImportError(QStringLiteral("文件“%1”不是 Access 数据库文件。").arg(path));
    JetHeader h;
    h.fileSize = fi.size();
    h.version = static_cast<unsigned char>(page[0x14]);
    if (h.version > 6)
        throw ImportError(
            QStringLiteral("数据库文件“%1”的 Access 版本未知（%2），无法导入。").arg(path).arg(h.version));
    h.pageSize = h.version == 0 ? 2048 : 4096;
    if (h.fileSize % h.pageSize != 0 || h.fileSize < 3 * h.pageSize || page.size() < h.pageSize / 2)
        throw ImportError(damaged(path, QStringLiteral("文件长度 %1 字节不是整页数").arg(h.fileSize)));
    rc4(page, 0x18, h.version == 0 ? 126 : 128);
    const auto* p = reinterpret_cast<const unsigned char*>(page.constData());
    h.encoded = le32(p + 0x3e) != 0;
    if (h.version == 0) {
        const QByteArray bytes = page.mid(0x42, 20);
        const int end = bytes.indexOf('\0');
        const QByteArray pw = end < 0 ? bytes : bytes.left(end);
        h.password = jetvalue::decodeJet3Text(pw.constData(), static_cast<int>(pw.size()))
                         .value_or(QString::fromLatin1(pw));
    } else {
        // Jet 4 masks the password further with the whole days of the file's creation date.
        double created = 0;
        std::memcpy(&created, p + 0x72, sizeof created);
        created = qFromLittleEndian(created);
        const qint32 days =
            std::isfinite(created) && std::fabs(created) < 2.1e9 ? static_cast<qint32>(created) : 0;
        unsigned char mask[4];
        qToLittleEndian(days, mask);
        for (int i = 0; i < 40; i += 2) {
            const char16_t c =
                static_cast<char16_t>((p[0x42 + i] ^ mask[i % 4]) | ((p[0x43 + i] ^ mask[(i + 1) % 4]) << 8));
            if (c == 0)
                break;
            h.password += QChar(c);
        }
    }
    return h;
}

QString JetColumn::typeName() const
{
    switch (type) {
    case MDB_BOOL:
        return QStringLiteral("是/否");
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
        return autoNumber ? QStringLiteral("自动编号") : QStringLiteral("整数");
    case MDB_MONEY:
        return QStringLiteral("货币");
    case MDB_FLOAT:
    case MDB_DOUBLE:
    case MDB_NUMERIC:
        return QStringLiteral("数字");
    case MDB_DATETIME:
        return QStringLiteral("日期/时间");
    case MDB_TEXT:
        return QStringLiteral("文本");
    case MDB_MEMO:
        return QStringLiteral("备注");
    case MDB_OLE:
        return QStringLiteral("OLE 对象");
    case MDB_REPID:
        return QStringLiteral("同步复制 ID");
    default:
        return QStringLiteral("二进制");
    }
}

struct JetFile::Impl
{
    QString path;
    JetHeader header;
    MdbHandle* mdb = nullptr;
    QStringList tables;
};

struct JetTable::Impl
{
    QString path;
    MdbHandle* mdb = nullptr;
    bool jet3 = false;
    MdbTableDef* table = nullptr;
    QList<JetColumn> columns;
    std::vector<MdbField> fields;
    bool started = false;
    bool pageLoaded = false;
    bool done = false;
    unsigned int row = 0;

    ~Impl()
    {
        if (table)
            mdb_free_tabledef(table);
    }

    [[noreturn]] void fail(const QString& what) const
    {
        throw ImportError(
            damaged(path, QStringLiteral("表“%1”：%2").arg(QString::fromUtf8(table->name), what)));
    }

    std::optional<QString> decode(const char* data, int size) const
    {
        return jet3 ? jetvalue::decodeJet3Text(data, size) : jetvalue::decodeJet4Text(data, size);
    }

    void text(JetValue& v, const char* data, int size) const
    {
        if (const auto t = decode(data, size)) {
            v.type = JetValue::Type::Text;
            v.text = *t;
        } else {
            v.type = JetValue::Type::Undecodable;
            v.bytes = QByteArray(data, size);
        }
    }

    // The bytes of a memo or long binary value: inline, in one long-value row, or in a chain of them.
    QByteArray longValue(const unsigned char* head, int size, const QString& column) const
    {
        if (size < kMemoHeader)
            return QByteArray();
        const quint32 word = le32(head);
        const quint32 length = word & 0x3fffffff;
        if (word & 0x80000000u)
            return QByteArray(reinterpret_cast<const char*>(head) + kMemoHeader, size - kMemoHeader);
        QByteArray out;
        qint32 pointer = static_cast<qint32>(le32(head + 4));
        const bool single = word & 0x40000000u;
        for (int hops = 0; pointer != 0; ++hops) {
            void* buf = nullptr;
            int off = 0;
            size_t len = 0;
            if (hops > kMaxLongValuePages || mdb_find_pg_row(mdb, pointer, &buf, &off, &len) != 0 ||
                off + len > static_cast<size_t>(mdb->fmt->pg_size))
                fail(QStringLiteral("字段“%1”的长数据无法读出").arg(column));
            const auto* data = static_cast<const char*>(buf) + off;
            if (single) {
                out.append(data, static_cast<qsizetype>(len));
                break;
            }
            if (len < 4)
                fail(QStringLiteral("字段“%1”的长数据无法读出").arg(column));
            pointer = static_cast<qint32>(le32(reinterpret_cast<const unsigned char*>(data)));
            out.append(data + 4, static_cast<qsizetype>(len - 4));
            if (static_cast<quint32>(out.size()) >= length)
                break;
        }
        if (static_cast<quint32>(out.size()) < length)
            fail(QStringLiteral("字段“%1”的长数据不完整").arg(column));
        out.truncate(length);
        return out;
    }

    void value(JetValue& v, int column, const MdbColumn* col, const MdbField& f) const
    {
        v.type = JetValue::Type::Null;
        v.text.clear();
        v.bytes.clear();
        if (col->col_type == MDB_BOOL) {
            // A yes/no value lives in the row's null mask: set means yes.
            v.type = JetValue::Type::Boolean;
            v.integer = f.is_null ? 0 : -1;
            return;
        }
        if (f.is_null)
            return;
        const int pageSize = static_cast<int>(mdb->fmt->pg_size);
        if (f.start < 0 || f.siz < 0 || f.start + f.siz > pageSize)
            fail(QStringLiteral("字段“%1”的位置超出数据页").arg(columns[column].name));
        const auto* p = mdb->pg_buf + f.start;
        const auto need = [&](int bytes) {
            if (f.siz < bytes)
                fail(QStringLiteral("字段“%1”的数据不完整").arg(columns[column].name));
        };
        switch (col->col_type) {
        case MDB_BYTE:
            need(1);
            v.type = JetValue::Type::Integer;
            v.integer = p[0];
            break;
        case MDB_INT:
            need(2);
            v.type = JetValue::Type::Integer;
            v.integer = qFromLittleEndian<qint16>(p);
            break;
        case MDB_LONGINT:
        case MDB_COMPLEX:
            need(4);
            v.type = JetValue::Type::Integer;
            v.integer = qFromLittleEndian<qint32>(p);
            break;
        case MDB_MONEY:
            need(8);
            v.type = JetValue::Type::Money;
            v.integer = qFromLittleEndian<qint64>(p);
            break;
        case MDB_FLOAT: {
            need(4);
            v.type = JetValue::Type::Single;
            v.real = qFromLittleEndian<float>(p);
            break;
        }
        case MDB_DOUBLE:
        case MDB_DATETIME:
            need(8);
            v.type = col->col_type == MDB_DATETIME ? JetValue::Type::DateTime : JetValue::Type::Real;
            v.real = qFromLittleEndian<double>(p);
            break;
        case MDB_TEXT:
            text(v, reinterpret_cast<const char*>(p), f.siz);
            break;
        case MDB_MEMO: {
            const QByteArray bytes = longValue(p, f.siz, columns[column].name);
            text(v, bytes.constData(), static_cast<int>(bytes.size()));
            break;
        }
        case MDB_OLE:
            v.type = JetValue::Type::Binary;
            v.integer = f.siz >= 4 ? (le32(p) & 0x3fffffff) : 0;
            break;
        case MDB_NUMERIC: {
            need(17);
            char* t = mdb_numeric_to_string(mdb, f.start, col->col_scale, col->col_prec);
            v.type = JetValue::Type::Decimal;
            v.text = QString::fromLatin1(t);
            g_free(t);
            break;
        }
        case MDB_REPID: {
            need(16);
            char* t = mdb_uuid_to_string(mdb->pg_buf, f.start);
            v.type = JetValue::Type::Text;
            v.text = QString::fromLatin1(t);
            g_free(t);
            break;
        }
        default:
            v.type = JetValue::Type::Binary;
            v.bytes = QByteArray(reinterpret_cast<const char*>(p), f.siz);
            break;
        }
    }
};

JetTable::JetTable(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

JetTable::~JetTable() = default;

QString JetTable::name() const
{
    return QString::fromUtf8(m_impl->table->name);
}

const QList<JetColumn>& JetTable::columns() const
{
    return m_impl->columns;
}

qint64 JetTable::declaredRows() const
{
    return m_impl->table->num_rows;
}

bool JetTable::next(QList<JetValue>& values)
{
    Impl& d = *m_impl;
    if (d.done)
        return false;
    MdbHandle* mdb = d.mdb;
    for (;;) {
        if (!d.pageLoaded) {
            if (!d.started) {
                mdb_rewind_table(d.table);
                d.started = true;
            }
            if (!mdb_read_next_dpg(d.table)) {
                d.done = true;
                return false;
            }
            d.pageLoaded = true;
            d.row = 0;
        }
        const int rows = mdb_get_int16(mdb->pg_buf, mdb->fmt->row_count_offset);
        if (rows < 0 || d.row >= static_cast<unsigned int>(rows)) {
            d.pageLoaded = false;
            continue;
        }
        int start = 0;
        size_t len = 0;
        const int found = mdb_find_row(mdb, static_cast<int>(d.row), &start, &len);
        ++d.row;
        // Deleted rows and pointers to moved rows are skipped; a moved row is read where it now lies.
        if (start & kDeletedOrPointer)
            continue;
        if (found != 0 || len == 0)
            d.fail(QStringLiteral("数据页上的行位置无效"));
        const int cracked = mdb_crack_row(d.table, start & kOffsetMask, len, d.fields.data());
        if (cracked < 0)
            d.fail(QStringLiteral("行无法解读"));
        values.resize(d.columns.size());
        for (int i = 0; i < d.columns.size(); ++i) {
            const auto* col = static_cast<const MdbColumn*>(g_ptr_array_index(d.table->columns, i));
            d.value(values[i], i, col, d.fields[static_cast<size_t>(i)]);
        }
        return true;
    }
}

JetFile::JetFile(const QString& path) : m_impl(std::make_unique<Impl>())
{
    Impl& d = *m_impl;
    d.path = path;
    d.header = JetHeader::read(path);
    const QByteArray name = QFile::encodeName(path);
    d.mdb = mdb_open(name.constData(), MDB_NOFLAGS);
    if (!d.mdb)
        throw ImportError(damaged(path, QStringLiteral("无法打开")));
    if (IS_JET3(d.mdb)) {
        // Names of tables and columns in a Jet 3 file are in the station's code page.
        mdb_iconv_close(d.mdb);
        d.mdb->iconv_in = iconv_open("UTF-8", "CP936");
        d.mdb->iconv_out = iconv_open("CP936", "UTF-8");
    }
    if (!mdb_read_catalog(d.mdb, MDB_TABLE)) {
        mdb_close(d.mdb);
        d.mdb = nullptr;
        throw ImportError(damaged(path, QStringLiteral("目录无法读出")));
    }
    for (unsigned int i = 0; i < d.mdb->num_catalog; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(d.mdb->catalog, i));
        if (entry->object_type == MDB_TABLE && !mdb_is_system_table(entry))
            d.tables << QString::fromUtf8(entry->object_name);
    }
}

JetFile::~JetFile()
{
    if (m_impl->mdb)
        mdb_close(m_impl->mdb);
}

const JetHeader& JetFile::header() const
{
    return m_impl->header;
}

QStringList JetFile::tableNames() const
{
    return m_impl->tables;
}

quint32 JetFile::definitionPage(const QString& name) const
{
    const Impl& d = *m_impl;
    for (unsigned int i = 0; i < d.mdb->num_catalog; ++i) {
        const auto* e = static_cast<const MdbCatalogEntry*>(g_ptr_array_index(d.mdb->catalog, i));
        if (e->object_type == MDB_TABLE && QString::fromUtf8(e->object_name) == name)
            return static_cast<quint32>(e->table_pg);
    }
    return 0;
}

std::unique_ptr<JetTable> JetFile::openTable(const QString& name) const
{
    const Impl& d = *m_impl;
    MdbCatalogEntry* entry = nullptr;
    for (unsigned int i = 0; i < d.mdb->num_catalog; ++i) {
        auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(d.mdb->catalog, i));
        if (e->object_type == MDB_TABLE && QString::fromUtf8(e->object_name) == name) {
            entry = e;
            break;
        }
    }
    if (!entry)
        throw ImportError(damaged(d.path, QStringLiteral("找不到表“%1”").arg(name)));
    auto impl = std::make_unique<JetTable::Impl>();
    impl->path = d.path;
    impl->mdb = d.mdb;
    impl->jet3 = IS_JET3(d.mdb);
    impl->table = mdb_read_table(entry);
    if (!impl->table)
        throw ImportError(damaged(d.path, QStringLiteral("表“%1”的定义无法读出").arg(name)));
    if (!mdb_read_columns(impl->table) || impl->table->columns->len != impl->table->num_cols)
        throw ImportError(damaged(d.path, QStringLiteral("表“%1”的字段无法读出").arg(name)));
    for (unsigned int i = 0; i < impl->table->num_cols; ++i) {
        const auto* col = static_cast<const MdbColumn*>(g_ptr_array_index(impl->table->columns, i));
        JetColumn c;
        c.name = QString::fromUtf8(col->name);
        c.type = col->col_type;
        c.autoNumber = col->is_long_auto;
        impl->columns << c;
    }
    impl->fields.resize(impl->table->num_cols > 0 ? impl->table->num_cols : 1);
    return std::unique_ptr<JetTable>(new JetTable(std::move(impl)));
}

JetUnlisted JetFile::unlistedPages() const
{
    const Impl& d = *m_impl;
    MdbHandle* mdb = d.mdb;
    constexpr unsigned char kDataPage = 0x01;
    constexpr unsigned char kDefinitionPage = 0x02;
    const auto pageSize = static_cast<quint32>(mdb->fmt->pg_size);
    const auto pages = static_cast<quint32>(d.header.fileSize / pageSize);
    const auto* buf = mdb->alt_pg_buf;

    // The definition pages the catalogue leads to: each listed table's first page and the pages it
    // continues on. The catalogue's own table (MSysObjects) begins on page 2.
    QSet<quint32> listed;
    QList<quint32> starts{2};
    for (unsigned int i = 0; i < mdb->num_catalog; ++i) {
        const auto* e = static_cast<const MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (e->object_type == MDB_TABLE)
            starts << static_cast<quint32>(e->table_pg);
    }
    for (quint32 page : starts) {
        for (int hops = 0; page > 0 && page < pages && !listed.contains(page) && hops < 4096; ++hops) {
            if (mdb_read_alt_pg(mdb, page) != static_cast<ssize_t>(pageSize) || buf[0] != kDefinitionPage)
                break;
            listed.insert(page);
            page = le32(buf + 4);
        }
    }

    // One pass over the file: every definition page, and the live rows of every data page by its owner.
    // Then the rows whose owner is a definition the catalogue does not reach. (Long-value pages, which
    // say "LVAL" where a data page names its owner, and pages owned by no definition are not rows of a
    // table.)
    QSet<quint32> definitions;
    struct DataPage
    {
        quint32 owner;
        int live;
    };
    std::vector<DataPage> dataPages;
    const int rowsAt = mdb->fmt->row_count_offset;
    for (quint32 page = 1; page < pages; ++page) {
        if (mdb_read_alt_pg(mdb, page) != static_cast<ssize_t>(pageSize))
            continue;
        if (buf[0] == kDefinitionPage) {
            definitions.insert(page);
            continue;
        }
        if (buf[0] != kDataPage)
            continue;
        const int rows = qFromLittleEndian<quint16>(buf + rowsAt);
        int live = 0;
        for (int r = 0; r < rows && rowsAt + 2 + 2 * r + 2 <= static_cast<int>(pageSize); ++r) {
            const quint16 offset = qFromLittleEndian<quint16>(buf + rowsAt + 2 + 2 * r);
            if (!(offset & kDeletedOrPointer))
                ++live;
        }
        if (live > 0)
            dataPages.push_back({le32(buf + 4), live});
    }
    QSet<quint32> unlistedOwners;
    JetUnlisted found;
    for (const DataPage& p : dataPages) {
        if (!definitions.contains(p.owner))
            continue;
        found.liveRows[p.owner] += p.live;
        if (listed.contains(p.owner))
            continue;
        ++found.dataPages;
        found.rows += p.live;
        unlistedOwners.insert(p.owner);
        if (found.firstPage == 0 || p.owner < found.firstPage)
            found.firstPage = p.owner;
    }
    found.definitions = static_cast<int>(unlistedOwners.size());
    return found;
}

} // namespace store
