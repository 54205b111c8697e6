#pragma once

#include "entry/recordservice.h"
#include "entry/ticketprinter.h"

#include <QString>
#include <QWidget>
#include <memory>

namespace Ui {
class RecordViewPage;
}
namespace store {
class Session;
}
class EntryPage;

// The record view page 〖查看数据〗 (Panel1): one stored passage with its photo, opened from the data
// list, with the administrator's correction and the reprint of its ticket. The reprint and the
// enlarged photo go through the entry page, which prints the tickets and holds the working photo.
// Its methods throw to their caller; the page's own buttons run them inside the handler guard.
class RecordViewPage : public QWidget
{
    Q_OBJECT
public:
    RecordViewPage(store::Session& session, EntryPage& entryPage, QWidget* parent = nullptr);
    ~RecordViewPage() override;

    // Shows the stored passage with this ID (the data list's double-click on its row) and asks the main
    // window to bring the page to the front. A passage that is no longer stored throws core::Error and
    // leaves the page as it was.
    void loaddata(qint64 id);
    // The ID of the passage shown, plain decimal; empty before the first one.
    QString ViewedRecordID() const;

    void FlatButton2Click(); // "保存修改"
    void FlatButton4Click(); // "补打小票"
    void FlatButton6Click(); // "放大图片"

    // The ticket's values for the passage as the page shows it: the serial is ViewedRecordID.
    entry::TicketValues viewedTicketValues() const;

signals:
    void frontRequested();
    // Esc: back to the page the passage was opened from.
    void backRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showPhoto(const QString& plate);
    void clearPhoto();

    store::Session& m_session;
    EntryPage& m_entryPage;
    std::unique_ptr<Ui::RecordViewPage> m_ui;
    entry::RecordService m_service;
    QString m_viewedId;
};
