#include "grid/export.h"

#include "core/durablefile.h"
#include "core/fileerror.h"
#include "grid/datagrid.h"
#include "grid/exportwriters.h"
#include "grid/gridmodel.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QProgressDialog>
#include <QTableView>
#include <QTemporaryFile>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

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
        // Part files of this name that a killed export left behind (one export runs at a time, in the
        // one station program): they would otherwise stay, hidden, as large as the list.
        QDir folder(info.absolutePath());
        const QString pattern = QStringLiteral(".") + info.fileName() + QStringLiteral(".??????.part");
        for (const QString& stale : folder.entryList({pattern}, QDir::Files | QDir::Hidden))
            folder.remove(stale);
        m_file.setFileTemplate(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                               QStringLiteral(".XXXXXX.part"));
        if (!m_file.open()) {
            const int error = errno;
            throw core::Error(core::FileError::message(QStringLiteral("无法创建文件"), path,
                                                       core::FileError::ofWrite(error, path),
                                                       m_file.errorString()));
        }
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
        if ((!m_file.isOpen() && !m_file.open()) || !m_file.resize(0) || !m_file.seek(0))
            detail::throwWriteError(tempPath(), errno, m_file.errorString());
    }
    void commit()
    {
        const bool flushed = !m_file.isOpen() || m_file.flush();
        const int error = errno;
        m_file.close();
        if (!flushed)
            detail::throwWriteError(tempPath(), error, m_file.errorString());
        // A temporary file is readable by its owner only; the export gets the usual rights, or those
        // of the file it replaces.
        const QFileInfo old(m_path);
        const QFileDevice::Permissions rights =
            old.exists() ? old.permissions()
                         : (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                            QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        // By name: a workbook writer may have put a new file in the temporary file's place.
        QFile::setPermissions(tempPath(), rights);
        // The rename replaces an existing file in one step: it is either the old file or the new one,
        // and once it is done it stays done.
        if (!core::DurableFile::putInPlace(tempPath(), m_path)) {
            const int error = errno;
            detail::throwWriteError(tempPath(), error, QString::fromLocal8Bit(std::strerror(error)));
        }
        m_committed = true;
        m_file.setAutoRemove(false);
    }

private:
    QString m_path;
    QTemporaryFile m_file;
    bool m_committed = false;
};

// The data rows of an export, written on threads of their own. The rows are read here, where the
// source lives (a database connection, a grid), and handed over in batches; reading and writing then
// run side by side. A writer whose rows do not depend on one another has its batches turned into
// bytes by several threads at once and written in their order by one more; any other writer takes
// every row on one thread. The writer belongs to these threads until the pipe is closed or stopped.
// A failure of any of them ends the pipe; close() throws it again here.
class RowPipe
{
public:
    struct Batch
    {
        QVector<QVariant> values; // the rows one after another, `columns` values each; `rows` filled
        core::RawBatch raw;       // or so, as the source holds them, when the pipe makes the values
        qsizetype rows = 0;
        qint64 number = 0; // the order of the batch
        QByteArray bytes;  // the rows encoded, for a writer that takes them so
    };

    // rawSource: the source whose raw rows the batches carry, which makes their values; nullptr when
    // they carry values.
    RowPipe(detail::SheetWriter& writer, const QStringList& formats, const core::RowSource* rawSource)
        : m_writer(writer), m_formats(formats), m_apart(writer.encodesRowsApart()), m_rawSource(rawSource)
    {
        const int workers = m_apart ? std::clamp(QThread::idealThreadCount() - 2, 1, 4) : 1;
        m_maxPending = size_t(2 * workers + 2);
        try {
            for (int i = 0; i < workers; ++i)
                m_threads.emplace_back([this] { work(); });
            if (m_apart)
                m_threads.emplace_back([this] { writeInOrder(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ~RowPipe() { stop(); }
    RowPipe(const RowPipe&) = delete;
    RowPipe& operator=(const RowPipe&) = delete;

    // Hands a batch over, waiting while enough are on their way; false once writing has failed.
    bool push(Batch&& batch)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_failure || m_pushed - m_written < qint64(m_maxPending); });
        if (m_failure)
            return false;
        batch.number = m_pushed++;
        m_queue.push_back(std::move(batch));
        m_changed.notify_all();
        return true;
    }

    // A batch to fill with `values` values, reusing the storage of one written.
    Batch fresh(qsizetype values)
    {
        Batch b;
        {
            std::lock_guard lock(m_mutex);
            if (!m_spare.empty()) {
                b = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        b.values.resize(values);
        b.values.detach();
        b.raw.clear();
        b.rows = 0;
        b.bytes.resize(0);
        return b;
    }

    // Waits until every batch is written; throws what writing threw.
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
            m_changed.notify_all();
        }
        join();
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

    // Ends the writing at once: the batches on their way are dropped.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_changed.notify_all();
        }
        join();
    }

private:
    void join()
    {
        for (std::thread& t : m_threads) {
            if (t.joinable())
                t.join();
        }
    }

    void fail()
    {
        std::lock_guard lock(m_mutex);
        if (!m_failure)
            m_failure = std::current_exception();
        m_stopping = true;
        m_changed.notify_all();
    }

    // The values go here, not where batches are filled: reading has enough to do.
    void recycle(Batch&& batch)
    {
        batch.values.clear();
        std::lock_guard lock(m_mutex);
        if (m_spare.size() < m_maxPending)
            m_spare.push_back(std::move(batch));
    }

    // Takes batches and writes their rows, or encodes them for writeInOrder().
    void work()
    {
        const qsizetype columns = m_formats.size();
        QVector<detail::Cell> cells(columns);
        for (;;) {
            Batch batch;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stopping || m_closing || !m_queue.empty(); });
                if (m_stopping || m_queue.empty())
                    return;
                batch = std::move(m_queue.front());
                m_queue.pop_front();
            }
            try {
                const QVariant* v = batch.values.constData();
                qsizetype at = 0;
                for (qsizetype r = 0; r < batch.rows; ++r) {
                    for (qsizetype c = 0; c < columns; ++c) {
                        if (m_rawSource)
                            cells[c] = detail::dataCell(m_rawSource->rawValue(batch.raw, at++, int(c)),
                                                        m_formats.at(c));
                        else
                            cells[c] = detail::dataCell(*v++, m_formats.at(c));
                    }
                    if (m_apart)
                        m_writer.encodeRow(cells, batch.bytes);
                    else
                        m_writer.row(cells, detail::SheetWriter::DataRow);
                }
            } catch (...) {
                fail();
                return;
            }
            if (m_apart) {
                batch.values.clear();
                std::lock_guard lock(m_mutex);
                m_encoded.emplace(batch.number, std::move(batch));
                m_changed.notify_all();
            } else {
                recycle(std::move(batch));
                std::lock_guard lock(m_mutex);
                ++m_written;
                m_changed.notify_all();
            }
        }
    }

    // Writes the encoded batches in their order.
    void writeInOrder()
    {
        for (;;) {
            Batch batch;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] {
                    return m_stopping || m_encoded.count(m_written) > 0 ||
                           (m_closing && m_written == m_pushed);
                });
                if (m_stopping || m_encoded.count(m_written) == 0)
                    return;
                auto it = m_encoded.find(m_written);
                batch = std::move(it->second);
                m_encoded.erase(it);
            }
            try {
                m_writer.writeEncoded(batch.bytes);
            } catch (...) {
                fail();
                return;
            }
            recycle(std::move(batch));
            std::lock_guard lock(m_mutex);
            ++m_written;
            m_changed.notify_all();
        }
    }

    detail::SheetWriter& m_writer;
    const QStringList m_formats;
    const bool m_apart;
    const core::RowSource* const m_rawSource;
    size_t m_maxPending = 0; // batches handed over and not yet written, at most
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_queue;
    std::map<qint64, Batch> m_encoded; // by number, waiting for their turn to be written
    std::vector<Batch> m_spare;
    std::exception_ptr m_failure;
    qint64 m_pushed = 0;
    qint64 m_written = 0;
    bool m_closing = false;
    bool m_stopping = false;
    std::vector<std::thread> m_threads; // last: started once the members they use are made
};

// One pass over the table into the writer; false when cancelled. rowsWritten: the data rows written.
bool writeRows(const ExportTable& table, detail::SheetWriter& writer, qint64 total, ExportProgress* progress,
               qint64& rowsWritten)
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
    QStringList fields;
    QStringList formats;
    for (const ExportTable::Column& c : table.columns) {
        fields.append(c.spec.field);
        formats.append(c.spec.displayFormat);
    }
    qint64 read = 0;
    bool cancelled = false;
    // Rows stream from the source; no more than it counted (the formats that announce their size
    // were told so). Where the rows' bytes are made on several threads and the source can hand its
    // rows over raw, the values are made there too: reading then does little more than the engine.
    const bool raw = writer.encodesRowsApart() && table.source->streamsRaw();
    {
        RowPipe pipe(writer, formats, raw ? table.source.get() : nullptr);
        bool writing = true;
        // Hands a batch to the writer threads and shows the progress; false stops the stream.
        auto handOver = [&](RowPipe::Batch&& batch) {
            read += batch.rows;
            writing = pipe.push(std::move(batch));
            if (writing && progress && !progress->advance(read, total))
                cancelled = true;
            return writing && !cancelled;
        };
        if (raw) {
            table.source->streamRaw(
                fields, PageRows,
                [&](core::RawBatch& rows, int count) {
                    RowPipe::Batch batch = pipe.fresh(0);
                    std::swap(batch.raw, rows); // the batch's old storage is filled next
                    batch.rows = count;
                    return handOver(std::move(batch));
                },
                total);
        } else {
            RowPipe::Batch batch = pipe.fresh(PageRows * columns);
            QVariant* slot = batch.values.data();
            table.source->stream(
                fields,
                [&](QVector<QVariant>& values) {
                    for (QVariant& v : values)
                        *slot++ = std::move(v);
                    if (++batch.rows < PageRows)
                        return true;
                    const bool more = handOver(std::move(batch));
                    batch = pipe.fresh(PageRows * columns);
                    slot = batch.values.data();
                    return more;
                },
                total);
            if (writing && !cancelled && batch.rows > 0)
                handOver(std::move(batch));
        }
        if (cancelled)
            return false; // the pipe stops and drops what it holds
        pipe.close();
    }
    rowsWritten = read;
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

std::shared_ptr<core::RowSource> rowsAsShown(const DataGrid& grid)
{
    GridModel* model = grid.model();
    if (!grid.source() || !model->ordersRowsItself())
        return grid.source();
    while (model->canFetchMore({}))
        model->fetchMore({});
    QVector<QVariantMap> rows;
    rows.reserve(model->rowCount());
    for (int r = 0; r < model->rowCount(); ++r)
        rows.append(model->row(r));
    return std::make_shared<core::VectorRowSource>(std::move(rows));
}

ExportTable ExportTable::fromGrid(const DataGrid& grid, const QString& caption)
{
    if (!grid.source())
        throw core::Error(noData());
    ExportTable t;
    t.caption = caption;
    t.source = rowsAsShown(grid);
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

QString exportDoneMessage(const QString& path, qint64 rows)
{
    return QStringLiteral("操作完毕，已导出 %1 行数据到文件：\n%2").arg(rows).arg(nativePath(path));
}

bool exportTable(const ExportTable& table, const QString& path, ExportFormat format, ExportProgress* progress,
                 qint64* rowsWritten)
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
    qint64 rows = 0;
    for (;;) {
        try {
            if (format == ExportFormat::Xlsx || format == ExportFormat::Xls)
                part.file().close(); // the workbook writers write the file at its path themselves
            const std::unique_ptr<detail::SheetWriter> writer =
                detail::makeWriter(format, table, part.file(), part.tempPath(), unicode);
            if (!writeRows(table, *writer, total, progress, rows))
                return false;
            break;
        } catch (const detail::NeedsUnicode&) {
            // A text GBK cannot hold: the whole file again, in UTF-8.
            unicode = true;
            part.restart();
        }
    }
    part.commit();
    if (rowsWritten)
        *rowsWritten = rows;
    emit ExportReports::instance().exported(path, rows);
    return true;
}

ExportReports& ExportReports::instance()
{
    static ExportReports reports;
    return reports;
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
    if (chosen.isEmpty()) {
        ui::Dialogs::information(parent, QStringLiteral("操作完毕"));
        return;
    }
    const ExportFormat format = exportFormatOf(filterIndex);
    const QString path = exportFileName(chosen, format);
    std::unique_ptr<ExportProgressDialog> dialog;
    if (!progress) {
        dialog = std::make_unique<ExportProgressDialog>(parent, table.source->rowCount());
        progress = dialog.get();
    }
    qint64 rows = 0;
    bool completed = false;
    try {
        completed = exportTable(table, path, format, progress, &rows);
    } catch (const ExportLimitError& e) {
        dialog.reset(); // the progress dialog goes before the message
        ui::Dialogs::information(parent, e.message());
        return;
    }
    dialog.reset();
    ui::Dialogs::information(parent,
                             completed ? exportDoneMessage(path, rows) : exportCancelledMessage(path));
}

QString exportCancelledMessage(const QString& path)
{
    return QStringLiteral("导出已取消，没有写入文件：\n%1").arg(nativePath(path));
}

} // namespace grid
