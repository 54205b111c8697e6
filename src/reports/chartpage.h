#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class ChartPage;
}
namespace store {
class Session;
}

// The statistics page (Panel4): one chart of the passages or takings, drawn when asked for.
// The page holds its title only so far.
class ChartPage : public QWidget
{
    Q_OBJECT
public:
    explicit ChartPage(store::Session& session, QWidget* parent = nullptr);
    ~ChartPage() override;

private:
    store::Session& m_session;
    std::unique_ptr<Ui::ChartPage> m_ui;
};
