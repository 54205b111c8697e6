#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class RecordViewPage;
}
namespace store {
class Session;
}

// The record view page (Panel1): one stored passage with its photo, opened from the data list, with
// its correction and the reprint of its ticket. The page holds its title only so far.
class RecordViewPage : public QWidget
{
    Q_OBJECT
public:
    explicit RecordViewPage(store::Session& session, QWidget* parent = nullptr);
    ~RecordViewPage() override;

private:
    store::Session& m_session;
    std::unique_ptr<Ui::RecordViewPage> m_ui;
};
