#pragma once

// The OLE2 compound document that holds a BIFF8 workbook, written through libgsf.

#include <QString>
#include <QtGlobal>
#include <memory>

namespace grid::detail {

// A compound document at path with one stream in it, written as the bytes come: big streams go to
// the file in its sectors, and the allocation table and directory follow when it is finished. The
// stream can be written again at an earlier place (seek), as a workbook fills in what it learns at
// the end. Throws core::Error when the file cannot be created or written.
//
// Destroyed without finish() (cancelled, or failed), the container is closed as it stands; the file
// is left for the caller to remove.
class CompoundFileStream
{
public:
    CompoundFileStream(const QString& path, const char* streamName);
    ~CompoundFileStream();
    CompoundFileStream(const CompoundFileStream&) = delete;
    CompoundFileStream& operator=(const CompoundFileStream&) = delete;

    void write(const char* data, qsizetype size);
    qint64 pos() const;
    void seek(qint64 pos);
    // Closes the stream and writes the container's tables.
    void finish();

private:
    [[noreturn]] void failed() const;

    struct Handles;
    QString m_path;
    std::unique_ptr<Handles> m_handles;
};

} // namespace grid::detail
