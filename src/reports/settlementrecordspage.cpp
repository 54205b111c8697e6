#include "reports/settlementrecordspage.h"

#include "ui_settlementrecordspage.h"

SettlementRecordsPage::SettlementRecordsPage(store::Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_ui(std::make_unique<Ui::SettlementRecordsPage>())
{
    m_ui->setupUi(this);
}

SettlementRecordsPage::~SettlementRecordsPage() = default;

void SettlementRecordsPage::mainWindowShown() {}

void SettlementRecordsPage::loadClerkFilter() {}
