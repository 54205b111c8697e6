// libgsf (through GLib) comes before any Qt header: GLib's headers use names that Qt defines as macros.
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include "grid/compoundfile.h"

#include "grid/exportwriters.h"

#include "core/error.h"

#include <QDir>
#include <QFile>
#include <mutex>

namespace grid::detail {

// Owns the three libgsf objects. The destructor cleans up when finish() was not reached, also when
// the constructor of the stream throws, since this member is already built by then.
struct CompoundFileStream::Handles
{
    GsfOutput* sink = nullptr;     // the file
    GsfOutfile* outfile = nullptr; // the container over it
    GsfOutput* stream = nullptr;   // the one stream in it

    ~Handles()
    {
        // Released from the inside out, because closing a layer can still write to the one below
        // it. Errors are ignored here; finish() is what reports them.
        if (stream) {
            gsf_output_close(stream);
            g_object_unref(stream);
        }
        if (outfile) {
            gsf_output_close(GSF_OUTPUT(outfile));
            g_object_unref(outfile);
        }
        if (sink) {
            gsf_output_close(sink);
            g_object_unref(sink);
        }
    }
};

CompoundFileStream::CompoundFileStream(const QString& path, const char* streamName)
    : m_path(path), m_handles(std::make_unique<Handles>())
{
    static std::once_flag initialised;
    // The library is set up once per process, whichever thread comes first.
    std::call_once(initialised, [] { gsf_init(); });
    GError* error = nullptr;
    m_handles->sink = gsf_output_stdio_new(QFile::encodeName(path).constData(), &error);
    if (!m_handles->sink) {
        // The message is copied because the GError is freed before the text is used.
        const QString reason = error ? QString::fromUtf8(error->message) : QString();
        if (error)
            g_error_free(error);
        detail::throwWriteError(path, errno, reason);
    }
    // 512-byte sectors, 64-byte small sectors: the version every spreadsheet program reads.
    m_handles->outfile = gsf_outfile_msole_new(m_handles->sink);
    // FALSE asks for a stream rather than a directory inside the container.
    m_handles->stream = gsf_outfile_new_child(m_handles->outfile, streamName, FALSE);
    if (!m_handles->outfile || !m_handles->stream)
        failed();
}

// Defined here, where Handles is a complete type that unique_ptr can delete.
CompoundFileStream::~CompoundFileStream() = default;

// Prefers the error of the stream, then that of the file, and passes an empty reason when neither
// has one. The GError still belongs to its object and is not freed.
void CompoundFileStream::failed() const
{
    const GError* error = nullptr;
    if (m_handles->stream)
        error = gsf_output_error(m_handles->stream);
    if (!error && m_handles->sink)
        error = gsf_output_error(m_handles->sink);
    const int system = errno;
    detail::throwWriteError(m_path, system, error ? QString::fromUtf8(error->message) : QString());
}

void CompoundFileStream::write(const char* data, qsizetype size)
{
    if (size > 0 && !gsf_output_write(m_handles->stream, size_t(size), reinterpret_cast<const guint8*>(data)))
        failed();
}

// The position counts within the stream, not within the file around it.
qint64 CompoundFileStream::pos() const
{
    return qint64(gsf_output_tell(m_handles->stream));
}

void CompoundFileStream::seek(qint64 pos)
{
    if (!gsf_output_seek(m_handles->stream, gsf_off_t(pos), G_SEEK_SET))
        failed();
}

// Completes the file and reports what fails on the way. Each handle is cleared before its object
// is closed, so the destructor of Handles does not release it twice. Afterwards there is no stream
// left to write, seek or ask for a position.
void CompoundFileStream::finish()
{
    GsfOutput* stream = m_handles->stream;
    m_handles->stream = nullptr;
    const bool streamClosed = gsf_output_close(stream);
    const GError* streamError = gsf_output_error(stream);
    // Copied before the unref, which may destroy the error together with its object.
    const QString streamReason = streamError ? QString::fromUtf8(streamError->message) : QString();
    g_object_unref(stream);
    GsfOutput* outfile = GSF_OUTPUT(m_handles->outfile);
    m_handles->outfile = nullptr;
    const bool containerClosed = gsf_output_close(outfile);
    g_object_unref(outfile);
    GsfOutput* sink = m_handles->sink;
    m_handles->sink = nullptr;
    // Closing the container closes the file under it; a file closed already reports nothing new.
    const bool fileClosed = gsf_output_is_closed(sink) || gsf_output_close(sink);
    const GError* sinkError = gsf_output_error(sink);
    const QString sinkReason = sinkError ? QString::fromUtf8(sinkError->message) : QString();
    g_object_unref(sink);
    // Judged only after all three objects are released, so a failure in one does not leave the
    // others open. The reason given by the file comes before that of the stream.
    if (!streamClosed || !containerClosed || !fileClosed) {
        const int system = errno;
        detail::throwWriteError(m_path, system, !sinkReason.isEmpty() ? sinkReason : streamReason);
    }
}

} // namespace grid::detail
