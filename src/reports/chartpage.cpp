#include "reports/chartpage.h"

#include "ui_chartpage.h"

ChartPage::ChartPage(store::Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_ui(std::make_unique<Ui::ChartPage>())
{
    m_ui->setupUi(this);
}

ChartPage::~ChartPage() = default;
