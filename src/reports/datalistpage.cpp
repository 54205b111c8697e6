#include "reports/datalistpage.h"

#include "ui_datalistpage.h"

DataListPage::DataListPage(store::Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_ui(std::make_unique<Ui::DataListPage>())
{
    m_ui->setupUi(this);
}

DataListPage::~DataListPage() = default;

void DataListPage::mainWindowShown() {}
