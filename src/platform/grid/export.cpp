#include "grid/export.h"

#include "grid/datagrid.h"
#include "grid/exportwriters.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QProgressDialog>
#include <QTableView>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace grid {

namespace {

constexpr int PageRows = 2000;
constexpr qint64 XlsRows = 65536;
constexpr qint64 XlsxRows = 1048576;

QString noData()
{
    return QStringLiteral("列表没有打开的数据，不能导出。");
}

QString nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The file being written: a temporary file beside the chosen name, renamed to it when complete and
// removed otherwise.
class PartFile
{
public:
    explicit PartFile(const QString& path) : m_path(path)
    {
        const QFileInfo info(path);
        m_file.setFileTemplate(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                               QStringLiteral(".XXXXXX.part"));
        if (!m_file.open())
            throw core::Error(
                QStringLiteral("无法创建文件 %1：%2").arg(nativePath(path), m_file.errorString()));
    }
    ~PartFile()
    {
        if (!m_committed)
            m_file.remove();
    }
    QFile& file() { return m_file; }
    QString tempPath() const { return m_file.fileName(); }
    void restart()
    {
        if (!m_file.isOpen() && !m_file.open())
            throw core::Error(
                QStringLiteral("无法写入文件 %1：%2").arg(nativePath(m_path), m_file.errorString()));
        if (!m_file.resize(0) || !m_file.seek(0))
            throw core::Error(
                QStringLiteral("无法写入文件 %1：%2").arg(nativePath(m_path), m_file.errorString()));
    }
    void commit()
    {
        m_file.close();
        // A temporary file is readable by its owner only; the export gets the usual rights, or those
        // of the file it replaces.
        const QFileInfo old(m_path);
        const QFileDevice::Permissions rights =
            old.exists() ? old.permissions()
                         : (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                            QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        m_file.setPermissions(rights);
        // rename() replaces an existing file in one step: it is either the old file or the new one.
        if (std::rename(QFile::encodeName(tempPath()).constData(), QFile::encodeName(m_path).constData()) !=
            0)
            throw core::Error(QStringLiteral("无法写入文件 %1：%2")
                                  .arg(nativePath(m_path), QString::fromLocal8Bit(std::strerror(errno))));
        m_committed = true;
        m_file.setAutoRemove(false);
    }

private:
    QString m_path;
    QTemporaryFile m_file;
    bool m_committed = false;
};

// The values of the table's fields in the rows of a source. The rows of one source have the same keys
// in the same order, so the places found in one row serve the next: a walk along the row instead of a
// search per field. A row with other keys is searched afresh.
class FieldReader
{
public:
    explicit FieldReader(const ExportTable& table)
    {
        for (const ExportTable::Column& c : table.columns)
            m_fields.append(c.spec.field);
    }

    void read(const QVariantMap& row, QVector<QVariant>& values)
    {
        values.resize(m_fields.size());
        if (row.size() != m_keys.size() || !walk(row, values))
            learn(row, values);
    }

private:
    static bool same(const QString& a, const QString& b)
    {
        return a.constData() == b.constData() ? a.size() == b.size() : a == b;
    }

    bool walk(const QVariantMap& row, QVector<QVariant>& values)
    {
        qsizetype next = 0;
        qsizetype at = 0;
        for (auto it = row.constBegin(); it != row.constEnd() && next < m_wanted.size(); ++it, ++at) {
            if (at != m_wanted.at(next).first)
                continue;
            if (!same(it.key(), m_keys.at(at)))
                return false;
            // Several columns may show one field.
            while (next < m_wanted.size() && m_wanted.at(next).first == at)
                values[m_wanted.at(next++).second] = it.value();
        }
        for (int c : std::as_const(m_missing))
            values[c] = QVariant();
        return true;
    }

    void learn(const QVariantMap& row, QVector<QVariant>& values)
    {
        m_keys = row.keys();
        m_wanted.clear();
        m_missing.clear();
        for (qsizetype c = 0; c < m_fields.size(); ++c) {
            const qsizetype at = m_keys.indexOf(m_fields.at(c));
            if (at < 0)
                m_missing.append(int(c));
            else
                m_wanted.append({at, int(c)});
            values[c] = row.value(m_fields.at(c));
        }
        std::sort(m_wanted.begin(), m_wanted.end());
    }

    QStringList m_fields;
    QStringList m_keys;
    QVector<std::pair<qsizetype, int>> m_wanted; // place in the row's keys, column
    QVector<int> m_missing;
};

// One pass over the table into the writer; false when cancelled.
bool writeRows(const ExportTable& table, detail::SheetWriter& writer, qint64 total, ExportProgress* progress)
{
    using detail::Cell;
    const qsizetype columns = table.columns.size();
    writer.begin(1 + total + (table.hasFooter ? 1 : 0));
    QVector<Cell> cells(columns);
    for (qsizetype c = 0; c < columns; ++c) {
        cells[c].text = table.columns.at(c).spec.title;
        cells[c].kind = cells[c].text.isEmpty() ? Cell::Blank : Cell::Text;
    }
    writer.row(cells, detail::SheetWriter::TitleRow);
    if (progress && !progress->advance(0, total))
        return false;
    FieldReader reader(table);
    QVector<QVariant> values;
    qint64 written = 0;
    while (written < total) {
        const int want = int(std::min<qint64>(PageRows, total - written));
        const QVector<QVariantMap> page = table.source->fetch(int(written), want);
        const qsizetype n = std::min<qsizetype>(page.size(), want);
        for (qsizetype r = 0; r < n; ++r) {
            reader.read(page.at(r), values);
            for (qsizetype c = 0; c < columns; ++c)
                cells[c] = detail::dataCell(values.at(c), table.columns.at(c).spec.displayFormat);
            writer.row(cells, detail::SheetWriter::DataRow);
        }
        written += n;
        if (progress && !progress->advance(written, total))
            return false;
        // A source that gives fewer rows than it counted has no more.
        if (n < want)
            break;
    }
    if (table.hasFooter) {
        for (qsizetype c = 0; c < columns; ++c) {
            const ExportTable::Column& col = table.columns.at(c);
            cells[c] = detail::footerCell(col.footerValue, col.footerText, col.spec.footer);
        }
        writer.row(cells, detail::SheetWriter::FooterRow);
    }
    writer.finish();
    return true;
}

} // namespace

QString exportFilter()
{
    return QStringLiteral("Excel   文档   (*.xls) |*.XLS |Text   files   (*.txt) |*.TXT |Comma   separated   "
                          "values   (*.csv) |*.CSV |HTML   file   (*.htm) |*.HTM |Rich   Text   Format   "
                          "(*.rtf) |*.RTF |Excel   工作簿   (*.xlsx) |*.XLSX ");
}

QString exportExtension(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Xls:
        return QStringLiteral("xls");
    case ExportFormat::Txt:
        return QStringLiteral("txt");
    case ExportFormat::Csv:
        return QStringLiteral("csv");
    case ExportFormat::Htm:
        return QStringLiteral("htm");
    case ExportFormat::Rtf:
        return QStringLiteral("rtf");
    case ExportFormat::Xlsx:
        return QStringLiteral("xlsx");
    }
    return QStringLiteral("xls");
}

ExportFormat exportFormatOf(int filterIndex)
{
    if (filterIndex >= int(ExportFormat::Xls) && filterIndex <= int(ExportFormat::Xlsx))
        return ExportFormat(filterIndex);
    return ExportFormat::Xls;
}

QString exportFileName(const QString& chosen, ExportFormat format)
{
    const QString ext = exportExtension(format);
    if (chosen.right(ext.size()).compare(ext, Qt::CaseInsensitive) == 0)
        return chosen;
    return chosen + u'.' + ext;
}

qint64 exportRowLimit(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Xls:
        return XlsRows;
    case ExportFormat::Xlsx:
        return XlsxRows;
    default:
        return 0;
    }
}

ExportTable ExportTable::fromGrid(const DataGrid& grid, const QString& caption)
{
    if (!grid.source())
        throw core::Error(noData());
    ExportTable t;
    t.caption = caption;
    t.source = grid.source();
    const QVector<ColumnSpec> specs = grid.columns();
    for (int c : grid.displayOrder(true)) {
        Column col;
        col.spec = specs.at(c);
        col.footerValue = grid.model()->footerValue(c);
        col.footerText = grid.footerText(c);
        t.hasFooter = t.hasFooter || col.spec.footer != FooterKind::None;
        t.columns.append(col);
    }
    t.hasFooter = t.hasFooter && grid.isFooterVisible();
    const QTableView* view = grid.view();
    t.font = view->font();
    t.titleFont = view->horizontalHeader()->font();
    const QPalette& p = view->palette();
    t.textColor = p.color(QPalette::Text);
    t.baseColor = p.color(QPalette::Base);
    t.alternateColor = p.color(QPalette::AlternateBase);
    t.titleColor = view->horizontalHeader()->palette().color(QPalette::Button);
    return t;
}

ExportTable ExportTable::fromColumns(const QVector<ColumnSpec>& columns,
                                     std::shared_ptr<core::RowSource> source, const QString& caption)
{
    if (!source)
        throw core::Error(noData());
    ExportTable t;
    t.caption = caption;
    t.source = std::move(source);
    for (const ColumnSpec& spec : columns) {
        if (!spec.visible)
            continue;
        Column col;
        col.spec = spec;
        const QString picture = spec.footerFormat.isEmpty() ? spec.displayFormat : spec.footerFormat;
        switch (spec.footer) {
        case FooterKind::None:
            break;
        case FooterKind::Sum:
            col.footerValue = t.source->sum(spec.field);
            col.footerText = formatValue(col.footerValue, picture);
            break;
        case FooterKind::Count:
            col.footerValue = t.source->rowCount();
            col.footerText = formatValue(col.footerValue, spec.footerFormat);
            break;
        case FooterKind::Text:
            col.footerText = spec.footerText;
            break;
        }
        t.hasFooter = t.hasFooter || spec.footer != FooterKind::None;
        t.columns.append(col);
    }
    return t;
}

ExportProgress::~ExportProgress() = default;

ExportProgressDialog::ExportProgressDialog(QWidget* parent, qint64 rowsTotal)
    : m_dialog(new QProgressDialog(QStringLiteral("正在导出 %1 行数据…").arg(rowsTotal),
                                   QStringLiteral("取消"), 0, int(std::min<qint64>(rowsTotal, INT_MAX)),
                                   parent))
{
    m_dialog->setObjectName(QStringLiteral("exportProgress"));
    m_dialog->setWindowTitle(QStringLiteral("导出"));
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    // Short exports finish before it would appear; under test nothing appears at all.
    m_dialog->setMinimumDuration(ui::Dialogs::testMode() ? INT_MAX : 500);
    m_dialog->setValue(0);
}

ExportProgressDialog::~ExportProgressDialog()
{
    delete m_dialog;
}

bool ExportProgressDialog::advance(qint64 rowsWritten, qint64 rowsTotal)
{
    Q_UNUSED(rowsTotal);
    // Updating the dialog lets the window system in (the button, repainting); a few times a second is enough.
    if (!m_clock.isValid())
        m_clock.start();
    const qint64 now = m_clock.elapsed();
    if (m_lastUpdate < 0 || now - m_lastUpdate >= 50) {
        m_lastUpdate = now;
        m_dialog->setValue(int(std::min<qint64>(rowsWritten, m_dialog->maximum())));
    }
    return !m_dialog->wasCanceled();
}

QProgressDialog* ExportProgressDialog::dialog() const
{
    return m_dialog;
}

bool exportTable(const ExportTable& table, const QString& path, ExportFormat format, ExportProgress* progress)
{
    if (!table.source)
        throw core::Error(noData());
    const qint64 total = std::max(0, table.source->rowCount());
    const qint64 lines = 1 + total + (table.hasFooter ? 1 : 0);
    const qint64 limit = exportRowLimit(format);
    if (limit > 0 && lines > limit) {
        const QString kind = format == ExportFormat::Xls ? QStringLiteral("Excel 工作表(.xls)")
                                                         : QStringLiteral("Excel 工作簿(.xlsx)");
        const QString others = format == ExportFormat::Xls
                                   ? QStringLiteral(".xlsx 工作簿，或 .txt、.csv、.htm、.rtf 文件")
                                   : QStringLiteral(".txt、.csv、.htm 或 .rtf 文件");
        throw ExportLimitError(QStringLiteral("%1最多容纳 %2 行，此列表有 %3 行数据（连同标题行和合计行共 %4 "
                                              "行），没有导出。请另存为%5。")
                                   .arg(kind)
                                   .arg(limit)
                                   .arg(total)
                                   .arg(lines)
                                   .arg(others));
    }
    PartFile part(path);
    bool unicode = false;
    for (;;) {
        try {
            if (format == ExportFormat::Xlsx)
                part.file().close(); // the workbook library writes the file itself
            const std::unique_ptr<detail::SheetWriter> writer =
                detail::makeWriter(format, table, part.file(), part.tempPath(), unicode);
            if (!writeRows(table, *writer, total, progress))
                return false;
            break;
        } catch (const detail::NeedsUnicode&) {
            // A text GBK cannot hold: the whole file again, in UTF-8.
            unicode = true;
            part.restart();
        }
    }
    part.commit();
    return true;
}

void savegrid(DataGrid* grid, const QString& title, ExportProgress* progress)
{
    if (!grid)
        throw core::Error(noData());
    QWidget* parent = grid->window();
    const ExportTable table = ExportTable::fromGrid(*grid, title);
    int filterIndex = int(ExportFormat::Xls);
    const QString chosen =
        ui::Dialogs::saveFileName(parent, QStringLiteral("另存为"), title, exportFilter(), filterIndex);
    if (!chosen.isEmpty()) {
        const ExportFormat format = exportFormatOf(filterIndex);
        const QString path = exportFileName(chosen, format);
        std::unique_ptr<ExportProgressDialog> dialog;
        if (!progress) {
            dialog = std::make_unique<ExportProgressDialog>(parent, table.source->rowCount());
            progress = dialog.get();
        }
        try {
            exportTable(table, path, format, progress);
        } catch (const ExportLimitError& e) {
            ui::Dialogs::information(parent, e.message());
            return;
        }
    }
    ui::Dialogs::information(parent, QStringLiteral("操作完毕"));
}

} // namespace grid
